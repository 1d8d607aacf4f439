// gasmeter-read --list, run as the program in a temporary directory: aliases to free and
// held ptys, files, a FIFO, device nodes made for the case, and a device directory of its own
// in place of /dev (GASMETER_DEVICE_DIR), so that no case reaches the machine's serial ports
// through a port name. The listing must find all of it without opening what it lists.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "link/port_names.h"
#include "tests/support/device_nodes.h"
#include "tests/support/files.h"
#include "tests/support/link_fixture.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFree = "terminal, free";
constexpr const char* kHeld = "terminal, held by another program";
constexpr const char* kNotTerminal = "exists, not a terminal";
constexpr const char* kNoUart = "serial port without hardware (no UART)";

// The row the listing printed for a port name, without its indent; empty when none.
std::string RowOf(const std::string& out, const std::string& name) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  " + name + " ", 0) == 0) return line.substr(2);
  }
  return "";
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The part of the listing after its "Serial devices" heading.
std::string DevicesPart(const std::string& out) {
  const std::size_t at = out.find("Serial devices no port name reaches yet:\n");
  return at == std::string::npos ? std::string() : out.substr(at);
}

bool Symlink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

class PortList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    dev = dir.path() + "/dev";
    ASSERT_EQ(mkdir(dev.c_str(), 0755), 0);
    ASSERT_EQ(setenv("GASMETER_DEVICE_DIR", dev.c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv("GASMETER_DEVICE_DIR");
    for (const std::string& lock : locks) (void)unlink(lock.c_str());
  }

  ProgramResult List() { return RunProgram(GASMETER_READ_PATH, {"--list"}, dir.path()); }

  // Points every name COM1..COM7 somewhere of its own, so that none is offered for an alias.
  void AliasAllMenuNames() {
    for (int n = 1; n <= 7; ++n) {
      ASSERT_TRUE(Symlink(dir.path() + "/nothing", dir.path() + "/COM" + std::to_string(n)));
    }
  }

  TempWorkDir dir;
  std::string dev;
  std::vector<std::string> locks;  // lock files a killed holder left behind
};

// Each kind of thing a name can lead to, and the verdict the listing gives it.
TEST_F(PortList, EveryNameSaysWhatItLeadsTo) {
  enum class Target {
    kNothing,
    kFile,
    kFifo,
    kDevNull,
    kNoDevice,
    kFreePty,
    kHeldPty,
  };
  struct Case {
    const char* what;
    Target target;
    Hold hold;  // for kHeldPty
    const char* verdict;
  };
  const std::optional<dev_t> unused = UnusedDeviceNumber();
  ASSERT_TRUE(unused.has_value()) << "no free device number in 240..254";
  const std::vector<Case> cases = {
      {"nothing there", Target::kNothing, Hold::kOurOpen, "missing"},
      {"a regular file", Target::kFile, Hold::kOurOpen, kNotTerminal},
      {"a FIFO", Target::kFifo, Hold::kOurOpen, kNotTerminal},
      {"/dev/null", Target::kDevNull, Hold::kOurOpen, kNotTerminal},
      {"a node no driver answers for", Target::kNoDevice, Hold::kOurOpen,
       "exists, no device behind it"},
      {"a free pty", Target::kFreePty, Hold::kOurOpen, kFree},
      {"a pty another gasmeter holds", Target::kHeldPty, Hold::kOurOpen, kHeld},
      {"a pty a plain open holds", Target::kHeldPty, Hold::kPlainOpen, kHeld},
      {"a pty under flock", Target::kHeldPty, Hold::kFlock, kHeld},
      {"a pty under TIOCEXCL", Target::kHeldPty, Hold::kExclusive, kHeld},
      {"a pty under a lock file", Target::kHeldPty, Hold::kLockFile, kHeld},
  };
  std::vector<std::unique_ptr<PtyPeer>> ptys;
  std::vector<std::unique_ptr<PortHolder>> holders;
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string name = "COM" + std::to_string(i + 1);
    std::string target = dir.path() + "/target" + std::to_string(i);
    switch (c.target) {
      case Target::kNothing:
        break;
      case Target::kFile:
        WriteFile(target, "not a port\n");
        break;
      case Target::kFifo:
        ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
        break;
      case Target::kDevNull:
        target = "/dev/null";
        break;
      case Target::kNoDevice:
        ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0600, *unused), 0) << strerror(errno);
        break;
      case Target::kFreePty:
      case Target::kHeldPty:
        ptys.push_back(std::make_unique<PtyPeer>());
        ASSERT_TRUE(ptys.back()->ok());
        target = ptys.back()->device();
        break;
    }
    ASSERT_TRUE(Symlink(target, dir.path() + "/" + name)) << name;
    targets.push_back(target);
    if (c.target == Target::kHeldPty) {
      holders.push_back(std::make_unique<PortHolder>());
      if (c.hold == Hold::kLockFile) locks.push_back(LockFileFor(target));
      ASSERT_TRUE(holders.back()->Start(c.hold, target, name, User::kRoot)) << c.what;
    }
  }
  // Not port names: the listing must not show them as any COMn.
  for (const char* other : {"COM0", "COM08", "com20", "COM256"}) {
    ASSERT_TRUE(Symlink("/dev/null", dir.path() + "/" + other));
  }

  const ProgramResult r = List();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "COM" + std::to_string(i + 1);
    const std::string row = RowOf(r.out, name);
    EXPECT_EQ(row.find(name + " "), 0u) << cases[i].what << " in\n" << r.out;
    EXPECT_NE(row.find("./" + name + " -> " + targets[i] + " "), std::string::npos)
        << cases[i].what << " in\n"
        << r.out;
    EXPECT_TRUE(EndsWith(row, std::string("  ") + cases[i].verdict))
        << cases[i].what << ": '" << row << "' should end in '" << cases[i].verdict << "'";
  }
  for (const char* other : {"COM0", "COM08", "COM20", "COM256"}) {
    EXPECT_EQ(RowOf(r.out, other), "") << r.out;
  }
}

// The listing opens none of what it lists: inotify reports every open of a watched node, and
// none comes while it runs. Watched: free and held ptys reached by an alias, by the device
// directory's ttyS fallback and as an adapter with no name yet, and nodes of the machine's
// own serial ports made in the device directory.
TEST_F(PortList, ListingOpensNothingItLists) {
  PtyPeer alias_pty, ttys_pty, usb_pty, held_pty;
  for (PtyPeer* p : {&alias_pty, &ttys_pty, &usb_pty, &held_pty}) ASSERT_TRUE(p->ok());
  ASSERT_TRUE(Symlink(alias_pty.device(), dir.path() + "/COM1"));
  ASSERT_TRUE(Symlink(held_pty.device(), dir.path() + "/COM9"));
  ASSERT_TRUE(Symlink(ttys_pty.device(), dev + "/ttyS1"));
  ASSERT_TRUE(Symlink(usb_pty.device(), dev + "/ttyUSB0"));
  PortHolder holder;
  ASSERT_TRUE(holder.Start(Hold::kPlainOpen, held_pty.device(), "COM9", User::kRoot));
  std::vector<std::string> watched = {alias_pty.device(), ttys_pty.device(), usb_pty.device(),
                                      held_pty.device()};
  const std::size_t pty_count = watched.size();
  // The machine's serial ports as nodes of our own device directory (ttyS2 and on, COM3 and
  // on): their sysfs entries are the real ones.
  int next = 2;
  for (const SerialNode& node : MachineSerialPorts()) {
    if (next > 6) break;
    const std::string path = dev + "/ttyS" + std::to_string(next++);
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0660, node.device), 0) << strerror(errno);
    watched.push_back(path);
  }

  const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  for (const std::string& path : watched) {
    ASSERT_GE(inotify_add_watch(events, path.c_str(), IN_OPEN), 0) << path;
  }
  // Seen by root and by an ordinary user, who is refused other things on the way.
  std::vector<ProgramResult> runs = {List()};
  std::string why_not;
  if (CanRunAs(User::kNobody, why_not)) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    runs.push_back(RunProgram(
        "/usr/bin/setpriv",
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", GASMETER_READ_PATH, "--list"},
        dir.path()));
  }
  for (const ProgramResult& r : runs) {
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(RowOf(r.out, "COM2").find(dev + "/ttyS1"), std::string::npos) << r.out;
    EXPECT_NE(DevicesPart(r.out).find(dev + "/ttyUSB0"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(EndsWith(RowOf(runs[0].out, "COM1"), kFree)) << runs[0].out;
  EXPECT_TRUE(EndsWith(RowOf(runs[0].out, "COM9"), kHeld)) << runs[0].out;
  char buffer[4096];
  const ssize_t opened = read(events, buffer, sizeof buffer);
  EXPECT_EQ(opened, -1) << "the listing opened a device it lists";

  // The watches see an open when one is made: one of the ptys, opened here.
  const int fd = open(watched[pty_count - 1].c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_GT(read(events, buffer, sizeof buffer), 0);
  close(events);
}

// While --list runs again and again, another program's reads of a free port all get the
// port: the listing holds no descriptor a reader could take for another program's.
TEST_F(PortList, ReadsSucceedWhileTheListingRunsOver) {
  SimChild sim;
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM4"));
  std::atomic<bool> stop{false};
  std::atomic<int> listings{0};
  std::atomic<int> bad_listings{0};
  // Two listings at a time, so that one is almost always under way.
  auto list = [&] {
    while (!stop.load()) {
      const ProgramResult r = List();
      if (r.exit_code != 0 || RowOf(r.out, "COM4").empty()) ++bad_listings;
      ++listings;
    }
  };
  std::thread listers[2] = {std::thread(list), std::thread(list)};
  ASSERT_TRUE(WaitFor([&] { return listings.load() > 0; }, 10s));
  constexpr int kReads = 40;
  int failed = 0;
  std::string first_failure;
  for (int i = 0; i < kReads; ++i) {
    const ProgramResult r = RunProgram(GASMETER_READ_PATH, {"--json", "COM4"}, dir.path());
    if (r.exit_code != 0) {
      if (failed++ == 0) first_failure = r.err;
    }
  }
  const int listed_during = listings.load();
  stop = true;
  for (std::thread& lister : listers) lister.join();
  EXPECT_EQ(failed, 0) << "of " << kReads << " reads; the first said: " << first_failure;
  EXPECT_GT(listed_during, 1) << "the listing did not run beside the reads";
  EXPECT_EQ(bad_listings.load(), 0);
}

// Which name an alias is suggested under: only COM1..COM7, which the window's Port menu
// offers, and only one that is no alias yet and leads to nothing of use. When none is left,
// one line says so instead of a command.
TEST_F(PortList, OnlyAMenuNameThatLeadsNowhereIsSuggested) {
  struct Case {
    const char* what;
    std::vector<int> aliases;              // COMn aliases, each to a free pty
    std::vector<int> ttys;                 // ttyS(n-1) in the device directory, each to a free pty
    std::vector<int> dangling;             // COMn aliases to nothing
    std::vector<std::string> suggestions;  // for ttyUSB0 and ttyUSB1, in order
  };
  const std::string none_left_alias = "    no free name COM1..COM7 left: remove an alias first";
  const std::string none_left_ports = "    no free name COM1..COM7 left: every one opens a port";
  const std::vector<Case> cases = {
      {"nothing yet", {}, {}, {}, {"    as COM1:  ln -s @0 COM1", "    as COM2:  ln -s @1 COM2"}},
      {"ports and aliases before",
       {1, 2, 4},
       {3, 5},
       {},
       {"    as COM6:  ln -s @0 COM6", "    as COM7:  ln -s @1 COM7"}},
      {"one name left", {1, 2, 3, 4, 5}, {6}, {}, {"    as COM7:  ln -s @0 COM7", none_left_alias}},
      {"every name an alias, one leading nowhere",
       {1, 2, 3, 4, 5, 6},
       {},
       {7},
       {none_left_alias, none_left_alias}},
      {"every name a port", {}, {1, 2, 3, 4, 5, 6, 7}, {}, {none_left_ports, none_left_ports}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkDir work;
    ASSERT_FALSE(work.path().empty());
    const std::string devices = work.path() + "/dev";
    ASSERT_EQ(mkdir(devices.c_str(), 0755), 0);
    ASSERT_EQ(setenv("GASMETER_DEVICE_DIR", devices.c_str(), 1), 0);
    std::vector<std::unique_ptr<PtyPeer>> ptys;
    auto pty = [&] {
      ptys.push_back(std::make_unique<PtyPeer>());
      return ptys.back()->device();
    };
    for (const int n : c.aliases) {
      ASSERT_TRUE(Symlink(pty(), work.path() + "/COM" + std::to_string(n)));
    }
    for (const int n : c.ttys) {
      ASSERT_TRUE(Symlink(pty(), devices + "/ttyS" + std::to_string(n - 1)));
    }
    for (const int n : c.dangling) {
      ASSERT_TRUE(Symlink(work.path() + "/nothing", work.path() + "/COM" + std::to_string(n)));
    }
    const std::string usb[2] = {devices + "/ttyUSB0", devices + "/ttyUSB1"};
    ASSERT_TRUE(Symlink(pty(), usb[0]));
    ASSERT_TRUE(Symlink(pty(), usb[1]));

    const ProgramResult r = RunProgram(GASMETER_READ_PATH, {"--list"}, work.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string expected = "Serial devices no port name reaches yet:\n";
    for (int i = 0; i < 2; ++i) {
      std::string suggestion = c.suggestions[static_cast<std::size_t>(i)];
      const std::size_t at = suggestion.find('@');
      if (at != std::string::npos) suggestion.replace(at, 2, usb[i]);
      expected += "  " + usb[i] + " -> " +
                  ptys[ptys.size() - 2 + static_cast<std::size_t>(i)]->device() + "  " + kFree +
                  "\n" + suggestion + "\n";
    }
    EXPECT_EQ(DevicesPart(r.out), expected) << r.out;
  }
  ASSERT_EQ(setenv("GASMETER_DEVICE_DIR", dev.c_str(), 1), 0);
}

TEST_F(PortList, NothingFoundIsStillSuccess) {
  AliasAllMenuNames();
  const ProgramResult r = List();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (int n = 1; n <= 7; ++n) {
    EXPECT_TRUE(EndsWith(RowOf(r.out, "COM" + std::to_string(n)), "  missing")) << r.out;
  }
  EXPECT_EQ(DevicesPart(r.out), "Serial devices no port name reaches yet:\n  none\n") << r.out;
}

// The walk-through a technician with a USB adapter follows: --list shows the adapter, its
// alias command is run as printed, and the meter on the adapter reads under that name.
TEST_F(PortList, TheAliasCommandItPrintsMakesTheAdapterReadable) {
  const std::string sim_dir = dir.path() + "/sim";
  ASSERT_EQ(mkdir(sim_dir.c_str(), 0755), 0);
  SimChild sim;
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, sim_dir, "COM1"));
  char slave[256] = {};
  ASSERT_GT(readlink((sim_dir + "/COM1").c_str(), slave, sizeof slave - 1), 0);
  ASSERT_EQ(mkdir((dev + "/serial").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dev + "/serial/by-id").c_str(), 0755), 0);
  const std::string by_id = dev + "/serial/by-id/usb-Test_Adapter_A1-if00-port0";
  ASSERT_TRUE(Symlink(slave, dev + "/ttyUSB0"));
  ASSERT_TRUE(Symlink("../../ttyUSB0", by_id));

  const ProgramResult listed = List();
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(DevicesPart(listed.out), "Serial devices no port name reaches yet:\n  " + by_id +
                                         " -> " + slave + "  " + kFree + "\n    as COM1:  ln -s " +
                                         by_id + " COM1\n")
      << listed.out;
  const std::string devices = DevicesPart(listed.out);
  const std::size_t at = devices.find("ln -s ");
  ASSERT_NE(at, std::string::npos) << listed.out;
  const std::string command = devices.substr(at, devices.find('\n', at) - at);
  const ProgramResult made = RunProgram("/bin/sh", {"-c", command}, dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const ProgramResult again = List();
  EXPECT_TRUE(EndsWith(RowOf(again.out, "COM1"), kFree)) << again.out;
  EXPECT_EQ(DevicesPart(again.out), "Serial devices no port name reaches yet:\n  none\n");
  const ProgramResult read = RunProgram(GASMETER_READ_PATH, {"--json", "COM1"}, dir.path());
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("\"MaskEdit1\": "), std::string::npos) << read.out;
}

// An ordinary user who may not open a device is told which group may, where that group may
// read and write it (as dialout may a serial port), and only the error where none may.
TEST_F(PortList, AUserWithoutAccessIsToldTheDevicesGroup) {
  std::string why_not;
  if (!CanRunAs(User::kNobody, why_not)) GTEST_SKIP() << why_not;
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "this system has no dialout group";
  PtyPeer serial_like, private_pty;
  ASSERT_TRUE(serial_like.ok());
  ASSERT_TRUE(private_pty.ok());
  struct Case {
    const char* name;
    const PtyPeer& pty;
    gid_t group;
    mode_t mode;
    std::string verdict;
  };
  // Our own ptys, given what a serial port has (root:dialout 0660), and a root-only 0600.
  const Case cases[] = {
      {"COM1", serial_like, dialout->gr_gid, 0660,
       "no access (Permission denied): members of group dialout may open it"},
      {"COM2", private_pty, 0, 0600, "no access (Permission denied)"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chown(c.pty.device().c_str(), 0, c.group), 0);
    ASSERT_EQ(chmod(c.pty.device().c_str(), c.mode), 0);
    ASSERT_TRUE(Symlink(c.pty.device(), dir.path() + "/" + c.name));
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dev.c_str(), 0755), 0);
  const ProgramResult r = RunProgram(
      "/usr/bin/setpriv",
      {"--reuid=nobody", "--regid=nogroup", "--clear-groups", GASMETER_READ_PATH, "--list"},
      dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const Case& c : cases) {
    EXPECT_TRUE(EndsWith(RowOf(r.out, c.name), "  " + c.verdict)) << c.name << " in\n" << r.out;
  }
}

// COM1..COM7 without an alias open ttyS0..ttyS6 of the device directory, through the link's
// own mapping; an alias suggestion then takes a menu name whose device is absent.
TEST_F(PortList, NamesWithoutAliasFollowTheLinksMapping) {
  char path[4096];
  ASSERT_TRUE(PortDevicePath("COM1", path, sizeof path));
  ASSERT_EQ(std::string(path), dev + "/ttyS0") << "the link no longer maps into the device dir";
  PtyPeer ttys1, usb;
  ASSERT_TRUE(ttys1.ok());
  ASSERT_TRUE(usb.ok());
  ASSERT_TRUE(Symlink(ttys1.device(), dev + "/ttyS1"));
  ASSERT_TRUE(Symlink(usb.device(), dev + "/ttyUSB0"));
  const ProgramResult r = List();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RowOf(r.out, "COM1"), "COM1   " + dev + "/ttyS0  missing") << r.out;
  EXPECT_EQ(RowOf(r.out, "COM2"), "COM2   " + dev + "/ttyS1  " + kFree) << r.out;
  EXPECT_NE(DevicesPart(r.out).find("    as COM1:  ln -s " + dev + "/ttyUSB0 COM1\n"),
            std::string::npos)
      << r.out;
}

// The machine's first serial port whose UART answers (`uart`) or does not, as sysfs says.
std::optional<SerialNode> MachineSerialPort(bool uart) {
  for (const SerialNode& node : MachineSerialPorts()) {
    if (node.uart == uart) return node;
  }
  return std::nullopt;
}

// A node of a serial port with a UART behind it, judged by its sysfs entry: a terminal.
TEST_F(PortList, ASerialPortWithAUartIsATerminal) {
  const std::optional<SerialNode> node = MachineSerialPort(true);
  if (!node) GTEST_SKIP() << "no serial port of this machine has a UART (/sys/class/tty/ttyS*)";
  ASSERT_EQ(mknod((dev + "/ttyS0").c_str(), S_IFCHR | 0660, node->device), 0) << strerror(errno);
  const ProgramResult r = List();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RowOf(r.out, "COM1"), "COM1   " + dev + "/ttyS0  " + kFree) << r.out;
}

// A node of a serial port without a UART (the kernel makes nodes for ports that may not
// exist): told as such, and offered for an alias like a missing one.
TEST_F(PortList, ASerialPortWithoutAUartIsOfferedForAnAlias) {
  const std::optional<SerialNode> node = MachineSerialPort(false);
  if (!node) {
    GTEST_SKIP() << "every serial port of this machine has a UART (/sys/class/tty/ttyS*/type)";
  }
  PtyPeer com1, usb;
  ASSERT_TRUE(com1.ok());
  ASSERT_TRUE(usb.ok());
  ASSERT_TRUE(Symlink(com1.device(), dir.path() + "/COM1"));
  ASSERT_EQ(mknod((dev + "/ttyS1").c_str(), S_IFCHR | 0660, node->device), 0) << strerror(errno);
  ASSERT_TRUE(Symlink(usb.device(), dev + "/ttyUSB0"));
  const ProgramResult r = List();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RowOf(r.out, "COM2"), "COM2   " + dev + "/ttyS1  " + kNoUart) << r.out;
  EXPECT_NE(DevicesPart(r.out).find("    as COM2:  ln -s " + dev + "/ttyUSB0 COM2\n"),
            std::string::npos)
      << r.out;
}

// Without sysfs (a container that does not mount it), the kernel's list of terminal drivers
// tells a terminal from another device.
TEST_F(PortList, WithoutSysfsTheTerminalDriversDecide) {
  PtyPeer pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(Symlink(pty.device(), dir.path() + "/COM1"));
  ASSERT_TRUE(Symlink("/dev/null", dir.path() + "/COM2"));
  const std::vector<SerialNode> nodes = MachineSerialPorts();
  if (!nodes.empty()) {
    ASSERT_EQ(mknod((dev + "/ttyS2").c_str(), S_IFCHR | 0660, nodes.front().device), 0);
  }
  const ProgramResult r = RunProgram(
      "/usr/bin/unshare",
      {"--mount", "/bin/sh", "-c", "umount -l /sys && exec \"$0\" --list", GASMETER_READ_PATH},
      dir.path());
  if (r.exit_code != 0 && r.out.empty()) {
    GTEST_SKIP() << "cannot run without /sys here: " << r.err;
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(EndsWith(RowOf(r.out, "COM1"), kFree)) << r.out;
  EXPECT_TRUE(EndsWith(RowOf(r.out, "COM2"), kNotTerminal)) << r.out;
  if (!nodes.empty()) {
    EXPECT_TRUE(EndsWith(RowOf(r.out, "COM3"), kFree)) << r.out;
  }
}

}  // namespace
}  // namespace gm::test
