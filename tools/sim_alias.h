#pragma once

// The port alias gasmeter-sim publishes: a symbolic link DIR/COMn -> /dev/pts/N. The name
// may already hold something. Only a stale alias is replaced, and only one that this
// process can tell is stale: see AliasDir::Publish.

#include <cstdint>
#include <string>

namespace gm::sim {

enum class PublishResult {
  kPublished,
  kTaken,   // the name holds something this program leaves alone
  kFailed,  // the directory or the system refused
};

// Sleeps `ms` milliseconds; false when the program is to stop instead.
using WaitFunction = bool (*)(std::uint32_t ms);

// The directory the alias lives in, held open from the start, so that every step works on
// the directory first opened even if its path is changed meanwhile.
class AliasDir {
 public:
  AliasDir() = default;
  AliasDir(const AliasDir&) = delete;
  AliasDir& operator=(const AliasDir&) = delete;
  ~AliasDir();

  bool Open(const std::string& dir, std::string& error);

  // Makes `name` a link to `device`, the pseudo-terminal this process has just made and
  // holds. A name that exists is replaced only when what it holds is stale:
  //  - a link to a pseudo-terminal that no longer exists (anyone can see that), or to
  //    `device` itself (its pseudo-terminal is gone, as the number was free for ours);
  //  - a link of this user to a pseudo-terminal of this user that no process has open.
  // A link or a pseudo-terminal of another user is theirs, and is never replaced while
  // that pseudo-terminal exists: an ordinary user cannot see which terminals root's
  // processes hold, and root does not take over what another user made in their directory.
  // Judging and replacing happen under a lock on the directory, so of several simulators
  // starting at once only one publishes; the others find its alias in use.
  PublishResult Publish(const std::string& name, const std::string& device, WaitFunction wait,
                        std::string& error);

  // Removes `name` when it still is a link to `device`: another simulator may have taken
  // the name over since. Called while `device` is still held, so that nobody can judge the
  // alias stale and replace it between the look and the removal.
  void Remove(const std::string& name, const std::string& device);

 private:
  std::string Shown(const std::string& name) const { return path_ + "/" + name; }
  bool Lock(WaitFunction wait, std::string& error);

  std::string path_;
  int fd_ = -1;
  bool can_lock_ = false;  // false where the directory may be searched but not read
};

}  // namespace gm::sim
