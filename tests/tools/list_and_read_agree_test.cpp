// gasmeter-read --list and a read give each node a port name leads to one verdict, as root
// and as an ordinary user: what the listing calls a free terminal is what a read opens, and
// everything else a read refuses without opening it (inotify sees every open of a node made
// for the case). Without a controlling terminal, as a script or a service runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/device_nodes.h"
#include "tests/support/port_holder.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"
#include "tests/support/temp_work_dir.h"

namespace gm::test {
namespace {

constexpr const char* kFree = "terminal, free";
constexpr const char* kNotTerminal = "exists, not a terminal";
constexpr const char* kStandsForOthers = "exists, stands for other terminals, not a port";

// gasmeter-read with `args` as `user`, in a session of its own: no controlling terminal.
ProgramResult ReadAs(User user, const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> all = {"-w"};
  if (user == User::kNobody) {
    for (const char* a :
         {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}) {
      all.push_back(a);
    }
  }
  all.push_back(GASMETER_READ_PATH);
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/setsid", all, dir);
}

// The verdict the listing printed for a port name ("  COMn   ./COMn -> target  verdict",
// the target padded to the widest); empty when it has no row.
std::string VerdictOf(const std::string& out, const std::string& name) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  " + name + " ", 0) != 0) continue;
    const std::size_t gap = line.find("  ", 9);  // after the name's column
    if (gap == std::string::npos) return "";
    return line.substr(line.find_first_not_of(' ', gap));
  }
  return "";
}

// How a read refuses a name: as a port that is not there, or as one that is no port.
enum class Refusal { kNotFound, kAccess };

std::string RefusalText(Refusal refusal, const std::string& name) {
  return refusal == Refusal::kNotFound ? "Порт " + name + " не обнаружен\n"
                                       : "Can not access " + name + "\n";
}

class ListAndRead : public ::testing::TestWithParam<User> {};

TEST_P(ListAndRead, AgreeOnWhatEachNameLeadsTo) {
  const User user = GetParam();
  std::string why;
  if (!CanRunAs(user, why)) GTEST_SKIP() << why;
  TempWorkDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);

  // A meter on a pty: the one name here a read gets through.
  SimChild sim;
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1"));
  char pty[256] = {};
  ASSERT_GT(readlink((dir.path() + "/COM1").c_str(), pty, sizeof pty - 1), 0);
  ASSERT_EQ(chmod(pty, 0666), 0);

  // A pty master that a process of the same user holds, reached as the system names it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t master_holder = StartAs(
      user,
      [] {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        const char number = static_cast<char>(master);
        if (master < 0 || write(3, &number, 1) != 1) return 1;
        for (;;) pause();
      },
      ready[1]);
  close(ready[1]);
  ASSERT_GT(master_holder, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{master_holder};
  char master_fd = -1;
  ASSERT_EQ(read(ready[0], &master_fd, 1), 1);
  close(ready[0]);
  const std::string master =
      "/proc/" + std::to_string(master_holder) + "/fd/" + std::to_string(master_fd);

  struct Case {
    std::string target;
    const char* verdict;  // in the listing
    Refusal refusal;
    dev_t node = 0;  // for a node made for the case, its number (0: none)
  };
  std::vector<Case> cases = {
      {"/dev/ptmx", kStandsForOthers, Refusal::kAccess},
      {"/dev/pts/ptmx", kStandsForOthers, Refusal::kAccess},
      {master, kStandsForOthers, Refusal::kAccess},
      {"/dev/tty", kStandsForOthers, Refusal::kAccess},
      {"/dev/null", kNotTerminal, Refusal::kAccess},
      {"/dev/zero", kNotTerminal, Refusal::kAccess},
      {"/dev/random", kNotTerminal, Refusal::kAccess},
  };
  // Nodes of our own for the same devices, each watched for opens.
  std::string no_nodes;
  if (geteuid() == 0) {
    cases.push_back({"", kNotTerminal, Refusal::kAccess, makedev(1, 3)});
    cases.push_back({"", kNotTerminal, Refusal::kAccess, makedev(1, 5)});
    cases.push_back({"", kNotTerminal, Refusal::kAccess, makedev(1, 8)});
    cases.push_back({"", kStandsForOthers, Refusal::kAccess, makedev(5, 2)});
    cases.push_back({"", kStandsForOthers, Refusal::kAccess, makedev(5, 0)});
    if (const std::optional<dev_t> unused = UnusedDeviceNumber()) {
      cases.push_back({"", "exists, no device behind it", Refusal::kNotFound, *unused});
    }
    for (const SerialNode& node : MachineSerialPorts()) {
      if (!node.uart) {
        cases.push_back(
            {"", "serial port without hardware (no UART)", Refusal::kAccess, node.device});
      }
    }
  } else {
    no_nodes = "nodes of its own need root to be made; the machine's nodes alone were tried";
  }
  const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  std::vector<std::string> watched;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    if (c.node != 0) {
      c.target = dir.path() + "/node" + std::to_string(i);
      ASSERT_EQ(mknod(c.target.c_str(), S_IFCHR | 0666, c.node), 0) << std::strerror(errno);
      ASSERT_EQ(chmod(c.target.c_str(), 0666), 0);
      ASSERT_GE(inotify_add_watch(events, c.target.c_str(), IN_OPEN), 0) << c.target;
      watched.push_back(c.target);
    }
    const std::string name = "COM" + std::to_string(i + 2);
    ASSERT_EQ(symlink(c.target.c_str(), (dir.path() + "/" + name).c_str()), 0) << name;
  }

  const ProgramResult list = ReadAs(user, {"--list"}, dir.path());
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(VerdictOf(list.out, "COM1"), kFree) << list.out;
  const ProgramResult reading = ReadAs(user, {"COM1"}, dir.path());
  EXPECT_EQ(reading.exit_code, 0) << reading.err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string name = "COM" + std::to_string(i + 2);
    EXPECT_EQ(VerdictOf(list.out, name), c.verdict) << c.target << " in\n" << list.out;
    const ProgramResult r = ReadAs(user, {name}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.target;
    EXPECT_EQ(r.err, RefusalText(c.refusal, name)) << c.target;
    EXPECT_EQ(r.out, "") << c.target;
  }
  char buffer[4096];
  EXPECT_EQ(read(events, buffer, sizeof buffer), -1) << "a read or the listing opened a node";
  // The watches see an open when one is made.
  if (!watched.empty()) {
    const int fd = open(watched.front().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_GT(read(events, buffer, sizeof buffer), 0);
  }
  close(events);
  if (!no_nodes.empty()) GTEST_SKIP() << no_nodes;
}

INSTANTIATE_TEST_SUITE_P(Users, ListAndRead, ::testing::Values(User::kRoot, User::kNobody),
                         [](const ::testing::TestParamInfo<User>& info) {
                           return std::string(info.param == User::kRoot ? "AsRoot" : "AsNobody");
                         });

}  // namespace
}  // namespace gm::test
