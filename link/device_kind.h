#pragma once

#include <sys/stat.h>

namespace gm {

// What a node is as a port, told on POSIX from its device number and what the system
// publishes about it (sysfs, /proc/tty/drivers, /proc/devices), never by opening it: an open
// can have effects of its own (a UART raises DTR and RTS, a watchdog starts, /dev/ptmx makes
// a pty). The one verdict both the read and gasmeter-read --list give a node.
enum class DeviceKind {
  kNotDevice,      // a file, a FIFO, a socket, a directory: no device at all
  kOtherDevice,    // a device of another kind: /dev/null, /dev/zero, /dev/random, a disk
  kTerminalAlias,  // a terminal node that stands for others or makes new ones, no line of
                   // its own: /dev/tty, /dev/console, /dev/tty0, /dev/ptmx, a pty's master
  kNoDriver,       // a device node that no driver answers for
  kNoUart,         // a serial port node with no UART behind it
  kUnknown,        // nothing the system publishes tells (no sysfs, no /proc): only an open can
  kLine,           // a terminal that can carry a line: a pty's slave, a serial port, an adapter
};

// The kind of the node whose stat is `st` (stat, not lstat: what a link finally leads to).
DeviceKind DeviceKindOf(const struct stat& st);

}  // namespace gm
