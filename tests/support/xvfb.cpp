#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "link/monotonic_clock.h"
#include "tests/support/spawn.h"

namespace gm::test {

namespace {

// A slow machine starts Xvfb in well under a second; this only bounds one that hangs.
constexpr int kStartLimitMs = 15000;

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// An X server that ends removes its socket's name in /tmp/.X11-unix as its last step; one that
// starts meanwhile may take that number and listen under the name, which the ending server
// then removes: only clients that find the server by its abstract socket (libxcb on Linux
// tries that first) still reach it. So the tests' X servers (and their scripts', see
// scripts/test-wine.sh) start and end one at a time, under one lock taken on /tmp, which
// every one of them can open and which needs no file made there. Returns the lock's
// descriptor, or -1 without one.
int LockXServers() {
  const int fd = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) flock(fd, LOCK_EX);
  return fd;
}

void UnlockXServers(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
  const std::string program = FindProgram("Xvfb");
  if (program.empty()) {
    why_ = "Xvfb is not installed (Debian package xvfb)";
    return;
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    why_ = "no pipe";
    return;
  }
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int start_lock = LockXServers();
  // It writes the display number it chose to its stdout once it accepts clients.
  // -noreset: by default the server starts over each time its last client leaves, and a
  // client that connects while it does so is turned away ("could not connect to display");
  // a test's clients (the window, xdotool) come and go one after another all the time.
  pid_ = Spawn(program,
               {"-displayfd", "1", "-screen", "0",
                std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                "-noreset"},
               "/", out[1], quiet);
  close(out[1]);
  if (quiet >= 0) close(quiet);
  std::string number;
  const auto end = MonotonicMs() + kStartLimitMs;
  while (pid_ > 0 && number.find('\n') == std::string::npos && MonotonicMs() < end) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  UnlockXServers(start_lock);
  if (number.find('\n') == std::string::npos) {
    why_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  const int stop_lock = LockXServers();
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  UnlockXServers(stop_lock);
}

}  // namespace gm::test
