#include "exclusive_check.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gm::uart {

namespace {

constexpr uid_t kNobody = 65534;
// What the child reports when it could not drop root's rights: no errno has this value.
constexpr int kNoUserSwitch = 255;

// Opens `device` as an ordinary user in a child process; the errno of the open, 0 when it
// opened, kNoUserSwitch when the child could not become that user.
int OpenAsOrdinaryUser(const char* device) {
  const pid_t child = fork();
  if (child < 0) return errno;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(kNoUserSwitch);
    }
    // Non-blocking: no wait for a carrier; the descriptor goes with the child.
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kNoUserSwitch;
}

}  // namespace

void CheckExclusive(const char* device, bool held, Report& report) {
  const char* state = held ? "while held" : "after the holder was killed";
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!report.Check(fd >= 0, "%s %s: root opens it (%s)", device, state,
                    fd >= 0 ? "opened" : std::strerror(errno))) {
    return;
  }
  int exclusive = -1;
  const bool answered = ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  close(fd);
  if (report.Check(answered, "%s %s: TIOCGEXCL answered", device, state)) {
    report.Check((exclusive != 0) == held, "%s %s: TIOCEXCL %s", device, state,
                 exclusive != 0 ? "set" : "clear");
  }
  const int error = OpenAsOrdinaryUser(device);
  const char* what = error == 0               ? "opened"
                     : error == kNoUserSwitch ? "could not become uid 65534"
                                              : std::strerror(error);
  if (held) {
    report.Check(error == EBUSY, "%s %s: an ordinary user's open is refused with EBUSY (%s)",
                 device, state, what);
  } else {
    report.Check(error == 0, "%s %s: an ordinary user's open succeeds (%s)", device, state, what);
  }
}

}  // namespace gm::uart
