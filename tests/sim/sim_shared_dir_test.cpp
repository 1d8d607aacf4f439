// gasmeter-sim in a directory that another user owns: root runs it where nobody may plant
// links, FIFOs and directories under any name, and nobody runs it beside root's. What it
// reads there, what it writes there, and which alias it takes over.
//
// The tests run as root and act as nobody for the other side; without root (or where this
// system lets no process become nobody) they are skipped with the reason.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sim/sim_client.h"
#include "tests/support/files.h"
#include "tests/support/port_holder.h"
#include "tests/support/sim_child.h"
#include "tests/support/temp_work_dir.h"

#ifndef GASMETER_SIM_PATH
#error "GASMETER_SIM_PATH must name the gasmeter-sim binary"
#endif

namespace {

using namespace gm::test::sim_client;
using gm::test::SimChild;
using gm::test::User;

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNogroupGid = 65534;
constexpr int kExitLimitMs = 5000;

std::string SetprivPath() {
  for (const char* path : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// Empty when this test can act as nobody; otherwise why it cannot.
std::string WhyNotAsNobody() {
  std::string why;
  if (!gm::test::CanRunAs(User::kNobody, why)) return why;
  if (SetprivPath().empty()) return "setpriv is not installed";
  return {};
}

// Runs `body` as nobody in a child process; true when it returned true.
bool AsNobody(const std::function<bool()>& body) {
  return gm::test::RunAs(User::kNobody, [&] { return body() ? 0 : 1; }) == 0;
}

uid_t UidOf(User user) {
  return user == User::kRoot ? 0 : kNobodyUid;
}

// A directory in /tmp that nobody owns, mode 0755: nobody may put anything under any name
// in it, and root can still make files there. Removed with everything in it when it goes.
class NobodyDir {
 public:
  NobodyDir() {
    std::string pattern =
        std::filesystem::temp_directory_path().string() + "/gasmeter-nobody-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    if (chown(path_.c_str(), kNobodyUid, kNogroupGid) != 0 || chmod(path_.c_str(), 0755) != 0) {
      std::filesystem::remove_all(path_);
      path_.clear();
    }
  }
  ~NobodyDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  NobodyDir(const NobodyDir&) = delete;
  NobodyDir& operator=(const NobodyDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The program and arguments that run the simulator with `args` as `user`.
std::vector<std::string> CommandAs(User user, const std::vector<std::string>& args) {
  std::vector<std::string> command;
  if (user == User::kNobody) {
    command = {SetprivPath(), "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  }
  command.push_back(GASMETER_SIM_PATH);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

bool StartAs(SimChild& sim, User user, const std::string& dir, const std::vector<std::string>& args,
             const std::string& stderr_path) {
  const std::vector<std::string> command = CommandAs(user, args);
  return sim.Start(command[0], dir, {command.begin() + 1, command.end()}, stderr_path);
}

// The device named in the announcement for `port`, or empty when the line is another.
std::string AnnouncedDevice(const std::string& line, const std::string& port) {
  const std::string prefix = "gasmeter-sim: " + port + " -> ";
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Stops `sim` with SIGTERM; true when it ended with 0.
bool StopsCleanly(SimChild& sim) {
  int status = 0;
  return sim.Signal(SIGTERM) && sim.WaitExit(status) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Everything `dir` holds but `except`: each name with its kind, owner, inode, and its link
// target or content. The same snapshot afterwards means nothing there was replaced,
// retargeted or written, and that nothing was left behind.
std::string Snapshot(const std::string& dir, const std::string& except = "") {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    struct stat st {};
    if (name == except || lstat(entry.path().c_str(), &st) != 0) continue;
    std::string line = name + " mode=" + std::to_string(st.st_mode) +
                       " uid=" + std::to_string(st.st_uid) + " ino=" + std::to_string(st.st_ino);
    if (S_ISLNK(st.st_mode)) line += " -> " + LinkTarget(entry.path());
    if (S_ISREG(st.st_mode)) line += " '" + gm::test::ReadFile(entry.path()).value_or("?") + "'";
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

class SharedDir : public testing::Test {
 protected:
  void SetUp() override {
    const std::string why = WhyNotAsNobody();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(work_.path().empty());
    ASSERT_FALSE(shared_.path().empty());
  }

  gm::test::TempWorkDir work_;  // root's own: stderr files and files of root's
  NobodyDir shared_;
};

// ---------------------------------------------------------------------------------------
// The count file. Whatever nobody put at its name or at the name the simulator once used
// for its temporary, a run as root writes only a file of its own and renames it: nothing
// planted is written through, followed or waited on, and only a directory at the name
// itself stops the start.

struct CountPlantCase {
  const char* name;
  const char* at;  // the name in the shared directory the plant goes to
  // Runs as nobody: puts something at `at`; `shared` is the directory, `outside` a
  // directory of root's holding victim.txt.
  std::function<bool(const std::string& shared, const std::string& at, const std::string& outside)>
      plant;
  bool starts;  // false: the simulator ends with 1 and publishes nothing
};

void PrintTo(const CountPlantCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr char kCountName[] = "counts.txt";
constexpr char kVictimText[] = "a file of root\n";
constexpr char kNobodyText[] = "a file of nobody\n";

bool LinkToVictim(const std::string&, const std::string& at, const std::string& outside) {
  return symlink((outside + "/victim.txt").c_str(), at.c_str()) == 0;
}
bool LinkToNewNameOfRoot(const std::string&, const std::string& at, const std::string& outside) {
  return symlink((outside + "/created.txt").c_str(), at.c_str()) == 0;
}
bool HardLinkToOwnFile(const std::string& shared, const std::string& at, const std::string&) {
  gm::test::WriteFile(shared + "/own.txt", kNobodyText);
  return link((shared + "/own.txt").c_str(), at.c_str()) == 0;
}
bool OwnFile(const std::string&, const std::string& at, const std::string&) {
  gm::test::WriteFile(at, kNobodyText);
  return Exists(at);
}
bool Fifo(const std::string&, const std::string& at, const std::string&) {
  return mkfifo(at.c_str(), 0644) == 0;
}
bool Directory(const std::string&, const std::string& at, const std::string&) {
  return mkdir(at.c_str(), 0755) == 0;
}

class SimCountFilePlant : public SharedDir, public testing::WithParamInterface<CountPlantCase> {};

TEST_P(SimCountFilePlant, OnlyTheCountFileNameChanges) {
  const CountPlantCase& c = GetParam();
  const std::string outside = work_ / "outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  gm::test::WriteFile(outside + "/victim.txt", kVictimText);
  const std::string at = shared_ / c.at;
  ASSERT_TRUE(AsNobody([&] { return c.plant(shared_.path(), at, outside); }));
  const std::string count_path = shared_ / kCountName;
  struct stat planted {};
  ASSERT_EQ(lstat(at.c_str(), &planted), 0);
  const std::string shared_before = Snapshot(shared_.path(), kCountName);
  const std::string outside_before = Snapshot(outside);
  const mode_t mask = umask(0);
  umask(mask);

  SimChild sim;
  ASSERT_TRUE(
      StartAs(sim, User::kRoot, work_.path(), {"--count-file", count_path}, work_ / "stderr.txt"));
  const std::string line = sim.ReadLine();
  if (c.starts) {
    ASSERT_FALSE(AnnouncedDevice(line, "COM1").empty()) << "announcement: '" << line << "'\n"
                                                        << ReadText(work_ / "stderr.txt");
    EXPECT_EQ(ReadCounts(count_path), (Counts{0, 0}));
    UniqueFd client = OpenClient(work_ / "COM1");
    ASSERT_GE(client.get(), 0);
    ASSERT_TRUE(WriteBytes(client.get(), Request()));
    EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply);
    EXPECT_EQ(WaitForCounts(count_path, {1, 1}), (Counts{1, 1}));
    struct stat counts {};
    ASSERT_EQ(lstat(count_path.c_str(), &counts), 0);
    EXPECT_TRUE(S_ISREG(counts.st_mode)) << "mode " << std::oct << counts.st_mode;
    EXPECT_EQ(counts.st_uid, 0u);
    EXPECT_EQ(counts.st_mode & 0777, 0644 & ~mask) << std::oct << counts.st_mode;
    EXPECT_TRUE(StopsCleanly(sim));
  } else {
    EXPECT_EQ(line, "");
    int status = 0;
    ASSERT_TRUE(sim.WaitExit(status)) << "the simulator ran on without its count file";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    const std::string err = ReadText(work_ / "stderr.txt");
    EXPECT_NE(err.find("cannot write " + count_path), std::string::npos) << err;
    EXPECT_FALSE(Exists(work_ / "COM1")) << "an alias was published";
    struct stat after {};
    ASSERT_EQ(lstat(count_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino);
  }
  EXPECT_EQ(Snapshot(shared_.path(), kCountName), shared_before);
  EXPECT_EQ(Snapshot(outside), outside_before);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, SimCountFilePlant,
    testing::Values(
        // At the name the simulator used to write its temporary under.
        CountPlantCase{"TmpLinkToAFileOfRoot", "counts.txt.tmp", LinkToVictim, true},
        CountPlantCase{"TmpLinkToANewNameOfRoot", "counts.txt.tmp", LinkToNewNameOfRoot, true},
        CountPlantCase{"TmpHardLinkToAFileOfNobody", "counts.txt.tmp", HardLinkToOwnFile, true},
        CountPlantCase{"TmpFifo", "counts.txt.tmp", Fifo, true},
        CountPlantCase{"TmpDirectory", "counts.txt.tmp", Directory, true},
        // At the count file's own name: replaced as a name, never written through.
        CountPlantCase{"LinkToAFileOfRoot", kCountName, LinkToVictim, true},
        CountPlantCase{"LinkToANewNameOfRoot", kCountName, LinkToNewNameOfRoot, true},
        CountPlantCase{"HardLinkToAFileOfNobody", kCountName, HardLinkToOwnFile, true},
        CountPlantCase{"FileOfNobody", kCountName, OwnFile, true},
        CountPlantCase{"Fifo", kCountName, Fifo, true},
        CountPlantCase{"Directory", kCountName, Directory, false}),
    [](const testing::TestParamInfo<CountPlantCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// The params file: only a regular file of at most 64 KiB is read. Anything else is refused
// before a byte of it is read, so it can neither block the start nor fill the memory.

struct ParamsCase {
  const char* name;
  const char* path;  // in the shared directory, or absolute
  // Runs as nobody: makes `path`; null when the path exists already.
  std::function<bool(const std::string& path)> plant;
  const char* message;  // what stderr says after the path; null when the file is taken
};

void PrintTo(const ParamsCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr char kParamsLine[] = "serial = 7654321\n";

// A valid params file of exactly `size` bytes: a long comment, then kParamsLine.
std::string ParamsOfSize(std::size_t size) {
  const std::string tail = kParamsLine;
  return "#" + std::string(size - tail.size() - 2, '-') + "\n" + tail;
}

std::function<bool(const std::string&)> PlantText(std::string text) {
  return [text](const std::string& path) {
    gm::test::WriteFile(path, text);
    return gm::test::ReadFile(path) == text;
  };
}

class SimParamsFile : public SharedDir, public testing::WithParamInterface<ParamsCase> {};

TEST_P(SimParamsFile, TakesOnlyASmallRegularFile) {
  const ParamsCase& c = GetParam();
  const std::string path = c.path[0] == '/' ? c.path : shared_ / c.path;
  if (c.plant) {
    ASSERT_TRUE(AsNobody([&] { return c.plant(path); }));
  }

  SimChild sim;
  ASSERT_TRUE(StartAs(sim, User::kRoot, work_.path(), {"--params", path}, work_ / "stderr.txt"));
  if (c.message == nullptr) {
    const std::string line = sim.ReadLine();
    ASSERT_FALSE(AnnouncedDevice(line, "COM1").empty()) << "announcement: '" << line << "'\n"
                                                        << ReadText(work_ / "stderr.txt");
    gm::MeterParams expected;
    expected.serial = 7654321;
    UniqueFd client = OpenClient(work_ / "COM1");
    ASSERT_GE(client.get(), 0);
    ASSERT_TRUE(WriteBytes(client.get(), Request()));
    EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs),
              ReplyFor(expected));
    EXPECT_TRUE(StopsCleanly(sim));
    return;
  }
  int status = 0;
  ASSERT_TRUE(sim.WaitExit(status)) << "the simulator is still reading " << path;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
  const std::string err = ReadText(work_ / "stderr.txt");
  EXPECT_NE(err.find(path + c.message), std::string::npos) << err;
  EXPECT_FALSE(Exists(work_ / "COM1")) << "an alias was published";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SimParamsFile,
    testing::Values(
        ParamsCase{"DevZero", "/dev/zero", nullptr, " is not a regular file"},
        ParamsCase{"LinkToDevZero", "meter.params",
                   [](const std::string& path) { return symlink("/dev/zero", path.c_str()) == 0; },
                   " is not a regular file"},
        ParamsCase{"FifoWithoutWriter", "meter.params",
                   [](const std::string& path) { return mkfifo(path.c_str(), 0644) == 0; },
                   " is not a regular file"},
        ParamsCase{"Directory", "meter.params",
                   [](const std::string& path) { return mkdir(path.c_str(), 0755) == 0; },
                   " is not a regular file"},
        ParamsCase{"OneByteOverTheLimit", "meter.params",
                   PlantText(ParamsOfSize(gm::kMaxMeterParamsFileBytes + 1)),
                   " is larger than 65536 bytes"},
        ParamsCase{"AtTheLimit", "meter.params",
                   PlantText(ParamsOfSize(gm::kMaxMeterParamsFileBytes)), nullptr},
        ParamsCase{"Small", "meter.params", PlantText(kParamsLine), nullptr},
        ParamsCase{"LinkToASmallFile", "meter.params",
                   [](const std::string& path) {
                     return PlantText(kParamsLine)(path + ".real") &&
                            symlink((path + ".real").c_str(), path.c_str()) == 0;
                   },
                   nullptr}),
    [](const testing::TestParamInfo<ParamsCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Whose alias is whose. A link or a pseudo-terminal of another user is theirs while that
// pseudo-terminal exists, whether or not this user can see who holds it; an alias whose
// pseudo-terminal is gone is stale for everybody.

constexpr char kPort[] = "COM5";

// A pseudo-terminal whose slave nobody has open: only its master, held here.
struct TerminalMaster {
  UniqueFd master;
  std::string device;
};

std::shared_ptr<TerminalMaster> OpenIdleTerminal(User owner) {
  auto terminal = std::make_shared<TerminalMaster>();
  terminal->master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  const int fd = terminal->master.get();
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname(fd) == nullptr) return nullptr;
  terminal->device = ptsname(fd);
  // The slave belongs to whoever opened the master: that user made it.
  if (chown(terminal->device.c_str(), UidOf(owner), static_cast<gid_t>(-1)) != 0) return nullptr;
  return terminal;
}

bool LinkAs(User user, const std::string& target, const std::string& path) {
  const auto make = [&] { return symlink(target.c_str(), path.c_str()) == 0; };
  return user == User::kRoot ? make() : AsNobody(make);
}

// A pseudo-terminal name that no pseudo-terminal has at the moment.
std::string UnusedPtyName() {
  for (int n = 9000;; ++n) {
    const std::string name = "/dev/pts/" + std::to_string(n);
    if (!Exists(name)) return name;
  }
}

struct Scene {
  std::string shared;  // the directory of the alias, nobody's
  std::string work;    // root's, for stderr files
  std::string alias() const { return shared + "/" + kPort; }
};

using Maker = std::function<std::shared_ptr<void>(const Scene&)>;

// A simulator of `user`'s that runs and holds the alias.
Maker LiveSimulatorOf(User user) {
  return [user](const Scene& scene) -> std::shared_ptr<void> {
    auto sim = std::make_shared<SimChild>();
    if (!StartAs(*sim, user, scene.shared, {"--port", kPort, "--dir", scene.shared},
                 scene.work + "/first.txt") ||
        AnnouncedDevice(sim->ReadLine(), kPort).empty()) {
      return nullptr;
    }
    return sim;
  };
}

// A link of `link_owner`'s to a pseudo-terminal that no longer exists, as a simulator that
// was killed outright leaves behind. The number is one no pseudo-terminal has: the number
// of a real killed one may pass at once to a terminal of a test running beside this one.
Maker GoneTerminal(User link_owner) {
  return [link_owner](const Scene& scene) -> std::shared_ptr<void> {
    if (!LinkAs(link_owner, UnusedPtyName(), scene.alias())) return nullptr;
    return std::make_shared<int>(0);
  };
}

// A link of `link_owner`'s to a pseudo-terminal of `terminal_owner`'s that nobody uses.
Maker IdleTerminal(User terminal_owner, User link_owner) {
  return [=](const Scene& scene) -> std::shared_ptr<void> {
    auto terminal = OpenIdleTerminal(terminal_owner);
    if (!terminal || !LinkAs(link_owner, terminal->device, scene.alias())) return nullptr;
    return terminal;
  };
}

struct OwnerCase {
  const char* name;
  Maker make;
  User starter;
  // Null: the starter replaces the alias. Otherwise it leaves it alone, ends with 3 and
  // says this.
  const char* message;
  bool first_answers = false;  // the first owner still serves through the alias afterwards
};

void PrintTo(const OwnerCase& c, std::ostream* out) {
  *out << c.name;
}

class SimAliasOwner : public SharedDir, public testing::WithParamInterface<OwnerCase> {};

TEST_P(SimAliasOwner, ReplacesOnlyWhatItCanTellIsStale) {
  const OwnerCase& c = GetParam();
  const Scene scene{shared_.path(), work_.path()};
  const std::shared_ptr<void> keep = c.make(scene);
  ASSERT_NE(keep, nullptr) << ReadText(work_ / "first.txt");
  struct stat before {};
  ASSERT_EQ(lstat(scene.alias().c_str(), &before), 0);
  const std::string target_before = LinkTarget(scene.alias());

  SimChild sim;
  ASSERT_TRUE(StartAs(sim, c.starter, shared_.path(), {"--port", kPort, "--dir", shared_.path()},
                      work_ / "stderr.txt"));
  const std::string line = sim.ReadLine();
  const std::string err = ReadText(work_ / "stderr.txt");
  if (c.message == nullptr) {
    const std::string device = AnnouncedDevice(line, kPort);
    ASSERT_FALSE(device.empty()) << "announcement: '" << line << "'\n" << err;
    EXPECT_EQ(LinkTarget(scene.alias()), device);
    struct stat after {};
    ASSERT_EQ(lstat(scene.alias().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, UidOf(c.starter)) << "the alias is the starter's own link";
    EXPECT_TRUE(StopsCleanly(sim));
    EXPECT_FALSE(Exists(scene.alias())) << "its own alias is removed at the end";
    return;
  }
  int status = 0;
  ASSERT_TRUE(sim.WaitExit(status))
      << "the simulator took the alias and kept running: '" << line << "'";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
  EXPECT_NE(err.find(c.message), std::string::npos) << err;
  struct stat after {};
  ASSERT_EQ(lstat(scene.alias().c_str(), &after), 0) << "the alias is gone";
  EXPECT_EQ(after.st_ino, before.st_ino) << "the alias was replaced";
  EXPECT_EQ(LinkTarget(scene.alias()), target_before);
  if (c.first_answers) {
    UniqueFd client = OpenClient(scene.alias());
    ASSERT_GE(client.get(), 0);
    ASSERT_TRUE(WriteBytes(client.get(), Request()));
    EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, SimAliasOwner,
    testing::Values(OwnerCase{"LiveSimulatorOfRoot_NobodyStarts", LiveSimulatorOf(User::kRoot),
                              User::kNobody, "is a link of another user (uid 0)", true},
                    OwnerCase{"LiveSimulatorOfNobody_RootStarts", LiveSimulatorOf(User::kNobody),
                              User::kRoot, "is a link of another user (uid 65534)", true},
                    OwnerCase{"IdleTerminalOfRoot_LinkOfRoot_NobodyStarts",
                              IdleTerminal(User::kRoot, User::kRoot), User::kNobody,
                              "is a link of another user (uid 0)"},
                    OwnerCase{"IdleTerminalOfNobody_LinkOfNobody_RootStarts",
                              IdleTerminal(User::kNobody, User::kNobody), User::kRoot,
                              "is a link of another user (uid 65534)"},
                    OwnerCase{"IdleTerminalOfNobody_LinkOfRoot_RootStarts",
                              IdleTerminal(User::kNobody, User::kRoot), User::kRoot,
                              "a pseudo-terminal of another user (uid 65534)"},
                    OwnerCase{"IdleTerminalOfRoot_LinkOfNobody_RootStarts",
                              IdleTerminal(User::kRoot, User::kNobody), User::kRoot,
                              "is a link of another user (uid 65534)"},
                    OwnerCase{"IdleTerminalOfRoot_LinkOfRoot_RootStarts",
                              IdleTerminal(User::kRoot, User::kRoot), User::kRoot, nullptr},
                    OwnerCase{"IdleTerminalOfNobody_LinkOfNobody_NobodyStarts",
                              IdleTerminal(User::kNobody, User::kNobody), User::kNobody, nullptr},
                    OwnerCase{"GoneTerminal_LinkOfNobody_RootStarts", GoneTerminal(User::kNobody),
                              User::kRoot, nullptr},
                    OwnerCase{"GoneTerminal_LinkOfRoot_NobodyStarts", GoneTerminal(User::kRoot),
                              User::kNobody, nullptr}),
    [](const testing::TestParamInfo<OwnerCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Simulators started at one instant on one alias: exactly one publishes and keeps running,
// every other one finds its alias in use and ends with 3.

constexpr int kHerdSize = 8;
constexpr int kRounds = 10;

// Processes started together: each waits at a gate, a pipe whose write end only the test
// holds, and all go at once when the test closes it. Whatever still runs at the end is
// killed and reaped.
class Herd {
 public:
  Herd() = default;
  Herd(const Herd&) = delete;
  Herd& operator=(const Herd&) = delete;
  ~Herd() {
    for (Member& m : members_) {
      if (m.pid > 0) {
        kill(m.pid, SIGKILL);
        waitpid(m.pid, nullptr, 0);
      }
      if (m.out >= 0) close(m.out);
    }
    if (gate_ >= 0) close(gate_);
  }

  // Forks one member that runs `command` in `dir` once the gate opens.
  bool Add(std::vector<std::string> command, const std::string& dir,
           const std::string& stderr_path) {
    if (gate_ < 0 && !MakeGate()) return false;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char*> argv;
    for (std::string& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);
    const pid_t pid = err >= 0 ? fork() : -1;
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      close(gate_);
      char byte = 0;
      while (read(gate_wait_, &byte, 1) < 0 && errno == EINTR) {
      }
      if (chdir(dir.c_str()) != 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
          dup2(err, STDERR_FILENO) < 0) {
        _exit(127);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    if (err >= 0) close(err);
    if (pid < 0) {
      close(out[0]);
      return false;
    }
    members_.push_back({pid, out[0]});
    return true;
  }

  void Open() {
    close(gate_);
    gate_ = -1;
    close(gate_wait_);
    gate_wait_ = -1;
  }

  // The first line of member `i`, or empty when it ended without one (within 5 s).
  std::string FirstLine(std::size_t i) {
    std::string line;
    const std::int64_t deadline = MonotonicMs() + kExitLimitMs;
    while (MonotonicMs() < deadline) {
      pollfd p{members_[i].out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(deadline - MonotonicMs())) <= 0) continue;
      char c = 0;
      const ssize_t got = read(members_[i].out, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || c == '\n') break;
      line += c;
    }
    return line;
  }

  // Member `i`'s wait status once it ended (within 5 s); -1 while it still runs.
  int ExitStatus(std::size_t i) {
    const std::int64_t deadline = MonotonicMs() + kExitLimitMs;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(members_[i].pid, &status, WNOHANG);
      if (done == members_[i].pid) {
        members_[i].pid = -1;
        return status;
      }
      if (done < 0 || MonotonicMs() >= deadline) return -1;
      usleep(10000);
    }
  }

  bool Running(std::size_t i) {
    if (members_[i].pid <= 0) return false;
    if (waitpid(members_[i].pid, nullptr, WNOHANG) == 0) return true;
    members_[i].pid = -1;  // reaped, or not ours to wait for
    return false;
  }
  bool Signal(std::size_t i, int sig) const { return kill(members_[i].pid, sig) == 0; }
  std::size_t size() const { return members_.size(); }

 private:
  struct Member {
    pid_t pid;
    int out;
  };

  bool MakeGate() {
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) return false;
    gate_wait_ = gate[0];
    gate_ = gate[1];
    return true;
  }

  std::vector<Member> members_;
  int gate_ = -1;       // the write end: open, the gate is shut
  int gate_wait_ = -1;  // what the members wait on
};

struct RaceCase {
  const char* name;
  // What the alias is before each round: null for nothing there.
  std::function<std::shared_ptr<void>(const std::string& alias)> before;
  bool mixed;  // every other simulator runs as nobody
};

void PrintTo(const RaceCase& c, std::ostream* out) {
  *out << c.name;
}

// A link of root's to a pseudo-terminal that no longer exists, as a killed simulator leaves.
std::shared_ptr<void> DeadLink(const std::string& alias) {
  if (symlink(UnusedPtyName().c_str(), alias.c_str()) != 0) return nullptr;
  return std::make_shared<int>(0);
}

class SimAliasRace : public SharedDir, public testing::WithParamInterface<RaceCase> {};

TEST_P(SimAliasRace, ExactlyOneOfThemPublishes) {
  const RaceCase& c = GetParam();
  const std::string alias = shared_ / kPort;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::shared_ptr<void> keep = c.before ? c.before(alias) : nullptr;
    ASSERT_TRUE(!c.before || keep != nullptr) << "cannot prepare the alias";
    Herd herd;
    for (int i = 0; i < kHerdSize; ++i) {
      const User user = c.mixed && i % 2 == 1 ? User::kNobody : User::kRoot;
      ASSERT_TRUE(herd.Add(CommandAs(user, {"--port", kPort, "--dir", shared_.path()}),
                           shared_.path(), work_ / ("sim" + std::to_string(i) + ".txt")));
    }
    herd.Open();
    std::vector<std::size_t> winners;
    std::string devices;
    for (std::size_t i = 0; i < herd.size(); ++i) {
      const std::string device = AnnouncedDevice(herd.FirstLine(i), kPort);
      if (device.empty()) continue;
      winners.push_back(i);
      devices = device;
    }
    ASSERT_EQ(winners.size(), 1u) << "simulators that published " << kPort;
    const std::size_t winner = winners[0];
    for (std::size_t i = 0; i < herd.size(); ++i) {
      if (i == winner) continue;
      const int status = herd.ExitStatus(i);
      EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 3)
          << "simulator " << i << ": status " << status << "\n"
          << ReadText(work_ / ("sim" + std::to_string(i) + ".txt"));
    }
    EXPECT_TRUE(herd.Running(winner));
    EXPECT_EQ(LinkTarget(alias), devices) << "the alias names the winner's pseudo-terminal";
    ASSERT_TRUE(herd.Signal(winner, SIGTERM));
    const int status = herd.ExitStatus(winner);
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status;
    ASSERT_FALSE(Exists(alias)) << "the winner left its alias behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, SimAliasRace,
    testing::Values(RaceCase{"NoAlias", nullptr, false},
                    RaceCase{"NoAliasMixedUsers", nullptr, true},
                    RaceCase{"AliasOfAKilledSimulator", DeadLink, false},
                    RaceCase{"AliasOfAKilledSimulatorMixedUsers", DeadLink, true},
                    RaceCase{"AliasOfAnIdleTerminal",
                             [](const std::string& alias) -> std::shared_ptr<void> {
                               auto terminal = OpenIdleTerminal(User::kRoot);
                               if (!terminal ||
                                   symlink(terminal->device.c_str(), alias.c_str()) != 0) {
                                 return nullptr;
                               }
                               return terminal;
                             },
                             false}),
    [](const testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

}  // namespace
