// The store's file rules on POSIX systems. Every look at the file is made in its directory,
// held open, without following a link; the file is created there exclusively.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "record/store_file.h"

namespace gm::record {

namespace {

// Owns one descriptor; -1 is none.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The side files SQLite keeps beside a database.
constexpr const char* kSideSuffixes[] = {"-wal", "-shm", "-journal"};

std::string UserNameOf(uid_t uid) {
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

void SplitPath(const std::string& path, std::string& dir, std::string& base) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

// Makes the missing directories of `dir`, each 0700 (the XDG rule for what we create).
bool MakeDirectories(const std::string& dir) {
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string OtherUserMessage(const std::string& what, uid_t owner) {
  const std::string them = UserNameOf(owner);
  return what + " belongs to user " + them + ", not to " + UserNameOf(geteuid()) +
         ": another user's record is never read or written. Run the program as " + them +
         " (members of the group dialout use the serial ports without sudo), or name a record "
         "of your own with --db FILE";
}

std::string KindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Whether the file `st` describes (found at `shown`) may be used as a store or a side file
// of one.
StoreStatus JudgeFile(const struct stat& st, const std::string& shown) {
  if (S_ISLNK(st.st_mode))
    return StoreStatus::Fail(StoreFault::kNotOurs,
                             shown +
                                 " is a symbolic link: a record is never opened through a "
                                 "link; name the file itself with --db FILE");
  if (!S_ISREG(st.st_mode))
    return StoreStatus::Fail(StoreFault::kNotOurs, shown + " is " + KindText(st.st_mode) +
                                                       ", not a record; it is left as it is");
  if (st.st_uid != geteuid())
    return StoreStatus::Fail(StoreFault::kOtherUser, OtherUserMessage(shown, st.st_uid));
  if (st.st_nlink > 1)
    return StoreStatus::Fail(StoreFault::kNotOurs,
                             shown + " has other names (hard links): it is not used as a record");
  return StoreStatus::Ok();
}

// Whether the directory `path` may hold the default store or the directory made for it: the
// user's own, or a shared one of root's with the sticky bit. A link to it counts only when
// it is the user's own. A missing directory is judged by the nearest one above it that
// exists, where it would be made.
StoreStatus JudgeDirectory(std::string path) {
  struct stat st {};
  while (lstat(path.c_str(), &st) != 0) {
    const std::size_t slash = path.find_last_of('/');
    if (errno != ENOENT || slash == std::string::npos) return StoreStatus::Ok();
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  if (S_ISLNK(st.st_mode)) {
    if (st.st_uid != geteuid())
      return StoreStatus::Fail(StoreFault::kOtherUser,
                               OtherUserMessage("the link " + path, st.st_uid));
    if (stat(path.c_str(), &st) != 0) return StoreStatus::Ok();
  }
  if (!S_ISDIR(st.st_mode))
    return StoreStatus::Fail(StoreFault::kNotOurs, path + " is not a directory");
  if (st.st_uid != geteuid() && !(st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0))
    return StoreStatus::Fail(StoreFault::kOtherUser,
                             OtherUserMessage("the directory " + path, st.st_uid));
  return StoreStatus::Ok();
}

}  // namespace

bool DefaultStorePath(std::string& path, std::string& why) {
  // An XDG variable that is not an absolute path is to be ignored.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    path = std::string(data_home) + "/gasmeter/record.db";
    return true;
  }
  std::string home;
  const char* home_variable = std::getenv("HOME");
  if (home_variable != nullptr && home_variable[0] == '/') {
    home = home_variable;
  } else {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  if (home.empty()) {
    why = "no home directory is known (HOME is not set): name a record with --db FILE";
    return false;
  }
  path = home + "/.local/share/gasmeter/record.db";
  return true;
}

StoreStatus PrepareStoreFile(const std::string& path, bool create, bool make_directory,
                             bool& created, FileIdentity& identity) {
  created = false;
  std::string dir_name;
  std::string base;
  SplitPath(path, dir_name, base);
  if (base.empty() || base == "." || base == "..")
    return StoreStatus::Fail(StoreFault::kNotOurs, path + " names a directory, not a record");
  // The default store's directory and the data directory above it: with another user's
  // home (sudo), nothing is made or opened there.
  if (make_directory) {
    const std::size_t slash = dir_name.find_last_of('/');
    for (const std::string& judged :
         {slash == std::string::npos || slash == 0 ? std::string("/") : dir_name.substr(0, slash),
          dir_name}) {
      if (StoreStatus status = JudgeDirectory(judged); !status.ok()) return status;
    }
  }
  if (create && make_directory && !MakeDirectories(dir_name))
    return StoreStatus::Fail(StoreFault::kFailed,
                             "cannot make the directory " + dir_name + ": " + std::strerror(errno));
  const Fd dir(open(dir_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) {
    if (errno == ENOENT && !create)
      return StoreStatus::Fail(StoreFault::kMissing, "there is no record at " + path + " yet");
    return StoreStatus::Fail(StoreFault::kFailed,
                             "cannot open the directory " + dir_name + ": " + std::strerror(errno));
  }
  // The directory decides who could put a name into it: ours, or a shared one whose sticky
  // bit keeps each user's names to that user (/tmp).
  struct stat dir_st {};
  if (fstat(dir.get(), &dir_st) != 0)
    return StoreStatus::Fail(StoreFault::kFailed, "cannot look at " + dir_name);
  const bool shared_sticky = dir_st.st_uid == 0 && (dir_st.st_mode & S_ISVTX) != 0;
  if (dir_st.st_uid != geteuid() && !shared_sticky)
    return StoreStatus::Fail(StoreFault::kOtherUser,
                             OtherUserMessage("the directory " + dir_name, dir_st.st_uid));

  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st {};
    if (fstatat(dir.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (StoreStatus judged = JudgeFile(st, path); !judged.ok()) return judged;
      for (const char* suffix : kSideSuffixes) {
        struct stat side {};
        const std::string side_name = base + suffix;
        if (fstatat(dir.get(), side_name.c_str(), &side, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (StoreStatus judged = JudgeFile(side, path + suffix); !judged.ok()) return judged;
      }
      identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      return StoreStatus::Ok();
    }
    if (errno != ENOENT)
      return StoreStatus::Fail(StoreFault::kFailed,
                               "cannot look at " + path + ": " + std::strerror(errno));
    if (!create)
      return StoreStatus::Fail(StoreFault::kMissing, "there is no record at " + path + " yet");
    const Fd file(openat(dir.get(), base.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!file.ok()) {
      if (errno == EEXIST) continue;  // somebody was quicker: judged like any other file
      const bool full = errno == ENOSPC || errno == EDQUOT;
      return StoreStatus::Fail(full ? StoreFault::kFull : StoreFault::kFailed,
                               "cannot create " + path + ": " + std::strerror(errno));
    }
    // The umask may have taken bits away, never added any; 0600 whatever it says.
    struct stat made {};
    if (fchmod(file.get(), 0600) != 0 || fstat(file.get(), &made) != 0)
      return StoreStatus::Fail(StoreFault::kFailed, "cannot set the mode of " + path);
    identity = {static_cast<std::uint64_t>(made.st_dev), static_cast<std::uint64_t>(made.st_ino)};
    created = true;
    return StoreStatus::Ok();
  }
  return StoreStatus::Fail(StoreFault::kFailed, "cannot create " + path);
}

bool IsSameFile(const std::string& path, const FileIdentity& identity) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_dev) == identity.device &&
         static_cast<std::uint64_t>(st.st_ino) == identity.inode;
}

StoreStatus SetStoreAside(const std::string& path, const std::string& suffix) {
  // The side files first: a new store at the old name must never meet the old one's WAL.
  for (const char* side : {"-wal", "-shm", "-journal", ""}) {
    const std::string from = path + side;
    const std::string to = path + suffix + side;
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) continue;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
      return StoreStatus::Fail(StoreFault::kFailed,
                               "cannot move " + from + " to " + to + ": " + std::strerror(errno));
  }
  return StoreStatus::Ok();
}

std::string OwnerName(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "?";
  return UserNameOf(st.st_uid);
}

bool FileHasContent(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && status.st_size > 0;
}

}  // namespace gm::record
