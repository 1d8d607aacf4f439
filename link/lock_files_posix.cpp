#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "link/device_openers.h"
#include "link/lock_files.h"

namespace gm {

namespace {

// Where serial programs keep their lock files; on many systems one is a link to the other.
constexpr const char* kLockDirs[] = {"/var/lock", "/run/lock"};

// Clock steps and the whole seconds the process start time is known in: a lock file only
// this much older than its pid's process may still be that process's own.
constexpr std::time_t kStartSlackSeconds = 2;

// ---------------------------------------------------------------------------------------
// The lock files this process holds or is about to make, for the signal handler: fixed
// slots, so that the handler only reads memory and the lock file itself, and calls unlink.
// A name goes in before its file is made and comes out only after the file is gone, so that
// a signal at any moment between finds every file of ours still known: a lock is removed
// when it names this process, our temporary (LTMP.<our pid>, which we replace whatever
// stands there) whatever it holds. The handler only looks at the slots, never clears them:
// two signals handled at once on two threads each remove everything before either ends us.
enum class HeldKind : std::uint8_t { kNone, kLock, kTemporary };
constexpr int kHeldSlots = 4;
char g_held_path[kHeldSlots][96];
std::atomic<HeldKind> g_held_kind[kHeldSlots];

// Where a test holds DropLock up just before it removes the file (see SetLockDropHold).
std::atomic<void (*)()> g_drop_hold{nullptr};

// The signals whose default action ends the process and that a handler may catch; crashes
// (SIGSEGV, SIGBUS, ...) are left to their own handlers, a sanitizer's among them.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

void RememberHeld(const char* path, HeldKind kind) {
  for (int i = 0; i < kHeldSlots; ++i) {
    if (g_held_kind[i].load(std::memory_order_acquire) != HeldKind::kNone) continue;
    std::strcpy(g_held_path[i], path);
    g_held_kind[i].store(kind, std::memory_order_release);
    return;
  }
}

void ForgetHeld(const char* path) {
  for (int i = 0; i < kHeldSlots; ++i) {
    if (g_held_kind[i].load(std::memory_order_acquire) != HeldKind::kNone &&
        std::strcmp(g_held_path[i], path) == 0) {
      g_held_kind[i].store(HeldKind::kNone, std::memory_order_release);
    }
  }
}

// Whether the lock file at `path` names this process; async-signal-safe.
bool NamesUs(const char* path) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char bytes[64];
  const ssize_t n = read(fd, bytes, sizeof bytes);
  close(fd);
  return n > 0 && LockPidOf(bytes, static_cast<std::size_t>(n)) == getpid();
}

void RemoveHeldAndResignal(int signal_number) {
  const int saved_errno = errno;
  for (int i = 0; i < kHeldSlots; ++i) {
    const HeldKind kind = g_held_kind[i].load(std::memory_order_acquire);
    if (kind == HeldKind::kTemporary || (kind == HeldKind::kLock && NamesUs(g_held_path[i]))) {
      (void)unlink(g_held_path[i]);
    }
  }
  // Ends the process as the signal would have, so whoever waits for it sees the signal.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  (void)sigaction(signal_number, &plain, nullptr);
  (void)raise(signal_number);
  errno = saved_errno;
}

// ---------------------------------------------------------------------------------------

bool ProcessLives(pid_t pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

// When the process `pid` started, in seconds of the wall clock, or -1 when unknown.
std::time_t ProcessStart(pid_t pid) {
  static const std::time_t boot = [] {
    std::FILE* stat = std::fopen("/proc/stat", "re");
    if (stat == nullptr) return std::time_t{-1};
    char line[256];
    long long seconds = -1;
    while (std::fgets(line, sizeof line, stat) != nullptr) {
      if (std::sscanf(line, "btime %lld", &seconds) == 1) break;
    }
    std::fclose(stat);
    return static_cast<std::time_t>(seconds);
  }();
  if (boot < 0) return -1;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  char text[1024];
  if (!ReadSmallFile(path, text, sizeof text)) return -1;
  // The command name in parentheses may hold blanks and parentheses itself; the fields
  // after the last ')' start with the state (field 3); the start time is field 22.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return -1;
  ++at;
  for (int field = 3; field <= 22; ++field) {
    while (*at == ' ') ++at;
    if (field == 22) break;
    while (*at != ' ' && *at != '\0') ++at;
  }
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(at, &end, 10);
  const long per_second = sysconf(_SC_CLK_TCK);
  if (end == at || per_second <= 0) return -1;
  return boot + static_cast<std::time_t>(ticks / static_cast<unsigned long long>(per_second));
}

bool LockPath(char* out, std::size_t size, const char* dir, const char* name) {
  const int n = std::snprintf(out, size, "%s/LCK..%s", dir, name);
  return n > 0 && static_cast<std::size_t>(n) < size;
}

// The lock directories that exist, each once.
int ExistingLockDirs(const char* (&dirs)[2]) {
  int count = 0;
  struct stat seen[2];
  for (const char* dir : kLockDirs) {
    struct stat st;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    bool again = false;
    for (int i = 0; i < count; ++i) {
      again = again || (seen[i].st_dev == st.st_dev && seen[i].st_ino == st.st_ino);
    }
    if (again) continue;
    seen[count] = st;
    dirs[count++] = dir;
  }
  return count;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
}

}  // namespace

bool LockNamesOf(const char* real_path, LockNames& names) {
  names = LockNames{};
  const char* slash = std::strrchr(real_path, '/');
  if (slash == nullptr) return false;
  const char* name = std::strncmp(real_path, "/dev/", 5) == 0 ? real_path + 5 : slash + 1;
  if (std::strlen(name) + 1 > sizeof names.full || name[0] == '\0') return false;
  std::strcpy(names.full, name);
  for (char* c = names.full; *c != '\0'; ++c) {
    if (*c == '/') *c = '_';
  }
  const char* inner = std::strrchr(name, '/');
  if (inner != nullptr) std::strcpy(names.last, inner + 1);
  return true;
}

pid_t LockPidOf(const char* bytes, std::size_t count) {
  if (count == 4 && bytes[3] == '\0') {
    std::int32_t binary;
    std::memcpy(&binary, bytes, sizeof binary);
    return binary > 0 ? static_cast<pid_t>(binary) : 0;
  }
  std::size_t at = 0;
  while (at < count && (bytes[at] == ' ' || bytes[at] == '\t')) ++at;
  long long pid = 0;
  const std::size_t first_digit = at;
  while (at < count && bytes[at] >= '0' && bytes[at] <= '9' && at - first_digit < 10) {
    pid = pid * 10 + (bytes[at] - '0');
    ++at;
  }
  if (at == first_digit || (at < count && !IsBlank(bytes[at]))) return 0;
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

LockVerdict JudgeLock(const char* lock_path, const char* device_real_path) {
  const int fd = open(lock_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return LockVerdict::kAbsent;
    // Unreadable (another user's lock with mode 0600), or something planted in its place:
    // whoever made it may hold the port, and we cannot tell otherwise.
    return LockVerdict::kHeld;
  }
  struct stat st;
  char bytes[64];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, bytes, sizeof bytes);
  close(fd);
  if (n < 0) return LockVerdict::kHeld;
  const pid_t owner = LockPidOf(bytes, static_cast<std::size_t>(n));
  // Without a pid it names nobody; an empty file may be one being written this instant,
  // but a program writes its pid before it links the name in place, as we do.
  if (owner == 0 || owner == getpid() || !ProcessLives(owner)) return LockVerdict::kStale;
  const std::time_t started = ProcessStart(owner);
  const bool older_than_owner = started >= 0 && st.st_mtime + kStartSlackSeconds < started;
  if (!older_than_owner) return LockVerdict::kHeld;
  // A process using the device is its holder, whatever the clock said when the file was
  // written; where we may not look, the times decide.
  const bool uses_device = device_real_path != nullptr && device_real_path[0] != '\0' &&
                           ProcessHasDevice(owner, device_real_path);
  return uses_device ? LockVerdict::kHeld : LockVerdict::kStale;
}

bool AnyLockHeld(const LockNames& names, const char* device_real_path) {
  const char* dirs[2];
  const int count = ExistingLockDirs(dirs);
  for (int i = 0; i < count; ++i) {
    for (const char* name : {names.full, names.last}) {
      char path[96];
      if (name[0] != '\0' && LockPath(path, sizeof path, dirs[i], name) &&
          JudgeLock(path, device_real_path) == LockVerdict::kHeld) {
        return true;
      }
    }
  }
  return false;
}

LockResult TakeLock(const LockNames& names, const char* device_real_path, char (&taken)[96]) {
  const char* dirs[2];
  const int count = ExistingLockDirs(dirs);
  for (int i = 0; i < count; ++i) {
    if (access(dirs[i], W_OK | X_OK) != 0) continue;
    char lock[96];
    char temporary[96];
    if (!LockPath(lock, sizeof lock, dirs[i], names.full)) return LockResult::kNotPossible;
    const int n = std::snprintf(temporary, sizeof temporary, "%s/LTMP.%d", dirs[i],
                                static_cast<int>(getpid()));
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof temporary) continue;
    // A leftover of a killed process that had our pid, or a name somebody planted: either
    // way not a file anybody may expect us to write into; the exclusive create below never
    // follows or reuses what stands there.
    (void)unlink(temporary);
    RememberHeld(temporary, HeldKind::kTemporary);
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      ForgetHeld(temporary);
      continue;
    }
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    (void)fchmod(fd, 0644);  // readable by every program that checks it, whatever our umask
    close(fd);
    LockResult result = LockResult::kNotPossible;
    RememberHeld(lock, HeldKind::kLock);
    for (int attempt = 0; written && attempt < 2; ++attempt) {
      if (link(temporary, lock) == 0) {
        std::strcpy(taken, lock);
        result = LockResult::kTaken;
        break;
      }
      if (errno != EEXIST) break;
      if (JudgeLock(lock, device_real_path) == LockVerdict::kHeld) {
        result = LockResult::kHeld;
        break;
      }
      // Stale: its owner is gone. Another of our own programs cannot be replacing it at
      // the same moment, for it would hold the device's flock that we hold now.
      (void)unlink(lock);
    }
    if (result != LockResult::kTaken) ForgetHeld(lock);
    (void)unlink(temporary);
    ForgetHeld(temporary);
    // A lock name another program took between our look and our link counts as held; a
    // directory we could not write leaves the port without a lock file.
    if (result != LockResult::kNotPossible) return result;
  }
  return LockResult::kNotPossible;
}

void DropLock(char (&lock)[96]) {
  if (lock[0] == '\0') return;
  // Forgotten only once it is gone: a signal before that still finds it and removes it.
  // Only our own: a lock that names another pid is not ours to remove.
  if (NamesUs(lock)) {
    if (void (*hold)() = g_drop_hold.load(std::memory_order_acquire)) hold();
    (void)unlink(lock);
  }
  ForgetHeld(lock);
  lock[0] = '\0';
}

void SetLockDropHold(void (*hold)()) {
  g_drop_hold.store(hold, std::memory_order_release);
}

void RemoveLocksOnSignals() {
  struct sigaction action {};
  action.sa_handler = &RemoveHeldAndResignal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kEndingSignals) {
    struct sigaction before {};
    // A signal that was ignored when we were started (nohup) stays ignored.
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaddset(&action.sa_mask, signal_number);
  }
  for (const int signal_number : kEndingSignals) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    (void)sigaction(signal_number, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace gm
