#include "tests/support/temp_work_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace gm::test {

TempWorkDir::TempWorkDir() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
  std::string pattern = std::filesystem::temp_directory_path().string() + "/gasmeter-test-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
    if (chdir(path_.c_str()) != 0) path_.clear();
  }
}

TempWorkDir::~TempWorkDir() {
  // Back where the test began; should that be gone, the temporary directory is left anyway.
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) previous_.clear();
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

}  // namespace gm::test
