// Lock files of other programs: every format they are written in, and when one still
// means that somebody holds the port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "link/lock_files.h"
#include "tests/support/files.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/temp_work_dir.h"

namespace gm::test {
namespace {

// A lock's bytes for a chosen pid, as each kind of program writes them.
std::string Binary(std::int32_t pid) {
  return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

struct FormatCase {
  const char* name;
  std::string bytes;
  pid_t pid;  // what the bytes name; 0 for none
};

// Pid 10288 is stored 30 28 00 00 in binary: its first byte is the text "0".
const FormatCase kFormats[] = {
    {"TenColumns", "     10288\n", 10288},
    {"Bare", "10288\n", 10288},
    {"BareWithoutLineEnd", "10288", 10288},
    {"TrailingWords", "     10288 minicom root\n", 10288},
    {"TabsAndZeros", "\t0000010288\n", 10288},
    {"TextOfFourBytes", "123\n", 123},
    {"BinaryWhoseFirstByteIsADigit", Binary(10288), 10288},
    {"BinaryOne", Binary(1), 1},
    {"BinaryBigPid", Binary(4194303), 4194303},
    {"BinaryZero", Binary(0), 0},
    {"BinaryNegative", Binary(-5), 0},
    {"Empty", "", 0},
    {"LineEndOnly", "\n", 0},
    {"DigitsRunIntoLetters", "123abc\n", 0},
    {"Words", "locked\n", 0},
    {"TooManyDigits", "123456789012\n", 0},
};

class LockFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LockFormat, NamesThePidItWasWrittenWith) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(LockPidOf(c.bytes.data(), c.bytes.size()), c.pid);
}

INSTANTIATE_TEST_SUITE_P(Formats, LockFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.name);
                         });

// A process that lives until the test ends, with none of the test's descriptors (the pty's
// own slave among them) and, when asked, a descriptor of `device` of its own.
class LiveProcess {
 public:
  explicit LiveProcess(const std::string& device = {}) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != ready[1]) close(fd);
      }
      if (!device.empty() && open(device.c_str(), O_RDWR | O_NOCTTY) < 0) _exit(1);
      const char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ready_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~LiveProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

std::string Text(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Sets the file's times `seconds_back` seconds before now.
void Age(const std::string& path, int seconds_back) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_back;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class JudgeLockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    lock = dir.path() + "/LCK..test";
  }
  LockVerdict Judge() { return JudgeLock(lock.c_str(), peer.device().c_str()); }

  TempWorkDir dir;
  PtyPeer peer;
  std::string lock;
};

TEST_F(JudgeLockFile, LiveDeadAndOwnPidsInEveryFormat) {
  EXPECT_EQ(Judge(), LockVerdict::kAbsent);
  LiveProcess live;
  ASSERT_TRUE(live.ready());
  const pid_t dead = EndedPid();
  struct Case {
    std::string bytes;
    LockVerdict expected;
  };
  const Case cases[] = {
      {Text(live.pid()), LockVerdict::kHeld},
      {Binary(live.pid()), LockVerdict::kHeld},
      {std::to_string(live.pid()) + " someprog\n", LockVerdict::kHeld},
      {Text(dead), LockVerdict::kStale},
      {Binary(dead), LockVerdict::kStale},
      // Left by an earlier process that had our pid: a claim of ours would hold the flock.
      {Text(getpid()), LockVerdict::kStale},
      {"garbage\n", LockVerdict::kStale},
  };
  for (const Case& c : cases) {
    WriteFile(lock, c.bytes);
    EXPECT_EQ(Judge(), c.expected) << c.bytes.size() << " bytes: " << c.bytes;
  }
}

TEST_F(JudgeLockFile, ALockThatCannotBeReadIsHeld) {
  std::string why;
  if (!CanRunAs(User::kNobody, why)) GTEST_SKIP() << why;
  LiveProcess live;
  // Root's lock, readable by root alone, as a program with a strict umask leaves it; and
  // names standing where a lock file should, which whoever planted them may mean as one.
  WriteFile(lock, Text(live.pid()));
  ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
  const std::string path = lock;
  const std::string device = peer.device();
  EXPECT_EQ(RunAs(User::kNobody,
                  [&] { return static_cast<int>(JudgeLock(path.c_str(), device.c_str())); }),
            static_cast<int>(LockVerdict::kHeld));
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", lock.c_str()), 0);
  EXPECT_EQ(Judge(), LockVerdict::kHeld) << "a link in a lock's place";
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
  EXPECT_EQ(Judge(), LockVerdict::kHeld) << "a directory in a lock's place";
}

TEST_F(JudgeLockFile, ALockOlderThanTheProcessItsPidNamesIsStale) {
  // A program killed an hour ago left its lock; its pid now names a process that started
  // since and has nothing to do with the port.
  LiveProcess reused;
  ASSERT_TRUE(reused.ready());
  WriteFile(lock, Text(reused.pid()));
  Age(lock, 3600);
  EXPECT_EQ(Judge(), LockVerdict::kStale);
  // The same old lock of a process that has the device open is that process's own (its
  // clock may have been stepped since it wrote it).
  LiveProcess user(peer.device());
  WriteFile(lock, Binary(user.pid()));
  Age(lock, 3600);
  ASSERT_TRUE(user.ready()) << "the process did not open the device";
  EXPECT_EQ(Judge(), LockVerdict::kHeld);
  // A fresh lock of a live process is held whatever it has open.
  WriteFile(lock, Text(reused.pid()));
  EXPECT_EQ(Judge(), LockVerdict::kHeld);
}

}  // namespace
}  // namespace gm::test
