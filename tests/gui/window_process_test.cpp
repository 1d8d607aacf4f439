// The window as a process: whatever signal ends it from outside (Ctrl+C in the terminal it
// was started from, a kill, a closed terminal), it leaves no lock file of its port behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/files.h"
#include "tests/support/link_fixture.h"
#include "tests/support/port_holder.h"
#include "tests/support/sim_child.h"
#include "tests/support/temp_work_dir.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

// The parameter is the signal number sent to the window, so each signal runs as a test of its own
// with a fresh directory and fresh processes.
class WindowProcess : public ::testing::TestWithParam<int> {};

TEST_P(WindowProcess, ASignalLeavesNoLockFile) {
  TempWorkDir dir;
  SimChild meter;
  ASSERT_TRUE(meter.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1"));
  char target[256] = {};
  // readlink adds no terminating null: the zeroed array and the byte held back keep target a
  // proper string.
  ASSERT_GT(readlink((dir.path() + "/COM1").c_str(), target, sizeof target - 1), 0);
  const std::string lock = LockFileFor(target);
  // Cutting at the last slash leaves the directory, "/a/b" giving "/a"; the empty name is ruled
  // out first.
  if (lock.empty() || access(lock.substr(0, lock.rfind('/')).c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no writable lock directory on this system";
  }
  SimChild window;
  ASSERT_TRUE(window.Start(GASMETER_APP_PATH, dir.path(), {}, dir.path() + "/window.log"));
  // Signalling before the lock file exists would let the last check pass with nothing tested.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(lock).has_value(); }, 10s))
      << "the window took no lock file: " << ReadFile(dir.path() + "/window.log").value_or("");
  ASSERT_TRUE(window.Signal(GetParam()));
  int status = 0;
  ASSERT_TRUE(window.WaitExit(status));
  // A window that cleans up and then exits normally fails here: the signal itself must be what
  // ends it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << "status " << status;
  EXPECT_FALSE(ReadFile(lock).has_value()) << "lock file left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowProcess, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Any further signal would also be named Sighup, and gtest rejects
                           // duplicate names, so it needs its own branch.
                           return std::string(info.param == SIGINT    ? "Sigint"
                                              : info.param == SIGTERM ? "Sigterm"
                                                                      : "Sighup");
                         });

}  // namespace
}  // namespace gm::test
