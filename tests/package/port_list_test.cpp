// gasmeter-read --list, run as the program in a temporary directory: aliases to a free pty,
// held ptys, a plain file, a dangling link and more, and a device directory of its own in
// place of /dev (GASMETER_DEVICE_DIR), so that no case reaches the machine's serial ports.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "link/port_names.h"
#include "tests/support/files.h"
#include "tests/support/pty_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"

namespace gm::test {
namespace {

// An open slave of a pty that keeps the port from every other program: by flock, or by
// TIOCEXCL (which root gets past, so the listing must read the flag).
class Holder {
 public:
  enum class How { kFlock, kExclusive };
  Holder(const std::string& device, How how) : how_(how) {
    fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    ok_ = how == How::kFlock ? flock(fd_, LOCK_EX | LOCK_NB) == 0 : ioctl(fd_, TIOCEXCL) == 0;
  }
  ~Holder() {
    if (fd_ < 0) return;
    // TIOCEXCL would outlive this descriptor for as long as the master lives.
    if (how_ == How::kExclusive) (void)ioctl(fd_, TIOCNXCL);
    close(fd_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool ok() const { return ok_; }
  int fd() const { return fd_; }

 private:
  How how_;
  int fd_ = -1;
  bool ok_ = false;
};

// The row the listing printed for a port name, without its indent; empty when none.
std::string RowOf(const std::string& out, const std::string& name) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  " + name + " ", 0) == 0) return line.substr(2);
  }
  return "";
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
  void TearDown() override { unsetenv("GASMETER_DEVICE_DIR"); }

  ProgramResult List(const std::string& in) {
    return RunProgram(GASMETER_READ_PATH, {"--list"}, in);
  }

  TempWorkDir dir;
  std::string dev;
};

TEST_F(PortList, EveryNameSaysWhatItOpensAndWhetherThatIsFreeOrHeld) {
  PtyPeer free_pty, flock_pty, excl_pty, far_pty, usb_pty, acm_pty;
  for (PtyPeer* p : {&free_pty, &flock_pty, &excl_pty, &far_pty, &usb_pty, &acm_pty}) {
    ASSERT_TRUE(p->ok());
  }
  Holder flock_holder(flock_pty.device(), Holder::How::kFlock);
  Holder excl_holder(excl_pty.device(), Holder::How::kExclusive);
  ASSERT_TRUE(flock_holder.ok());
  ASSERT_TRUE(excl_holder.ok());
  WriteFile(dir.path() + "/notes.txt", "not a port\n");
  ASSERT_EQ(mkdir((dev + "/serial").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dev + "/serial/by-id").c_str(), 0755), 0);
  const std::string by_id = dev + "/serial/by-id/usb-Test_Adapter_A1-if00-port0";
  // The device directory: a USB adapter with its stable name, an ACM device, one that a
  // port name already reaches, and one unplugged (its node gone, the link left).
  ASSERT_TRUE(Symlink(usb_pty.device(), dev + "/ttyUSB0"));
  ASSERT_TRUE(Symlink("../../ttyUSB0", by_id));
  ASSERT_TRUE(Symlink(acm_pty.device(), dev + "/ttyACM1"));
  ASSERT_TRUE(Symlink(free_pty.device(), dev + "/ttyACM2"));
  ASSERT_TRUE(Symlink(dev + "/unplugged", dev + "/ttyUSB3"));

  struct Case {
    const char* name;
    std::string target;  // what ./name links to
    std::string state;   // how the listing must end the name's row
  };
  const std::vector<Case> cases = {
      {"COM1", free_pty.device(), "terminal, free"},
      {"COM2", flock_pty.device(), "terminal, held by another program"},
      {"COM3", excl_pty.device(), "terminal, held by another program"},
      {"COM4", "notes.txt", "exists, not a terminal"},
      {"COM5", dir.path() + "/gone", "missing"},
      {"COM6", "/dev/null", "exists, not a terminal"},
      {"COM7", dev + "/ttyACM2", "terminal, free"},
      {"COM12", far_pty.device(), "terminal, free"},
  };
  for (const Case& c : cases) ASSERT_TRUE(Symlink(c.target, dir.path() + "/" + c.name)) << c.name;
  // Not port names: the listing must not show them as any COMn.
  for (const char* other : {"COM0", "COM08", "com9", "COM256"}) {
    ASSERT_TRUE(Symlink(free_pty.device(), dir.path() + "/" + other));
  }
  termios before{};
  ASSERT_TRUE(free_pty.Settings(before));

  const ProgramResult r = List(dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const Case& c : cases) {
    const std::string row = RowOf(r.out, c.name);
    const std::string opens = std::string("./") + c.name + " -> " + c.target;
    EXPECT_NE(row.find(opens), std::string::npos) << c.name << " in\n" << r.out;
    EXPECT_TRUE(row.size() >= c.state.size() &&
                row.compare(row.size() - c.state.size(), c.state.size(), c.state) == 0)
        << c.name << ": '" << row << "' should end in '" << c.state << "'";
  }
  for (const char* other : {"COM0", "COM08", "COM9", "COM256"}) {
    EXPECT_EQ(RowOf(r.out, other), "") << r.out;
  }

  // The devices no name reaches, each with an alias command for a name nobody uses yet;
  // the by-id name stands for ttyUSB0, and ttyACM2 is reached through COM7.
  const std::string devices = DevicesPart(r.out);
  EXPECT_NE(devices.find("  " + by_id + " -> " + usb_pty.device() + "  terminal, free\n"),
            std::string::npos)
      << devices;
  EXPECT_NE(devices.find("    as COM8:  ln -s " + by_id + " COM8\n"), std::string::npos) << devices;
  EXPECT_NE(devices.find("  " + dev + "/ttyACM1 -> " + acm_pty.device() + "  terminal, free\n"),
            std::string::npos)
      << devices;
  EXPECT_NE(devices.find("    as COM9:  ln -s " + dev + "/ttyACM1 COM9\n"), std::string::npos)
      << devices;
  for (const std::string& reached : {dev + "/ttyUSB0 ", dev + "/ttyACM2", dev + "/ttyUSB3"}) {
    EXPECT_EQ(devices.find(reached), std::string::npos) << reached << " in\n" << devices;
  }

  // Looking disturbed nobody: the holders still hold, the free port is free and was neither
  // written to nor set up differently.
  const int second = open(flock_pty.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(second, 0);
  EXPECT_NE(flock(second, LOCK_EX | LOCK_NB), 0);
  close(second);
  int exclusive = 0;
  ASSERT_EQ(ioctl(excl_holder.fd(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  const int probe = open(free_pty.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(ioctl(probe, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(probe);
  termios after{};
  ASSERT_TRUE(free_pty.Settings(after));
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_TRUE(free_pty.Read(1, std::chrono::milliseconds(50)).empty());
}

TEST_F(PortList, NothingFoundIsStillSuccess) {
  for (int n = 1; n <= 7; ++n) {
    ASSERT_TRUE(Symlink(dir.path() + "/nothing", dir.path() + "/COM" + std::to_string(n)));
  }
  const ProgramResult r = List(dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (int n = 1; n <= 7; ++n) {
    EXPECT_NE(RowOf(r.out, "COM" + std::to_string(n)).find("missing"), std::string::npos);
  }
  EXPECT_EQ(DevicesPart(r.out), "Serial devices no port name reaches yet:\n  none\n") << r.out;
}

// The walk-through a technician with a USB adapter follows: --list shows the adapter, its
// alias command is run as printed, and the meter on the adapter reads under that name.
TEST_F(PortList, TheAliasCommandItPrintsMakesTheAdapterReadable) {
  for (int n = 1; n <= 7; ++n) {
    ASSERT_TRUE(Symlink(dir.path() + "/nothing", dir.path() + "/COM" + std::to_string(n)));
  }
  const std::string sim_dir = dir.path() + "/sim";
  ASSERT_EQ(mkdir(sim_dir.c_str(), 0755), 0);
  SimChild sim;
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, sim_dir, "COM1"));
  char slave[256] = {};
  ASSERT_GT(readlink((sim_dir + "/COM1").c_str(), slave, sizeof slave - 1), 0);
  ASSERT_TRUE(Symlink(slave, dev + "/ttyUSB0"));

  const ProgramResult listed = List(dir.path());
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const std::string devices = DevicesPart(listed.out);
  const std::size_t at = devices.find("ln -s ");
  ASSERT_NE(at, std::string::npos) << listed.out;
  const std::string command = devices.substr(at, devices.find('\n', at) - at);
  EXPECT_EQ(command, "ln -s " + dev + "/ttyUSB0 COM8");
  const ProgramResult made = RunProgram("/bin/sh", {"-c", command}, dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const ProgramResult again = List(dir.path());
  EXPECT_NE(RowOf(again.out, "COM8").find("terminal, free"), std::string::npos) << again.out;
  EXPECT_EQ(DevicesPart(again.out), "Serial devices no port name reaches yet:\n  none\n");
  const ProgramResult read = RunProgram(GASMETER_READ_PATH, {"--json", "COM8"}, dir.path());
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_NE(read.out.find("\"MaskEdit1\": "), std::string::npos) << read.out;
}

// An ordinary user who may not open a device is told which group may, where that group may
// read and write it (as dialout may a serial port), and only the error where none may.
TEST_F(PortList, AUserWithoutAccessIsToldTheDevicesGroup) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a step as nobody";
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "this system has no dialout group";
  PtyPeer serial_like, private_pty;
  ASSERT_TRUE(serial_like.ok());
  ASSERT_TRUE(private_pty.ok());
  // Our own ptys, given what a serial port has: root:dialout 0660; and a private 0600.
  ASSERT_EQ(chown(serial_like.device().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(serial_like.device().c_str(), 0660), 0);
  ASSERT_EQ(chmod(private_pty.device().c_str(), 0600), 0);
  ASSERT_TRUE(Symlink(serial_like.device(), dir.path() + "/COM1"));
  ASSERT_TRUE(Symlink(private_pty.device(), dir.path() + "/COM2"));
  for (int n = 3; n <= 7; ++n) {
    ASSERT_TRUE(Symlink(dir.path() + "/nothing", dir.path() + "/COM" + std::to_string(n)));
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dev.c_str(), 0755), 0);
  const ProgramResult r = RunProgram(
      "/usr/bin/setpriv",
      {"--reuid=nobody", "--regid=nogroup", "--clear-groups", GASMETER_READ_PATH, "--list"},
      dir.path());
  if (r.exit_code != 0 && r.err.find("setpriv") != std::string::npos) {
    GTEST_SKIP() << "cannot run as nobody here: " << r.err;
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string com1 = RowOf(r.out, "COM1");
  const std::string com2 = RowOf(r.out, "COM2");
  EXPECT_NE(com1.find("no access (Permission denied): members of group dialout may open it"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(com2.substr(com2.size() - std::strlen("no access (Permission denied)")),
            "no access (Permission denied)")
      << r.out;
}

// COM1..COM7 without an alias open ttyS0..ttyS6 of the device directory, through the link's
// own mapping; an alias suggestion then takes a menu name whose device is absent.
TEST_F(PortList, NamesWithoutAliasFollowTheLinksMapping) {
  char path[4096];
  ASSERT_TRUE(PortDevicePath("COM1", path, sizeof path));
  if (std::string(path) != dev + "/ttyS0") {
    GTEST_SKIP() << "the link maps COM1 to " << path << ", not into GASMETER_DEVICE_DIR";
  }
  PtyPeer ttys1, usb;
  ASSERT_TRUE(ttys1.ok());
  ASSERT_TRUE(usb.ok());
  ASSERT_TRUE(Symlink(ttys1.device(), dev + "/ttyS1"));
  ASSERT_TRUE(Symlink(usb.device(), dev + "/ttyUSB0"));
  const ProgramResult r = List(dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RowOf(r.out, "COM1").find("COM1   " + dev + "/ttyS0"), 0u) << r.out;
  EXPECT_NE(RowOf(r.out, "COM1").find("missing"), std::string::npos) << r.out;
  EXPECT_NE(RowOf(r.out, "COM2").find("terminal, free"), std::string::npos) << r.out;
  EXPECT_NE(DevicesPart(r.out).find("    as COM1:  ln -s " + dev + "/ttyUSB0 COM1\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace gm::test
