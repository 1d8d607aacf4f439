#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace gm::test {

// A program started with pipes on its stdin, stdout and stderr, in a process group of its
// own so that everything it starts can be ended with it.
class ChildProcess {
 public:
  // `env` entries ("NAME=value") are added to this process's environment.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits for a stdout line "@word" (or "@word ..."), collecting output meanwhile.
  bool AwaitMark(const std::string& word, std::chrono::milliseconds limit);
  // Writes one line to the program's stdin.
  bool Tell(const std::string& line);

  struct Result {
    bool exited = false;  // false: it outlived the limit and was killed
    int status = -1;      // exit status when it exited
    std::string out;      // stdout, with Windows line ends made plain
    std::string err;      // stderr, likewise
  };
  // Closes stdin, waits for the end (killing the group after `limit`) and returns the output.
  Result Finish(std::chrono::milliseconds limit);

 private:
  // Reads what is available on stdout and stderr, waiting at most `wait` for the first bytes.
  void Pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

// Starts the Wine server of the prefix in WINEPREFIX with no COM port but those mapped
// afterwards (scripts/wine-server.sh), unless one runs already; it stays `seconds` past its
// last program. `env` as for ChildProcess (an X display, say). True when the script ended
// well.
bool StartWineServer(int seconds, const std::vector<std::string>& env);

// The lines of `text` that start with `prefix`, without it.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix);

}  // namespace gm::test
