#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace gm::test {

// One gasmeter-sim process. Whatever happens in a test, the destructor kills and reaps it.
class SimChild {
 public:
  SimChild() = default;
  SimChild(const SimChild&) = delete;
  SimChild& operator=(const SimChild&) = delete;
  ~SimChild();

  // Runs `program` with `args` in `dir`; its stderr goes to stderr_path. Once a process has
  // ended (WaitExit), another may be started.
  bool Start(const std::string& program, const std::string& dir,
             const std::vector<std::string>& args, const std::string& stderr_path);
  // Runs the simulator `program` in `dir` publishing `port`, with further `flags`; its
  // stderr goes to dir/sim-PORT.log. True once it has announced the port.
  bool StartMeter(const std::string& program, const std::string& dir, const std::string& port,
                  const std::vector<std::string>& flags = {});
  // The first line the simulator prints, without its newline; empty if none came in 5 s.
  std::string ReadLine();
  // Waits up to 5 s for the process to end; false when it is still running.
  bool WaitExit(int& status);
  bool Signal(int sig) const;

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
};

}  // namespace gm::test
