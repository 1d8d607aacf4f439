// The remembered port under a hostile file system: whatever goes wrong while a new choice
// is saved, the previous one stays on disk whole, and no temporary file is left behind.
// Whatever stands under the name sys.ini, reading it never waits, and a file that may not
// be written is never replaced.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "link/port_name_file.h"
#include "tests/support/files.h"
#include "tests/support/lease_holder.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/spawn.h"
#include "tests/support/tmpfs_dir.h"

#ifndef GASMETER_PORT_FILE_HELPER_PATH
#error "GASMETER_PORT_FILE_HELPER_PATH must name the port_file_helper binary"
#endif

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

// ---------------------------------------------------------------------------------------
// Reading never waits: whatever stands under the name, the start goes on.

// A stand-in for sys.ini, and what keeps it alive while it is read (a terminal's other end).
struct ReadCase {
  const char* name;
  std::function<std::shared_ptr<void>()> make;
  std::string expected;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.name;
}

bool MakeSocket(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);  // the socket's name stays in the directory
  return bound;
}

// LoadPortName in a child process that an alarm ends after 5 s, so that a read that waits
// forever fails the test instead of hanging it. Nothing when the read did not come back.
std::optional<std::string> LoadWithinFiveSeconds() {
  int result[2];
  if (pipe2(result, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    alarm(5);
    const std::string name = LoadPortName();
    _exit(write(result[1], name.data(), name.size()) == static_cast<ssize_t>(name.size()) ? 0 : 1);
  }
  close(result[1]);
  int status = 0;
  waitpid(child, &status, 0);
  char bytes[16];
  const ssize_t got = read(result[0], bytes, sizeof bytes);
  close(result[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got < 0) return std::nullopt;
  return std::string(bytes, static_cast<std::size_t>(got));
}

class LoadFromAnything : public ::testing::TestWithParam<ReadCase> {
 protected:
  TempWorkDir dir;
};

TEST_P(LoadFromAnything, NeverWaitsAndReadsOnlyARegularFile) {
  ASSERT_FALSE(dir.path().empty());
  const std::shared_ptr<void> keep = GetParam().make();
  ASSERT_NE(keep, nullptr) << "could not set up " << GetParam().name;
  const std::optional<std::string> name = LoadWithinFiveSeconds();
  ASSERT_TRUE(name.has_value()) << "reading sys.ini did not come back";
  EXPECT_EQ(*name, GetParam().expected);
  EXPECT_FALSE(std::filesystem::exists("COM1")) << "nothing is created";
}

std::shared_ptr<void> Done(bool ok) {
  return ok ? std::make_shared<int>(0) : nullptr;
}

std::shared_ptr<void> LinkTo(const char* target) {
  return Done(symlink(target, "sys.ini") == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LoadFromAnything,
    testing::Values(
        ReadCase{"RegularFile",
                 [] {
                   WriteFile("sys.ini", "COM5\n");
                   return Done(true);
                 },
                 "COM5"},
        ReadCase{"EmptyFile",
                 [] {
                   WriteFile("sys.ini", "");
                   return Done(true);
                 },
                 "\xFF\xFF\xFF\xFF"},
        ReadCase{"FifoWithoutWriter", [] { return Done(mkfifo("sys.ini", 0644) == 0); }, "COM1"},
        ReadCase{"Directory", [] { return Done(mkdir("sys.ini", 0755) == 0); }, "COM1"},
        ReadCase{"Socket", [] { return Done(MakeSocket("sys.ini")); }, "COM1"},
        ReadCase{"LinkToDevZero", [] { return LinkTo("/dev/zero"); }, "COM1"},
        ReadCase{"LinkToDevNull", [] { return LinkTo("/dev/null"); }, "COM1"},
        ReadCase{"LinkToFifo",
                 [] { return Done(mkfifo("pipe", 0644) == 0 && symlink("pipe", "sys.ini") == 0); },
                 "COM1"},
        ReadCase{"LinkToDirectory", [] { return LinkTo("."); }, "COM1"},
        ReadCase{"LinkToTerminal",
                 []() -> std::shared_ptr<void> {
                   // A terminal with a name waiting in it, and one with nothing to read.
                   auto peer = std::make_shared<PtyPeer>();
                   const std::string text = "COM6";
                   if (!peer->ok() ||
                       !peer->Write(reinterpret_cast<const std::uint8_t*>(text.data()),
                                    text.size()) ||
                       symlink(peer->device().c_str(), "sys.ini") != 0) {
                     return nullptr;
                   }
                   return peer;
                 },
                 "COM1"},
        ReadCase{"LinkToSilentTerminal",
                 []() -> std::shared_ptr<void> {
                   auto peer = std::make_shared<PtyPeer>();
                   if (!peer->ok() || symlink(peer->device().c_str(), "sys.ini") != 0)
                     return nullptr;
                   return peer;
                 },
                 "COM1"},
        ReadCase{"LinkToRegularFile",
                 [] {
                   WriteFile("port.txt", "COM3");
                   return LinkTo("port.txt");
                 },
                 "COM3"},
        ReadCase{"DanglingLink", [] { return LinkTo("missing"); }, "COM1"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// A file that may not be written keeps its content; a replaced one keeps its mode and owner.

struct Attributes {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const Attributes&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Attributes& a) {
  return out << "mode " << std::oct << a.mode << std::dec << " owner " << a.uid << ":" << a.gid;
}

Attributes AttributesOf(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return Attributes{07777, 0, 0};
  return Attributes{st.st_mode & 07777, st.st_uid, st.st_gid};
}

bool MakeFile(const char* path, const std::string& content, Attributes attributes) {
  WriteFile(path, content);
  return chown(path, attributes.uid, attributes.gid) == 0 && chmod(path, attributes.mode) == 0;
}

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

class SaveKeepsAttributes : public ::testing::TestWithParam<Attributes> {
 protected:
  TempWorkDir dir;
};

TEST_P(SaveKeepsAttributes, ReplacedFileKeepsModeAndOwner) {
  ASSERT_TRUE(MakeFile("sys.ini", "COM3", GetParam()));
  // Root may write to any file, so each of these is replaced.
  EXPECT_TRUE(SavePortName("COM4"));
  EXPECT_EQ(ReadFile("sys.ini"), "COM4");
  EXPECT_EQ(AttributesOf("sys.ini"), GetParam());
  EXPECT_TRUE(Leftovers({"sys.ini"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Files, SaveKeepsAttributes,
                         testing::Values(Attributes{0444, 0, 0},
                                         Attributes{0600, kNobody, kNogroup},
                                         Attributes{0640, 0, kNogroup}, Attributes{0000, 0, 0},
                                         Attributes{0664, kNobody, 0}));

// Something other than a regular file under the name is somebody's doing: left as it is.
struct OddCase {
  const char* name;
  std::function<bool()> make;
};

void PrintTo(const OddCase& c, std::ostream* out) {
  *out << c.name;
}

class SaveOverOddFile : public ::testing::TestWithParam<OddCase> {
 protected:
  TempWorkDir dir;
};

TEST_P(SaveOverOddFile, IsLeftAloneAndTheSaveFails) {
  ASSERT_TRUE(GetParam().make());
  struct stat before {};
  ASSERT_EQ(lstat("sys.ini", &before), 0);
  std::error_code ec;
  const std::string link_before = std::filesystem::read_symlink("sys.ini", ec).string();
  EXPECT_FALSE(SavePortName("COM4"));
  struct stat after {};
  ASSERT_EQ(lstat("sys.ini", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "sys.ini was replaced";
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(std::filesystem::read_symlink("sys.ini", ec).string(), link_before);
  EXPECT_TRUE(Leftovers({"sys.ini", "pipe"}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SaveOverOddFile,
    testing::Values(OddCase{"Fifo", [] { return mkfifo("sys.ini", 0644) == 0; }},
                    OddCase{"Socket", [] { return MakeSocket("sys.ini"); }},
                    OddCase{"LinkToDevNull", [] { return symlink("/dev/null", "sys.ini") == 0; }},
                    OddCase{"LinkToFifo",
                            [] {
                              return mkfifo("pipe", 0644) == 0 && symlink("pipe", "sys.ini") == 0;
                            }},
                    OddCase{"DanglingLink", [] { return symlink("missing", "sys.ini") == 0; }}),
    [](const testing::TestParamInfo<OddCase>& info) { return info.param.name; });

TEST_F(PortFileFaults, LinkToAFileIsWrittenThroughAndStaysALink) {
  ASSERT_EQ(mkdir("shared", 0755), 0);
  ASSERT_TRUE(MakeFile("shared/port.txt", "COM3", Attributes{0640, 0, kNogroup}));
  ASSERT_EQ(symlink("shared/port.txt", "sys.ini"), 0);
  EXPECT_TRUE(SavePortName("COM4"));
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("sys.ini", ec).string(), "shared/port.txt");
  EXPECT_EQ(ReadFile("shared/port.txt"), "COM4");
  EXPECT_EQ(AttributesOf("shared/port.txt"), (Attributes{0640, 0, kNogroup}));
  EXPECT_EQ(LoadPortName(), "COM4");
  EXPECT_TRUE(Leftovers({"sys.ini", "shared"}).empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("shared"), {}), 1);
}

// As an ordinary user in a directory everyone may write to, where the directory alone would
// let any file be replaced: only a file the user could write to is.
struct UserCase {
  const char* name;
  Attributes attributes;
  bool saved;
};

void PrintTo(const UserCase& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<std::string> kAsNobody = {"--reuid=nobody", "--regid=nogroup", "--clear-groups"};

ProgramResult RunAsNobody(std::vector<std::string> args, const std::string& dir) {
  std::vector<std::string> all = kAsNobody;
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/usr/bin/setpriv", all, dir);
}

class SaveAsOrdinaryUser : public ::testing::TestWithParam<UserCase> {
 protected:
  TempWorkDir dir;
};

TEST_P(SaveAsOrdinaryUser, ReplacesOnlyAFileTheUserMayWrite) {
  ASSERT_FALSE(dir.path().empty());
  if (RunAsNobody({"/bin/true"}, dir.path()).exit_code != 0)
    GTEST_SKIP() << "cannot run a program as nobody through setpriv here";
  ASSERT_EQ(chmod(".", 0777), 0);
  const UserCase& c = GetParam();
  ASSERT_TRUE(MakeFile("sys.ini", "COM3", c.attributes));
  const ProgramResult run =
      RunAsNobody({GASMETER_PORT_FILE_HELPER_PATH, "save", "COM4"}, dir.path());
  ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.err;
  EXPECT_EQ(run.exit_code == 0, c.saved);
  EXPECT_EQ(ReadFile("sys.ini"), c.saved ? "COM4" : "COM3");
  const Attributes now = AttributesOf("sys.ini");
  EXPECT_EQ(now.mode, c.attributes.mode);
  // A file the user replaced is the user's; one it may not write stays whose it was.
  EXPECT_EQ(now.uid, c.saved ? kNobody : c.attributes.uid);
  EXPECT_TRUE(Leftovers({"sys.ini"}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SaveAsOrdinaryUser,
    testing::Values(UserCase{"OwnFileReadOnly", {0444, kNobody, kNogroup}, false},
                    UserCase{"OwnFileWithoutRights", {0000, kNobody, kNogroup}, false},
                    UserCase{"RootsFile", {0644, 0, 0}, false},
                    UserCase{"RootsFileWithoutRights", {0000, 0, 0}, false},
                    UserCase{"OwnFileWritable", {0644, kNobody, kNogroup}, true},
                    UserCase{"RootsFileWritableByAll", {0666, 0, 0}, true}),
    [](const testing::TestParamInfo<UserCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Temporary files of killed saves: the next save removes them, and only them.

const std::string kTempPrefix = std::string("sys.ini") + kSaveTempMarker;
// A unique tail of the form a save makes: twelve lowercase hexadecimal digits.
const std::string kTail = "3f9a0c1d7e22";
static_assert(sizeof "3f9a0c1d7e22" - 1 == kSaveTempTailLength);

// Whether anything at all stands under the name, a link that leads nowhere included.
bool Present(const std::string& name) {
  struct stat st {};
  return lstat(name.c_str(), &st) == 0;
}

struct LeftoverCase {
  const char* what;
  std::string name;
  std::function<bool(const std::string&)> make;
  bool removed;
};

bool PlainFile(const std::string& name) {
  WriteFile(name, "COM7");
  return Present(name);
}

bool HourOldFile(const std::string& name) {
  const timespec an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  return PlainFile(name) && utimensat(AT_FDCWD, name.c_str(), an_hour_ago, 0) == 0;
}

bool NobodysFile(const std::string& name) {
  return PlainFile(name) && chown(name.c_str(), 65534, 65534) == 0;
}

bool LinkToBackup(const std::string& name) {
  return symlink("sys.ini.backup", name.c_str()) == 0;
}

bool Directory(const std::string& name) {
  return mkdir(name.c_str(), 0755) == 0;
}

bool Fifo(const std::string& name) {
  return mkfifo(name.c_str(), 0644) == 0;
}

TEST_F(PortFileFaults, SaveRemovesExactlyTheLeftoversOfKilledSaves) {
  const std::string ended = std::to_string(EndedPid());
  const pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(live, 0);
  const std::string alive = std::to_string(live);
  const std::string own = std::to_string(getpid());
  WriteFile("sys.ini", "COM3");
  WriteFile("sys.ini.backup", "COM2");
  const std::vector<LeftoverCase> cases = {
      {"its save was killed", kTempPrefix + ended + "." + kTail, PlainFile, true},
      {"this process saves nothing meanwhile", kTempPrefix + own + ".0123456789ab", PlainFile,
       true},
      {"a save under way in another process", kTempPrefix + alive + "." + kTail, PlainFile, false},
      {"older than any save takes", kTempPrefix + alive + ".00000000000f", HourOldFile, true},
      {"a word where the tail goes", kTempPrefix + ended + ".backup", PlainFile, false},
      {"seven letters and digits", kTempPrefix + ended + ".a8Zq01x", PlainFile, false},
      {"six letters and digits", kTempPrefix + ended + ".aB3xY9", PlainFile, false},
      {"dots where the tail goes", kTempPrefix + ended + "..", PlainFile, false},
      {"no process id", kTempPrefix + "." + kTail, PlainFile, false},
      {"a process id with a leading zero", kTempPrefix + "0" + ended + "." + kTail, PlainFile,
       false},
      {"upper case digits", kTempPrefix + ended + ".3F9A0C1D7E22", PlainFile, false},
      {"a digit short", kTempPrefix + ended + "." + kTail.substr(1), PlainFile, false},
      {"a digit more", kTempPrefix + ended + "." + kTail + "0", PlainFile, false},
      {"something after the tail", kTempPrefix + ended + "." + kTail + ".bak", PlainFile, false},
      {"without the marker", "sys.ini." + ended + "." + kTail, PlainFile, false},
      {"another file's", "other.ini" + std::string(kSaveTempMarker) + ended + "." + kTail,
       PlainFile, false},
      {"another user's", kTempPrefix + ended + ".0000000000a1", NobodysFile, false},
      {"a symbolic link", kTempPrefix + ended + ".0000000000a2", LinkToBackup, false},
      {"a directory", kTempPrefix + ended + ".0000000000a3", Directory, false},
      {"a FIFO", kTempPrefix + ended + ".0000000000a4", Fifo, false},
  };
  for (const LeftoverCase& c : cases) ASSERT_TRUE(c.make(c.name)) << c.what;

  EXPECT_TRUE(SavePortName("COM4"));
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);

  EXPECT_EQ(ReadFile("sys.ini"), "COM4");
  EXPECT_EQ(ReadFile("sys.ini.backup"), "COM2");
  for (const LeftoverCase& c : cases) {
    EXPECT_EQ(Present(c.name), !c.removed) << c.what << ": " << c.name;
  }
}

TEST_F(PortFileFaults, SavesKilledAtRandomPointsLeaveNothingAfterTheNextSave) {
  WriteFile("sys.ini", "COM3");
  std::mt19937 random(20240610);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  std::size_t kills_leaving_files = 0;
  for (int i = 0; i < 40; ++i) {
    struct stat before {};
    ASSERT_EQ(stat("sys.ini", &before), 0);
    const pid_t saver = Spawn(GASMETER_PORT_FILE_HELPER_PATH, {"save-loop"}, dir.path(), 1, 2);
    ASSERT_GT(saver, 0);
    // Once the first save is through (a new file stands under the name) the saver is in its
    // loop, however long the program took to start; the kill lands somewhere in a save.
    struct stat now {};
    for (int wait = 0; wait < 5000; ++wait) {
      if (stat("sys.ini", &now) == 0 && now.st_ino != before.st_ino) break;
      usleep(1000);
    }
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(saver, SIGKILL);
    waitpid(saver, nullptr, 0);
    // The next saver's first save removes what this one left.
    kills_leaving_files += Leftovers({"sys.ini"}).empty() ? 0 : 1;
    // Every kill leaves a whole choice on disk.
    const std::string name = LoadPortName();
    ASSERT_TRUE(name.size() == 4 && name.rfind("COM", 0) == 0 && name[3] >= '1' && name[3] <= '7')
        << "after kill " << i << ": '" << name << "'";
  }
  std::printf("[ figures  ] killed saves that left a temporary file: %zu of 40\n",
              kills_leaving_files);
  // The killed savers never save again; the next save of anybody cleans up after them.
  EXPECT_TRUE(SavePortName("COM2"));
  EXPECT_EQ(ReadFile("sys.ini"), "COM2");
  EXPECT_EQ(Leftovers({"sys.ini"}), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------
// Saves in the background: the caller goes on at once, the last choice ends up on disk.

TEST_F(PortFileFaults, BackgroundSavesEndWithTheLastChoice) {
  WriteFile("sys.ini", "COM3");
  for (int round = 0; round < 20; ++round) {
    for (int n = 1; n <= 7; ++n) SavePortNameInBackground("COM" + std::to_string(n));
  }
  SavePortNameInBackground("COM6");
  ASSERT_TRUE(FinishPortNameSaves(20000));
  EXPECT_EQ(ReadFile("sys.ini"), "COM6");
  EXPECT_EQ(Leftovers({"sys.ini"}), std::vector<std::string>{});
  // Once everything is saved there is nothing to wait for.
  EXPECT_TRUE(FinishPortNameSaves(0));
  // And a later choice starts saving again.
  SavePortNameInBackground("COM2");
  ASSERT_TRUE(FinishPortNameSaves(20000));
  EXPECT_EQ(ReadFile("sys.ini"), "COM2");
}

TEST_F(PortFileFaults, BackgroundSaveLeavesAFifoAlone) {
  ASSERT_EQ(mkfifo("sys.ini", 0644), 0);
  SavePortNameInBackground("COM5");
  ASSERT_TRUE(FinishPortNameSaves(20000));
  struct stat st {};
  ASSERT_EQ(lstat("sys.ini", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

// A save that cannot finish yet: another program holds a lease on sys.ini and lets go only
// when told; the save has to wait for it, as it would for a slow disk.
TEST_F(PortFileFaults, SlowSaveDoesNotHoldUpTheCaller) {
  WriteFile("sys.ini", "COM3");
  LeaseHolder holder;
  if (!holder.Take("sys.ini")) GTEST_SKIP() << "file leases are not available here";
  // Both calls come back while the first save waits for the lease: were they to save on the
  // caller's thread, the first would not return until the holder let go.
  SavePortNameInBackground("COM5");
  SavePortNameInBackground("COM6");
  EXPECT_FALSE(FinishPortNameSaves(300)) << "the save did not wait for the file";
  EXPECT_EQ(ReadFile("sys.ini"), "COM3") << "nothing changes until the save can go on";
  holder.Release();
  ASSERT_TRUE(FinishPortNameSaves(60000));
  EXPECT_EQ(ReadFile("sys.ini"), "COM6");
  EXPECT_EQ(Leftovers({"sys.ini"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace gm::test
