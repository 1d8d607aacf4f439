// The remembered port under a hostile file system: whatever goes wrong while a new choice
// is saved, the previous one stays on disk whole, and no temporary file is left behind.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "link/port_name_file.h"
#include "tests/support/files.h"
#include "tests/support/pty_peer.h"
#include "tests/support/tmpfs_dir.h"

namespace gm::test {
namespace {

// Names in the working directory other than the ones a test made itself.
std::vector<std::string> Leftovers(const std::vector<std::string>& own) {
  std::vector<std::string> extra;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (std::find(own.begin(), own.end(), name) == own.end()) extra.push_back(name);
  }
  return extra;
}

// Runs `save` in a child process after `prepare` has spoiled its environment there, so the
// spoiling never reaches the test process. Returns what the save returned, or -1.
int SaveInChild(const std::function<bool()>& prepare, const std::string& name) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!prepare()) _exit(3);
    _exit(SavePortName(name) ? 1 : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 3 ? -1 : WEXITSTATUS(status);
}

class PortFileFaults : public ::testing::Test {
 protected:
  TempWorkDir dir;
};

TEST_F(PortFileFaults, ShortWriteKeepsThePreviousChoice) {
  WriteFile("sys.ini", "COM3");
  // A file size limit of two bytes: the write of the new name comes back short.
  const int saved = SaveInChild(
      [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit two{2, 2};
        return setrlimit(RLIMIT_FSIZE, &two) == 0;
      },
      "COM5");
  ASSERT_NE(saved, -1) << "could not limit the file size";
  EXPECT_EQ(saved, 0) << "a short write was reported as saved";
  EXPECT_EQ(ReadFile("sys.ini"), "COM3");
  EXPECT_EQ(LoadPortName(), "COM3");
  EXPECT_TRUE(Leftovers({"sys.ini"}).empty());
}

TEST_F(PortFileFaults, DirectoryWithoutWriteRightKeepsThePreviousChoice) {
  WriteFile("sys.ini", "COM3");
  ASSERT_EQ(chmod(".", 0755), 0);
  // Root may write anywhere; the save runs as an ordinary user in root's directory.
  const int saved = SaveInChild(
      [] {
        return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
               setresuid(65534, 65534, 65534) == 0;
      },
      "COM5");
  if (saved == -1) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(ReadFile("sys.ini"), "COM3");
  EXPECT_TRUE(Leftovers({"sys.ini"}).empty());
}

TEST_F(PortFileFaults, DirectoryInPlaceOfTheFileIsLeftAlone) {
  ASSERT_EQ(mkdir("sys.ini", 0755), 0);
  WriteFile("sys.ini/keep", "x");
  // Not a file that can be read: the start falls back to the first port.
  EXPECT_EQ(LoadPortName(), "COM1");
  EXPECT_FALSE(SavePortName("COM5"));
  EXPECT_TRUE(std::filesystem::is_directory("sys.ini"));
  EXPECT_EQ(ReadFile("sys.ini/keep"), "x");
  EXPECT_TRUE(Leftovers({"sys.ini"}).empty());
}

TEST_F(PortFileFaults, FullDiskKeepsThePreviousChoice) {
  TmpfsDir small("small", "size=8k");
  if (!small.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root in a mount namespace)";
  WriteFile("sys.ini", "COM3");
  {
    // Fill every page that is left.
    std::ofstream filler("filler", std::ios::binary);
    const std::string page(4096, 'f');
    for (int i = 0; i < 8 && filler.good(); ++i) filler << page << std::flush;
  }
  EXPECT_FALSE(SavePortName("COM5"));
  EXPECT_EQ(ReadFile("sys.ini"), "COM3");
  EXPECT_EQ(LoadPortName(), "COM3");
  EXPECT_TRUE(Leftovers({"sys.ini", "filler"}).empty());
}

TEST_F(PortFileFaults, ReadOnlyMountKeepsThePreviousChoice) {
  TmpfsDir ro("ro", "size=64k");
  if (!ro.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root in a mount namespace)";
  WriteFile("sys.ini", "COM3");
  if (!ro.MakeReadOnly()) GTEST_SKIP() << "cannot make the tmpfs read-only here";
  EXPECT_FALSE(SavePortName("COM5"));
  EXPECT_EQ(LoadPortName(), "COM3");
}

}  // namespace
}  // namespace gm::test
