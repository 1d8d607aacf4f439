// A key held on "Зчитати" reads once, however busy the machine. X repeats a held key as a
// release and a press with one time stamp; the toolkit marks such a pair only when it finds
// both waiting at once, which a loaded machine defeats. Runs the real program on an X server
// of its own, holds the key there through the server's own auto-repeat while three busy
// loops compete for the processors, and counts the requests the simulated meter received.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/x_display.h"
#include "tests/support/files.h"
#include "tests/support/link_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"
#include "tests/support/temp_work_dir.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

ProgramResult Xdotool(const std::vector<std::string>& args) {
  return RunProgram(XDisplay::kXdotool, args, "/");
}

// The id of the visible window with this title, empty until there is one.
std::string VisibleWindow(const char* title) {
  const ProgramResult r = Xdotool({"search", "--onlyvisible", "--name", title});
  return r.exit_code == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

// The read requests the simulated meter has received so far.
int Requests(const std::string& count_file) {
  const std::string counts = ReadFile(count_file).value_or("");
  return counts.rfind("requests=", 0) == 0 ? std::atoi(counts.c_str() + 9) : 0;
}

struct HeldKeyCase {
  const char* name;
  const char* key;  // as xdotool names it
};

void PrintTo(const HeldKeyCase& c, std::ostream* out) {
  *out << c.name;
}

class HeldKey : public ::testing::TestWithParam<HeldKeyCase> {};

TEST_P(HeldKey, OnReadButtonUnderLoadReadsOnce) {
  if (XDisplay::display().empty()) GTEST_SKIP() << "no Xvfb and xdotool on this machine";
  TempWorkDir dir;
  SimChild meter;
  const std::string counts = dir / "counts";
  ASSERT_TRUE(meter.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1", {"--count-file", counts}));
  SimChild window;
  ASSERT_TRUE(window.Start(GASMETER_APP_PATH, dir.path(), {}, dir / "window.log"));
  std::string main;
  ASSERT_TRUE(WaitFor([&] { return !(main = VisibleWindow("^Form1$")).empty(); }, 20s))
      << ReadFile(dir / "window.log").value_or("");
  // From the first tab stop, 38 stops to "Зчитати".
  ASSERT_EQ(Xdotool({"windowfocus", "--sync", main}).exit_code, 0);
  ASSERT_EQ(Xdotool({"key", "--delay", "5", "--repeat", "38", "Tab"}).exit_code, 0);

  {
    // Three busy loops for the two seconds the key is held: the machine the fault came on.
    std::vector<std::unique_ptr<SimChild>> load;
    for (int i = 0; i < 3; ++i) {
      load.push_back(std::make_unique<SimChild>());
      ASSERT_TRUE(load.back()->Start("/bin/sh", "/", {"-c", "while :; do :; done"},
                                     dir / ("load" + std::to_string(i) + ".log")));
    }
    ASSERT_EQ(Xdotool({"keydown", GetParam().key}).exit_code, 0);
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(Xdotool({"keyup", GetParam().key}).exit_code, 0);
  }  // the loops end here

  ASSERT_TRUE(WaitFor([&] { return Requests(counts) >= 1; }, 10s)) << "the key read nothing";
  // Whatever the window still had queued when the loops ended has had its time.
  EXPECT_FALSE(WaitFor([&] { return Requests(counts) > 1; }, 3s))
      << Requests(counts) << " read requests for one press";
}

INSTANTIATE_TEST_SUITE_P(Keys, HeldKey,
                         ::testing::Values(HeldKeyCase{"Return", "Return"},
                                           HeldKeyCase{"Space", "space"},
                                           HeldKeyCase{"KeypadEnter", "KP_Enter"}),
                         [](const ::testing::TestParamInfo<HeldKeyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace gm::test
