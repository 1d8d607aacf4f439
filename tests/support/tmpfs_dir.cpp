#include "tests/support/tmpfs_dir.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace gm::test {

TmpfsDir::TmpfsDir(const std::string& name, const std::string& options) {
  std::error_code ec;
  previous_ = std::filesystem::current_path(ec).string();
  path_ = previous_ + "/" + name;
  if (mkdir(path_.c_str(), 0755) != 0) return;
  if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) return;
  mounted_ = true;
  if (chdir(path_.c_str()) != 0) mounted_ = false;
}

TmpfsDir::~TmpfsDir() {
  if (chdir(previous_.c_str()) != 0) {
    // Nothing better to do in a destructor; the unmount below still detaches the mount.
  }
  umount2(path_.c_str(), MNT_DETACH);
}

bool TmpfsDir::MakeReadOnly() const {
  return mounted_ && mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace gm::test
