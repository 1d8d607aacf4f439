#include "tests/support/sim_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "link/monotonic_clock.h"
#include "tests/support/spawn.h"

namespace gm::test {

namespace {

constexpr auto kLimit = std::chrono::seconds(5);

}  // namespace

SimChild::~SimChild() {
  if (pid_ > 0) {
    // Asked to end first, as a technician ends it: the simulator then takes its alias away,
    // and the next one started on the same name never meets a stale link whose pty number
    // another test's terminal may have taken meanwhile. Killed only when it does not end.
    int status = 0;
    if (kill(pid_, SIGTERM) != 0 || !WaitExit(status)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (stdout_ >= 0) close(stdout_);
}

bool SimChild::Start(const std::string& program, const std::string& dir,
                     const std::vector<std::string>& args, const std::string& stderr_path) {
  if (pid_ > 0) return false;  // one process at a time; a finished one may be followed
  if (stdout_ >= 0) close(stdout_);
  stdout_ = -1;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (err < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  pid_ = Spawn(program, args, dir, out[1], err);
  close(out[1]);
  close(err);
  stdout_ = out[0];
  return pid_ > 0;
}

bool SimChild::StartMeter(const std::string& program, const std::string& dir,
                          const std::string& port, const std::vector<std::string>& flags) {
  std::vector<std::string> args = {"--port", port};
  args.insert(args.end(), flags.begin(), flags.end());
  return Start(program, dir, args, dir + "/sim-" + port + ".log") &&
         ReadLine().find(port + " -> ") != std::string::npos;
}

std::string SimChild::ReadLine() {
  std::string line;
  const auto deadline = gm::MonotonicClock::now() + kLimit;
  while (gm::MonotonicClock::now() < deadline) {
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, gm::MsUntil(deadline)) <= 0) continue;
    char c = 0;
    const ssize_t got = read(stdout_, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') return line;
    line += c;
  }
  return line;
}

bool SimChild::WaitExit(int& status) {
  const auto deadline = gm::MonotonicClock::now() + kLimit;
  while (pid_ > 0) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return true;
    }
    if (done < 0 || gm::MonotonicClock::now() >= deadline) return false;
    usleep(10000);
  }
  return false;
}

bool SimChild::Signal(int sig) const {
  return pid_ > 0 && kill(pid_, sig) == 0;
}

}  // namespace gm::test
