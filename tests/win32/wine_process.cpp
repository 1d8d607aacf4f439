/*
 * Starts a program on three pipes, gathers what it prints and ends it together with its process
 * group. The constructor forks and execs; afterwards Pump moves bytes from the pipes into
 * out_text_ and err_text_, which AwaitMark searches and Finish returns. Both waiting loops keep
 * pumping, so a child that prints a lot does not block on a full pipe. A pid_ above 0 means a
 * child not yet reaped, and a descriptor of -1 is closed.
 */
#include "tests/win32/wine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace gm::test {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Windows programs end their lines with CR LF; the checks compare plain lines.
std::string PlainLines(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only when its LF is there: "a\r\nb\rc" gives "a\nb\rc". A CR at the very end
    // stays, as its LF may still be in the pipe.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    plain += text[i];
  }
  return plain;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
  int in[2];
  int out[2];
  int err[2];
  // Close-on-exec keeps the child from inheriting the write end of its own stdin, which would hide
  // the end of input from it.
  if (argv.empty() || pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    return;
  }
  // Everything the child needs is built before the fork; after it, only async-signal-safe
  // calls are made.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  for (const std::string& add : env) {
    // The name keeps its '=', so "DISPLAY=:1" replaces "DISPLAY=:0" but leaves "DISPLAY_X=1"
    // alone.
    const std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
    environment.push_back(add);
  }
  std::vector<char*> args;
  // These pointers, like those in envp, point into the strings themselves, so argv and environment
  // must stay unchanged until the fork.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execvpe(args[0], args.data(), envp.data());
    // A failed exec shows only here: started() is still true, and Finish reports status 127. _exit
    // skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // While the parent held these write ends, reads of out_ and err_ could not reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (pid < 0) {
    CloseFd(in_);
    CloseFd(out_);
    CloseFd(err_);
    return;
  }
  setpgid(pid, pid);  // also from here, so the group exists whichever side runs first
  pid_ = pid;
  (void)fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
  (void)fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) (void)Finish(std::chrono::milliseconds(0));
  CloseFd(in_);
  CloseFd(out_);
  CloseFd(err_);
}

// Does one poll and at most one read of 4096 bytes per stream, so callers loop. With both streams
// closed, poll just sleeps for `wait`, which still paces Finish.
void ChildProcess::Pump(std::chrono::milliseconds wait) {
  pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(p, 2, static_cast<int>(wait.count())) <= 0) return;
  int* fds[2] = {&out_, &err_};
  std::string* texts[2] = {&out_text_, &err_text_};
  for (int i = 0; i < 2; ++i) {
    if (p[i].revents == 0) continue;
    char chunk[4096];
    const ssize_t n = read(*fds[i], chunk, sizeof chunk);
    if (n > 0) {
      texts[i]->append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      CloseFd(*fds[i]);  // poll() skips a negative descriptor from now on
    }
  }
}

bool ChildProcess::AwaitMark(const std::string& word, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const std::string mark = "@" + word;
  // Looks before checking the time, so a mark already collected counts even with a limit of 0.
  // Text is not consumed: a second wait for the same word succeeds at once. For "ready", the line
  // "@ready 5" leaves " 5" and matches; "@ready2" leaves "2" and does not.
  while (pid_ > 0) {
    for (const std::string& line : LinesStartingWith(PlainLines(out_text_), mark)) {
      if (line.empty() || line[0] == ' ') return true;
    }
    if (std::chrono::steady_clock::now() > end || (out_ < 0 && err_ < 0)) return false;
    Pump(std::chrono::milliseconds(20));
  }
  return false;
}

bool ChildProcess::Tell(const std::string& line) {
  const std::string text = line + "\n";
  return in_ >= 0 && write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

ChildProcess::Result ChildProcess::Finish(std::chrono::milliseconds limit) {
  Result result;
  CloseFd(in_);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      result.exited = WIFEXITED(status);
      // An end by a signal also leaves exited false and status -1.
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > end) {
      // The negative pid addresses the whole group; the waitpid after it reaps the child itself.
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      break;
    }
    Pump(std::chrono::milliseconds(10));
  }
  // What it wrote before it ended. A process it started (a Wine server started on demand)
  // may still hold the pipes, so this does not wait for their end.
  for (int i = 0; i < 50 && (out_ >= 0 || err_ >= 0); ++i) {
    const std::size_t before = out_text_.size() + err_text_.size();
    Pump(std::chrono::milliseconds(5));
    if (out_text_.size() + err_text_.size() == before) break;
  }
  result.out = PlainLines(out_text_);
  result.err = PlainLines(err_text_);
  return result;
}

bool StartWineServer(int seconds, const std::vector<std::string>& env) {
  ChildProcess script({"bash", std::string(GASMETER_SOURCE_DIR) + "/scripts/wine-server.sh",
                       std::to_string(seconds)},
                      env);
  if (!script.started()) return false;
  const ChildProcess::Result r = script.Finish(std::chrono::seconds(120));
  return r.exited && r.status == 0;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline counts too: "@a 1\n@b" with prefix "@" gives "a 1" and "b".
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
    at = end + 1;
  }
  return lines;
}

}  // namespace gm::test
