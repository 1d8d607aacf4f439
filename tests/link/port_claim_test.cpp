// Exclusive use of a port against every kind of holder the system lets us see, as root and
// as an ordinary user, and a claim of ours that goes with the process however it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "link/link.h"
#include "tests/support/captured_messages.h"
#include "tests/support/files.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_peer.h"

namespace gm::test {
namespace {

// A fresh pty published as COM3 in a directory every user may enter, its slave open to
// every user, so that root and nobody meet the same port.
class ClaimOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(peer.device().c_str(), 0666), 0);
    ASSERT_TRUE(peer.Publish("COM3"));
    lock_file = LockFileFor(peer.device());
  }
  void TearDown() override {
    holder.Kill();
    // A lock file a killed holder left behind names a dead process; take it away so that
    // a later pty with the same number starts clean.
    if (!lock_file.empty()) (void)unlink(lock_file.c_str());
  }
  void RequireUser(User user) {
    std::string why;
    if (!CanRunAs(user, why)) GTEST_SKIP() << "cannot run as " << UserName(user) << ": " << why;
  }
  void RequireLockDir() {
    if (lock_file.empty() || access(lock_file.substr(0, lock_file.rfind('/')).c_str(), W_OK) != 0) {
      GTEST_SKIP() << "no writable lock directory (/var/lock, /run/lock) on this system";
    }
  }
  // What OpenAndConfigurePort says about COM3 when run as `user` (closing the port again).
  OpenFailure OpenAs(User user) {
    const int result = RunAs(user, [] {
      LinkState link;
      link.PortName = "COM3";
      const OpenFailure failure = OpenAndConfigurePort(link);
      SerialClose(link.PortHandle);
      return static_cast<int>(failure);
    });
    EXPECT_GE(result, 0) << "the reader as " << UserName(user) << " did not end normally";
    return static_cast<OpenFailure>(result);
  }
  std::optional<std::string> LockContent() const { return ReadFile(lock_file); }

  TempWorkDir dir;
  PtyPeer peer;
  PortHolder holder;
  std::string lock_file;
};

// One row of the table: a holder of one kind and user, a reader of one user, and what the
// reader must get.
struct HolderCase {
  Hold hold;
  User holder_user;
  User reader_user;
  OpenFailure expected;
};

std::string CaseName(const ::testing::TestParamInfo<HolderCase>& info) {
  const HolderCase& c = info.param;
  return std::string(HoldName(c.hold)) + "HeldBy" +
         (c.holder_user == User::kRoot ? "Root" : "Nobody") + "ReadBy" +
         (c.reader_user == User::kRoot ? "Root" : "Nobody");
}

// Keeps the test names readable: the case name instead of the bytes.
void PrintTo(const HolderCase& c, std::ostream* os) {
  *os << HoldName(c.hold);
}

class PortClaimTable : public ClaimOnPty, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(PortClaimTable, HeldPortIsRefusedAndLeftAsItWas) {
  const HolderCase& c = GetParam();
  RequireUser(c.holder_user);
  RequireUser(c.reader_user);
  if (c.hold == Hold::kLockFile) RequireLockDir();
  if (IsSkipped()) return;
  ASSERT_TRUE(holder.Start(c.hold, peer.device(), "COM3", c.holder_user))
      << "the holder could not take the port";
  const std::optional<std::string> lock_before = LockContent();
  EXPECT_EQ(OpenAs(c.reader_user), c.expected);
  // What the holder set stays as it was: its TIOCEXCL, its lock file.
  EXPECT_EQ(ExclusiveFlag(peer.device()), c.hold == Hold::kExclusive ? 1 : 0);
  EXPECT_EQ(LockContent(), lock_before);
  // Once the holder is gone the port is free again, for the same user; but a TIOCEXCL stays
  // on a pty after its setter is gone, and it is not ours to clear.
  holder.Kill();
  EXPECT_EQ(OpenAs(c.reader_user),
            c.hold == Hold::kExclusive ? OpenFailure::kInUse : OpenFailure::kNone);
}

// Every kind of holder, each as root and as nobody. A plain open by root is left out of
// the nobody column: the system shows an ordinary user no other user's descriptors.
const HolderCase kHolderCases[] = {
    {Hold::kOurOpen, User::kRoot, User::kRoot, OpenFailure::kInUse},
    {Hold::kOurOpen, User::kNobody, User::kNobody, OpenFailure::kInUse},
    {Hold::kOurOpen, User::kNobody, User::kRoot, OpenFailure::kInUse},
    {Hold::kFlock, User::kRoot, User::kRoot, OpenFailure::kInUse},
    {Hold::kFlock, User::kNobody, User::kNobody, OpenFailure::kInUse},
    {Hold::kFlock, User::kRoot, User::kNobody, OpenFailure::kInUse},
    {Hold::kExclusive, User::kRoot, User::kRoot, OpenFailure::kInUse},
    {Hold::kExclusive, User::kNobody, User::kNobody, OpenFailure::kInUse},
    {Hold::kExclusive, User::kNobody, User::kRoot, OpenFailure::kInUse},
    {Hold::kPlainOpen, User::kRoot, User::kRoot, OpenFailure::kInUse},
    {Hold::kPlainOpen, User::kNobody, User::kNobody, OpenFailure::kInUse},
    {Hold::kPlainOpen, User::kNobody, User::kRoot, OpenFailure::kInUse},
    {Hold::kLockFile, User::kRoot, User::kRoot, OpenFailure::kInUse},
    {Hold::kLockFile, User::kNobody, User::kNobody, OpenFailure::kInUse},
    {Hold::kLockFile, User::kRoot, User::kNobody, OpenFailure::kInUse},
};
INSTANTIATE_TEST_SUITE_P(Holders, PortClaimTable, ::testing::ValuesIn(kHolderCases), CaseName);

class PortClaimAsUser : public ClaimOnPty, public ::testing::WithParamInterface<User> {};

std::string UserCaseName(const ::testing::TestParamInfo<User>& info) {
  return info.param == User::kRoot ? "Root" : "Nobody";
}

TEST_P(PortClaimAsUser, StaleLockOfADeadProcessIsReplacedAndRemoved) {
  RequireUser(GetParam());
  RequireLockDir();
  if (IsSkipped()) return;
  // The pid of a process that has ended, as a lock file left by a program that was killed.
  const pid_t dead = EndedPid();
  ASSERT_GT(dead, 0);
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(dead));
  WriteFile(lock_file, text);
  ASSERT_EQ(chmod(lock_file.c_str(), 0644), 0);
  // Owned by the reader, as it would be had the reader's earlier run been killed: in a
  // sticky lock directory only the owner may remove it.
  if (GetParam() == User::kNobody) {
    ASSERT_EQ(chown(lock_file.c_str(), 65534, 65534), 0);
  }
  const int result = RunAs(GetParam(), [&] {
    LinkState link;
    link.PortName = "COM3";
    if (OpenAndConfigurePort(link) != OpenFailure::kNone) return 1;
    char mine[16];
    std::snprintf(mine, sizeof mine, "%10d\n", static_cast<int>(getpid()));
    // While we hold the port the lock file is ours; once we let go there is none.
    if (ReadFile(lock_file) != std::string(mine)) return 2;
    SerialClose(link.PortHandle);
    return access(lock_file.c_str(), F_OK) == 0 ? 3 : 0;
  });
  EXPECT_EQ(result, 0) << "1: refused, 2: lock file not ours while held, 3: left after close";
}

// However our holder ends, nothing of its claim remains: no TIOCEXCL on the pty (which
// would refuse every later ordinary user for as long as the meter side lives), no flock,
// no lock file of a live process.
enum class Ending { kKilled, kExitWithoutClose, kClosed };

struct EndingCase {
  Ending ending;
  User user;
};

std::string EndingName(const ::testing::TestParamInfo<EndingCase>& info) {
  const char* ending = info.param.ending == Ending::kKilled             ? "Sigkill"
                       : info.param.ending == Ending::kExitWithoutClose ? "ExitWithoutClose"
                                                                        : "NormalClose";
  return std::string(ending) + (info.param.user == User::kRoot ? "AsRoot" : "AsNobody");
}

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << UserName(c.user);
}

class ClaimEnds : public ClaimOnPty, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ClaimEnds, NothingOfOurClaimOutlivesTheHolder) {
  const EndingCase& c = GetParam();
  RequireUser(c.user);
  if (IsSkipped()) return;
  if (c.ending == Ending::kKilled) {
    ASSERT_TRUE(holder.Start(Hold::kOurOpen, peer.device(), "COM3", c.user));
    EXPECT_EQ(OpenAs(c.user), OpenFailure::kInUse) << "the holder did not hold the port";
    holder.Kill();
  } else {
    const bool close = c.ending == Ending::kClosed;
    // The window ends with _Exit and never closes the port; the tool closes it.
    EXPECT_EQ(RunAs(c.user,
                    [close] {
                      LinkState link;
                      link.PortName = "COM3";
                      if (OpenAndConfigurePort(link) != OpenFailure::kNone) return 1;
                      if (close) SerialClose(link.PortHandle);
                      _exit(0);
                    }),
              0);
  }
  EXPECT_EQ(ExclusiveFlag(peer.device()), 0) << "TIOCEXCL left on the pty";
  EXPECT_EQ(OpenAs(c.user), OpenFailure::kNone);
  EXPECT_EQ(OpenAs(User::kNobody == c.user ? User::kNobody : User::kRoot), OpenFailure::kNone);
  if (!lock_file.empty() && c.ending == Ending::kClosed) {
    EXPECT_NE(access(lock_file.c_str(), F_OK), 0) << "lock file left after a close";
  }
}

const EndingCase kEndingCases[] = {
    {Ending::kKilled, User::kRoot},           {Ending::kKilled, User::kNobody},
    {Ending::kExitWithoutClose, User::kRoot}, {Ending::kExitWithoutClose, User::kNobody},
    {Ending::kClosed, User::kRoot},           {Ending::kClosed, User::kNobody},
};
INSTANTIATE_TEST_SUITE_P(Endings, ClaimEnds, ::testing::ValuesIn(kEndingCases), EndingName);

TEST_P(PortClaimAsUser, OurOpenSetsNoTiocexclOnAPtyAndTakesCloseOnExec) {
  RequireUser(GetParam());
  if (IsSkipped()) return;
  const int result = RunAs(GetParam(), [] {
    LinkState link;
    link.PortName = "COM3";
    if (OpenAndConfigurePort(link) != OpenFailure::kNone) return 1;
    const int flags = fcntl(link.PortHandle.fd, F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC) == 0) return 2;
    return 0;
  });
  EXPECT_EQ(result, 0) << "1: refused, 2: the port would pass to programs we start";
  EXPECT_EQ(ExclusiveFlag(peer.device()), 0);
}

INSTANTIATE_TEST_SUITE_P(Users, PortClaimAsUser, ::testing::Values(User::kRoot, User::kNobody),
                         UserCaseName);

TEST_F(ClaimOnPty, TheFarEndOfThePtyIsNoHolder) {
  // This process holds the pty's master and a slave descriptor of its own, as the simulated
  // meter does: that is the line, and the port is free.
  LinkState link;
  link.PortName = "COM3";
  EXPECT_EQ(OpenAndConfigurePort(link), OpenFailure::kNone);
  SerialClose(link.PortHandle);
}

TEST_F(ClaimOnPty, LockFileOfALiveProcessOfAnotherNameIsHonoured) {
  RequireLockDir();
  if (IsSkipped()) return;
  // Some programs name the lock after the device's last path component only.
  const std::string last = lock_file.substr(0, lock_file.rfind('/')) + "/LCK.." +
                           peer.device().substr(peer.device().rfind('/') + 1);
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getppid()));
  WriteFile(last, text);
  LinkState link;
  link.PortName = "COM3";
  EXPECT_EQ(OpenAndConfigurePort(link), OpenFailure::kInUse);
  (void)unlink(last.c_str());
  EXPECT_EQ(OpenAndConfigurePort(link), OpenFailure::kNone);
  SerialClose(link.PortHandle);
}

TEST_F(ClaimOnPty, LockFileFormatsOfALiveProcessAreRead) {
  RequireLockDir();
  if (IsSkipped()) return;
  // Process 1 always runs. Its pid as the ten-column text most programs write, as bare
  // text, as text that happens to be four bytes long, and as old programs' binary int.
  const std::int32_t binary = 1;
  const std::string contents[] = {"         1\n", "1\n", "  1\n",
                                  std::string(reinterpret_cast<const char*>(&binary), 4)};
  for (const std::string& content : contents) {
    WriteFile(lock_file, content);
    LinkState link;
    link.PortName = "COM3";
    EXPECT_EQ(OpenAndConfigurePort(link), OpenFailure::kInUse) << content.size() << " bytes";
    SerialClose(link.PortHandle);
    EXPECT_EQ(ReadFile(lock_file), content) << "another program's lock file was changed";
  }
}

}  // namespace
}  // namespace gm::test
