/*
 * Runs a program through Spawn with its stdout and stderr on two pipes, drains both until each
 * ends or ten seconds have passed, then reaps the child and records its exit code, times and
 * resource use. Both pipes are polled together, so a child that fills one does not stall while the
 * other is being waited on.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "link/monotonic_clock.h"
#include "tests/support/spawn.h"

namespace gm::test {

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir) {
  ProgramResult result;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  const auto start = MonotonicClock::now();
  const pid_t pid = Spawn(program, args, dir, out[1], err[1]);
  // The child has its own write ends; were these copies kept, end of file would never arrive.
  close(out[1]);
  close(err[1]);
  const auto deadline = start + std::chrono::seconds(10);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (pid > 0 && open_pipes > 0 && MonotonicClock::now() < deadline) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (i == 0 && std::isnan(result.first_out_ms)) result.first_out_ms = MsSince(start);
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe drops out while the other goes on.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  if (pid > 0) {
    // A pipe still open here means the limit was reached; a child killed by this is still reaped
    // and timed, but exit_code stays -1.
    if (open_pipes > 0) kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
      result.exit_ms = MsSince(start);
      // Seconds and microseconds both become milliseconds: 1 s and 250000 us give 1250.
      result.cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
      result.context_switches = usage.ru_nvcsw + usage.ru_nivcsw;
      if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    }
  }
  return result;
}

}  // namespace gm::test
