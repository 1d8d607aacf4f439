#include "tools/sim_alias.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "link/device_openers.h"
#include "link/monotonic_clock.h"

namespace gm::sim {

namespace {

// The lock is held only while one alias is judged and made, a matter of milliseconds; a
// holder that keeps it far longer is not another simulator.
constexpr std::int64_t kLockLimitMs = 5000;
constexpr std::uint32_t kLockStepMs = 5;

enum class Verdict { kFree, kStale, kTaken, kError };

// Whether `target` has the form of the links this program makes: a pseudo-terminal's slave
// as ptsname() names it.
bool IsPtySlavePath(std::string_view target) {
  constexpr std::string_view kPts = "/dev/pts/";
  if (target.substr(0, kPts.size()) != kPts || target.size() == kPts.size()) return false;
  for (const char c : target.substr(kPts.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// What the name `name` in `dir_fd` holds, as far as publishing our alias goes. `own_device`
// is the pseudo-terminal just made for this run, which may well have the number that a
// stale link still names. The link itself is never followed to anything but a look at the
// device it names.
Verdict Judge(int dir_fd, const std::string& name, const std::string& shown,
              const std::string& own_device, std::string& why) {
  struct stat link {};
  if (fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Verdict::kFree;
    why = "cannot look at " + shown + ": " + std::strerror(errno);
    return Verdict::kError;
  }
  if (!S_ISLNK(link.st_mode)) {
    why = shown + " exists and is not a symbolic link; not replacing it";
    return Verdict::kTaken;
  }
  char buffer[256];
  const ssize_t length = readlinkat(dir_fd, name.c_str(), buffer, sizeof buffer);
  if (length < 0) {
    why = "cannot read the link " + shown + ": " + std::strerror(errno);
    return Verdict::kTaken;
  }
  // A target that fills the buffer may be cut short, and is no name ptsname() gives.
  const std::string target(buffer, static_cast<std::size_t>(length));
  if (static_cast<std::size_t>(length) == sizeof buffer || !IsPtySlavePath(target)) {
    why = shown + " is a link to " + target +
          ", not to a pseudo-terminal of a simulator; not replacing an alias made by "
          "someone else (remove it, or choose another --port)";
    return Verdict::kTaken;
  }
  if (target == own_device) return Verdict::kStale;
  struct stat device {};
  if (stat(target.c_str(), &device) != 0) {
    if (errno == ENOENT) return Verdict::kStale;  // its simulator is gone
    why = "cannot tell whether " + target + " (the target of " + shown +
          ") is in use: " + std::strerror(errno) + "; not replacing it";
    return Verdict::kTaken;
  }
  if (!S_ISCHR(device.st_mode)) {
    why = shown + " is a link to " + target + ", which is not a terminal; not replacing it";
    return Verdict::kTaken;
  }
  const uid_t me = geteuid();
  if (link.st_uid != me) {
    why = shown + " is a link of another user (uid " + std::to_string(link.st_uid) + ") to " +
          target +
          ", a pseudo-terminal that still exists; not replacing it (choose another "
          "--port, or have that user remove it)";
    return Verdict::kTaken;
  }
  if (device.st_uid != me) {
    why = shown + " is a link to " + target + ", a pseudo-terminal of another user (uid " +
          std::to_string(device.st_uid) +
          "), which this user cannot tell unused; not replacing it (remove it, or choose "
          "another --port)";
    return Verdict::kTaken;
  }
  // A process whose descriptors this user may not see counts as not holding it, which is
  // why this is asked only about pseudo-terminals of our own user.
  if (AnyProcessHasDevice(target.c_str())) {
    why = shown + " is a link to " + target +
          ", a pseudo-terminal in use (another simulator or a program holds it); not "
          "replacing it";
    return Verdict::kTaken;
  }
  return Verdict::kStale;
}

// Lets go of the directory lock when publishing ends, whichever way.
class Unlock {
 public:
  explicit Unlock(int fd) : fd_(fd) {}
  Unlock(const Unlock&) = delete;
  Unlock& operator=(const Unlock&) = delete;
  ~Unlock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }

 private:
  int fd_;
};

}  // namespace

AliasDir::~AliasDir() {
  if (fd_ >= 0) close(fd_);
}

bool AliasDir::Open(const std::string& dir, std::string& error) {
  path_ = dir;
  fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  can_lock_ = fd_ >= 0;
  // A directory we may enter but not list still takes an alias; only the lock needs a
  // descriptor that can be read.
  if (fd_ < 0 && errno == EACCES) fd_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open the directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool AliasDir::Lock(WaitFunction wait, std::string& error) {
  const std::int64_t deadline = gm::MonotonicMs() + kLockLimitMs;
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      // A file system without locks (some network mounts): publishing goes on without.
      can_lock_ = false;
      return true;
    }
    if (gm::MonotonicMs() >= deadline) {
      error = "cannot lock " + path_ + ": another process has held it for " +
              std::to_string(kLockLimitMs / 1000) + " s";
      return false;
    }
    if (!wait(kLockStepMs)) {
      error = "stopped while waiting to publish " + path_;
      return false;
    }
  }
}

PublishResult AliasDir::Publish(const std::string& name, const std::string& device,
                                WaitFunction wait, std::string& error) {
  if (can_lock_ && !Lock(wait, error)) return PublishResult::kFailed;
  const Unlock unlock(can_lock_ ? fd_ : -1);
  const std::string shown = Shown(name);
  switch (Judge(fd_, name, shown, device, error)) {
    case Verdict::kTaken:
      return PublishResult::kTaken;
    case Verdict::kError:
      return PublishResult::kFailed;
    case Verdict::kFree:
      break;
    case Verdict::kStale:
      // Without the lock a simulator starting at this moment could have judged the same
      // link stale and already put its own in place; removing would remove that one.
      if (!can_lock_) {
        error = shown + " is stale, but " + path_ +
                " cannot be locked to replace it safely; remove it by hand";
        return PublishResult::kTaken;
      }
      if (unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
        error = "cannot remove the stale alias " + shown + ": " + std::strerror(errno);
        return PublishResult::kTaken;
      }
      break;
  }
  // Never replaces: a name that appeared since the look stays as it is.
  if (symlinkat(device.c_str(), fd_, name.c_str()) != 0) {
    if (errno == EEXIST) {
      error = shown + " was made by another program meanwhile; not replacing it";
      return PublishResult::kTaken;
    }
    error = "cannot create " + shown + ": " + std::strerror(errno);
    return PublishResult::kFailed;
  }
  return PublishResult::kPublished;
}

void AliasDir::Remove(const std::string& name, const std::string& device) {
  if (fd_ < 0) return;
  char target[256];
  const ssize_t length = readlinkat(fd_, name.c_str(), target, sizeof target);
  if (length >= 0 && std::string_view(target, static_cast<std::size_t>(length)) == device) {
    unlinkat(fd_, name.c_str(), 0);
  }
}

}  // namespace gm::sim
