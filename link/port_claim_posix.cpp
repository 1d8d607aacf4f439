// Exclusive use of a serial device on POSIX. Nothing in the system enforces it for every
// program, so we look at every sign of another holder the system shows us and leave signs
// of our own that other careful programs look for. Each claim of ours is one that vanishes
// with the process however it ends (a flock; a lock file naming our pid, removed on every
// ending we can catch and found stale after the others): a TIOCEXCL on a pty would outlive
// a killed process for as long as the pty's master lives, and lock out every later non-root
// open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "link/device_kind.h"
#include "link/device_openers.h"
#include "link/lock_files.h"
#include "link/port_claim.h"
#include "link/pty_device.h"

namespace gm {

namespace {

// Whether the open descriptor is a pty's master end rather than a line.
bool IsPtyMaster(int fd) {
#ifdef TIOCGPTN
  unsigned number = 0;
  return ioctl(fd, TIOCGPTN, &number) == 0;
#else
  (void)fd;
  return false;
#endif
}

bool ExclusiveSetByOther(int fd) {
#ifdef TIOCGEXCL
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
  (void)fd;
  return false;
#endif
}

OpenFailure Refuse(int& fd, PortClaim& claim, OpenFailure why) {
  if (fd >= 0) {
    DropLock(claim.lock_file);
    close(fd);
  }
  fd = -1;
  claim = PortClaim{};
  return why;
}

}  // namespace

OpenFailure OpenClaimed(const char* path, int& fd, PortClaim& claim, OpenerLook look) {
  fd = -1;
  claim = PortClaim{};
  struct stat before;
  if (stat(path, &before) != 0) return OpenFailure::kNotFound;
  // Only what can carry a line is opened at all: the verdict --list gives too, from the
  // node and what the system publishes (link/device_kind.h). A directory could not be
  // opened as a file, nor a node without a driver: both are missing ports, as their open
  // would have said. Anything else (a file, /dev/null, /dev/ptmx, /dev/tty, a serial port
  // without a UART) is there but no port. Where nothing published tells, the open does.
  if (S_ISDIR(before.st_mode)) return OpenFailure::kNotFound;
  switch (DeviceKindOf(before)) {
    case DeviceKind::kLine:
    case DeviceKind::kUnknown:
      break;
    case DeviceKind::kNoDriver:
      return OpenFailure::kNotFound;
    case DeviceKind::kNotDevice:
    case DeviceKind::kOtherDevice:
    case DeviceKind::kTerminalAlias:
    case DeviceKind::kNoUart:
      return OpenFailure::kAccess;
  }
  char real[PATH_MAX];
  if (realpath(path, real) == nullptr) return OpenFailure::kNotFound;
  LockNames names;
  const bool lockable = LockNamesOf(real, names);
  // Looked at before the open, so that a port that a careful program holds is not even
  // touched.
  if (lockable && AnyLockHeld(names, real)) return OpenFailure::kInUse;

  fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // EBUSY: a terminal that another program made exclusive (TIOCEXCL), seen without root.
    return errno == EBUSY ? OpenFailure::kInUse : OpenFailure::kNotFound;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != before.st_rdev) {
    return Refuse(fd, claim, OpenFailure::kNotFound);  // the name moved under us
  }
  // What only the open could tell (nothing published said what the device is): a device
  // that is no terminal, or a pty's master, is no port, whoever else has it open; told so
  // before anything of it is claimed.
  if (!isatty(fd) || IsPtyMaster(fd)) return Refuse(fd, claim, OpenFailure::kAccess);
  // flock stops every program that locks, root included, and goes with our descriptor.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return Refuse(fd, claim, OpenFailure::kInUse);
  // Root opens a terminal whatever its TIOCEXCL says; the flag still says someone holds it.
  if (ExclusiveSetByOther(fd)) return Refuse(fd, claim, OpenFailure::kInUse);
  if (lockable && TakeLock(names, real, claim.lock_file) == LockResult::kHeld) {
    return Refuse(fd, claim, OpenFailure::kInUse);
  }
  claim.device = opened.st_rdev;
  if (std::strlen(real) < sizeof claim.real_path) std::strcpy(claim.real_path, real);
  // A terminal program or a modem prober that simply opened it. Looked at after our own
  // claims are in place, so that a careful program starting now sees them.
  if (look == OpenerLook::kNow && OpenedElsewhere(fd, claim)) {
    return Refuse(fd, claim, OpenFailure::kInUse);
  }
  // A real device forgets TIOCEXCL with its last close, so there it adds the terminal's own
  // refusal for later programs that do not lock; a pty would keep it after we are gone.
  if (!IsPtySlaveDevice(opened.st_rdev) && ioctl(fd, TIOCEXCL) == 0) {
    claim.exclusive_set = true;
  }
  return OpenFailure::kNone;
}

bool OpenedElsewhere(int fd, const PortClaim& claim,
                     const std::atomic<std::uint8_t>* keep_looking) {
  return claim.real_path[0] != '\0' &&
         OpenElsewhere(claim.real_path, claim.device, fd, keep_looking);
}

bool HeldByOtherUnopened(const char* path) {
  struct stat st;
  char real[PATH_MAX];
  if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode) || realpath(path, real) == nullptr) {
    return false;
  }
  LockNames names;
  if (LockNamesOf(real, names) && AnyLockHeld(names, real)) return true;
  return FlockedElsewhere(st.st_dev, st.st_ino) || OpenElsewhere(real, st.st_rdev, -1);
}

void ReleaseClaim(int fd, PortClaim& claim) {
  if (fd >= 0) {
    if (claim.exclusive_set) (void)ioctl(fd, TIOCNXCL);
    (void)flock(fd, LOCK_UN);
  }
  DropLock(claim.lock_file);
  claim = PortClaim{};
}

}  // namespace gm
