#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace gm::test {

// Another program that holds a read lease on a file (as a file server does for a client) and
// lets go only when told: an open of the file for writing has to wait for it, as it would
// for a slow disk. Taking a lease needs the file's owner or root.
class LeaseHolder {
 public:
  LeaseHolder() = default;
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;
  ~LeaseHolder() { Release(); }

  // True once the lease is held; false where leases cannot be taken.
  bool Take(const char* path) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    if (pipe2(release_, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      std::signal(SIGIO, SIG_IGN);  // told to let go by the test, not by the kernel's signal
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      const char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char byte = 0;
      (void)!read(release_[0], &byte, 1);
      (void)fcntl(fd, F_SETLEASE, F_UNLCK);
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    release_[0] = -1;
    char ok = 'n';
    const bool told = pid_ > 0 && read(ready[0], &ok, 1) == 1;
    close(ready[0]);
    return told && ok == 'y';
  }

  void Release() {
    if (release_[1] >= 0) {
      const char byte = 1;
      (void)!write(release_[1], &byte, 1);
      close(release_[1]);
      release_[1] = -1;
    }
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

}  // namespace gm::test
