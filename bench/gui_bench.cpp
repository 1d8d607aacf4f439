// Figures of the window tool against the simulated meter: start-up time, resident memory,
// the CPU and wake-ups of the whole process and of its link thread in each idle state, and
// the time from a click on "Зчитати" to the texts in the window over many reads at spread
// phases of the poll timer. Prints figures and the bounds the link's settings and the
// window's poll timer give them; passes or fails nothing. With --figures FILE it also writes
// them as lines for bench/report, with --csv FILE one line per read.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "app/gas.h"
#include "bench/bench_figures.h"
#include "bench/design_bounds.h"
#include "link/link.h"
#include "link/message_sink.h"
#include "link/monotonic_clock.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_child.h"
#include "ui/designed_fonts.h"
#include "ui/unit8.h"

namespace {

using Clock = gm::MonotonicClock;
using gm::MonotonicNs;
using gm::Ms;
using gm::TForm1;
using gm::TForm8;
using gm::bench::FigureFile;
using gm::bench::Spread;
using gm::bench::Summarize;

struct Options {
  const char* figures = nullptr;
  const char* csv = nullptr;
  long reads = 100;
  long idle_seconds = 10;
};

constexpr char kUsage[] =
    "usage: gui_bench [--figures FILE] [--csv FILE] [--reads N] [--idle-seconds N]\n"
    "  --figures FILE     also write every figure as 'name<TAB>value<TAB>unit<TAB>what'\n"
    "  --csv FILE         one line per read: poll phase and times from the click\n"
    "  --reads N          reads through the window (default 100)\n"
    "  --idle-seconds N   how long each idle state is measured (default 10)\n";

bool ParseOptions(int argc, char** argv, Options& options) {
  return gm::bench::ParseOptions(argc, argv,
                                 {{"--figures", &options.figures, nullptr},
                                  {"--csv", &options.csv, nullptr},
                                  {"--reads", nullptr, &options.reads},
                                  {"--idle-seconds", nullptr, &options.idle_seconds}});
}

const gm::bench::LineBounds kBounds = gm::bench::MeterLineBounds();

// What the link thread does, stamped on the link thread itself through the link's trace
// hook: its turns, the time of its last write and of its last read that carried a whole
// reply. The window's own code is left as it is.
std::atomic<long> g_turns{0};
std::atomic<long> g_writes{0};
std::atomic<std::int64_t> g_last_write_ns{0};
std::atomic<std::int64_t> g_last_reply_ns{0};
std::atomic<long> g_link_tid{0};

void OnLine(bool is_write, std::uint32_t asked, std::uint32_t done, const std::uint8_t*) {
  thread_local long tid = 0;
  if (tid == 0) tid = static_cast<long>(syscall(SYS_gettid));
  g_link_tid.store(tid, std::memory_order_relaxed);
  if (is_write) {
    g_last_write_ns.store(MonotonicNs(), std::memory_order_relaxed);
    g_writes.fetch_add(1, std::memory_order_release);
  } else {
    if (done == asked && done == gm::kParameterReplyLength) {
      g_last_reply_ns.store(MonotonicNs(), std::memory_order_relaxed);
    }
    g_turns.fetch_add(1, std::memory_order_relaxed);
  }
}

// How long ago the process started, from the kernel's record (10 ms resolution).
double MsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t paren = line.rfind(')');
  if (paren == std::string::npos) return NAN;
  // Field 22 is the start time in clock ticks; the fields after the name begin at 3.
  const char* at = line.c_str() + paren + 1;
  for (int field = 3; field <= 22 && *at != '\0'; ++field) {
    while (*at == ' ') ++at;
    if (field == 22) break;
    while (*at != ' ' && *at != '\0') ++at;
  }
  char* end = nullptr;
  const double ticks = std::strtod(at, &end);
  if (end == at) return NAN;
  const double start_s = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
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

// Runs the event loop, as the tool does between events.
void RunEventLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The link thread's id for /proc: the one its trace hook saw last, else the one found when
// the window started it.
long g_started_link_tid = 0;
long LinkTid() {
  const long seen = g_link_tid.load(std::memory_order_relaxed);
  return seen != 0 ? seen : g_started_link_tid;
}

double LinkThreadCpuMs() {
  gm::LinkState& link = gm::GlobalLink();
  if (link.LinkRunning.load(std::memory_order_acquire) == 0 || !link.LinkThread.started) {
    return NAN;
  }
  return gm::bench::ThreadCpuMs(static_cast<pthread_t>(link.LinkThread.native));
}

// The CPU share and wake-ups of the whole process and of its link thread while the event
// loop runs undisturbed. The first half second is left out: it holds the change into the
// state (a port switch, a request's write), which is no part of the cost of staying in it.
void MeasureIdle(const char* key, const char* text, const Options& options, FigureFile& figures) {
  RunEventLoop(500);
  const long tid = LinkTid();
  // The /proc reads come before the CPU clocks are first read and after they are last
  // read, so their own cost is not counted as the tool's.
  const long process_switches0 = gm::bench::ProcessSwitches();
  const long link_switches0 = tid > 0 ? gm::bench::TaskSwitches(tid) : -1;
  const long turns0 = g_turns.load();
  const double process0 = gm::bench::ProcessCpuMs();
  const double link0 = LinkThreadCpuMs();
  const auto t0 = Clock::now();
  RunEventLoop(static_cast<int>(options.idle_seconds * 1000));
  const double process1 = gm::bench::ProcessCpuMs();
  const double link1 = LinkThreadCpuMs();
  const double seconds = Ms(Clock::now() - t0) / 1e3;
  const long turns1 = g_turns.load();
  const long link_switches1 = tid > 0 ? gm::bench::TaskSwitches(tid) : -1;
  const long process_switches1 = gm::bench::ProcessSwitches();

  const double process_cpu = (process1 - process0) / 10.0 / seconds;
  const double link_cpu = (link1 - link0) / 10.0 / seconds;
  const double turns = static_cast<double>(turns1 - turns0) / seconds;
  const double process_wakeups =
      static_cast<double>(process_switches1 - process_switches0) / seconds;
  const double link_wakeups = link_switches0 >= 0 && link_switches1 >= 0
                                  ? static_cast<double>(link_switches1 - link_switches0) / seconds
                                  : NAN;
  std::printf("idle, %s (%.0f s):\n", text, seconds);
  std::printf("  whole process CPU %8.3f %% of a core, %6.1f wake-ups/s\n", process_cpu,
              process_wakeups);
  std::printf("  link thread CPU   %8.3f %% of a core, %6.1f wake-ups/s, %6.1f turns/s\n", link_cpu,
              link_wakeups, turns);
  const std::string name = std::string("window.idle.") + key;
  const std::string what = std::string("window idle, ") + text;
  figures.Add(name + ".process_cpu", process_cpu, "% of a core", what + ": whole process CPU",
              gm::bench::IdleAim());
  figures.Add(name + ".link_cpu", link_cpu, "% of a core", what + ": link thread CPU",
              gm::bench::IdleAim());
  figures.Add(name + ".process_wakeups", process_wakeups, "1/s",
              what + ": whole process wake-ups per second");
  figures.Add(name + ".link_wakeups", link_wakeups, "1/s",
              what + ": link thread wake-ups per second");
  figures.Add(name + ".link_turns", turns, "1/s", what + ": link turns per second");
}

// Clicks "Зчитати" and runs the event loop until the link's notice (or a poll tick) has put
// the texts into the window, or `limit_ms` has passed. Returns the time from the click, NaN when no
// texts came.
double ClickAndWaitForTexts(TForm1& form1, int limit_ms) {
  // The tick sets every box; MaskEdit38 is cleared first so that its change marks the tick
  // that carried this read. The loop returns only after the tick's handler has set them all.
  form1.MaskEdit[38]->setText("");
  bool filled = false;
  QEventLoop wait;
  const auto connection = QObject::connect(form1.MaskEdit[38], &QLineEdit::textChanged, &wait, [&] {
    filled = true;
    wait.quit();
  });
  QTimer::singleShot(limit_ms, &wait, &QEventLoop::quit);
  const auto click = Clock::now();
  form1.Button1->click();
  wait.exec();
  const double ms = Ms(Clock::now() - click);
  QObject::disconnect(connection);
  return filled ? ms : NAN;
}

// Steps through 0..n-1 in an order that jumps across the range, so that neighbouring reads
// fall at distant phases and no drift of the machine lines up with the phase.
long SpreadStep(long n) {
  long step = std::max(1L, static_cast<long>(0.618 * static_cast<double>(n)));
  while (std::gcd(step, n) != 1) ++step;
  return step;
}

std::string CsvField(double value) {
  if (std::isnan(value)) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

void ClickToTexts(TForm1& form1, const Options& options, FigureFile& figures) {
  std::FILE* csv = options.csv != nullptr ? std::fopen(options.csv, "w") : nullptr;
  if (options.csv != nullptr && csv == nullptr) {
    std::fprintf(stderr, "gui_bench: cannot write %s\n", options.csv);
  }
  if (csv != nullptr) {
    std::fputs(
        "read,poll_phase_ms,click_to_request_written_ms,click_to_reply_read_ms,"
        "click_to_texts_ms\n",
        csv);
  }
  const int poll_ms = form1.Timer1->interval();
  const long n = options.reads;
  const long step = SpreadStep(n);
  std::vector<double> texts_runs;
  std::vector<double> reply_runs;
  std::vector<double> written_runs;
  long missed = 0;
  for (long i = 0; i < n; ++i) {
    // Each click follows the previous read's tick by a pause spread over the poll interval,
    // so the clicks fall at every phase of the timer; the link's 302 ms turns drift
    // against the 1000 ms timer, so the clicks fall at every phase of a turn too.
    RunEventLoop(static_cast<int>((i * step % n) * poll_ms / n));
    // How far into its interval the poll timer is at the click; none before the first
    // click starts it.
    const int remaining = form1.Timer1->isActive() ? form1.Timer1->remainingTime() : -1;
    const double phase = remaining >= 0 ? static_cast<double>(poll_ms - remaining) : NAN;
    const long writes0 = g_writes.load(std::memory_order_acquire);
    const std::int64_t click_ns = MonotonicNs();
    const double texts_ms = ClickAndWaitForTexts(form1, 5000);
    double written_ms = NAN;
    double reply_ms = NAN;
    if (g_writes.load(std::memory_order_acquire) != writes0) {
      written_ms = static_cast<double>(g_last_write_ns.load() - click_ns) / 1e6;
      const std::int64_t reply_ns = g_last_reply_ns.load();
      if (reply_ns > click_ns) reply_ms = static_cast<double>(reply_ns - click_ns) / 1e6;
    }
    if (std::isnan(texts_ms)) {
      ++missed;
    } else {
      texts_runs.push_back(texts_ms);
    }
    if (!std::isnan(reply_ms)) reply_runs.push_back(reply_ms);
    if (!std::isnan(written_ms)) written_runs.push_back(written_ms);
    if (csv != nullptr) {
      std::fprintf(csv, "%ld,%s,%s,%s,%s\n", i + 1, CsvField(phase).c_str(),
                   CsvField(written_ms).c_str(), CsvField(reply_ms).c_str(),
                   CsvField(texts_ms).c_str());
    }
  }
  if (csv != nullptr) std::fclose(csv);

  const Spread texts = Summarize(texts_runs);
  const Spread reply = Summarize(reply_runs);
  const Spread written = Summarize(written_runs);
  std::printf("click to texts shown, %ld reads (%ld without texts within 5 s):\n", n, missed);
  std::printf("  click to texts     median %6.0f ms, mean %6.0f, p90 %6.0f, min %6.0f, max %6.0f\n",
              texts.median, texts.mean, texts.p90, texts.min, texts.max);
  std::printf("  click to reply     median %6.0f ms, mean %6.0f, p90 %6.0f, min %6.0f, max %6.0f\n",
              reply.median, reply.mean, reply.p90, reply.min, reply.max);
  // The request goes out at once unless a reply is coming in at the click (its read runs to
  // its end first, at most a silent read's time); the texts follow the reply's notice.
  const double bound_ms = kBounds.silent_read_ms + kBounds.wire_ms;
  std::printf(
      "  (texts bounded by a read under way, %.0f ms, plus the exchange, %.1f ms;"
      " aim: median <= 40 ms, slowest <= 100 ms)\n",
      kBounds.silent_read_ms, kBounds.wire_ms);
  const std::string texts_bound = gm::bench::Text(
      "≤ %.0f ms (%.0f ms read under way + %.1f ms exchange); aim ≤ 40 ms "
      "median, ≤ 100 ms slowest",
      bound_ms, kBounds.silent_read_ms, kBounds.wire_ms);
  const std::string turn_bound = gm::bench::ReadTurnBound(kBounds);
  const std::string wire = gm::bench::WireLimit(kBounds);
  figures.AddSpread("window.click_to_texts", texts, "ms", "click on the read button to texts set",
                    texts_bound, wire);
  figures.Add("window.click_to_texts.mean", texts.mean, "ms",
              "click on the read button to texts set, mean", texts_bound, wire);
  figures.AddSpread("window.click_to_reply", reply, "ms",
                    "click on the read button to reply read by the link thread", turn_bound, wire);
  figures.AddSpread("window.click_to_request_written", written, "ms",
                    "click on the read button to request written", turn_bound);
  figures.Add("window.click_reads", static_cast<double>(n), "count", "reads through the window");
  figures.Add("window.click_missed", static_cast<double>(missed), "count",
              "reads without texts within 5 s");
  figures.Add("window.poll_interval", poll_ms, "ms", "the window's poll timer interval");
  figures.Add("bound.poll_ms", poll_ms, "ms", "the window's poll timer interval");
  figures.Add("bound.click_to_texts_ms", bound_ms, "ms",
              "a read under way and one exchange; the notice carries the texts");
}

// Runs the event loop until `done` holds or `limit_ms` has passed.
template <typename Done>
bool RunUntil(Done done, int limit_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    RunEventLoop(5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto main_start = Clock::now();
  const double before_main = MsSinceProcessStart();
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  FigureFile figures;
  if (!figures.Open(options.figures)) {
    std::fprintf(stderr, "gui_bench: cannot write %s\n", options.figures);
    return 1;
  }
  if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto dir = std::make_unique<gm::test::TempWorkDir>();
  // The answering meter, a silent one and one that hangs up after its first reply; the
  // window starts on COM1, the port it opens when no choice is remembered.
  auto answering = std::make_unique<gm::test::SimChild>();
  if (!answering->StartMeter(GASMETER_SIM_PATH, dir->path(), "COM1", {})) {
    std::fprintf(stderr, "gui_bench: the simulator did not start\n");
    return 1;
  }
  const double sim_ms = Ms(Clock::now() - main_start);

  const auto app_start = Clock::now();
  QApplication app(argc, argv);
  // As the tool starts: its own Tahoma where the system has none.
  gm::LoadDesignedFonts();
  gm::GlobalLink().Trace = &OnLine;
  const std::vector<long> tasks_before = gm::bench::TaskIds();
  auto form1 = std::make_unique<TForm1>();
  g_started_link_tid = gm::bench::NewTask(tasks_before, gm::bench::TaskIds());
  // Owned by the main window, as in the tool.
  new TForm8(gm::GlobalLink(), form1.get());
  form1->show();
  QEventLoop shown;
  QTimer::singleShot(0, &shown, &QEventLoop::quit);
  shown.exec();
  const double start_ms = Ms(Clock::now() - app_start);
  const long rss = ResidentKiB();
  std::printf("main window shown, from the application's start: %8.1f ms\n", start_ms);
  std::printf("  (the process itself started %.0f ms before main(); the simulator took %.0f ms)\n",
              before_main, sim_ms);
  std::printf("resident memory after start:                     %8ld KiB\n", rss);
  figures.Add("window.start", start_ms, "ms", "main window shown, from the application's start");
  figures.Add("window.before_main", before_main, "ms",
              "process start to main() (10 ms resolution)");
  figures.Add("window.rss", static_cast<double>(rss), "KiB", "resident memory after start");

  figures.Add("run.window_idle_seconds", static_cast<double>(options.idle_seconds), "s",
              "each idle state of the window measured");
  MeasureIdle("nothing_requested", "before the first read, nothing requested", options, figures);
  ClickToTexts(*form1, options, figures);
  MeasureIdle("after_replies", "after the reads, the meter answering", options, figures);

  gm::test::SimChild silent;
  if (silent.StartMeter(GASMETER_SIM_PATH, dir->path(), "COM2", {"--silent"})) {
    form1->COM[1]->trigger();
    const long writes0 = g_writes.load();
    form1->Button1->click();
    if (!RunUntil([&] { return g_writes.load() != writes0; }, 2000)) {
      std::printf("  (the request to the silent meter was not seen written)\n");
    }
    MeasureIdle("silent_line", "a request unanswered on a silent line", options, figures);
  } else {
    std::printf("idle on a silent line: the silent simulator did not start; no figures\n");
  }

  gm::test::SimChild hanging;
  if (hanging.StartMeter(GASMETER_SIM_PATH, dir->path(), "COM3", {"--hangup-after", "1"})) {
    form1->COM[2]->trigger();
    const bool replied = !std::isnan(ClickAndWaitForTexts(*form1, 5000));
    int status = 0;
    const bool ended = hanging.WaitExit(status);
    if (!replied || !ended) {
      std::printf("  (the meter that hangs up %s)\n",
                  replied ? "did not end within 5 s" : "gave no reply within 5 s");
    }
    MeasureIdle("hung_up", "after the meter hung up", options, figures);
  } else {
    std::printf("idle after a hang-up: the simulator did not start; no figures\n");
  }
  std::fflush(stdout);

  // The link is stopped and the simulators and the directory are cleaned up here, because
  // the end below, like the tool's own, runs no destructors.
  (void)gm::StopLink(gm::GlobalLink());
  for (gm::test::SimChild* sim : {answering.get(), &silent, &hanging}) {
    int status = 0;
    if (sim->Signal(SIGKILL)) (void)sim->WaitExit(status);
  }
  dir.reset();
  // Like the tool: the process ends without tearing the windows down.
  std::_Exit(0);
}
