#pragma once

#include <string>

namespace gm::test {

// A small tmpfs mounted on a new directory and entered, for tests that need a file system
// that fills up or turns read-only. Mounting needs root in a mount namespace; ok() tells
// whether it worked. Leaving the scope goes back to the previous directory and unmounts.
class TmpfsDir {
 public:
  TmpfsDir(const std::string& name, const std::string& options);
  ~TmpfsDir();
  TmpfsDir(const TmpfsDir&) = delete;
  TmpfsDir& operator=(const TmpfsDir&) = delete;

  bool ok() const { return mounted_; }
  bool MakeReadOnly() const;

 private:
  std::string path_;
  std::string previous_;
  bool mounted_ = false;
};

}  // namespace gm::test
