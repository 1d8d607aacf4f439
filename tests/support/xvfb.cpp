#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
  // It writes the display number it chose to its stdout once it accepts clients.
  pid_ = Spawn(program,
               {"-displayfd", "1", "-screen", "0",
                std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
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
  if (number.find('\n') == std::string::npos) {
    why_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace gm::test
