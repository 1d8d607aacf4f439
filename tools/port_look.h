#pragma once

#include <sys/types.h>

#include <string>

namespace gm {

// What a path a port name leads to is, judged on POSIX from what the system publishes about
// it (its node, sysfs, the access rules, lock files, /proc), never by opening it: an open of
// a real UART raises DTR and RTS and its close drops them, which resets a device that takes
// DTR as its reset line, and a listing's descriptor makes a reader starting at that moment
// take the port for held.
enum class PortState {
  kMissing,        // nothing there
  kNotTerminal,    // a file, a FIFO, or a device of another kind (/dev/null)
  kTerminalAlias,  // a terminal that stands for others: /dev/tty, /dev/ptmx, a pty master
  kNoDevice,       // a device node that no driver answers for
  kNoUart,         // a serial port node with no UART behind it
  kNoAccess,       // a terminal this user may not open
  kHeld,           // a terminal another program holds
  kFree,           // a terminal nobody holds
};

struct PortLook {
  PortState state = PortState::kMissing;
  int error = 0;  // why, for kNoAccess
  // The device's group, named in the hint for kNoAccess only when its members may read and
  // write the device, as the dialout group may a serial port.
  gid_t group = 0;
  bool group_may_use = false;
};

PortLook LookAtPort(const std::string& path);

// The verdict as the listing prints it: "missing", "terminal, free", ...
std::string PortStateText(const PortLook& look);

// Whether a port name leading here loses nothing when an alias takes it over.
bool NothingToLose(PortState state);

}  // namespace gm
