// sys.ini on POSIX systems: every step works on the directory held open, follows only links
// of the effective user, and creates its temporary exclusively.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <thread>

#include "link/port_name_file.h"
#include "link/port_name_save_steps.h"

namespace gm {
namespace port_file {

namespace {

// Owns one descriptor; -1 is none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.Release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The most links a chain from sys.ini to its file may have.
constexpr int kMostLinks = 8;

// While another program holds a lease on the file, the look whether it may be written is
// tried again this often.
constexpr std::chrono::milliseconds kHeldRetry{20};

// The target of the link that `link` (an O_PATH descriptor of it) is: that link exactly,
// whatever its name meanwhile stands for.
bool ReadLink(int link, const struct stat& st, std::string& target) {
  std::string buffer(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : PATH_MAX, '\0');
  const ssize_t n = readlinkat(link, "", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return false;
  target.assign(buffer.data(), static_cast<std::size_t>(n));
  return true;
}

// Puts the names of `path` in front of `names`, in order; empty ones ("//", a trailing
// '/') are left out.
void PushFront(std::deque<std::string>& names, std::string_view path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  names.insert(names.begin(), parts.begin(), parts.end());
}

// Finds the file a save replaces: sys.ini in the working directory or, when that is a
// symbolic link, the file its chain of links leads to, name by name. A link is followed
// only when it belongs to the effective user, wherever it stands (sys.ini, a link it leads
// to, or a directory on the way): anybody who may write to a directory can put a link in
// it, and a process run as root in an ordinary user's directory must not write where that
// user's link points. Every name is opened without following it and a link is judged and
// read through that descriptor, so a name that changes hands during the walk cannot send it
// elsewhere. On success `dir` holds the file's directory and `base` its name there; when
// sys.ini itself does not exist, that is the name to create.
bool FindTarget(Fd& dir, std::string& base) {
  dir = Fd(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return false;
  const uid_t self = geteuid();
  std::deque<std::string> names = {kPortNameFile};
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    const bool last = names.empty();
    if (name == "." || name == "..") {
      if (last) return false;  // a directory, not a file
      if (name == "..") {
        dir = Fd(openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir.ok()) return false;
      }
      continue;
    }
    Fd node(openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!node.ok()) {
      // No sys.ini yet: it is made. A link that leads nowhere is left as it is.
      if (errno == ENOENT && last && links == 0) {
        base = name;
        return true;
      }
      return false;
    }
    struct stat st {};
    if (fstat(node.get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != self || ++links > kMostLinks) return false;
      std::string target;
      if (!ReadLink(node.get(), st, target)) return false;
      if (target[0] == '/') {
        dir = Fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir.ok()) return false;
      }
      PushFront(names, target);
      if (names.empty()) return false;  // a link to "/"
      continue;
    }
    if (last) {
      base = name;
      return true;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    dir = std::move(node);
  }
  return false;
}

// Opens `node`, an O_PATH descriptor of the regular file `base` in `dir`, for writing but
// without truncating it, only to learn whether a write in place would be allowed; nothing
// is written. Reopened through /proc/self/fd, the open meets exactly the file looked at,
// whatever its name meanwhile stands for (where /proc is missing, the name is opened again
// without following a link, and the caller compares). The open never waits: when another
// program holds a lease on the file (a file server does for its clients), the open has
// asked it to let go, and is tried again until it has, or until the kernel takes the lease
// back after its lease-break-time. An abandoned background save stops trying.
Fd OpenToWrite(int dir, const std::string& base, int node, std::atomic<int>* stage) {
  char reopen[48];
  std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", node);
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool through_proc = true;
  for (;;) {
    const int fd =
        through_proc ? open(reopen, kFlags) : openat(dir, base.c_str(), kFlags | O_NOFOLLOW);
    if (fd >= 0) return Fd(fd);
    if (through_proc && errno == ENOENT) {
      through_proc = false;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK && errno != EAGAIN) return Fd();
    if (!Reach(stage, kHeldByOther)) return Fd();
    std::this_thread::sleep_for(kHeldRetry);
  }
}

struct ExistingFile {
  bool exists = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Whether the file `base` in `dir` may be replaced: it is absent, or it is a regular file
// that this process could open for writing, as a plain write in place would. Anything else
// (a link, a write-protected file, a directory, a FIFO, a device) is not ours to replace.
// A FIFO or a device is never opened at all: opening one for writing can wait, or already
// change it (a serial line raises its modem lines).
bool MayReplace(int dir, const std::string& base, ExistingFile& existing, std::atomic<int>* stage) {
  const Fd node(openat(dir, base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!node.ok()) return errno == ENOENT;
  struct stat st {};
  if (fstat(node.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const Fd file = OpenToWrite(dir, base, node.get(), stage);
  struct stat opened {};
  if (!file.ok() || fstat(file.get(), &opened) != 0) return false;
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return false;
  existing.exists = true;
  existing.mode = opened.st_mode & 07777;
  existing.uid = opened.st_uid;
  existing.gid = opened.st_gid;
  return true;
}

// Whether the process of a temporary file's name can no longer be saving into it.
bool IsStaleOwner(std::uint64_t pid) {
  if (pid == static_cast<std::uint64_t>(getpid())) return true;  // see SaveState
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporary files that killed saves left beside `base` in `dir`, and nothing
// else: only regular files of this user whose names have exactly the form a save makes,
// and of those only the ones whose saving process is gone or that are older than any save
// takes. A temporary file of a live save in another process is left to that save. Names
// are looked at and removed in `dir` itself, never through a link.
void RemoveStaleTemps(int dir, const std::string& base) {
  Fd list_fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list_fd.ok()) return;
  DIR* listing = fdopendir(list_fd.get());
  if (listing == nullptr) return;
  (void)list_fd.Release();  // the listing owns it now
  const std::string prefix = base + kSaveTempMarker;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(listing)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const std::uint64_t pid = TempOwnerPid(entry->d_name + prefix.size());
    if (pid == 0) continue;
    struct stat st {};
    if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    if (IsStaleOwner(pid) || now - st.st_mtime > kTempStaleAfterSeconds) {
      (void)unlinkat(dir, entry->d_name, 0);
    }
  }
  closedir(listing);
}

// Makes the temporary file beside `base` in `dir` under a new name: created exclusively and
// never through a link, so a name somebody planted is never opened, only passed over.
Fd CreateTemp(int dir, const std::string& base, std::string& temp) {
  const std::string prefix = base + kSaveTempMarker + std::to_string(getpid()) + ".";
  for (int i = 0; i < kTempNameTries; ++i) {
    temp = prefix + TempTail();
    const int fd = openat(dir, temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return Fd(fd);
  }
  return Fd();
}

// Gives the new file the old one's owner where the process may, and then its mode (a
// change of owner clears the set-id bits, so the mode comes last).
bool TakeOverAttributes(int fd, const ExistingFile& existing) {
  if (!existing.exists) return fchmod(fd, 0644) == 0;
  if (existing.uid != geteuid() || existing.gid != getegid()) {
    // An ordinary user cannot give a file away, but may still keep the old group; where it
    // may not either, the file stays the user's own, which is no fault.
    const bool handed_over = fchown(fd, existing.uid, existing.gid) == 0 ||
                             fchown(fd, static_cast<uid_t>(-1), existing.gid) == 0;
    static_cast<void>(handed_over);
  }
  return fchmod(fd, existing.mode) == 0;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Flushes the directory, so that the rename survives a power cut too. A directory this
// process may not read, or a file system that cannot flush one at all (EINVAL), keeps its
// own rules; only a failed write counts.
bool SyncDirectory(int dir) {
  const Fd readable(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.ok()) return true;
  return fsync(readable.get()) == 0 || errno != EIO;
}

}  // namespace

bool SaveLocked(const std::string& name, std::atomic<int>* stage) {
  // Everything below happens in the file's directory, held open: the look at the old file,
  // the new file's creation, the rename and the clean-up never follow a name anywhere else.
  Fd dir;
  std::string base;
  if (!FindTarget(dir, base)) return false;
  ExistingFile existing;
  if (!MayReplace(dir.get(), base, existing, stage)) return false;
  RemoveStaleTemps(dir.get(), base);

  if (!Reach(stage, kWriting)) return false;
  std::string temp;
  Fd file = CreateTemp(dir.get(), base, temp);
  if (!file.ok()) return false;
  bool ok = WriteAll(file.get(), name) && TakeOverAttributes(file.get(), existing) &&
            fsync(file.get()) == 0;
  ok = close(file.Release()) == 0 && ok;
  // The last point at which an abandoned save stops: until the rename the old file stands.
  ok = ok && Reach(stage, kReplacing) &&
       renameat(dir.get(), temp.c_str(), dir.get(), base.c_str()) == 0;
  if (!ok) {
    (void)unlinkat(dir.get(), temp.c_str(), 0);
    return false;
  }
  return SyncDirectory(dir.get());
}

}  // namespace port_file

using namespace port_file;

std::string LoadPortName() {
  // Only a regular file holds a remembered choice. Whatever else may stand under the name
  // (a FIFO whose open would wait for a writer, a device, a directory, a socket) counts as
  // no file. The name is looked at before anything is opened: opening a device can change
  // it already (a serial line raises its modem lines).
  struct stat st {};
  if (stat(kPortNameFile, &st) != 0 || !S_ISREG(st.st_mode)) return "COM1";
  // Should the name change hands between the look and the open, a non-blocking open cannot
  // wait on what took its place, and what was opened is checked again.
  const int fd = open(kPortNameFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "COM1";
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return "COM1";
  }
  // Four bytes are all the name has; the rest of the file is never read.
  char bytes[4];
  std::size_t got = 0;
  bool failed = false;
  while (got < sizeof bytes) {
    const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failed = n < 0;
      break;
    }
  }
  close(fd);
  // A file that cannot be read at all counts as no file, like one that cannot be opened.
  if (failed && got == 0) return "COM1";
  // At the end of the file every further read meets the end too; its value narrowed to a
  // byte is 0xFF.
  std::string name(bytes, got);
  name.append(sizeof bytes - got, '\xFF');
  return name;
}

}  // namespace gm
