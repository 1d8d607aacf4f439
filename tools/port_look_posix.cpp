// What a port path is, from what the system publishes: the link's verdict on the node (its
// number, sysfs), the access rules and the link's look for other holders. Nothing here
// opens the device.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/device_kind.h"
#include "link/port_claim.h"
#include "tools/port_look.h"

namespace gm {

PortLook LookAtPort(const std::string& path) {
  PortLook look;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    look.error = errno;
    if (errno == EACCES) look.state = PortState::kNoAccess;  // a directory on the way is closed
    return look;
  }
  look.group = st.st_gid;
  look.group_may_use = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  // The link's own verdict, the one a read acts on: only what it would open is looked at
  // further. Where nothing published tells what the device is, the read opens it to see, and
  // so it is looked at as a terminal here.
  switch (DeviceKindOf(st)) {
    case DeviceKind::kNotDevice:
    case DeviceKind::kOtherDevice:
      look.state = PortState::kNotTerminal;
      return look;
    case DeviceKind::kTerminalAlias:
      look.state = PortState::kTerminalAlias;
      return look;
    case DeviceKind::kNoDriver:
      look.state = PortState::kNoDevice;
      return look;
    case DeviceKind::kNoUart:
      look.state = PortState::kNoUart;
      return look;
    case DeviceKind::kUnknown:
    case DeviceKind::kLine:
      break;
  }
  // The effective ids decide, as they would for an open.
  if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    look.error = errno;
    look.state = PortState::kNoAccess;
    return look;
  }
  // The link's own look: lock files, flocks, and other descriptors in /proc.
  look.state = HeldByOtherUnopened(path.c_str()) ? PortState::kHeld : PortState::kFree;
  return look;
}

std::string PortStateText(const PortLook& look) {
  switch (look.state) {
    case PortState::kMissing:
      return "missing";
    case PortState::kNotTerminal:
      return "exists, not a terminal";
    case PortState::kNoDevice:
      return "exists, no device behind it";
    case PortState::kNoUart:
      return "serial port without hardware (no UART)";
    case PortState::kTerminalAlias:
      return "exists, stands for other terminals, not a port";
    case PortState::kNoAccess: {
      std::string text = std::string("no access (") + std::strerror(look.error) + ")";
      const group* g = look.group_may_use ? getgrgid(look.group) : nullptr;
      if (g != nullptr) text += ": members of group " + std::string(g->gr_name) + " may open it";
      return text;
    }
    case PortState::kHeld:
      return "terminal, held by another program";
    case PortState::kFree:
      return "terminal, free";
  }
  return "";
}

bool NothingToLose(PortState state) {
  return state == PortState::kMissing || state == PortState::kNotTerminal ||
         state == PortState::kTerminalAlias || state == PortState::kNoDevice ||
         state == PortState::kNoUart;
}

}  // namespace gm
