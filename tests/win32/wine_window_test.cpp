// The Linux end of the Windows window tests: runs form_win32_tests.exe of the Windows build
// in GASMETER_WINE_BUILD under Wine on the X display in DISPLAY, and for the read plays the
// worked example's meter with gasmeter-sim on a pty mapped as COM5 of the prefix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/pty_peer.h"
#include "tests/support/sim_child.h"
#include "tests/win32/wine_process.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

// Each window case hides and destroys windows, which under Wine without a window manager
// takes its time; this only bounds a run that hangs.
constexpr auto kRunLimit = 600s;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

class WineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("DISPLAY").empty())
      GTEST_SKIP() << "needs an X display (scripts/test-wine.sh starts Xvfb)";
    prefix_ = Env("WINEPREFIX");
    tests_exe_ = Env("GASMETER_WINE_BUILD") + "/tests/win32/form_win32_tests.exe";
    ASSERT_TRUE(std::filesystem::is_directory(prefix_ + "/dosdevices")) << prefix_;
    ASSERT_TRUE(std::filesystem::is_regular_file(tests_exe_)) << tests_exe_;
  }
  void TearDown() override {
    if (!mapping_.empty()) (void)unlink(mapping_.c_str());
  }

  // Runs the Windows cases that `filter` selects and expects them all to pass.
  void RunWindowsCases(const std::string& filter, const std::vector<std::string>& env) {
    std::vector<std::string> all_env{"WINEDEBUG=-all"};
    all_env.insert(all_env.end(), env.begin(), env.end());
    ChildProcess child({"wine", tests_exe_, "--gtest_filter=" + filter}, all_env);
    ASSERT_TRUE(child.started());
    const ChildProcess::Result r = child.Finish(kRunLimit);
    EXPECT_TRUE(r.exited) << "did not end\n" << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
    // The Windows cases' report, for the log; its brackets are changed so that CTest does
    // not take a skipped Windows case for this whole test being skipped.
    std::string report = r.out;
    std::replace(report.begin(), report.end(), '[', '(');
    std::printf("%s", report.c_str());
  }

  std::string prefix_;
  std::string tests_exe_;
  std::string mapping_;
};

TEST_F(WineWindow, WindowCasesWithoutAMeter) {
  RunWindowsCases("-Windows.ReadShowsTheWorkedExample", {});
}

TEST_F(WineWindow, ReadShowsTheWorkedExample) {
  TempWorkDir dir;
  SimChild sim;
  const std::string params =
      std::string(GASMETER_SOURCE_DIR) + "/tests/support/worked_example.params";
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM5", {"--params", params}));
  const std::string device = std::filesystem::read_symlink(dir.path() + "/COM5").string();
  mapping_ = prefix_ + "/dosdevices/com5";
  (void)unlink(mapping_.c_str());
  ASSERT_EQ(symlink(device.c_str(), mapping_.c_str()), 0);
  // Wine sees the Linux root as drive Z:.
  const std::string texts =
      std::string("Z:") + GASMETER_SOURCE_DIR + "/tests/support/worked_example.texts";
  RunWindowsCases("Windows.ReadShowsTheWorkedExample",
                  {"GASMETER_TEST_PORT=COM5", "GASMETER_EXPECTED_TEXTS=" + texts});
}

}  // namespace
}  // namespace gm::test
