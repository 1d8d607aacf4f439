// Figures of the window tool against the simulated meter: start-up time, resident memory,
// idle CPU before and after the first read, and the time from a click on "Зчитати" to the
// texts in the window. Prints figures; passes or fails nothing.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/gas.h"
#include "link/message_sink.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_child.h"
#include "ui/unit8.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// How long ago the process started, from the kernel's record (10 ms resolution).
double MsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks
  const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start_s) * 1e3;
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

double CpuMs() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Runs the event loop, as the tool does between events, and returns the CPU share.
double IdleCpuPercent(int ms) {
  const double cpu0 = CpuMs();
  const auto t0 = Clock::now();
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return 100.0 * (CpuMs() - cpu0) / Ms(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  const auto main_start = Clock::now();
  const double before_main = MsSinceProcessStart();
  if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  gm::test::TempWorkDir dir;
  gm::test::SimChild sim;
  if (!sim.Start(GASMETER_SIM_PATH, dir.path(), {"--port", "COM1"}, dir.path() + "/sim.log") ||
      sim.ReadLine().empty()) {
    std::fprintf(stderr, "gui_bench: the simulator did not start\n");
    return 1;
  }
  const double sim_ms = Ms(Clock::now() - main_start);

  const auto app_start = Clock::now();
  QApplication app(argc, argv);
  TForm1 form1;
  TForm8 form8;
  form1.show();
  QEventLoop shown;
  QTimer::singleShot(0, &shown, &QEventLoop::quit);
  shown.exec();
  const double start_ms = Ms(Clock::now() - app_start);
  std::printf("main window shown, from the application's start: %8.1f ms\n", start_ms);
  std::printf("  (the process itself started %.0f ms before main(); the simulator took %.0f ms)\n",
              before_main, sim_ms);
  std::printf("resident memory after start:                     %8ld KiB\n", ResidentKiB());
  std::printf("whole process CPU, 10 s idle before a read:       %8.3f %% of a core\n",
              IdleCpuPercent(10000));

  std::vector<double> runs;
  for (int i = 0; i < 20; ++i) {
    // Clicks fall at any phase of the poll timer and of the link's turn.
    QEventLoop pause;
    QTimer::singleShot(137 * i % 1000, &pause, &QEventLoop::quit);
    pause.exec();
    form1.MaskEdit[38]->setText("");
    QEventLoop filled;
    const auto connection =
        QObject::connect(form1.MaskEdit[38], &QLineEdit::textChanged, &filled, &QEventLoop::quit);
    QTimer::singleShot(5000, &filled, &QEventLoop::quit);
    const auto click = Clock::now();
    form1.Button1->click();
    filled.exec();
    runs.push_back(Ms(Clock::now() - click));
    QObject::disconnect(connection);
  }
  std::sort(runs.begin(), runs.end());
  std::printf(
      "click to texts shown, 20 reads: median %.0f ms, min %.0f, max %.0f\n"
      "  (bounded by one link turn, 302 ms, plus one poll interval, 1000 ms)\n",
      runs[runs.size() / 2], runs.front(), runs.back());
  std::printf("whole process CPU, 10 s idle after the reads:     %8.3f %% of a core\n",
              IdleCpuPercent(10000));
  std::fflush(stdout);
  // Like the tool: the process ends with the link thread still turning.
  std::_Exit(0);
}
