// A screen reader names every box by its caption and every button by its text. Asked of the
// accessibility bus as a screen reader asks it: a session bus of the test's own with the
// accessibility bus on it, the real program on the test's X server, and a client of the bus
// (accessible_tree.py) that writes down the role and name of every object of the main window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "form/layout.h"
#include "tests/gui/x_display.h"
#include "tests/support/files.h"
#include "tests/support/sim_child.h"
#include "tests/support/temp_work_dir.h"

namespace gm::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kSessionBus = "/usr/bin/dbus-run-session";

// How often each role and name came: {role, name} -> count.
using Names = std::map<std::pair<std::string, std::string>, int>;

Names ReadNames(const std::string& text) {
  Names names;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) ++names[{line.substr(0, tab), line.substr(tab + 1)}];
  }
  return names;
}

TEST(AccessibleNames, EveryBoxBearsItsCaptionEveryButtonItsText) {
  if (XDisplay::display().empty()) GTEST_SKIP() << "no Xvfb and xdotool on this machine";
  if (access(kSessionBus, X_OK) != 0 ||
      system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0) {
    GTEST_SKIP() << "no dbus-run-session or python3-pyatspi (scripts/install-deps.sh)";
  }
  TempWorkDir dir;
  SimChild meter;
  ASSERT_TRUE(meter.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1"));
  // The accessibility bus's socket goes to a runtime directory of the test's own.
  const std::string runtime = dir / "run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  const char* had = getenv("XDG_RUNTIME_DIR");
  const std::string previous = had != nullptr ? had : "";
  struct Restore {
    const std::string& previous;
    ~Restore() {
      if (previous.empty()) {
        unsetenv("XDG_RUNTIME_DIR");
      } else {
        setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
      }
    }
  } restore{previous};
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  SimChild reader;
  const std::string out = dir / "tree.txt";
  ASSERT_TRUE(reader.Start(
      kSessionBus, dir.path(),
      {"--", kPython, GASMETER_SOURCE_DIR "/tests/gui/accessible_tree.py", out, GASMETER_APP_PATH},
      dir / "reader.log"));
  int status = -1;
  bool ended = false;
  for (int i = 0; i < 12 && !ended; ++i) ended = reader.WaitExit(status);
  ASSERT_TRUE(ended) << "the bus's client did not end in a minute";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << ReadFile(dir / "reader.log").value_or("");
  const Names names = ReadNames(ReadFile(out).value_or(""));
  ASSERT_FALSE(names.empty());

  for (const FieldLayout& row : kFieldLayout) {
    SCOPED_TRACE(row.field);
    if (row.control == FieldControl::kComboBox) {
      EXPECT_EQ(names.count({"combo box", row.caption}), 1u) << "the size class box";
      // Its edit field, which holds the focus for it.
      EXPECT_EQ(names.count({"text", row.caption}), 1u) << "the size class's edit field";
    } else {
      const auto found = names.find({"text", row.caption});
      EXPECT_TRUE(found != names.end() && found->second == 1) << "the box of " << row.caption;
    }
  }
  for (const ButtonLayout& button : kButtonLayout) {
    EXPECT_EQ(names.count({"push button", button.caption}), 1u) << button.name;
  }
  for (const auto& [role_name, count] : names) {
    const auto& [role, name] = role_name;
    if (role == "text" || role == "combo box" || role == "push button") {
      EXPECT_FALSE(name.empty()) << count << " " << role << " without a name";
    }
  }
}

}  // namespace
}  // namespace gm::test
