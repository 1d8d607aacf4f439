#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "link/open_failure.h"

namespace gm {

// What we hold on an open POSIX port besides its descriptor, so that closing can give back
// exactly what we took and nothing else.
struct PortClaim {
  // Our UUCP lock file (LCK..name in the lock directory) while we hold the port; empty
  // when the lock directory could not be written.
  char lock_file[96] = {};
  // Whether we set TIOCEXCL ourselves (only on a device whose terminal state ends with its
  // last close, never on a pty): only then is it ours to clear.
  bool exclusive_set = false;
  // The device as the system names it, for a look for other programs' descriptors made
  // after the open (OpenedElsewhere).
  char real_path[128] = {};
  dev_t device = 0;
};

// Whether OpenClaimed looks through /proc for other programs' descriptors of the device
// itself, or leaves that look, which costs one readlink per descriptor on the machine, to
// a later OpenedElsewhere on another thread.
enum class OpenerLook { kNow, kLater };

// Opens the device at `path` for our exclusive use, or refuses it when another program holds
// it in any way the system lets us see: a UUCP lock file of a live process, a flock, its
// TIOCEXCL, or another open descriptor of the same device in /proc (a process that holds the
// pty's master is the far end of the line, not a user of the port). A claim of ours is one
// that vanishes with the process however it ends: the flock, and a lock file that names our
// pid (removed on close and on a caught signal, and found stale otherwise). What is not a
// terminal is refused as such (kAccess) before anything is claimed. On success `fd` is the
// open descriptor (close-on-exec); on failure it is -1 and the result says whether the port
// is missing (kNotFound), no terminal (kAccess) or held (kInUse).
OpenFailure OpenClaimed(const char* path, int& fd, PortClaim& claim,
                        OpenerLook look = OpenerLook::kNow);

// The look OpenClaimed left for later: whether another program has the device of our open
// descriptor `fd` open too. It ends early, with false, once `keep_looking` (when given)
// reads 0.
bool OpenedElsewhere(int fd, const PortClaim& claim,
                     const std::atomic<std::uint8_t>* keep_looking = nullptr);

// Whether another program holds the device at `path`, judged without opening it: lock files
// of live programs (or unreadable ones), flocks and other locks listed in /proc/locks, and
// other open descriptors in /proc. A TIOCEXCL cannot be seen without opening; whoever set
// it has the device open, which the last look sees where the system lets us look.
bool HeldByOtherUnopened(const char* path);

// Gives back what OpenClaimed took on `fd`, before the descriptor is closed.
void ReleaseClaim(int fd, PortClaim& claim);

}  // namespace gm
