#pragma once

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
};

// Opens the device at `path` for our exclusive use, or refuses it when another program holds
// it in any way the system lets us see: a UUCP lock file of a live process, a flock, its
// TIOCEXCL, or another open descriptor of the same device in /proc (a process that holds the
// pty's master is the far end of the line, not a user of the port). A claim of ours is one
// that vanishes with the process however it ends: the flock, and a lock file that names our
// pid. On success `fd` is the open descriptor (close-on-exec); on failure it is -1 and the
// result says whether the port is missing (kNotFound) or held (kInUse).
OpenFailure OpenClaimed(const char* path, int& fd, PortClaim& claim);

// Whether another program holds the device at `path`, by the same signs OpenClaimed refuses
// it for, without taking anything: `fd` is an open descriptor of it (our own, so it is not
// counted), whose flock is tried and given back at once. Nothing is written or removed.
bool HeldByOther(const char* path, int fd);

// Gives back what OpenClaimed took on `fd`, before the descriptor is closed.
void ReleaseClaim(int fd, PortClaim& claim);

}  // namespace gm
