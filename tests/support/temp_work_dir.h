#pragma once

#include <string>

namespace gm::test {

// A temporary working directory that the test enters and leaves again; port aliases and
// sys.ini live there. Leaving the scope goes back and removes it with everything in it.
class TempWorkDir {
 public:
  TempWorkDir();
  ~TempWorkDir();
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
  // Empty when the directory could not be made or entered.
  const std::string& path() const { return path_; }
  // The path of a file in it.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace gm::test
