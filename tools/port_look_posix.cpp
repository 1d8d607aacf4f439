// What a port path is, from what the system publishes: the node's stat, sysfs, the access
// rules and the link's look for other holders. Nothing here opens the device.
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/port_claim.h"
#include "link/pty_device.h"
#include "tools/port_look.h"

namespace gm {
namespace {

enum class Kind { kTerminal, kOther, kNoDevice, kNoUart };

// The device's own directory in sysfs, whatever the name of the node that leads to it.
std::string SysfsPath(dev_t device, const char* name) {
  char path[96];
  std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/%s", major(device), minor(device), name);
  return path;
}

// The last component of the link at `path`: "tty" for .../class/tty; empty when none.
std::string LinkName(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return slash != nullptr ? slash + 1 : target;
}

bool ReadNumber(const std::string& path, long& value) {
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return false;
  const bool read = std::fscanf(file, "%ld", &value) == 1;
  std::fclose(file);
  return read;
}

// Without sysfs: whether a terminal driver the kernel lists in /proc/tty/drivers answers
// for the device ("serial  /dev/ttyS  4 64-111 serial").
bool TerminalDriverFor(dev_t device) {
  std::FILE* drivers = std::fopen("/proc/tty/drivers", "re");
  if (drivers == nullptr) return false;
  bool found = false;
  char line[256];
  while (!found && std::fgets(line, sizeof line, drivers) != nullptr) {
    unsigned driver_major = 0;
    unsigned first = 0;
    unsigned last = 0;
    const int n = std::sscanf(line, "%*s %*s %u %u-%u", &driver_major, &first, &last);
    if (n < 2) continue;
    if (n == 2) last = first;
    found = driver_major == major(device) && minor(device) >= first && minor(device) <= last;
  }
  std::fclose(drivers);
  return found;
}

Kind KindOf(dev_t device) {
  if (IsPtySlaveDevice(device)) return Kind::kTerminal;
  const std::string subsystem = LinkName(SysfsPath(device, "subsystem"));
  if (subsystem.empty()) {
    struct stat st;
    if (stat("/sys/dev/char", &st) == 0) return Kind::kNoDevice;
    return TerminalDriverFor(device) ? Kind::kTerminal : Kind::kOther;
  }
  if (subsystem != "tty") return Kind::kOther;  // /dev/null is "mem", a sound card "sound"
  // A serial port of the kernel's serial core names its UART type; 0 means that none
  // answered at the port's address (the kernel makes nodes for ports that may not exist).
  long type = -1;
  if (ReadNumber(SysfsPath(device, "type"), type) && type == 0) return Kind::kNoUart;
  return Kind::kTerminal;
}

}  // namespace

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
  if (!S_ISCHR(st.st_mode)) {
    look.state = PortState::kNotTerminal;
    return look;
  }
  switch (KindOf(st.st_rdev)) {
    case Kind::kOther:
      look.state = PortState::kNotTerminal;
      return look;
    case Kind::kNoDevice:
      look.state = PortState::kNoDevice;
      return look;
    case Kind::kNoUart:
      look.state = PortState::kNoUart;
      return look;
    case Kind::kTerminal:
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
         state == PortState::kNoDevice || state == PortState::kNoUart;
}

}  // namespace gm
