/*
 * Forks and execs a program in a given directory with its output redirected; a failure in the
 * child shows as exit status 127, not as -1 from Spawn.
 */
#include "tests/support/spawn.h"

#include <unistd.h>

namespace gm::test {

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& dir, int out_fd, int err_fd) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of all, which must not grow afterwards; both vectors are
  // built before fork because allocating is not async-signal-safe.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (chdir(dir.c_str()) != 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(err_fd, STDERR_FILENO) < 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace gm::test
