/*
 * Opens ports by their COMn name, on a pty or in a scratch directory, and checks which names and
 * devices are accepted, what line settings result and what the user is told when an open fails.
 * Names are resolved first through an alias in the working directory and then through the device
 * directory, so the tests set up symlinks or an environment variable before they call the link
 * code. OpenAndConfigurePort returns the failure as a value, while StartLink turns it into a
 * message that the capture object records. Several tests open a port again or count descriptors,
 * because a failed or closed port must leave no claim behind.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "link/open_failure.h"
#include "link/port_name_file.h"
#include "link/port_names.h"
#include "tests/support/files.h"
#include "tests/support/link_fixture.h"
#include "tests/support/port_holder.h"
#include "tests/support/unique_fd.h"

namespace gm::test {
namespace {

using OpenPortOnPty = LinkOnPty;

// The settings come from the peer's side of the pty, so the check sees what reached the line and
// not what the link believes it has set.
void ExpectMeterLine(const termios& t) {
  EXPECT_EQ(cfgetospeed(&t), B57600);
  EXPECT_EQ(cfgetispeed(&t), B57600);
  // CSIZE covers several bits, so the masked value is compared as a whole: a non-zero test would
  // also pass for CS6 or CS7.
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // Space parity: mark/space selected, odd not. A pty drops PARENB itself (it has no line).
  EXPECT_NE(t.c_cflag & CMSPAR, 0u);
  EXPECT_EQ(t.c_cflag & PARODD, 0u);
  // ISTRIP would clear the top bit, turning 0x9C into 0x1C, and PARMRK would insert extra bytes
  // before one with a parity error.
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK | IGNPAR | ISTRIP), 0u) << "bytes must arrive as they came";
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  // With software flow control on, the data bytes 0x11 and 0x13 would be taken as XON and XOFF.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  // ICANON would hold a reply back until a line end, ECHO would send it back to the meter, and
  // ISIG would turn a byte such as 0x03 into a signal.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(OpenPortOnPty, AppliesTheMeterLineAgainAndAgain) {
  // The second and later configurations of the same pty are the ones a naive tcsetattr
  // check refuses; the port must open every time.
  for (int round = 0; round < 25; ++round) {
    ASSERT_TRUE(OpenPort(link)) << "round " << round;
    termios t;
    ASSERT_TRUE(peer.Settings(t));
    ExpectMeterLine(t);
    // The close belongs to the round: a port this process still holds refuses the next open.
    SerialClose(link.PortHandle);
  }
  EXPECT_TRUE(messages.texts().empty());
  // A read of 150 bytes may thus last 2 * 150 + 2 = 302 ms in total, and a gap of 50 ms after a
  // byte ends it earlier. A write of 8 bytes gets 1 * 8 + 10 = 18 ms.
  EXPECT_EQ(link.PortTimeouts.ReadIntervalTimeout, 50u);
  EXPECT_EQ(link.PortTimeouts.ReadTotalTimeoutMultiplier, 2u);
  EXPECT_EQ(link.PortTimeouts.ReadTotalTimeoutConstant, 2u);
  EXPECT_EQ(link.PortTimeouts.WriteTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(link.PortTimeouts.WriteTotalTimeoutConstant, 10u);
  EXPECT_EQ(link.PortDcb.Parity, kSpaceParity);
  EXPECT_EQ(link.PortDcb.BaudRate, 57600u);
}

TEST_F(OpenPortOnPty, SetsTxLengthOnlyWithoutAPendingRequest) {
  ASSERT_TRUE(OpenPort(link));
  EXPECT_EQ(link.TxLength.load(), 150);
  SerialClose(link.PortHandle);
  // The request is raised while the port is closed and TxLength still holds 150 from the first
  // open, so the 8 found below comes from the request and has survived the second open.
  RaiseReadRequest(link);
  ASSERT_TRUE(OpenPort(link));
  EXPECT_EQ(link.TxLength.load(), 8) << "a pending request must keep its 8 bytes";
  SerialClose(link.PortHandle);
}

TEST_F(OpenPortOnPty, EmptiesWhatArrivedBeforeTheOpen) {
  ASSERT_TRUE(OpenPort(link));
  ASSERT_TRUE(peer.Write({1, 2, 3, 4}));
  SerialClose(link.PortHandle);
  // Bytes sent to the line while the port was not ours must not be read as a reply.
  ASSERT_TRUE(OpenPort(link));
  std::uint8_t buf[8];
  // Starts at a value no read of 8 bytes can return, so a count left untouched does not pass for
  // an empty read.
  std::uint32_t got = 99;
  link.PortHandle.timeouts = PortTimeouts{0, 0, 20, 0, 0};
  EXPECT_TRUE(SerialRead(link.PortHandle, buf, sizeof buf, got));
  EXPECT_EQ(got, 0u);
  SerialClose(link.PortHandle);
}

// The pipe orders the two processes: the child reports only after its open, so the parent cannot
// try the port too early. The user sees the same text for a held port as for a missing one.
TEST_F(OpenPortOnPty, PortHeldByAnotherProcessIsNotFound) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    SerialHandle held = SerialOpen("COM3");
    const char ok = SerialIsOpen(held) ? '1' : '0';
    // The child leaves through _exit, so it does not run the exit handlers or flush the output
    // buffers it shares by copy with the test process.
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  EXPECT_EQ(StartLink(link), 0);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Порт COM3 не обнаружен"});
  kill(holder, SIGKILL);
  // SIGKILL takes effect at its own time; waiting for the child makes sure its descriptors are
  // closed before the port is tried again.
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // Once the other program is gone the port is ours.
  messages.clear();
  EXPECT_EQ(StartLink(link), 1);
  EXPECT_TRUE(messages.texts().empty());
}

TEST_F(OpenPortOnPty, SecondOpenInTheSameProcessIsRefused) {
  ASSERT_TRUE(OpenPort(link));
  SerialHandle second = SerialOpen("COM3");
  EXPECT_FALSE(SerialIsOpen(second));
  SerialClose(second);
  SerialClose(link.PortHandle);
}

// Has no pty: a test makes the aliases it needs in the working directory. Members are destroyed in
// reverse order, so the link goes first and the directory last.
class PortNamesOutside : public ::testing::Test {
 protected:
  TempWorkDir dir;
  CapturedMessages messages;
  LinkState link;
};

TEST_F(PortNamesOutside, NamesThatAreNotPortsAreNotFound) {
  // A decoy file under each name shows that no name reaches a path of its own.
  { std::ofstream("decoy") << "keep"; }
  // COM0 and COM256 lie just outside the range 1 to 255, COM01 has a leading zero, and
  // COM99999999999 would overflow a 32-bit number.
  const std::string names[] = {"",          "COM0",           "COM256", "COM01",    "com3",
                               "COM3x",     "COM-1",          "COM",    "../decoy", "decoy",
                               "/dev/null", "COM99999999999", "COM3 ",  " COM3"};
  // Compared with the count after the loop, this shows a descriptor leaked by a refused name.
  const int fds_before = OpenDescriptorCount();
  for (const std::string& name : names) {
    messages.clear();
    link.PortName = name;
    EXPECT_EQ(StartLink(link), 0) << name;
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Порт " + name + " не обнаружен"}) << name;
    EXPECT_EQ(link.LinkRunning.load(), 0);
  }
  EXPECT_EQ(OpenDescriptorCount(), fds_before);
  std::stringstream kept;
  kept << std::ifstream("decoy").rdbuf();
  EXPECT_EQ(kept.str(), "keep");
}

TEST_F(PortNamesOutside, EmptyNameGivesTwoBlanksInTheMessage) {
  link.PortName = "";
  EXPECT_EQ(StartLink(link), 0);
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_EQ(messages.texts()[0], "Порт  не обнаружен");
}

// The alias leads to something that exists, so the failure is one of access and not a missing
// port. The content is compared at the end because an open that truncated the file, or settings
// written to it, would destroy user data.
TEST_F(PortNamesOutside, RegularFileBehindAliasIsRefusedAndKept) {
  { std::ofstream("target.bin") << "precious"; }
  ASSERT_EQ(symlink("target.bin", "COM5"), 0);
  link.PortName = "COM5";
  const int fds_before = OpenDescriptorCount();
  // Twice: a port that failed its configuration must be released, or the second attempt
  // would find it locked and report it missing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    messages.clear();
    EXPECT_EQ(StartLink(link), 0);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Can not access COM5"});
    EXPECT_FALSE(SerialIsOpen(link.PortHandle));
  }
  EXPECT_EQ(OpenDescriptorCount(), fds_before);
  std::stringstream kept;
  kept << std::ifstream("target.bin").rdbuf();
  EXPECT_EQ(kept.str(), "precious");
}

// What is no terminal is no port, whoever else has it open: the access message, decided
// before anything is claimed. Another program's flock on the device would otherwise make it
// "held", and a lock file of ours would appear for it in the lock directory.
TEST_F(PortNamesOutside, WhatIsNoTerminalGetsTheAccessMessageAndNoClaim) {
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  { std::ofstream("file") << "x"; }
  const char* targets[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/ptmx", "fifo", "file"};
  // Cuts the lock file's path at its last slash to get the directory. If LockFileFor gives an
  // empty string, rfind finds nothing, the result is empty too and the watch below is skipped.
  const std::string lock_dir =
      LockFileFor("/dev/null").substr(0, LockFileFor("/dev/null").rfind('/'));
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    (void)unlink("COM2");
    // The relative targets "fifo" and "file" resolve from the directory the link is in, which is
    // where they were just made.
    ASSERT_EQ(symlink(target, "COM2"), 0);
    // Another program that locks the device as we would.
    const int other = open(target, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK lets the read-only open of the FIFO return although nobody has it open for
    // writing.
    ASSERT_GE(other, 0);
    const bool other_locks = std::string(target) != "/dev/ptmx" && flock(other, LOCK_EX) == 0;
    // The watch has to exist before StartLink runs, as inotify reports only what happens after it
    // was added. It catches even a lock file that is created and removed again within the call.
    UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    const bool watching =
        !lock_dir.empty() && inotify_add_watch(watch.get(), lock_dir.c_str(), IN_CREATE) >= 0;
    messages.clear();
    link.PortName = "COM2";
    EXPECT_EQ(StartLink(link), 0);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Can not access COM2"})
        << (other_locks ? "with another program's flock on it" : "");
    EXPECT_FALSE(SerialIsOpen(link.PortHandle));
    if (watching) {
      char events[4096];
      // The descriptor does not block: with no event pending read returns -1, while a created file
      // gives a positive length.
      EXPECT_LE(read(watch.get(), events, sizeof events), 0) << "a lock file was made for it";
    }
    // Closing the only descriptor of this open also drops its flock, so the lock does not outlast
    // the round.
    close(other);
  }
}

// Unlike a regular file or /dev/null, a directory gives the not-found text and not the access one.
TEST_F(PortNamesOutside, DirectoryBehindAliasIsNotAPort) {
  ASSERT_EQ(mkdir("COM6", 0700), 0);
  link.PortName = "COM6";
  EXPECT_EQ(StartLink(link), 0);
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_EQ(messages.texts()[0], "Порт COM6 не обнаружен");
}

// Sets an environment variable (or clears it, for nullptr) for as long as it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // The value is copied before the variable changes, since setenv may invalidate the pointer
    // getenv returned.
    if (old != nullptr) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An empty optional means the variable was not set, which differs from set to an empty string:
    // the first is cleared again, the second restored as "".
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the value is needed just during
  // construction.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(PortNamesOutside, MissingAliasFallsBackToTheDeviceDirectory) {
  struct Case {
    const char* device_dir;  // GASMETER_DEVICE_DIR, nullptr: not set
    const char* name;
    const char* path;
  };
  // The device number is one below the port number, so COM7 becomes ttyS6. An unset and an empty
  // variable both mean /dev. Only the path text is formed here, so the devices need not exist.
  const Case cases[] = {{nullptr, "COM1", "/dev/ttyS0"},
                        {nullptr, "COM7", "/dev/ttyS6"},
                        {nullptr, "COM255", "/dev/ttyS254"},
                        {"", "COM1", "/dev/ttyS0"},
                        {"/tmp/devices", "COM1", "/tmp/devices/ttyS0"},
                        {"/tmp/devices", "COM255", "/tmp/devices/ttyS254"}};
  for (const Case& c : cases) {
    // Lives for one round, so the next row starts from the environment the test began with.
    ScopedEnv env(kDeviceDirVariable, c.device_dir);
    char path[64];
    ASSERT_TRUE(PortDevicePath(c.name, path, sizeof path)) << c.name;
    EXPECT_STREQ(path, c.path);
  }
  ASSERT_EQ(symlink("/dev/null", "COM2"), 0);
  char path[64];
  ASSERT_TRUE(PortDevicePath("COM2", path, sizeof path));
  EXPECT_STREQ(path, "./COM2") << "an alias goes before the device directory";
  // "./COM2" needs 7 bytes with its terminator. With room for 4 the call fails and leaves an empty
  // string, not the cut path "./C".
  EXPECT_FALSE(PortDevicePath("COM2", path, 4)) << "a path that does not fit is refused";
  EXPECT_STREQ(path, "");
}

TEST_F(PortNamesOutside, DeviceDirectoryLeadsToItsTerminals) {
  // A pty under the name ttyS2 in a directory of our own is what COM3 opens without an alias.
  PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(mkdir("devices", 0700), 0);
  ASSERT_EQ(symlink(peer.device().c_str(), "devices/ttyS2"), 0);
  ScopedEnv env(kDeviceDirVariable, (dir.path() + "/devices").c_str());
  link.PortName = "COM3";
  EXPECT_EQ(OpenAndConfigurePort(link), OpenFailure::kNone);
  SerialClose(link.PortHandle);
  link.PortName = "COM4";
  // COM4 leads to devices/ttyS3, which was not made.
  EXPECT_EQ(OpenAndConfigurePort(link), OpenFailure::kNotFound);
}

TEST(TestEnvironment, NoTestReachesTheSystemSerialPorts) {
  // Set for every test by tests/CMakeLists.txt; run a test binary by hand with it set too.
  const char* dir = std::getenv(kDeviceDirVariable);
  ASSERT_NE(dir, nullptr) << kDeviceDirVariable << " is not set: COMn would open /dev/ttyS*";
  ASSERT_STRNE(dir, "/dev");
  TempWorkDir work;
  LinkState link;
  CapturedMessages messages;
  for (const char* name : {"COM1", "COM2", "COM7"}) {
    char path[4096];
    ASSERT_TRUE(PortDevicePath(name, path, sizeof path));
    // rfind with position 0 can match only at the start, so this tests that the path begins with
    // the device directory. The fresh working directory holds no alias that would go first.
    EXPECT_EQ(std::string(path).rfind(dir, 0), 0u) << path;
    link.PortName = name;
    EXPECT_EQ(OpenAndConfigurePort(link), OpenFailure::kNotFound) << path;
  }
}

TEST_F(PortNamesOutside, EachFailureIsReportedAsItsValue) {
  { std::ofstream("target.bin") << "data"; }
  ASSERT_EQ(symlink("target.bin", "COM5"), 0);
  // A dangling link: the alias exists but its target does not, which counts as not found, just
  // like COM9 with no alias.
  ASSERT_EQ(symlink("no-such-device", "COM6"), 0);
  PtyPeer peer;
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(peer.Publish("COM3"));
  // This handle keeps COM3 busy during the loop. The resulting kInUse is distinct from kNotFound
  // here, although both show the same text to the user.
  SerialHandle held = SerialOpen("COM3");
  ASSERT_TRUE(SerialIsOpen(held));
  struct Case {
    const char* name;
    OpenFailure failure;
  };
  const Case cases[] = {{"COM5", OpenFailure::kAccess},
                        {"COM6", OpenFailure::kNotFound},
                        {"COM9", OpenFailure::kNotFound},
                        {"com3", OpenFailure::kNotFound},
                        {"COM3", OpenFailure::kInUse}};
  for (const Case& c : cases) {
    link.PortName = c.name;
    EXPECT_EQ(OpenAndConfigurePort(link), c.failure) << c.name;
    EXPECT_FALSE(SerialIsOpen(link.PortHandle)) << c.name;
  }
  EXPECT_TRUE(messages.texts().empty()) << "the value alone shows nothing";
  SerialClose(held);
  // The same name opens once the handle is closed, so the refusal in the table came from the hold
  // alone.
  link.PortName = "COM3";
  EXPECT_EQ(OpenAndConfigurePort(link), OpenFailure::kNone);
  SerialClose(link.PortHandle);
  // A NUL byte inside the name never shortens it to a port name.
  link.PortName = std::string("COM3\0", 5);
  // The explicit length 5 keeps the NUL in the name. COM3 is free at this point, so a name cut at
  // the NUL would open it and give kNone.
  EXPECT_EQ(OpenAndConfigurePort(link), OpenFailure::kNotFound);
}

// The whole sentence reaches the user whatever sys.ini holds: a name read from the file is
// shown from all its bytes, never cut at a NUL.
TEST_F(PortNamesOutside, WholeSentenceForAnyPortFileContent) {
  struct Case {
    std::string content;
    std::string message;
  };
  // The literal "CO\0" "3" is split because "\03" would be read as one octal escape. Bytes that
  // form UTF-8, like the Cyrillic ones, are shown as text, the others as \x and two hex digits.
  const Case cases[] = {
      {std::string(4, '\0'), "Порт \\x00\\x00\\x00\\x00 не обнаружен"},
      {"\xFF\xFF\xFF\xFF", "Порт \\xFF\\xFF\\xFF\\xFF не обнаружен"},
      {std::string("CO\0"
                   "3",
                   4),
       "Порт CO\\x003 не обнаружен"},
      {"\xD0\x9A\xD0\x9E", "Порт КО не обнаружен"},
      {"COM9", "Порт COM9 не обнаружен"},
  };
  for (const Case& c : cases) {
    messages.clear();
    WriteFile(kPortNameFile, c.content);
    // The name goes the whole way from the file through LoadPortName to the message, so a cut in
    // either step would show.
    link.PortName = LoadPortName();
    EXPECT_EQ(StartLink(link), 0);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{c.message});
  }
}

TEST(PortNumber, OnlyComOneToTwoHundredFiftyFive) {
  struct Case {
    const char* name;
    int number;
  };
  // 0 stands for "not a port", which is free for that use because COM0 is no valid name. The match
  // is exact: lower case, a leading zero or a trailing letter gives 0.
  const Case cases[] = {{"COM1", 1},
                        {"COM7", 7},
                        {"COM10", 10},
                        {"COM255", 255},
                        {"COM256", 0},
                        {"COM0", 0},
                        {"COM01", 0},
                        {"COM", 0},
                        {"com1", 0},
                        {"COM1a", 0},
                        {"COM1000", 0},
                        {"", 0},
                        {"\xFF\xFF\xFF\xFF", 0},
                        {"COM\xFF", 0}};
  for (const Case& c : cases) EXPECT_EQ(PortNumber(c.name), c.number) << c.name;
  EXPECT_EQ(PortNumber(nullptr), 0);
}

TEST(SerialSettings, RefusesWhatTheLineCannotCarry) {
  TempWorkDir dir;
  PtyPeer peer;
  ASSERT_TRUE(peer.Publish("COM4"));
  SerialHandle port = SerialOpen("COM4");
  ASSERT_TRUE(SerialIsOpen(port));
  ASSERT_TRUE(ConfigureMeterLine(port));
  PortDcb dcb;
  // The cases start from settings the port has just accepted, so a refusal can only come from the
  // one field a case changes.
  ASSERT_TRUE(SerialGetState(port, dcb));
  struct Case {
    const char* what;
    void (*change)(PortDcb&);
  };
  // StopBits is coded as in the Win32 DCB, where 0 is one stop bit, 1 is one and a half and 2 is
  // two. The character sizes of termios end at CS8, so nine data bits have no equivalent.
  const Case cases[] = {
      {"unknown rate", [](PortDcb& d) { d.BaudRate = 12345; }},
      {"nine data bits", [](PortDcb& d) { d.ByteSize = 9; }},
      {"one and a half stop bits", [](PortDcb& d) { d.StopBits = 1; }},
      {"unknown parity", [](PortDcb& d) { d.Parity = 5; }},
      {"DSR flow control", [](PortDcb& d) { d.fOutxDsrFlow = 1; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one bad field from carrying over and hiding that a later
    // one is accepted.
    PortDcb bad = dcb;
    c.change(bad);
    EXPECT_FALSE(SerialSetState(port, bad)) << c.what;
  }
  SerialClose(port);
}

}  // namespace
}  // namespace gm::test
