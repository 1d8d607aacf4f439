// sys.ini in a directory that belongs to an ordinary user, saved by root (a technician runs
// the window with sudo there). Whatever that user planted under the names a save looks at,
// root writes no file through a link it did not make itself, and where the save cannot be
// made safely it fails with everything left as it was. The user's own saves work as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/port_name_file.h"
#include "tests/support/files.h"
#include "tests/support/port_holder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_work_dir.h"

#ifndef GASMETER_PORT_FILE_HELPER_PATH
#error "GASMETER_PORT_FILE_HELPER_PATH must name the port_file_helper binary"
#endif

namespace gm::test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// What can be seen of a name without following it, less what a replaced or removed other
// name of the same file changes (its link count and change time).
struct Snapshot {
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::optional<std::string> bytes;  // a regular file's content
  std::string link;                  // a symbolic link's target
  bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
  return out << "ino " << s.ino << " mode " << std::oct << s.mode << std::dec << " owner " << s.uid
             << ":" << s.gid << " size " << s.size << " mtime " << s.mtime_ns << " bytes '"
             << s.bytes.value_or("-") << "' link '" << s.link << "'";
}

std::optional<Snapshot> Look(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  Snapshot s{
      st.st_ino,    st.st_mode,
      st.st_uid,    st.st_gid,
      st.st_size,   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
      std::nullopt, {}};
  if (S_ISREG(st.st_mode)) s.bytes = ReadFile(path);
  std::error_code ec;
  if (S_ISLNK(st.st_mode)) s.link = std::filesystem::read_symlink(path, ec).string();
  return s;
}

// Everything in a directory, by name, with `prefix` before each name.
void LookAll(const std::string& dir, const std::string& prefix,
             std::map<std::string, Snapshot>& all) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (const auto s = Look(dir + "/" + name)) all[prefix + name] = *s;
  }
}

// SavePortName as root in `dir`, in a child process that an alarm ends, so that a save that
// waits forever fails the case instead of hanging the test: 1 saved, 0 not, -1 did not end.
int SaveAsRootIn(const std::string& dir, const std::string& name) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    alarm(20);
    if (chdir(dir.c_str()) != 0) _exit(3);
    _exit(SavePortName(name) ? 1 : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 3 ? -1 : WEXITSTATUS(status);
}

using Command = std::vector<std::string>;

// The top directory (root's, where root's own file lies) and in it the ordinary user's
// working directory, where the window runs.
class NobodysDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(top.path().empty());
    if (RunProgram("/usr/bin/setpriv", AsNobody({"/bin/true"}), top.path()).exit_code != 0)
      GTEST_SKIP() << "cannot run a program as nobody through setpriv here";
    if (geteuid() != 0) GTEST_SKIP() << "the cases save as root";
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    WriteFile(top / "secret", "root's own bytes");
    ASSERT_EQ(chmod((top / "secret").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(chown(work.c_str(), kNobody, kNogroup), 0);
  }

  static Command AsNobody(const Command& command) {
    Command all = {"--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  // Runs a command as nobody in the working directory; {top} and {dead} in its words stand
  // for the top directory and the id of a process that has ended.
  ProgramResult RunAsNobody(Command command) {
    for (std::string& word : command) {
      for (const auto& [key, value] :
           {std::pair<std::string, std::string>{"{top}", top.path()}, {"{dead}", dead}}) {
        for (std::size_t at; (at = word.find(key)) != std::string::npos;)
          word.replace(at, key.size(), value);
      }
    }
    return RunProgram("/usr/bin/setpriv", AsNobody(command), work);
  }

  // Everything in the top and the working directory, by path below the top. The working
  // directory's own entry changes with every name made or removed in it; what is in it says
  // more.
  std::map<std::string, Snapshot> Tree() {
    std::map<std::string, Snapshot> all;
    LookAll(top.path(), "", all);
    all.erase("work");
    LookAll(work, "work/", all);
    return all;
  }

  TempWorkDir top;
  const std::string work = top / "work";
  const std::string dead = std::to_string(EndedPid());
};

struct PlantCase {
  const char* name;
  std::vector<Command> by_nobody;  // run first, as nobody in the working directory
  std::function<bool()> by_root;   // then root's own part there, if any
  bool saved;
  // The file a save replaces, by path below the top directory; everything else stays.
  const char* replaced;
};

void PrintTo(const PlantCase& c, std::ostream* out) {
  *out << c.name;
}

class PlantedByNobody : public NobodysDirectory, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedByNobody, RootWritesNothingThroughIt) {
  const PlantCase& c = GetParam();
  for (const Command& command : c.by_nobody) {
    const ProgramResult run = RunAsNobody(command);
    ASSERT_EQ(run.exit_code, 0) << command[0] << ": " << run.err;
  }
  if (c.by_root) {
    ASSERT_EQ(chdir(work.c_str()), 0);
    const bool made = c.by_root();
    ASSERT_EQ(chdir(top.path().c_str()), 0);
    ASSERT_TRUE(made);
  }
  const auto before = Tree();

  const int saved = SaveAsRootIn(work, "COM4");
  ASSERT_NE(saved, -1) << "the save did not come back";
  EXPECT_EQ(saved == 1, c.saved);

  auto after = Tree();
  if (c.saved) {
    ASSERT_TRUE(after.count(c.replaced) == 1) << c.replaced << " is gone";
    EXPECT_EQ(after[c.replaced].bytes, std::string("COM4"));
    EXPECT_NE(after[c.replaced].ino, before.at(c.replaced).ino) << "written in place";
    after[c.replaced] = before.at(c.replaced);
  }
  // Nothing else changed (root's own file "secret" above all), and nothing was left behind,
  // in the working directory or beside root's file.
  EXPECT_EQ(after, before);
}

const Command kNobodysFile = {"/bin/sh", "-c", "printf 'nobody owns this' > theirs"};
const Command kNobodysSysIni = {"/bin/sh", "-c", "printf COM3 > sys.ini"};

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedByNobody,
    testing::Values(
        PlantCase{"LinkToRootsFile", {{"/bin/ln", "-s", "{top}/secret", "sys.ini"}}, {}, false, ""},
        PlantCase{"TwoHopLink",
                  {{"/bin/ln", "-s", "{top}/secret", "hop"}, {"/bin/ln", "-s", "hop", "sys.ini"}},
                  {},
                  false,
                  ""},
        PlantCase{"DotDotLink", {{"/bin/ln", "-s", "../secret", "sys.ini"}}, {}, false, ""},
        // The rule is who made the link, not where it leads.
        PlantCase{"LinkToTheirOwnFile",
                  {kNobodysFile, {"/bin/ln", "-s", "theirs", "sys.ini"}},
                  {},
                  false,
                  ""},
        // Root's own link is followed, and then meets nobody's.
        PlantCase{"RootsLinkOnToTheirs",
                  {{"/bin/ln", "-s", "{top}/secret", "hop"}},
                  [] { return symlink("hop", "sys.ini") == 0; },
                  false,
                  ""},
        PlantCase{"TheirLinkAsADirectoryInRootsLink",
                  {{"/bin/ln", "-s", "{top}", "up"}},
                  [] { return symlink("up/secret", "sys.ini") == 0; },
                  false,
                  ""},
        // Another name of nobody's file (root's files nobody may not link, the kernel sees
        // to that): the name is replaced, the file it shared is never written.
        PlantCase{"HardLinkToTheirFile",
                  {kNobodysFile, {"/bin/ln", "theirs", "sys.ini"}},
                  {},
                  true,
                  "work/sys.ini"},
        PlantCase{"Fifo", {{"/usr/bin/mkfifo", "sys.ini"}}, {}, false, ""},
        PlantCase{"Directory", {{"/bin/mkdir", "sys.ini"}}, {}, false, ""},
        // The names of a killed save's temporary files, planted: left as they are.
        PlantCase{"TemporaryNames",
                  {kNobodysSysIni,
                   {"/bin/ln", "-s", "{top}/secret", "sys.ini.gasmeter-tmp.{dead}.3f9a0c1d7e22"},
                   {"/usr/bin/mkfifo", "sys.ini.gasmeter-tmp.{dead}.00000000000a"},
                   {"/bin/ln", "-s", "{top}", "sys.ini.gasmeter-tmp.{dead}.00000000000b"}},
                  {},
                  true,
                  "work/sys.ini"},
        // A link root made itself still works: the file it leads to is replaced, the link kept.
        PlantCase{"RootsOwnLink",
                  {},
                  [] {
                    WriteFile("port.txt", "COM3");
                    return symlink("port.txt", "sys.ini") == 0;
                  },
                  true,
                  "work/port.txt"},
        PlantCase{"RootsOwnTwoHopLink",
                  {},
                  [] {
                    WriteFile("../port.txt", "COM3");
                    return symlink("../port.txt", "hop") == 0 && symlink("hop", "sys.ini") == 0;
                  },
                  true,
                  "port.txt"}),
    [](const testing::TestParamInfo<PlantCase>& info) { return info.param.name; });

// The user's own saves in its own directory.
struct UserCase {
  const char* name;
  std::vector<Command> by_nobody;
  std::function<bool()> by_root;
  bool saved;
  const char* replaced;
};

void PrintTo(const UserCase& c, std::ostream* out) {
  *out << c.name;
}

class SaveByNobody : public NobodysDirectory, public ::testing::WithParamInterface<UserCase> {};

TEST_P(SaveByNobody, WorksInItsOwnDirectory) {
  const UserCase& c = GetParam();
  for (const Command& command : c.by_nobody) {
    const ProgramResult run = RunAsNobody(command);
    ASSERT_EQ(run.exit_code, 0) << command[0] << ": " << run.err;
  }
  if (c.by_root) {
    ASSERT_EQ(chdir(work.c_str()), 0);
    const bool made = c.by_root();
    ASSERT_EQ(chdir(top.path().c_str()), 0);
    ASSERT_TRUE(made);
  }
  std::map<std::string, Snapshot> before;
  LookAll(work, "", before);
  const ProgramResult run = RunAsNobody({GASMETER_PORT_FILE_HELPER_PATH, "save", "COM4"});
  ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.err;
  EXPECT_EQ(run.exit_code == 0, c.saved);
  std::map<std::string, Snapshot> after;
  LookAll(work, "", after);
  if (c.saved) {
    ASSERT_TRUE(after.count(c.replaced) == 1) << c.replaced << " is missing";
    EXPECT_EQ(after[c.replaced].bytes, std::string("COM4"));
    EXPECT_EQ(after[c.replaced].uid, kNobody);
    if (before.count(c.replaced) == 0) {
      after.erase(c.replaced);
    } else {
      after[c.replaced] = before.at(c.replaced);
    }
  }
  EXPECT_EQ(after, before) << "something else changed, or was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveByNobody,
    testing::Values(UserCase{"NoFileYet", {}, {}, true, "sys.ini"},
                    UserCase{"OwnFile", {kNobodysSysIni}, {}, true, "sys.ini"},
                    UserCase{"OwnLink",
                             {{"/bin/sh", "-c", "printf COM3 > port.txt"},
                              {"/bin/ln", "-s", "port.txt", "sys.ini"}},
                             {},
                             true,
                             "port.txt"},
                    // A link root made in the user's directory is not the user's to follow.
                    UserCase{"RootsLink",
                             {{"/bin/sh", "-c", "printf COM3 > port.txt"}},
                             [] { return symlink("port.txt", "sys.ini") == 0; },
                             false,
                             ""}),
    [](const testing::TestParamInfo<UserCase>& info) { return info.param.name; });

}  // namespace
}  // namespace gm::test
