#include "tools/standard_descriptors.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace gm {

bool EnsureStandardDescriptors(bool* output_was_closed) {
  if (output_was_closed != nullptr) *output_was_closed = false;
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 1 && output_was_closed != nullptr) *output_was_closed = true;
    // The lowest free descriptor, which is this one: the ones below it are open by now.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) return false;
    if (null != fd) {
      const bool moved = dup2(null, fd) == fd;
      close(null);
      if (!moved) return false;
    }
  }
#else
  (void)output_was_closed;
#endif
  return true;
}

}  // namespace gm
