/*
 * Forks child processes that occupy a serial device in a chosen way, or run a function a test
 * hands over, as root or as nobody. Each such child first drops inherited descriptors, then
 * changes identity, then does its work, so what it opens is opened with the chosen user's rights.
 * A holder reports over a pipe once it has tried its hold, then sleeps until it is killed.
 * Descriptors and their locks end with the process, but a lock file stays on disk.
 */
#include "tests/support/port_holder.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "link/serial_port.h"

namespace gm::test {

namespace {

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNogroupGid = 65534;

// In a fresh child: keeps only the standard descriptors and `keep`, moved to 3.
bool KeepOnly(int keep) {
  // The move comes before the closing loop, which would otherwise take the descriptor away: with
  // keep = 7, 3 becomes a copy of 7, then 4 to 1023 are closed, 7 among them.
  if (keep >= 0 && keep != 3 && dup2(keep, 3) != 3) return false;
  const int first = keep >= 0 ? 4 : 3;
  for (int fd = first; fd < 1024; ++fd) (void)close(fd);
  return true;
}

// In a fresh child: becomes `user`. A process that changed its ids is kept out of /proc by
// other processes of the same user until it says otherwise, which a program started as that
// user never is.
bool Become(User user) {
  if (user == User::kRoot) return geteuid() == 0;
  // Groups go before the user id, because a process that has given up root may no longer change
  // them. PR_SET_DUMPABLE comes last, since changing the ids clears it.
  return setgroups(0, nullptr) == 0 && setresgid(kNogroupGid, kNogroupGid, kNogroupGid) == 0 &&
         setresuid(kNobodyUid, kNobodyUid, kNobodyUid) == 0 &&
         prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
}

bool TakeHold(Hold hold, const std::string& device, const std::string& port_name) {
  if (hold == Hold::kOurOpen) return SerialIsOpen(SerialOpen(port_name.c_str()));
  if (hold == Hold::kLockFile) {
    const std::string lock = LockFileFor(device);
    // O_EXCL refuses a lock file that already exists, so the hold fails then; it also fails on the
    // empty name that stands for no lock directory.
    const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool ok = write(fd, text, static_cast<std::size_t>(n)) == n;
    close(fd);
    return ok;
  }
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  // The descriptor stays open on success, because closing it would release the lock.
  if (hold == Hold::kFlock) return flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (hold == Hold::kExclusive) return ioctl(fd, TIOCEXCL) == 0;
  return true;
}

}  // namespace

const char* UserName(User user) {
  return user == User::kRoot ? "root" : "nobody";
}

bool CanRunAs(User user, std::string& why_not) {
  if (user == User::kRoot && geteuid() != 0) {
    why_not = "the tests do not run as root";
    return false;
  }
  if (user == User::kNobody) {
    if (geteuid() != 0) {
      why_not = "only root may start a process as nobody";
      return false;
    }
    // Tried for real, since even root may be refused, for instance in a user namespace that
    // forbids setgroups.
    if (RunAs(User::kNobody, [] { return getuid() == kNobodyUid ? 0 : 1; }) != 0) {
      why_not = "this system does not let a process become nobody";
      return false;
    }
  }
  return true;
}

const char* HoldName(Hold hold) {
  switch (hold) {
    case Hold::kOurOpen:
      return "OurOpen";
    case Hold::kFlock:
      return "Flock";
    case Hold::kExclusive:
      return "Tiocexcl";
    case Hold::kPlainOpen:
      return "PlainOpen";
    case Hold::kLockFile:
      return "LockFile";
  }
  return "?";
}

std::string LockFileFor(const std::string& device) {
  std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  for (const char* dir : {"/var/lock", "/run/lock"}) {
    struct stat st;
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(dir) + "/LCK.." + name;
  }
  return {};
}

bool PortHolder::Start(Hold hold, const std::string& device, const std::string& port_name,
                       User user) {
  Kill();
  int ready[2];
  if (pipe(ready) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) {
    close(ready[0]);
    close(ready[1]);
    return false;
  }
  if (pid_ == 0) {
    char ok = '0';
    if (KeepOnly(ready[1]) && Become(user) && TakeHold(hold, device, port_name)) ok = '1';
    // A parent that no longer listens sees no answer and reports it.
    if (write(3, &ok, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that dies before answering gives end
  // of file instead of a read that waits for good.
  close(ready[1]);
  char ok = '0';
  const bool started = read(ready[0], &ok, 1) == 1 && ok == '1';
  close(ready[0]);
  if (!started) Kill();
  return started;
}

void PortHolder::Kill() {
  // kill(-1) would signal every process within reach, so a holder without a child must stop here.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

pid_t StartAs(User user, const std::function<int()>& body, int keep) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!KeepOnly(keep) || !Become(user)) _exit(255);
    // An exit status carries one byte: 256 arrives as 0, and -1 as 255, which is also the answer
    // when the set-up above fails.
    _exit(body() & 0xFF);
  }
  return pid;
}

int RunAs(User user, const std::function<int()>& body) {
  const pid_t pid = StartAs(user, body);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int ExclusiveFlag(const std::string& device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int exclusive = 0;
  const int result = ioctl(fd, TIOCGEXCL, &exclusive) == 0 ? (exclusive != 0 ? 1 : 0) : -1;
  close(fd);
  return result;
}

pid_t EndedPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}

}  // namespace gm::test
