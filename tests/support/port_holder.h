#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace gm::test {

// Who a process runs as. Tests run as root; an ordinary user sees less of other processes
// and is refused where root is let through, so exclusive use is tried as both.
enum class User { kRoot, kNobody };
const char* UserName(User user);

// Whether this process may start processes as `user` (root may become nobody; nobody else
// can); the reason to skip with when not.
bool CanRunAs(User user, std::string& why_not);

// How another program holds a port.
enum class Hold {
  kOurOpen,    // SerialOpen, as another instance of ours does
  kFlock,      // an exclusive flock on its own descriptor
  kExclusive,  // TIOCEXCL on its own descriptor
  kPlainOpen,  // a descriptor and nothing more (a terminal program, a modem prober)
  kLockFile,   // a UUCP lock file naming its pid, no descriptor
};
const char* HoldName(Hold hold);

// The UUCP lock file for a device in the system's lock directory (LCK..pts_3 for
// /dev/pts/3), or empty when no lock directory exists.
std::string LockFileFor(const std::string& device);

// A process of its own that holds a port the way another program would, until it is
// killed (and reaped) by Kill() or the destructor. It keeps none of the test's descriptors
// (a held pty master would make it the line's far end instead of a user of the port).
class PortHolder {
 public:
  PortHolder() = default;
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder() { Kill(); }

  // Starts holding `device` (the alias `port_name` in the working directory for kOurOpen)
  // as `user`; true once the hold is in place.
  bool Start(Hold hold, const std::string& device, const std::string& port_name, User user);
  pid_t pid() const { return pid_; }
  void Kill();

 private:
  pid_t pid_ = -1;
};

// Runs `body` in a child process as `user`, with none of the test's descriptors beyond the
// standard three, and returns what it returned (0..255), or -1 when it did not end normally.
int RunAs(User user, const std::function<int()>& body);
// The same without waiting: the child's pid (-1: none started), for the caller to signal and
// reap. `keep` (-1: none) is one more descriptor the child keeps, as descriptor 3.
pid_t StartAs(User user, const std::function<int()>& body, int keep = -1);

// The id of a process that has ended and been reaped: a pid that names nobody, until the
// system gives it out again.
pid_t EndedPid();

// Opens `device` as root and reads its TIOCEXCL: 1 set, 0 clear, -1 unknown.
int ExclusiveFlag(const std::string& device);

}  // namespace gm::test
