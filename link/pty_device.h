#pragma once

// Which devices are pseudo-terminal slaves, by device number: Linux gives /dev/pts/N the
// character majors 136 to 143, N = (major - 136) * 256 + minor. Elsewhere no device is taken
// for one, since the numbers differ.
#include <sys/types.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

namespace gm {

// The pty's number (N of /dev/pts/N), or -1 for any other device.
inline long PtySlaveIndex(dev_t device) {
#ifdef __linux__
  if (major(device) < 136 || major(device) > 143) return -1;
  return static_cast<long>((major(device) - 136) * 256 + minor(device));
#else
  (void)device;
  return -1;
#endif
}

inline bool IsPtySlaveDevice(dev_t device) {
  return PtySlaveIndex(device) >= 0;
}

}  // namespace gm
