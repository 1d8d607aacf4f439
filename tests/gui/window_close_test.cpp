// Closing the main window as a technician does, by the window's close button: the process
// ends with exit code 0 and gives the port back, also while the viewer is open and the link
// is in the middle of a read. Runs the real program on an X display of its own (Xvfb), as
// the close button's message needs a real window system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/files.h"
#include "tests/support/link_fixture.h"
#include "tests/support/port_holder.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/xvfb.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kXdotool = "/usr/bin/xdotool";

// One Xvfb for the whole suite; the windows find it through DISPLAY.
class XDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    if (access(kXdotool, X_OK) != 0) return;
    server_ = std::make_unique<XvfbDisplay>(1366, 768);
    if (server_->display().empty()) return;
    display_ = server_->display();
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  void TearDown() override { server_.reset(); }
  static const std::string& display() { return display_; }

 private:
  std::unique_ptr<XvfbDisplay> server_;
  static inline std::string display_;
};

ProgramResult Xdotool(const std::vector<std::string>& args) {
  return RunProgram(kXdotool, args, "/");
}

// The id of the visible window with this title, empty until there is one.
std::string VisibleWindow(const char* title) {
  const ProgramResult r = Xdotool({"search", "--onlyvisible", "--name", title});
  return r.exit_code == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

// Whether some program still holds the port: its lock file, or its flock on the device.
bool PortHeld(const std::string& device) {
  const std::string lock = LockFileFor(device);
  if (!lock.empty() && ReadFile(lock).has_value()) return true;
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  const bool flocked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return flocked;
}

struct CloseCase {
  const char* name;
  bool reading_with_viewer;  // "Зчитати" pressed on a silent meter, then the viewer opened
};

void PrintTo(const CloseCase& c, std::ostream* out) {
  *out << c.name;
}

class WindowClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(WindowClose, EndsWithExitCodeZeroAndFreesThePort) {
  if (XDisplay::display().empty()) GTEST_SKIP() << "no Xvfb and xdotool on this machine";
  TempWorkDir dir;
  SimChild meter;
  ASSERT_TRUE(meter.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1", {"--silent"}));
  char target[256] = {};
  ASSERT_GT(readlink((dir.path() + "/COM1").c_str(), target, sizeof target - 1), 0);
  const std::string device = target;

  SimChild window;
  ASSERT_TRUE(window.Start(GASMETER_APP_PATH, dir.path(), {}, dir.path() + "/window.log"));
  std::string main;
  ASSERT_TRUE(WaitFor([&] { return !(main = VisibleWindow("^Form1$")).empty(); }, 20s))
      << ReadFile(dir.path() + "/window.log").value_or("");
  ASSERT_TRUE(WaitFor([&] { return PortHeld(device); }, 10s)) << "the window took no port";

  if (GetParam().reading_with_viewer) {
    // From the first tab stop: 38 stops to "Зчитати", 4 more to the viewer's button.
    ASSERT_EQ(Xdotool({"windowfocus", "--sync", main}).exit_code, 0);
    ASSERT_EQ(Xdotool({"key", "--delay", "5", "--repeat", "38", "Tab"}).exit_code, 0);
    ASSERT_EQ(Xdotool({"key", "space"}).exit_code, 0);
    ASSERT_EQ(Xdotool({"key", "--delay", "5", "--repeat", "4", "Tab"}).exit_code, 0);
    ASSERT_EQ(Xdotool({"key", "space"}).exit_code, 0);
    ASSERT_TRUE(WaitFor([] { return !VisibleWindow("^Form8$").empty(); }, 10s))
        << "the viewer did not open";
  }

  const ProgramResult closed = RunProgram(GASMETER_X_CLOSE_PATH, {"Form1"}, "/");
  ASSERT_EQ(closed.exit_code, 0) << closed.err;
  int status = -1;
  ASSERT_TRUE(window.WaitExit(status)) << "the window did not end after its close";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(PortHeld(device)) << "the port is still held after the window ended";
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowClose,
                         ::testing::Values(CloseCase{"Idle", false},
                                           CloseCase{"ReadingWithTheViewerOpen", true}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace gm::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new gm::test::XDisplay);
  return RUN_ALL_TESTS();
}
