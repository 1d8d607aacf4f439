#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace gm {

// Other programs' descriptors of a device, as /proc shows them. An ordinary user sees only
// processes of its own; what the system does not show cannot be judged.

// Whether a process other than the pty's far end has the device `real_path` (`device` its
// st_rdev) open, leaving out descriptor `own_fd` of this process (-1: none). A process that
// holds the pty's master is the far end of the line (a simulated meter keeping the slave
// open so its master stays readable), not another user of the port. Costs one readlink per
// descriptor on the machine. The look ends early, with false, once `keep_looking` (when
// given) reads 0: whoever asked no longer wants the answer.
bool OpenElsewhere(const char* real_path, dev_t device, int own_fd,
                   const std::atomic<std::uint8_t>* keep_looking = nullptr);

// Reads the small file `path` (a /proc entry) into `text` as one NUL-terminated string;
// false when it cannot be read or is empty.
bool ReadSmallFile(const char* path, char* text, std::size_t size);

// Whether any process, this one and a pty's far end included, has the device at `real_path`
// open: the same readlink look. True when /proc cannot be read at all, since nothing can be
// told then and a caller about to take the device over must not.
bool AnyProcessHasDevice(const char* real_path);

// Whether process `pid` has a descriptor of the device at `real_path`.
bool ProcessHasDevice(pid_t pid, const char* real_path);

// Whether a process other than this one holds a flock on the file (`file_dev`, `inode`
// from its stat) as /proc/locks lists it: seen without opening the file.
bool FlockedElsewhere(dev_t file_dev, ino_t inode);

}  // namespace gm
