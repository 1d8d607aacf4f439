// Lock files of other programs: every format they are written in, and when one still
// means that somebody holds the port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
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

// Our own lock file goes with us however a caught signal ends us, whenever it comes: while
// the lock is being dropped (held up there on purpose), and at any moment of taking and
// dropping it again and again. Run as root and as an ordinary user, each in a child that
// the signal ends.
class LockEndsWithUs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    lock = LockFileFor(peer.device());
    if (lock.empty() || access(lock.substr(0, lock.rfind('/')).c_str(), W_OK) != 0) {
      GTEST_SKIP() << "no writable lock directory on this system";
    }
    ASSERT_TRUE(LockNamesOf(peer.device().c_str(), names));
  }
  void TearDown() override { (void)unlink(lock.c_str()); }

  // The temporary file a lock of process `pid` is made from.
  std::string TemporaryOf(pid_t pid) const {
    return lock.substr(0, lock.rfind('/')) + "/LTMP." + std::to_string(pid);
  }
  bool Exists(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  // Waits for the child's byte on `ready`; false when it ended without one.
  static bool ByteCame(int ready) {
    char byte = 0;
    ssize_t n;
    while ((n = read(ready, &byte, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
  }

  PtyPeer peer;
  std::string lock;
  LockNames names;
};

// Tells the test (descriptor 3) that the drop is held up here, and stays.
void HoldTheDrop() {
  const char byte = 1;
  if (write(3, &byte, 1) != 1) _exit(3);
  for (;;) pause();
}

struct HeldDropCase {
  int signal_number;
  User user;
};

class LockDropSignalled : public LockEndsWithUs,
                          public ::testing::WithParamInterface<HeldDropCase> {};

TEST_P(LockDropSignalled, RemovesTheLockItWasDropping) {
  const HeldDropCase& c = GetParam();
  std::string why;
  if (!CanRunAs(c.user, why)) GTEST_SKIP() << why;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const std::string device = peer.device();
  const LockNames lock_names = names;
  const pid_t child = StartAs(
      c.user,
      [&] {
        RemoveLocksOnSignals();
        char taken[96] = {};
        if (TakeLock(lock_names, device.c_str(), taken) != LockResult::kTaken) return 1;
        SetLockDropHold(&HoldTheDrop);
        DropLock(taken);
        return 2;  // the hold never lets it get here
      },
      ready[1]);
  close(ready[1]);
  ASSERT_GT(child, 0);
  const bool held = ByteCame(ready[0]);
  close(ready[0]);
  if (held) {
    EXPECT_TRUE(Exists(lock)) << "the lock was gone before the drop removed it";
    ASSERT_EQ(kill(child, c.signal_number), 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(held) << "the child never held the lock: status " << status;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
      << "not ended by the signal: status " << status;
  EXPECT_FALSE(Exists(lock)) << "lock file left behind";
}

const HeldDropCase kHeldDropCases[] = {
    {SIGINT, User::kRoot},   {SIGTERM, User::kRoot},   {SIGHUP, User::kRoot},
    {SIGALRM, User::kRoot},  {SIGUSR1, User::kRoot},   {SIGUSR2, User::kRoot},
    {SIGINT, User::kNobody}, {SIGTERM, User::kNobody},
};
INSTANTIATE_TEST_SUITE_P(Signals, LockDropSignalled, ::testing::ValuesIn(kHeldDropCases),
                         [](const ::testing::TestParamInfo<HeldDropCase>& info) {
                           return std::string(sigabbrev_np(info.param.signal_number)) +
                                  (info.param.user == User::kRoot ? "AsRoot" : "AsNobody");
                         });

class LockTakenAndDropped : public LockEndsWithUs, public ::testing::WithParamInterface<User> {};

TEST_P(LockTakenAndDropped, LeavesNothingWhenAnInterruptComesAtRandom) {
  std::string why;
  if (!CanRunAs(GetParam(), why)) GTEST_SKIP() << why;
  const std::string device = peer.device();
  const LockNames lock_names = names;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 1500);
  constexpr int kRuns = 300;
  int left = 0;
  int not_ended = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Both ways: the child says it is ready, the test says go once the names the child will
    // use are clear (a process that had the child's pid before may have been killed with
    // its temporary file in place: pids come round again within seconds on a busy machine).
    int talk[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk), 0);
    const pid_t child = StartAs(
        GetParam(),
        [&] {
          RemoveLocksOnSignals();
          char byte = 1;
          if (write(3, &byte, 1) != 1 || read(3, &byte, 1) != 1) return 1;
          for (;;) {
            char taken[96] = {};
            if (TakeLock(lock_names, device.c_str(), taken) == LockResult::kTaken) {
              DropLock(taken);
            }
          }
        },
        talk[1]);
    close(talk[1]);
    ASSERT_GT(child, 0);
    bool started = ByteCame(talk[0]);
    if (started) {
      (void)unlink(TemporaryOf(child).c_str());
      const char go = 1;
      started = write(talk[0], &go, 1) == 1;
    }
    close(talk[0]);
    timespec pause{0, delay_us(random) * 1000L};
    if (started) {
      nanosleep(&pause, nullptr);
      kill(child, SIGINT);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(started) << "the child did not start: status " << status;
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGINT) ++not_ended;
    for (const std::string& path : {lock, TemporaryOf(child)}) {
      if (Exists(path)) {
        ++left;
        ADD_FAILURE() << path << " left behind after " << pause.tv_nsec / 1000 << " us";
        (void)unlink(path.c_str());
      }
    }
  }
  EXPECT_EQ(left, 0) << "files left behind in " << kRuns << " runs";
  EXPECT_EQ(not_ended, 0) << "children not ended by the interrupt";
}

INSTANTIATE_TEST_SUITE_P(Users, LockTakenAndDropped, ::testing::Values(User::kRoot, User::kNobody),
                         [](const ::testing::TestParamInfo<User>& info) {
                           return std::string(info.param == User::kRoot ? "AsRoot" : "AsNobody");
                         });

}  // namespace
}  // namespace gm::test
