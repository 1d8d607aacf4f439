// The Linux end of the Windows window tests: runs form_win32_tests.exe of the Windows build
// in GASMETER_WINE_BUILD under Wine, each case on an X screen of its own (Xvfb) of the size
// it needs, and for the read plays the worked example's meter with gasmeter-sim on a pty
// mapped as COM5 of the prefix. Some cases change the prefix's settings (the display's
// density, the font mapping) for their run and put them back afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include "tests/support/pty_peer.h"
#include "tests/support/sim_child.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/xvfb.h"
#include "tests/win32/wine_process.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

// Each window case hides and destroys windows, which under Wine without a window manager
// takes its time; this only bounds a run that hangs.
constexpr auto kRunLimit = 600s;
constexpr auto kToolLimit = 60s;

constexpr const char* kDesktopKey = "HKCU\\Control Panel\\Desktop";
constexpr const char* kFontReplacementsKey = "HKCU\\Software\\Wine\\Fonts\\Replacements";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Runs a Linux-side Wine tool (wine, wineserver) to its end; true when it exited with 0.
bool RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ChildProcess child(argv, env);
  if (!child.started()) return false;
  const ChildProcess::Result r = child.Finish(kToolLimit);
  return r.exited && r.status == 0;
}

// Ends the prefix's Wine server and waits until it is gone. A server keeps the X screen it
// started with (its size, its work area) for every program that comes later, so a case on
// a screen of its own starts with none and ends its own.
void EndWineServer() {
  (void)RunTool({"wineserver", "-k"}, {});
  (void)RunTool({"wineserver", "-w"}, {});
}

// Undoes a change when the case ends, however it ends.
class Undo {
 public:
  explicit Undo(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~Undo() { undo_(); }
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

 private:
  std::function<void()> undo_;
};

class WineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = Env("WINEPREFIX");
    tests_exe_ = Env("GASMETER_WINE_BUILD") + "/tests/win32/form_win32_tests.exe";
    ASSERT_TRUE(std::filesystem::is_directory(prefix_ + "/dosdevices")) << prefix_;
    ASSERT_TRUE(std::filesystem::is_regular_file(tests_exe_)) << tests_exe_;
  }
  void TearDown() override {
    if (!mapping_.empty()) (void)unlink(mapping_.c_str());
    if (screen_ != nullptr) {
      EndWineServer();
      screen_.reset();
    }
  }

  // An X screen of `width` x `height` for this case, with a fresh Wine server on it; false
  // (the case is skipped) where no X server can be started.
  bool UseScreen(int width, int height) {
    screen_ = std::make_unique<XvfbDisplay>(width, height);
    if (screen_->display().empty()) return false;
    display_ = screen_->display();
    EndWineServer();
    return true;
  }
  // The screen test-wine.sh names in GASMETER_WINE_SCREEN (":N WIDTHxHEIGHT") where it is
  // the size the case wants, with the Wine server that runs on it (started by the first case
  // that needs it, ended only by a case with a screen of its own): for cases that change
  // nothing of the prefix, since a fresh server costs seconds per case. Elsewhere a screen
  // of the case's own.
  bool UseSharedScreen(int width, int height) {
    const std::string shared = Env("GASMETER_WINE_SCREEN");
    const std::size_t space = shared.find(' ');
    if (space == std::string::npos ||
        shared.substr(space + 1) != std::to_string(width) + "x" + std::to_string(height)) {
      return UseScreen(width, height);
    }
    display_ = shared.substr(0, space);
    return true;
  }
  std::string Display() const { return "DISPLAY=" + display_; }

  // `wine reg ARGS...` on the case's screen.
  bool Reg(std::vector<std::string> args) {
    args.insert(args.begin(), {"wine", "reg"});
    return StartWineServer(10, {Display()}) && RunTool(args, {"WINEDEBUG=-all", Display()});
  }

  // Runs the Windows cases that `filter` selects on the case's screen and expects them to
  // pass; a Windows case that skipped itself makes this test a skip, with its reason.
  void RunWindowsCases(const std::string& filter, const std::vector<std::string>& env) {
    // A server without ports, so that a port the case does not map is missing.
    ASSERT_TRUE(StartWineServer(10, {Display()}));
    std::vector<std::string> all_env{"WINEDEBUG=-all", Display()};
    all_env.insert(all_env.end(), env.begin(), env.end());
    ChildProcess child({"wine", tests_exe_, "--gtest_filter=" + filter}, all_env);
    ASSERT_TRUE(child.started());
    const ChildProcess::Result r = child.Finish(kRunLimit);
    ASSERT_TRUE(r.exited) << "did not end\n" << r.out << r.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.out.find("[==========] 0 tests"), std::string::npos)
        << "the filter " << filter << " selected no Windows case";
    ASSERT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());
    if (r.out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << "skipped under Wine";
  }

  std::string prefix_;
  std::string tests_exe_;
  std::string mapping_;
  std::unique_ptr<XvfbDisplay> screen_;
  std::string display_;
};

#define USE_SCREEN(width, height) \
  if (!UseScreen(width, height)) GTEST_SKIP() << screen_->why()
#define USE_SHARED_SCREEN(width, height) \
  if (!UseSharedScreen(width, height)) GTEST_SKIP() << screen_->why()

// The layout cases, which look at the whole window.
constexpr const char* kLayoutCases =
    "Windows.ControlsStand*:Windows.LaidOutAnew*:Windows.ComboBox*:Windows.BothWindows*:"
    "Windows.Viewer*:Journal.MenuFollowsPortOnOneLine:Journal.RecordWindowClipsNoCaption";

// The Windows cases, as the Windows test program's source declares them: each one a test of
// its own here, so that a failure or a skip under Wine shows under the case's own name.
std::vector<std::string> WindowsCasesInSource() {
  std::vector<std::string> cases;
  for (const char* file : {"form_win32_test.cpp", "journal_win32_test.cpp"}) {
    std::ifstream source(std::string(GASMETER_SOURCE_DIR) + "/tests/win32/" + file);
    const std::string text((std::istreambuf_iterator<char>(source)), {});
    const std::regex declared(R"(\nTEST_F\((\w+), (\w+)\))");
    for (auto m = std::sregex_iterator(text.begin(), text.end(), declared);
         m != std::sregex_iterator(); ++m) {
      const std::string name = (*m)[1].str() + "." + (*m)[2].str();
      // Need meters on their ports: the tests below play them.
      if (name != "Windows.ReadShowsTheWorkedExample" &&
          name != "Journal.ReadChangeReadAndFindTheChangesInRed") {
        cases.push_back(name);
      }
    }
  }
  return cases;
}

class WindowsCase : public WineWindow, public ::testing::WithParamInterface<std::string> {};

// A laptop's screen at the designed 96 dpi.
TEST_P(WindowsCase, PassesUnderWine) {
  USE_SHARED_SCREEN(1366, 768);
  RunWindowsCases(GetParam(),
                  {"GASMETER_EXPECTED_DPI=96", "GASMETER_EXPECTED_SCREEN=1366x768",
                   "GASMETER_EXPECTED_VIEWER=beside", "GASMETER_EXPECTED_MAIN=designed"});
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsCase, ::testing::ValuesIn(WindowsCasesInSource()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// Guards the list above: a source the pattern no longer reads would leave no case at all.
TEST(WindowsCases, TheSourceDeclaresCases) {
  EXPECT_GE(WindowsCasesInSource().size(), 20u);
}

TEST_F(WineWindow, ReadShowsTheWorkedExample) {
  USE_SHARED_SCREEN(1366, 768);
  TempWorkDir dir;
  SimChild sim;
  const std::string params =
      std::string(GASMETER_SOURCE_DIR) + "/tests/support/worked_example.params";
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM5", {"--params", params}));
  const std::string device = std::filesystem::read_symlink(dir.path() + "/COM5").string();
  // Wine's device manager sets up the prefix's ports when its server starts: the server
  // comes first and stays (10 s past its last program) while the port is mapped and used.
  ASSERT_TRUE(StartWineServer(10, {Display()}));
  mapping_ = prefix_ + "/dosdevices/com5";
  (void)unlink(mapping_.c_str());
  ASSERT_EQ(symlink(device.c_str(), mapping_.c_str()), 0);
  // Wine sees the Linux root as drive Z:.
  const std::string texts =
      std::string("Z:") + GASMETER_SOURCE_DIR + "/tests/support/worked_example.texts";
  RunWindowsCases("Windows.ReadShowsTheWorkedExample",
                  {"GASMETER_TEST_PORT=COM5", "GASMETER_EXPECTED_TEXTS=" + texts});
}

// Two meters of one serial number on COM5 and COM6: the worked example, and the same meter
// with Витрата 2 and Коефіціент 1 changed and its clock a minute on. The window reads the
// first, then the second, opens the record window, finds the meter and sees exactly the two
// changed values in red; it exports from the menu, and the file must be byte for byte what
// gasmeter-record (Linux) exports of the same store.
TEST_F(WineWindow, ReadChangeReadAndFindTheChangesInRed) {
  USE_SHARED_SCREEN(1366, 768);
  TempWorkDir dir;
  const std::string params =
      std::string(GASMETER_SOURCE_DIR) + "/tests/support/worked_example.params";
  SimChild before;
  ASSERT_TRUE(before.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM5", {"--params", params}));
  SimChild after;
  ASSERT_TRUE(after.StartMeter(
      GASMETER_SIM_PATH, dir.path(), "COM6",
      {"--params", params, "--set", "flow2=200", "--set", "coef1=7", "--set", "byte9=0x06"}));
  ASSERT_TRUE(StartWineServer(10, {Display()}));
  std::vector<std::string> mappings;
  Undo unmap([&] {
    for (const std::string& m : mappings) (void)unlink(m.c_str());
  });
  for (const auto& [port, name] : {std::pair{"COM5", "com5"}, std::pair{"COM6", "com6"}}) {
    const std::string device = std::filesystem::read_symlink(dir / port).string();
    const std::string mapping = prefix_ + "/dosdevices/" + name;
    (void)unlink(mapping.c_str());
    ASSERT_EQ(symlink(device.c_str(), mapping.c_str()), 0);
    mappings.push_back(mapping);
  }
  RunWindowsCases("Journal.ReadChangeReadAndFindTheChangesInRed",
                  {"GASMETER_TEST_PORT=COM5", "GASMETER_TEST_CHANGED_PORT=COM6",
                   "GASMETER_TEST_OUT=Z:" + dir.path()});
  // The store the window wrote, read by the Linux tool: the same file format on both systems.
  const std::string store = dir / "record.db";
  ASSERT_TRUE(std::filesystem::is_regular_file(store));
  // The chosen meter's readings, as the window exported them.
  ChildProcess tool(
      {GASMETER_RECORD_PATH, "export", "--serial", "123456", "--db", store, "-o", dir / "tool.csv"},
      {});
  ASSERT_TRUE(tool.started());
  const ChildProcess::Result r = tool.Finish(kToolLimit);
  ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err;
  const auto whole = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string from_menu = whole(dir / "window.csv");
  EXPECT_FALSE(from_menu.empty());
  EXPECT_EQ(from_menu, whole(dir / "tool.csv"));
}

// A display of 144 dpi (150 %), as the prefix's setting gives it: everything half as large
// again, on a screen that holds the larger window.
TEST_F(WineWindow, LayoutAt144Dpi) {
  USE_SCREEN(1920, 1080);
  ASSERT_TRUE(Reg({"add", kDesktopKey, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"}));
  Undo undo([this] { (void)Reg({"delete", kDesktopKey, "/v", "LogPixels", "/f"}); });
  RunWindowsCases(kLayoutCases, {"GASMETER_EXPECTED_DPI=144", "GASMETER_EXPECTED_SCREEN=1920x1080",
                                 "GASMETER_EXPECTED_VIEWER=beside"});
}

// A laptop's screen at 144 dpi: the main window's designed 996 x 472 pixels become 1494 x 708,
// more than the screen holds with the frame and the menu bar. It opens cut to the screen and
// scrolls; the viewer opens at the screen's right edge. One run for the cases it concerns, as
// for the other settings: the screen, the server and the prefix's setting are its own.
TEST_F(WineWindow, FittedAt144DpiOnA1366x768Screen) {
  USE_SCREEN(1366, 768);
  ASSERT_TRUE(Reg({"add", kDesktopKey, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"}));
  Undo undo([this] { (void)Reg({"delete", kDesktopKey, "/v", "LogPixels", "/f"}); });
  RunWindowsCases(
      "Windows.MainWindowFitsTheScreenAndScrollsWhenSmallerThanItsLayout:"
      "Windows.MainWindowScrollsTheFocusedControlIntoView:"
      "Windows.ViewerShownAgainLiesInsideTheWorkArea:Windows.ControlsStandWhereTheLayoutPutsThem:"
      "Windows.LaidOutAnewWhenMovedToADisplayOfAnotherDensity:"
      "Windows.ViewerOpensBesideTheMainWindowClearOfItsMenuAndButtons:"
      "Journal.MenuFollowsPortOnOneLine:Journal.RecordWindowClipsNoCaption:"
      "Journal.RecordWindowOpensBesideTheMainWindowWhollyOnTheScreen",
      {"GASMETER_EXPECTED_DPI=144", "GASMETER_EXPECTED_SCREEN=1366x768",
       "GASMETER_EXPECTED_VIEWER=right-edge", "GASMETER_EXPECTED_MAIN=scrolls"});
}

// An older screen of 1024 x 768: no room beside the main window, so the viewer opens at the
// screen's right edge, still clear of the menu and the buttons.
TEST_F(WineWindow, LayoutOnA1024x768Screen) {
  USE_SCREEN(1024, 768);
  RunWindowsCases(kLayoutCases, {"GASMETER_EXPECTED_DPI=96", "GASMETER_EXPECTED_SCREEN=1024x768",
                                 "GASMETER_EXPECTED_VIEWER=right-edge"});
}

// Without the prefix's mapping of "Times New Roman" to its metric twin, Wine draws the
// captions in a wider substitute: each caption still shows whole.
TEST_F(WineWindow, CaptionsWithoutTheCaptionFontsMetricTwin) {
  USE_SCREEN(1366, 768);
  ASSERT_TRUE(Reg({"delete", kFontReplacementsKey, "/v", "Times New Roman", "/f"}));
  Undo undo([this] {
    (void)Reg({"add", kFontReplacementsKey, "/v", "Times New Roman", "/t", "REG_SZ", "/d",
               "Liberation Serif", "/f"});
  });
  RunWindowsCases("Windows.ControlsStand*:Windows.LaidOutAnew*",
                  {"GASMETER_EXPECTED_DPI=96", "GASMETER_EXPECTED_CAPTION_FONT=substitute"});
}

}  // namespace
}  // namespace gm::test
