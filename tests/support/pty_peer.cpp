/*
 * Plays the far end of a serial line over a pseudo-terminal: the constructor opens the master,
 * Publish links a port alias to the slave device, and Read and Write exchange bytes with whatever
 * opens that alias. The master is non-blocking, so waiting is left to poll inside the loops. After
 * a failed set-up or HangUp master_ is -1, and Read then returns nothing. Two further functions
 * count this process's descriptors and threads through /proc.
 */
#include "tests/support/pty_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace gm::test {

PtyPeer::PtyPeer() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  device_ = name;
  // Our own slave descriptor keeps the master readable while the link closes and reopens;
  // raw, so that nothing echoes the request back.
  own_slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t;
  if (own_slave_ >= 0 && tcgetattr(own_slave_, &t) == 0) {
    cfmakeraw(&t);
    (void)tcsetattr(own_slave_, TCSANOW, &t);
  }
  const int flags = fcntl(master_, F_GETFL);
  (void)fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

PtyPeer::~PtyPeer() {
  HangUp();
}

bool PtyPeer::Publish(const std::string& alias) const {
  (void)unlink(alias.c_str());
  return symlink(device_.c_str(), alias.c_str()) == 0;
}

std::vector<std::uint8_t> PtyPeer::Read(std::size_t count, std::chrono::milliseconds wait) {
  std::vector<std::uint8_t> got;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (master_ >= 0 && got.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t chunk[256];
    // Asks for no more than is missing: with count 8 and 5 bytes here, at most 3 are read, and
    // later ones wait for the next Read.
    const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - got.size()));
    if (n > 0) {
      got.insert(got.end(), chunk, chunk + n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      usleep(1000);  // EIO while no slave is open; wait for the link to reopen
    }
  }
  return got;
}

bool PtyPeer::Write(const std::vector<std::uint8_t>& bytes) {
  return Write(bytes.data(), bytes.size());
}

bool PtyPeer::Write(const std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  // A write may take just part of the bytes, so each round goes on from done; when the line is
  // full, poll waits up to 100 ms for room.
  while (master_ >= 0 && done < count) {
    const ssize_t n = write(master_, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      pollfd p{master_, POLLOUT, 0};
      (void)poll(&p, 1, 100);
    }
  }
  return done == count;
}

bool PtyPeer::Settings(termios& t) const {
  return master_ >= 0 && tcgetattr(master_, &t) == 0;
}

bool PtyPeer::SetSettings(const termios& t) const {
  return master_ >= 0 && tcsetattr(master_, TCSANOW, &t) == 0;
}

void PtyPeer::HangUp() {
  if (own_slave_ >= 0) close(own_slave_);
  if (master_ >= 0) close(master_);
  // Set to -1 because the destructor calls HangUp again after a test's own call, and the old
  // numbers may belong to other files by then.
  own_slave_ = -1;
  master_ = -1;
}

namespace {
int CountEntries(const char* dir) {
  int n = 0;
  // Listing /proc/self/fd opens a descriptor that is itself listed, so that count includes it each
  // time and two counts still compare.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++n;
  }
  return n;
}
}  // namespace

int OpenDescriptorCount() {
  return CountEntries("/proc/self/fd");
}
int ThreadCount() {
  // A thread that has just been joined may still be listed for a moment while the kernel
  // finishes it; the count is taken once it holds still.
  int count = CountEntries("/proc/self/task");
  // At most 50 rounds of 20 ms, about a second; a count still changing then is returned as last
  // seen.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int again = CountEntries("/proc/self/task");
    if (again == count) break;
    count = again;
  }
  return count;
}

}  // namespace gm::test
