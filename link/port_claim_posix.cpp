// Exclusive use of a serial device on POSIX. Nothing in the system enforces it for every
// program, so we look at every sign of another holder the system shows us and leave signs
// of our own that other careful programs look for. Each claim of ours is one that vanishes
// with the process however it ends (a flock; a lock file naming our pid, which the next
// opener finds stale): a TIOCEXCL on a pty would outlive a killed process for as long as
// the pty's master lives, and lock out every later non-root open.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "link/port_claim.h"

namespace gm {

namespace {

// Where serial programs keep their UUCP lock files; on many systems one is a link to the
// other.
constexpr const char* kLockDirs[] = {"/var/lock", "/run/lock"};

bool IsPseudoTerminalSlave(dev_t device) {
#ifdef __linux__
  return major(device) >= 136 && major(device) <= 143;
#else
  (void)device;
  return false;
#endif
}

// The pty's number (N of /dev/pts/N), or -1 for any other device.
long PtyIndex(dev_t device) {
#ifdef __linux__
  if (!IsPseudoTerminalSlave(device)) return -1;
  return static_cast<long>((major(device) - 136) * 256 + minor(device));
#else
  (void)device;
  return -1;
#endif
}

// ---------------------------------------------------------------------------------------
// UUCP lock files: LCK..name holding the pid of the program that owns the device, written
// as ten characters and a newline (or, by old programs, as 4 binary bytes).

// The lock names a device goes by: its path below /dev with '/' as '_' (LCK..ttyUSB0,
// LCK..pts_3), and for a device in a subdirectory also its last component, which some
// programs use.
struct LockNames {
  char full[64] = {};
  char last[64] = {};
};

bool LockNamesOf(const char* path, LockNames& names) {
  char real[PATH_MAX];
  if (realpath(path, real) == nullptr) return false;
  const char* name = std::strncmp(real, "/dev/", 5) == 0 ? real + 5 : std::strrchr(real, '/') + 1;
  if (std::strlen(name) + 1 > sizeof names.full || name[0] == '\0') return false;
  std::strcpy(names.full, name);
  for (char* c = names.full; *c != '\0'; ++c) {
    if (*c == '/') *c = '_';
  }
  const char* slash = std::strrchr(name, '/');
  if (slash != nullptr) std::strcpy(names.last, slash + 1);
  return true;
}

// The pid a lock file names, 0 when it names none we can read. The text form is tried
// first: "123\n" is four bytes too.
pid_t LockOwner(const char* lock_path) {
  const int fd = open(lock_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* digits = text;
  while (*digits == ' ') ++digits;
  if (*digits >= '0' && *digits <= '9') {
    const long pid = std::strtol(digits, nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
  }
  if (n != 4) return 0;
  std::int32_t binary;
  std::memcpy(&binary, text, sizeof binary);
  return binary > 0 ? static_cast<pid_t>(binary) : 0;
}

bool ProcessLives(pid_t pid) {
  return kill(pid, 0) == 0 || errno == EPERM;
}

// Whether the lock file at `lock_path` belongs to another program that still runs. A lock of
// a dead process, one without a readable pid, or one naming our own pid (left by an earlier
// process that had it: a claim of ours in this process would have held the flock) is stale.
bool LockHeldByOther(const char* lock_path) {
  const pid_t owner = LockOwner(lock_path);
  return owner != 0 && owner != getpid() && ProcessLives(owner);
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

bool AnyLockHeldByOther(const LockNames& names) {
  const char* dirs[2];
  const int count = ExistingLockDirs(dirs);
  for (int i = 0; i < count; ++i) {
    for (const char* name : {names.full, names.last}) {
      char path[96];
      if (name[0] != '\0' && LockPath(path, sizeof path, dirs[i], name) && LockHeldByOther(path)) {
        return true;
      }
    }
  }
  return false;
}

enum class LockResult { kTaken, kHeld, kNotPossible };

// Writes our pid into a file of our own and links it to the lock name, which fails when the
// name exists: two programs never both believe they hold it. A stale lock is replaced.
LockResult TakeLock(const LockNames& names, char (&taken)[96]) {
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
    (void)unlink(temporary);  // a leftover of a killed process that had our pid
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
    (void)fchmod(fd, 0644);  // readable by every program that checks it, whatever our umask
    close(fd);
    LockResult result = LockResult::kNotPossible;
    for (int attempt = 0; written && attempt < 2; ++attempt) {
      if (link(temporary, lock) == 0) {
        std::strcpy(taken, lock);
        result = LockResult::kTaken;
        break;
      }
      if (errno != EEXIST) break;
      if (LockHeldByOther(lock)) {
        result = LockResult::kHeld;
        break;
      }
      (void)unlink(lock);  // stale: its owner is gone
    }
    (void)unlink(temporary);
    // A lock name another program took between our look and our link counts as held; a
    // directory we could not write leaves the port without a lock file.
    if (result != LockResult::kNotPossible) return result;
  }
  return LockResult::kNotPossible;
}

void DropLock(char (&lock)[96]) {
  if (lock[0] == '\0') return;
  // Only our own: a lock that names another pid is not ours to remove.
  if (LockOwner(lock) == getpid()) (void)unlink(lock);
  lock[0] = '\0';
}

// ---------------------------------------------------------------------------------------
// Other open descriptors of the device, as /proc shows them. A process that holds the
// pty's master is the far end of the line (a simulated meter keeping the slave open so its
// master stays readable), not another user of the port.

// What a descriptor in /proc/PID/fd leads to, compared by path: the system names an open
// device by the path of its node, whatever link it was opened through. A readlink is all
// it takes; a stat of every descriptor would double the time of a look through a busy
// machine's processes, and could wait on a file of a network or user-space file system.
enum class Target { kOther, kDevice, kPtyMaster };

Target TargetOf(int fd_dir, const char* entry, const char* device_path, bool pty) {
  char target[PATH_MAX];
  const ssize_t n = readlinkat(fd_dir, entry, target, sizeof target - 1);
  if (n <= 5 || std::strncmp(target, "/dev/", 5) != 0) return Target::kOther;
  target[n] = '\0';
  if (std::strcmp(target, device_path) == 0) return Target::kDevice;
  if (pty && (std::strcmp(target, "/dev/ptmx") == 0 || std::strcmp(target, "/dev/pts/ptmx") == 0)) {
    return Target::kPtyMaster;
  }
  return Target::kOther;
}

long MasterIndex(long pid, long fd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/fdinfo/%ld", pid, fd);
  const int info = open(path, O_RDONLY | O_CLOEXEC);
  if (info < 0) return -1;
  char text[512];
  const ssize_t n = read(info, text, sizeof text - 1);
  close(info);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* at = std::strstr(text, "tty-index:");
  return at != nullptr ? std::strtol(at + 10, nullptr, 10) : -1;
}

bool OpenElsewhere(const char* device_path, dev_t device, int own_fd) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  const long pty = PtyIndex(device);
  const pid_t self = getpid();
  bool held = false;
  while (!held) {
    const dirent* process = readdir(proc);
    if (process == nullptr) break;
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char fd_path[64];
    std::snprintf(fd_path, sizeof fd_path, "/proc/%ld/fd", pid);
    // Gone by now, or not ours to look at (another user's process, seen by an ordinary
    // user): what the system does not show us, we cannot judge.
    DIR* fds = opendir(fd_path);
    if (fds == nullptr) continue;
    bool has_device = false;
    bool has_master = false;
    for (const dirent* entry = readdir(fds); entry != nullptr; entry = readdir(fds)) {
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (*end != '\0' || entry->d_name[0] == '.') continue;
      if (pid == self && fd == own_fd) continue;
      switch (TargetOf(dirfd(fds), entry->d_name, device_path, pty >= 0)) {
        case Target::kDevice:
          has_device = true;
          break;
        case Target::kPtyMaster:
          has_master = has_master || MasterIndex(pid, fd) == pty;
          break;
        case Target::kOther:
          break;
      }
    }
    closedir(fds);
    held = has_device && !has_master;
  }
  closedir(proc);
  return held;
}

bool ExclusiveSetByOther(int fd) {
#ifdef TIOCGEXCL
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
  (void)fd;
  return false;
#endif
}

OpenFailure Refuse(int& fd, PortClaim& claim, OpenFailure why) {
  if (fd >= 0) {
    DropLock(claim.lock_file);
    close(fd);
  }
  fd = -1;
  claim = PortClaim{};
  return why;
}

}  // namespace

OpenFailure OpenClaimed(const char* path, int& fd, PortClaim& claim) {
  fd = -1;
  claim = PortClaim{};
  struct stat before;
  if (stat(path, &before) != 0) return OpenFailure::kNotFound;
  // Claims belong to devices; anything else is opened only to be told apart later as no
  // serial device ("access"), and nobody else can be on its line.
  const bool device = S_ISCHR(before.st_mode);
  LockNames names;
  const bool lockable = device && LockNamesOf(path, names);
  // Looked at before the open, so that a port that a careful program holds is not even
  // touched.
  if (lockable && AnyLockHeldByOther(names)) return OpenFailure::kInUse;

  fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // EBUSY: a terminal that another program made exclusive (TIOCEXCL), seen without root.
    return errno == EBUSY ? OpenFailure::kInUse : OpenFailure::kNotFound;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || opened.st_rdev != before.st_rdev ||
      S_ISCHR(opened.st_mode) != device) {
    return Refuse(fd, claim, OpenFailure::kNotFound);  // the name moved under us
  }
  // flock stops every program that locks, root included, and goes with our descriptor.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return Refuse(fd, claim, OpenFailure::kInUse);
  if (!device) return OpenFailure::kNone;
  // Root opens a terminal whatever its TIOCEXCL says; the flag still says someone holds it.
  if (ExclusiveSetByOther(fd)) return Refuse(fd, claim, OpenFailure::kInUse);
  if (lockable && TakeLock(names, claim.lock_file) == LockResult::kHeld) {
    return Refuse(fd, claim, OpenFailure::kInUse);
  }
  // A terminal program or a modem prober that simply opened it. Looked at after our own
  // claims are in place, so that a careful program starting now sees them.
  char real[PATH_MAX];
  if (realpath(path, real) != nullptr && OpenElsewhere(real, opened.st_rdev, fd)) {
    return Refuse(fd, claim, OpenFailure::kInUse);
  }
  // A real device forgets TIOCEXCL with its last close, so there it adds the terminal's own
  // refusal for later programs that do not lock; a pty would keep it after we are gone.
  if (!IsPseudoTerminalSlave(opened.st_rdev) && isatty(fd) && ioctl(fd, TIOCEXCL) == 0) {
    claim.exclusive_set = true;
  }
  return OpenFailure::kNone;
}

bool HeldByOther(const char* path, int fd) {
  LockNames names;
  if (LockNamesOf(path, names) && AnyLockHeldByOther(names)) return true;
  if (ExclusiveSetByOther(fd)) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  (void)flock(fd, LOCK_UN);
  struct stat opened;
  char real[PATH_MAX];
  return fstat(fd, &opened) == 0 && realpath(path, real) != nullptr &&
         OpenElsewhere(real, opened.st_rdev, fd);
}

void ReleaseClaim(int fd, PortClaim& claim) {
  if (fd >= 0) {
    if (claim.exclusive_set) (void)ioctl(fd, TIOCNXCL);
    (void)flock(fd, LOCK_UN);
  }
  DropLock(claim.lock_file);
  claim = PortClaim{};
}

}  // namespace gm
