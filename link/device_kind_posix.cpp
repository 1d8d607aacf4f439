// What a device node is, from its number and from what the kernel publishes about its
// driver; nothing here opens the device.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <cstdio>
#include <cstring>

#include "link/device_kind.h"
#include "link/pty_device.h"

namespace gm {

namespace {

#ifdef __linux__
// Terminal nodes that are no line of their own, by device number: major 5 is /dev/tty (the
// caller's controlling terminal, whichever it is), /dev/console and /dev/ptmx (each open makes
// a new pty, whose master end it returns); 4:0 is /dev/tty0, the virtual console in front; 2
// and 128..135 are pty masters (the old BSD ones and the Unix98 ones).
bool IsTerminalAlias(dev_t device) {
  const unsigned major_number = major(device);
  return major_number == 5 || (major_number == 4 && minor(device) == 0) || major_number == 2 ||
         (major_number >= 128 && major_number <= 135);
}

// The device's own directory in sysfs, whatever the name of the node that leads to it.
void SysfsPath(dev_t device, const char* name, char (&path)[96]) {
  std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/%s", major(device), minor(device), name);
}

enum class Subsystem { kNone, kTty, kOther };

// The class sysfs files the device under: "tty" for terminals, "mem" for /dev/null, ...
Subsystem SubsystemOf(dev_t device) {
  char path[96];
  SysfsPath(device, "subsystem", path);
  char target[PATH_MAX];
  const ssize_t n = readlink(path, target, sizeof target - 1);
  if (n <= 0) return Subsystem::kNone;
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : target, "tty") == 0 ? Subsystem::kTty
                                                                        : Subsystem::kOther;
}

// A serial port of the kernel's serial core names its UART's type; 0 means that none
// answered at the port's address (the kernel makes nodes for ports that may not exist).
bool WithoutUart(dev_t device) {
  char path[96];
  SysfsPath(device, "type", path);
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  long type = -1;
  const bool read = std::fscanf(file, "%ld", &type) == 1;
  std::fclose(file);
  return read && type == 0;
}

enum class Listed { kUnreadable, kNo, kYes };

// Whether a terminal driver the kernel lists in /proc/tty/drivers answers for the device
// ("serial  /dev/ttyS  4 64-111 serial").
Listed TerminalDriverFor(dev_t device) {
  std::FILE* drivers = std::fopen("/proc/tty/drivers", "re");
  if (drivers == nullptr) return Listed::kUnreadable;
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
  return found ? Listed::kYes : Listed::kNo;
}

// Whether any character device driver has the device's major, as /proc/devices lists them.
Listed CharacterDriverFor(dev_t device) {
  std::FILE* devices = std::fopen("/proc/devices", "re");
  if (devices == nullptr) return Listed::kUnreadable;
  bool found = false;
  char line[128];
  while (!found && std::fgets(line, sizeof line, devices) != nullptr) {
    if (std::strncmp(line, "Block devices:", 14) == 0) break;
    unsigned driver_major = 0;
    found = std::sscanf(line, "%u", &driver_major) == 1 && driver_major == major(device);
  }
  std::fclose(devices);
  return found ? Listed::kYes : Listed::kNo;
}

DeviceKind CharacterDeviceKind(dev_t device) {
  if (IsPtySlaveDevice(device)) return DeviceKind::kLine;
  if (IsTerminalAlias(device)) return DeviceKind::kTerminalAlias;
  switch (SubsystemOf(device)) {
    case Subsystem::kTty:
      return WithoutUart(device) ? DeviceKind::kNoUart : DeviceKind::kLine;
    case Subsystem::kOther:
      return DeviceKind::kOtherDevice;
    case Subsystem::kNone:
      break;
  }
  // No sysfs, or a driver that made no entry there: the kernel's lists of drivers decide.
  switch (TerminalDriverFor(device)) {
    case Listed::kYes:
      return DeviceKind::kLine;
    case Listed::kUnreadable:
      return DeviceKind::kUnknown;
    case Listed::kNo:
      break;
  }
  switch (CharacterDriverFor(device)) {
    case Listed::kYes:
      return DeviceKind::kOtherDevice;
    case Listed::kNo:
      return DeviceKind::kNoDriver;
    case Listed::kUnreadable:
      break;
  }
  return DeviceKind::kUnknown;
}
#else
// Elsewhere the numbers mean other things: an open decides.
DeviceKind CharacterDeviceKind(dev_t) {
  return DeviceKind::kUnknown;
}
#endif

}  // namespace

DeviceKind DeviceKindOf(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return DeviceKind::kNotDevice;
  return CharacterDeviceKind(st.st_rdev);
}

}  // namespace gm
