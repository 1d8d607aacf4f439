#pragma once

#include <sys/types.h>

namespace gm {

// Other programs' descriptors of a device, as /proc shows them. An ordinary user sees only
// processes of its own; what the system does not show cannot be judged.

// Whether a process other than the pty's far end has the device `real_path` (`device` its
// st_rdev) open, leaving out descriptor `own_fd` of this process (-1: none). A process that
// holds the pty's master is the far end of the line (a simulated meter keeping the slave
// open so its master stays readable), not another user of the port. Costs one readlink per
// descriptor on the machine.
bool OpenElsewhere(const char* real_path, dev_t device, int own_fd);

// Whether process `pid` has a descriptor of the device at `real_path`.
bool ProcessHasDevice(pid_t pid, const char* real_path);

// Whether a process other than this one holds a flock on the file (`file_dev`, `inode`
// from its stat) as /proc/locks lists it: seen without opening the file.
bool FlockedElsewhere(dev_t file_dev, ino_t inode);

}  // namespace gm
