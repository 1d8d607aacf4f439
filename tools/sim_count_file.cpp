#include "tools/sim_count_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "link/monotonic_clock.h"

namespace gm::sim {

namespace {

// Tries at new names when a name is taken; a planted file can cost one try, not more.
constexpr int kNameTries = 100;
// Enough of the count file's name to see what a left-over temporary belonged to, short
// enough that the temporary's name never grows past what a directory takes.
constexpr std::size_t kNameShown = 64;

// A name in the count file's directory that nobody can have prepared in advance.
std::string TemporaryName(const std::string& name) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[12] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // No random source yet, early in boot: O_EXCL keeps it safe, this keeps names apart.
    static std::uint64_t state = 0;
    state = (state ^ gm::MonotonicNs() ^ static_cast<std::uint64_t>(getpid()) << 40) *
                0x9E3779B97F4A7C15ULL +
            1;
    for (std::size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<unsigned char>(state >> (i % 8 * 8));
    }
  }
  std::string temporary = "." + name.substr(0, kNameShown) + ".";
  for (const unsigned char r : random) temporary += kLetters[r % (sizeof kLetters - 1)];
  return temporary + ".tmp";
}

bool WriteAllTo(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

CountFile::~CountFile() {
  if (dir_fd_ >= 0) close(dir_fd_);
}

bool CountFile::Open(const std::string& path, std::string& error) {
  path_ = path;
  const std::size_t slash = path.rfind('/');
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name_.empty() || name_ == "." || name_ == "..") {
    error = "--count-file: " + path + " names a directory, not a file";
    return false;
  }
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  dir_fd_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    error = "cannot open the directory " + dir + " for " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool CountFile::Write(const std::string& text, std::string& error) {
  std::string temporary;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < kNameTries; ++tries) {
    temporary = TemporaryName(name_);
    // O_EXCL fails on any name that exists, a dangling link included: nothing planted is
    // ever opened.
    fd = openat(dir_fd_, temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAllTo(fd, text);
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  // rename() replaces the name, never what a link there points to.
  if (ok && renameat(dir_fd_, temporary.c_str(), dir_fd_, name_.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlinkat(dir_fd_, temporary.c_str(), 0);
    error = "cannot write " + path_ + ": " + std::strerror(saved);
  }
  return ok;
}

}  // namespace gm::sim
