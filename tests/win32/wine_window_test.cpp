// The Linux end of the Windows window tests: runs form_win32_tests.exe of the Windows build
// in GASMETER_WINE_BUILD under Wine on the X display in DISPLAY, and for the read plays the
// worked example's meter with gasmeter-sim on a pty mapped as COM5 of the prefix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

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

  // Runs the Windows cases that `filter` selects and expects them to pass; a Windows case
  // that skipped itself makes this one a skip, with its reason.
  void RunWindowsCases(const std::string& filter, const std::vector<std::string>& env) {
    std::vector<std::string> all_env{"WINEDEBUG=-all"};
    all_env.insert(all_env.end(), env.begin(), env.end());
    ChildProcess child({"wine", tests_exe_, "--gtest_filter=" + filter}, all_env);
    ASSERT_TRUE(child.started());
    const ChildProcess::Result r = child.Finish(kRunLimit);
    ASSERT_TRUE(r.exited) << "did not end\n" << r.out << r.err;
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("[==========] 1 test from"), std::string::npos)
        << "the filter " << filter << " did not select exactly one Windows case:\n"
        << r.out;
    std::printf("%s", r.out.c_str());
    if (r.out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << "skipped under Wine";
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  }

  std::string prefix_;
  std::string tests_exe_;
  std::string mapping_;
};

// The Windows cases, as the Windows test program's source declares them: each one a test of
// its own here, so that a failure or a skip under Wine shows under the case's own name.
std::vector<std::string> WindowsCasesInSource() {
  std::ifstream source(std::string(GASMETER_SOURCE_DIR) + "/tests/win32/form_win32_test.cpp");
  const std::string text((std::istreambuf_iterator<char>(source)), {});
  const std::regex declared(R"(\nTEST_F\((\w+), (\w+)\))");
  std::vector<std::string> cases;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), declared);
       m != std::sregex_iterator(); ++m) {
    const std::string name = (*m)[1].str() + "." + (*m)[2].str();
    // Needs a meter on its port: the test below plays it.
    if (name != "Windows.ReadShowsTheWorkedExample") cases.push_back(name);
  }
  return cases;
}

class WindowsCase : public WineWindow, public ::testing::WithParamInterface<std::string> {};

TEST_P(WindowsCase, PassesUnderWine) {
  RunWindowsCases(GetParam(), {});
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
