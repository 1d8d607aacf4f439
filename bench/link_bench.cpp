// Figures of the link against a pty peer: read durations under the time-out rules, the
// request-to-reply time, StopLink and a port change in each state of the link, the link
// thread's CPU in its idle states, its heap use, and gasmeter-read run end to end against
// the simulator. Prints figures and the bounds the link's own settings give them; passes or
// fails nothing. With --figures FILE it also writes them as lines for bench/report.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/design_bounds.h"
#include "link/link.h"
#include "link/monotonic_clock.h"
#include "tests/support/link_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"

namespace {

using Clock = gm::MonotonicClock;
using namespace std::chrono_literals;
using gm::Ms;
using gm::bench::FigureFile;
using gm::bench::Spread;
using gm::bench::Summarize;

std::atomic<long> g_link_allocations{0};
std::atomic<long> g_link_turns{0};
thread_local bool t_on_link_thread = false;

struct Options {
  const char* figures = nullptr;
  long idle_seconds = 5;
  long read_runs = 50;
};

constexpr char kUsage[] =
    "usage: link_bench [--figures FILE] [--idle-seconds N] [--read-runs N]\n"
    "  --figures FILE     also write every figure as 'name<TAB>value<TAB>unit<TAB>what'\n"
    "  --idle-seconds N   how long each idle state is measured (default 5)\n"
    "  --read-runs N      runs of gasmeter-read against the simulator (default 50)\n";

bool ParseOptions(int argc, char** argv, Options& options) {
  return gm::bench::ParseOptions(argc, argv,
                                 {{"--figures", &options.figures, nullptr},
                                  {"--idle-seconds", nullptr, &options.idle_seconds},
                                  {"--read-runs", nullptr, &options.read_runs}});
}

const gm::bench::LineBounds kBounds = gm::bench::MeterLineBounds();

gm::SerialHandle OpenConfigured(const char* name) {
  gm::SerialHandle port = gm::SerialOpen(name);
  gm::test::ConfigureMeterLine(port);
  return port;
}

void SilentRead(gm::test::PtyPeer&, FigureFile& figures) {
  gm::SerialHandle port = OpenConfigured("COM1");
  std::vector<double> runs;
  std::uint8_t buf[150];
  for (int i = 0; i < 21; ++i) {
    std::uint32_t got = 0;
    const auto start = Clock::now();
    gm::SerialRead(port, buf, 150, got);
    runs.push_back(Ms(Clock::now() - start));
  }
  gm::SerialClose(port);
  const Spread s = Summarize(runs);
  std::printf(
      "silent 150-byte read, median of 21:        %8.2f ms (rule: %.0f ms), min %.2f, max %.2f\n",
      s.median, kBounds.silent_read_ms, s.min, s.max);
  figures.AddSpread(
      "link.silent_read", s, "ms", "silent 150-byte read (21 reads)",
      gm::bench::Text("%.0f ms (%.0f ms a byte × %.0f + %.0f ms)", kBounds.silent_read_ms,
                      kBounds.read_ms_per_byte, kBounds.reply_bytes, kBounds.read_ms_constant));
}

void GapRead(gm::test::PtyPeer& peer, FigureFile& figures) {
  gm::SerialHandle port = OpenConfigured("COM1");
  std::vector<double> runs;
  std::uint8_t buf[150];
  const std::vector<std::uint8_t> piece(60, 0x55);
  for (int i = 0; i < 11; ++i) {
    Clock::time_point last_byte;
    std::thread sender([&] {
      std::this_thread::sleep_for(5ms);
      peer.Write(piece);
      last_byte = Clock::now();
      std::this_thread::sleep_for(120ms);
      peer.Write(piece);
    });
    std::uint32_t got = 0;
    gm::SerialRead(port, buf, 150, got);
    const auto end = Clock::now();
    sender.join();
    runs.push_back(Ms(end - last_byte));
    gm::SerialRead(port, buf, 150, got);  // the second piece
  }
  gm::SerialClose(port);
  const Spread s = Summarize(runs);
  std::printf(
      "last byte of a piece to end of read, median: %8.2f ms (rule: %.0f ms), min %.2f, max %.2f\n",
      s.median, kBounds.gap_ms, s.min, s.max);
  figures.AddSpread("link.gap_end", s, "ms", "last byte of a piece to end of the read (11 reads)",
                    gm::bench::Text("%.0f ms after the last byte", kBounds.gap_ms));
}

// Counts the link thread's turns (one read or idle wait each); also marks the thread for
// the allocation count.
void Trace(bool is_write, std::uint32_t, std::uint32_t, const std::uint8_t*) {
  t_on_link_thread = true;
  if (!is_write) g_link_turns.fetch_add(1, std::memory_order_relaxed);
}

void Exchange(gm::test::PtyPeer& peer, FigureFile& figures) {
  gm::LinkState link;
  link.PortName = "COM1";
  gm::StartLink(link);
  const std::vector<std::uint8_t> reply = gm::test::PatternReply();
  std::vector<double> runs;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * i % 300));  // any phase of a turn
    const auto start = Clock::now();
    gm::RaiseReadRequest(link);
    peer.Read(8, 2s);
    peer.Write(reply);
    gm::ReplyTexts texts;
    while (!gm::PollReply(link, texts)) std::this_thread::sleep_for(100us);
    runs.push_back(Ms(Clock::now() - start));
  }
  gm::StopLink(link);
  const Spread s = Summarize(runs);
  std::printf("request raised to reply decoded (20 runs):   median %.2f ms, min %.2f, max %.2f\n",
              s.median, s.min, s.max);
  figures.AddSpread("link.request_to_reply", s, "ms",
                    "request raised to reply decoded, pty peer answering (20 runs)",
                    gm::bench::ExchangeBound(), gm::bench::WireLimit(kBounds));
}

// Starts the link and returns its thread's id as /proc knows it (0 when that cannot be
// told), so that its wake-ups can be counted.
long StartLinkThread(gm::LinkState& link) {
  const std::vector<long> before = gm::bench::TaskIds();
  if (gm::StartLink(link) == 0) return -1;
  return gm::bench::NewTask(before, gm::bench::TaskIds());
}

// The link thread's CPU share, its reads and its wake-ups per second while the caller only
// waits. Sleeping is all this thread does meanwhile, so nothing of ours is counted. The
// first half second is left out: it holds the change into the state (the thread's start,
// a request's write), which is no part of the cost of staying in it.
void MeasureIdle(gm::LinkState& link, long tid, const Options& options, const char* key,
                 const char* text, FigureFile& figures) {
  std::this_thread::sleep_for(500ms);
  const auto thread = static_cast<pthread_t>(link.LinkThread.native);
  const double cpu0 = gm::bench::ThreadCpuMs(thread);
  const long turns0 = g_link_turns.load();
  const long switches0 = tid > 0 ? gm::bench::TaskSwitches(tid) : -1;
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
  const double cpu1 = gm::bench::ThreadCpuMs(thread);
  const long turns1 = g_link_turns.load();
  const long switches1 = tid > 0 ? gm::bench::TaskSwitches(tid) : -1;
  const double seconds = Ms(Clock::now() - t0) / 1e3;

  const double percent = (cpu1 - cpu0) / 10.0 / seconds;
  const double turns = static_cast<double>(turns1 - turns0) / seconds;
  const double wakeups =
      switches0 >= 0 && switches1 >= 0 ? static_cast<double>(switches1 - switches0) / seconds : NAN;
  std::printf("link thread CPU, %-27s %8.3f %% of a core, %6.1f turns/s, %6.1f wake-ups/s\n", text,
              percent, turns, wakeups);
  const std::string name = std::string("link.idle.") + key;
  const std::string what = std::string("link thread idle, ") + text;
  figures.Add(name + ".cpu", percent, "% of a core", what + " CPU", gm::bench::IdleAim());
  figures.Add(name + ".turns", turns, "1/s", what + " turns per second");
  figures.Add(name + ".wakeups", wakeups, "1/s", what + " wake-ups per second");
}

void IdleCpu(const Options& options, FigureFile& figures) {
  gm::test::PtyPeer peer;
  peer.Publish("COM2");
  gm::LinkState link;
  link.PortName = "COM2";
  link.Trace = &Trace;
  const long tid = StartLinkThread(link);
  MeasureIdle(link, tid, options, "nothing_requested", "nothing requested yet:", figures);
  gm::RaiseReadRequest(link);
  peer.Read(8, 2s);
  MeasureIdle(link, tid, options, "silent_line", "waiting on a silent line:", figures);
  peer.HangUp();
  MeasureIdle(link, tid, options, "hung_up", "peer hung up:", figures);
  gm::StopLink(link);

  // A link whose reads were answered, as after a technician's reads.
  gm::test::PtyPeer answering;
  answering.Publish("COM4");
  gm::LinkState read_link;
  read_link.PortName = "COM4";
  read_link.Trace = &Trace;
  const long read_tid = StartLinkThread(read_link);
  const std::vector<std::uint8_t> reply = gm::test::PatternReply();
  int answered = 0;
  for (int i = 0; i < 5; ++i) {
    gm::RaiseReadRequest(read_link);
    if (answering.Read(8, 2s).size() != 8) continue;
    answering.Write(reply);
    gm::ReplyTexts texts;
    if (gm::test::WaitFor([&] { return gm::PollReply(read_link, texts); }, 2000ms)) ++answered;
  }
  if (answered != 5)
    std::printf("  (only %d of 5 reads were answered before the next state)\n", answered);
  MeasureIdle(read_link, read_tid, options, "after_replies", "after 5 answered reads:", figures);
  gm::StopLink(read_link);
}

void Allocations(FigureFile& figures) {
  gm::test::PtyPeer peer;
  peer.Publish("COM3");
  gm::LinkState link;
  link.PortName = "COM3";
  link.Trace = &Trace;
  gm::StartLink(link);
  // Half the turns carry a request and its reply, half are idle reads.
  const std::vector<std::uint8_t> reply = gm::test::PatternReply();
  g_link_allocations = 0;
  const long start_turns = g_link_turns.load();
  while (g_link_turns.load() - start_turns < 100) {
    gm::RaiseReadRequest(link);
    if (peer.Read(8, 1s).size() == 8) peer.Write(reply);
    std::this_thread::sleep_for(5ms);
  }
  const long allocations = g_link_allocations.load();
  const long turns = g_link_turns.load() - start_turns;
  gm::StopLink(link);
  std::printf("heap allocations on the link thread:         %8ld in %ld turns\n", allocations,
              turns);
  figures.Add("link.heap_allocations", static_cast<double>(allocations), "count",
              "heap allocations on the link thread");
  figures.Add("link.heap_allocations_turns", static_cast<double>(turns), "count",
              "link turns over which the allocations were counted");
}

// What the link thread is doing when StopLink is called.
enum class StopState { kSilentRead, kPartialReply, kHungUp, kIdle };

// One StopLink on a fresh link put into `state`; `run` moves the moment of the stop through
// the read under way. NaN when the state could not be reached.
double TimeOneStop(StopState state, int run) {
  gm::test::PtyPeer peer;
  peer.Publish("COM6");
  gm::LinkState link;
  link.PortName = "COM6";
  if (gm::StartLink(link) == 0) return NAN;
  const auto phase = std::chrono::milliseconds(20 + 37 * run % 200);
  if (state != StopState::kIdle) {
    gm::RaiseReadRequest(link);
    if (peer.Read(8, 2s).size() != 8) {
      gm::StopLink(link);
      return NAN;
    }
  }
  switch (state) {
    case StopState::kSilentRead:
      std::this_thread::sleep_for(phase);
      break;
    case StopState::kPartialReply: {
      // 60 bytes of a reply, then the stop inside the 50 ms the read waits for more.
      const std::vector<std::uint8_t> reply = gm::test::PatternReply();
      peer.Write(reply.data(), 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + run % 20));
      break;
    }
    case StopState::kHungUp:
      peer.HangUp();
      std::this_thread::sleep_for(phase);
      break;
    case StopState::kIdle:
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * run % 45));
      break;
  }
  const auto start = Clock::now();
  gm::StopLink(link);
  return Ms(Clock::now() - start);
}

void StopTimes(FigureFile& figures) {
  struct Row {
    StopState state;
    const char* key;
    const char* text;
  };
  const Row rows[] = {
      {StopState::kSilentRead, "silent_read", "during a silent 150-byte read"},
      {StopState::kPartialReply, "partial_reply", "during a partial reply"},
      {StopState::kHungUp, "hung_up", "after the peer hung up"},
      {StopState::kIdle, "idle", "idle, nothing requested"},
  };
  for (const Row& row : rows) {
    std::vector<double> runs;
    for (int i = 0; i < 15; ++i) {
      const double ms = TimeOneStop(row.state, i);
      if (!std::isnan(ms)) runs.push_back(ms);
    }
    const Spread s = Summarize(runs);
    std::printf("StopLink %-30s median %8.2f ms, p90 %8.2f, min %8.2f, max %8.2f (%zu runs)\n",
                row.text, s.median, s.p90, s.min, s.max, s.count);
    figures.AddSpread(
        std::string("link.stop.") + row.key, s, "ms", std::string("StopLink ") + row.text,
        gm::bench::Text("≤ %.0f ms, whatever the link is doing", gm::bench::kStopAimMs));
  }
}

// Other processes holding many descriptors, as a desktop with a browser does: the look for
// other holders of a port reads every descriptor on the machine. Split over processes of
// at most kPerProcess each, so that no one of them needs a higher limit than a login gets.
class DescriptorLoad {
 public:
  static constexpr long kPerProcess = 10000;

  explicit DescriptorLoad(long total) {
    for (long left = total; left > 0; left -= kPerProcess) {
      const long count = left < kPerProcess ? left : kPerProcess;
      int ready[2];
      if (pipe(ready) != 0) return;
      const pid_t pid = fork();
      if (pid == 0) {
        close(ready[0]);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        long opened = 0;
        while (opened < count && open("/dev/null", O_RDONLY) >= 0) ++opened;
        const char byte = opened == count ? 1 : 0;
        (void)!write(ready[1], &byte, 1);
        pause();
        _exit(0);
      }
      close(ready[1]);
      char byte = 0;
      if (pid < 0 || read(ready[0], &byte, 1) != 1 || byte != 1) ok_ = false;
      close(ready[0]);
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~DescriptorLoad() {
    for (const pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool ok() const { return ok_ && !children_.empty(); }

 private:
  std::vector<pid_t> children_;
  bool ok_ = true;
};

constexpr long kBusyDescriptors = 20000;

// A port change as the window thread makes it (StopLink, then StartLink on the other port,
// leaving the slow checks to the link thread) while the link waits in a 150-byte read, at
// many points of that read.
void PortChange(FigureFile& figures) {
  gm::test::PtyPeer first;
  gm::test::PtyPeer second;
  first.Publish("COM6");
  second.Publish("COM7");
  gm::LinkState link;
  link.PortName = "COM6";
  if (gm::StartLink(link) == 0) {
    std::printf("port change: the link did not start; no figures\n");
    return;
  }
  gm::RaiseReadRequest(link);
  first.Read(8, 2s);
  std::vector<double> runs;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + 37 * i % 290));
    link.PortName = i % 2 == 0 ? "COM7" : "COM6";
    const auto start = Clock::now();
    gm::StopLink(link);
    // As the Port menu makes it: the slow checks are the link thread's.
    const std::int32_t started = gm::StartLink(link, gm::PortChecks::kOnLinkThread);
    const double ms = Ms(Clock::now() - start);
    if (started == 1) runs.push_back(ms);
  }
  gm::StopLink(link);
  const Spread s = Summarize(runs);
  std::printf(
      "port change (StopLink + StartLink) in a read: median %8.2f ms, p90 %8.2f, min %8.2f, "
      "max %8.2f (%zu runs)\n",
      s.median, s.p90, s.min, s.max, s.count);
  figures.AddSpread("link.port_change", s, "ms",
                    "window thread blocked by a port change while a read waits",
                    gm::bench::Text("< %.0f ms on the window thread", gm::bench::kStopAimMs));
}

// The window's port change (ChoosePort) with many descriptors open elsewhere: the window
// thread's part (StopLink, then StartLink leaving its checks to the link thread), and the
// time until the link thread has made them and begun serving; beside it the same change with
// every check made before StartLink returns, as the start of the window and gasmeter-read
// make it.
void PortChangeUnderLoad(FigureFile& figures) {
  gm::test::PtyPeer first;
  gm::test::PtyPeer second;
  first.Publish("COM6");
  second.Publish("COM7");
  DescriptorLoad load(kBusyDescriptors);
  if (!load.ok()) {
    std::printf("port change under load: could not open %ld descriptors elsewhere; no figures\n",
                kBusyDescriptors);
    return;
  }
  struct Way {
    const char* key;
    const char* text;
    gm::PortChecks checks;
  };
  const Way ways[] = {
      {"link.port_change_busy", "checks on the link thread (the Port menu)",
       gm::PortChecks::kOnLinkThread},
      {"link.port_change_busy_checks_first", "checks before StartLink returns (start, tool)",
       gm::PortChecks::kBeforeStart},
  };
  for (const Way& way : ways) {
    gm::LinkState link;
    link.PortName = "COM6";
    if (gm::StartLink(link) == 0) {
      std::printf("port change under load: the link did not start; no figures\n");
      return;
    }
    std::vector<double> blocked;
    std::vector<double> serving;
    for (int i = 0; i < 20; ++i) {
      link.PortName = i % 2 == 0 ? "COM7" : "COM6";
      const auto start = Clock::now();
      gm::StopLink(link);
      const std::uint32_t turns = link.Turns.load(std::memory_order_acquire);
      const std::int32_t started = gm::StartLink(link, way.checks);
      blocked.push_back(Ms(Clock::now() - start));
      while (started == 1 && link.Turns.load(std::memory_order_acquire) == turns &&
             link.StartFailure.load() == 0) {
        std::this_thread::sleep_for(100us);
      }
      if (started == 1 && link.StartFailure.load() == 0)
        serving.push_back(Ms(Clock::now() - start));
    }
    gm::StopLink(link);
    const Spread b = Summarize(blocked);
    const Spread r = Summarize(serving);
    std::printf(
        "port change with %ld descriptors elsewhere, %s:\n"
        "  window thread blocked   median %8.2f ms, p90 %8.2f, max %8.2f (%zu runs)\n"
        "  until the link serves   median %8.2f ms, p90 %8.2f, max %8.2f (%zu runs)\n",
        kBusyDescriptors, way.text, b.median, b.p90, b.max, b.count, r.median, r.p90, r.max,
        r.count);
    figures.AddSpread(way.key, b, "ms",
                      std::string("window thread blocked by a port change, 20,000 descriptors "
                                  "elsewhere, ") +
                          way.text,
                      "< 16 ms (one frame) with the checks on the link thread");
    figures.AddSpread(std::string(way.key) + "_serving", r, "ms",
                      std::string("port change to the link serving, 20,000 descriptors "
                                  "elsewhere, ") +
                          way.text);
  }
}

#if defined(GASMETER_READ_PATH) && defined(GASMETER_SIM_PATH)

// One run of gasmeter-read as a script would make it: times seen from outside (spawn to
// the reply on its stdout, spawn to its exit, its CPU) and from its own --trace lines
// (measured from its main()).
struct ToolRun {
  int exit_code = -1;
  double to_output_ms = NAN;
  double to_exit_ms = NAN;
  double cpu_ms = NAN;
  double main_to_written_ms = NAN;
  double written_to_reply_ms = NAN;
  double main_to_printed_ms = NAN;
};

void ParseTrace(const std::string& trace, ToolRun& run) {
  double written = NAN;
  double reply = NAN;
  std::size_t at = 0;
  while (at < trace.size()) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    double ms = 0;
    char word[16] = {};
    if (std::sscanf(line.c_str(), "%lf ms %15s", &ms, word) != 2) continue;
    const std::string_view w = word;
    if (w == "write" && std::isnan(written)) {
      written = ms;
    } else if (w == "read" && std::isnan(reply) && line.find(" 150/150 ") != std::string::npos) {
      reply = ms;
    } else if (w == "reply") {
      run.main_to_printed_ms = ms;
    }
  }
  run.main_to_written_ms = written;
  if (!std::isnan(written) && !std::isnan(reply)) run.written_to_reply_ms = reply - written;
}

ToolRun RunReadTool(const std::string& dir, const std::string& port) {
  const gm::test::ProgramResult result =
      gm::test::RunProgram(GASMETER_READ_PATH, {"--trace", port}, dir);
  ToolRun run;
  run.exit_code = result.exit_code;
  run.to_output_ms = result.first_out_ms;
  run.to_exit_ms = result.exit_ms;
  run.cpu_ms = result.cpu_ms;
  ParseTrace(result.err, run);
  return run;
}

// gasmeter-read on a line that never answers: it waits its 2 s for a reply. What it costs
// meanwhile is counted in its context switches (every thread's, voluntary and forced).
void SilentReadTool(const std::string& dir, FigureFile& figures) {
  gm::test::PtyPeer silent;
  if (!silent.ok() || !silent.Publish("COM6")) {
    std::printf("gasmeter-read on a silent line: no pty; no figures\n");
    return;
  }
  std::vector<double> switches;
  std::vector<double> cpu;
  for (int i = 0; i < 5; ++i) {
    const gm::test::ProgramResult r = gm::test::RunProgram(GASMETER_READ_PATH, {"COM6"}, dir);
    if (r.exit_code < 0 || r.context_switches < 0) continue;
    switches.push_back(static_cast<double>(r.context_switches));
    cpu.push_back(r.cpu_ms);
  }
  const Spread s = Summarize(switches);
  const Spread c = Summarize(cpu);
  std::printf(
      "gasmeter-read on a silent line (5 runs): context switches median %.0f, max %.0f; "
      "CPU median %.2f ms\n",
      s.median, s.max, c.median);
  figures.AddSpread("read_tool.silent_switches", s, "count",
                    "gasmeter-read on a silent line, context switches during its 2 s",
                    gm::bench::Text("aim ≤ %.0f", gm::bench::kSilentReadToolSwitchesAim));
  figures.AddSpread("read_tool.silent_cpu", c, "ms", "gasmeter-read on a silent line, CPU time");
}

void ReadTool(const std::string& dir, const Options& options, FigureFile& figures) {
  gm::test::SimChild sim;
  if (!sim.StartMeter(GASMETER_SIM_PATH, dir, "COM5")) {
    std::printf("gasmeter-read end to end: the simulator did not start; no figures\n");
    return;
  }
  std::vector<double> to_output, to_exit, output_to_exit, cpu, main_to_written, written_to_reply,
      main_to_printed;
  long failed = 0;
  for (long i = 0; i < options.read_runs; ++i) {
    const ToolRun run = RunReadTool(dir, "COM5");
    if (run.exit_code != 0 || std::isnan(run.to_output_ms)) {
      ++failed;
      continue;
    }
    to_output.push_back(run.to_output_ms);
    to_exit.push_back(run.to_exit_ms);
    output_to_exit.push_back(run.to_exit_ms - run.to_output_ms);
    cpu.push_back(run.cpu_ms);
    if (!std::isnan(run.main_to_written_ms)) main_to_written.push_back(run.main_to_written_ms);
    if (!std::isnan(run.written_to_reply_ms)) written_to_reply.push_back(run.written_to_reply_ms);
    if (!std::isnan(run.main_to_printed_ms)) main_to_printed.push_back(run.main_to_printed_ms);
  }
  struct Row {
    const char* key;
    const char* text;
    const std::vector<double>& runs;
    std::string bound;
    std::string limit;
  };
  const std::string within =
      gm::bench::Text("a reply within %.0f ms, else none", gm::bench::kReadToolReplyLimitMs);
  const std::string wire = gm::bench::WireLimit(kBounds);
  const Row rows[] = {
      {"spawn_to_output", "spawn to reply on its stdout", to_output, within, wire},
      {"spawn_to_exit", "spawn to its exit", to_exit, "", ""},
      {"output_to_exit", "reply on its stdout to its exit", output_to_exit,
       gm::bench::Text("≤ 2 × %.1f ms (two exchanges' wire time)", kBounds.wire_ms), ""},
      {"main_to_request_written", "its main() to request written (trace)", main_to_written, "", ""},
      {"request_to_reply_read", "request written to reply read (trace)", written_to_reply, "",
       wire},
      {"main_to_printed", "its main() to reply printed (trace)", main_to_printed, within, wire},
      {"cpu", "CPU time of one run", cpu, "", ""},
  };
  std::printf("gasmeter-read --trace against the simulator, %ld runs, %ld failed:\n",
              options.read_runs, failed);
  for (const Row& row : rows) {
    const Spread s = Summarize(row.runs);
    std::printf("  %-40s median %8.2f ms, p90 %8.2f, min %8.2f, max %8.2f (%zu runs)\n", row.text,
                s.median, s.p90, s.min, s.max, s.count);
    figures.AddSpread(std::string("read_tool.") + row.key, s, "ms",
                      std::string("gasmeter-read, ") + row.text, row.bound, row.limit);
  }
  figures.Add("read_tool.runs", static_cast<double>(options.read_runs), "count",
              "gasmeter-read runs made");
  // The same runs with many descriptors open elsewhere: the tool makes every check before
  // it writes, so the look through them all is part of its time.
  DescriptorLoad load(kBusyDescriptors);
  if (!load.ok()) {
    std::printf("gasmeter-read with %ld descriptors elsewhere: could not open them; no figures\n",
                kBusyDescriptors);
  } else {
    std::vector<double> busy_to_exit;
    for (long i = 0; i < options.read_runs; ++i) {
      const ToolRun run = RunReadTool(dir, "COM5");
      if (run.exit_code == 0) busy_to_exit.push_back(run.to_exit_ms);
    }
    const Spread s = Summarize(busy_to_exit);
    std::printf("  %-40s median %8.2f ms, p90 %8.2f, min %8.2f, max %8.2f (%zu runs)\n",
                "spawn to exit, 20,000 descriptors elsewhere", s.median, s.p90, s.min, s.max,
                s.count);
    figures.AddSpread("read_tool.spawn_to_exit_busy", s, "ms",
                      "gasmeter-read, spawn to its exit, 20,000 descriptors elsewhere");
  }
  figures.Add("read_tool.failed", static_cast<double>(failed), "count",
              "gasmeter-read runs without a printed reply");
  SilentReadTool(dir, figures);
}

#endif

// The bounds themselves and how long each state was measured, for the report's text.
void WriteBounds(const Options& options, FigureFile& figures) {
  const gm::bench::LineBounds& b = kBounds;
  std::printf(
      "bounds from the link's settings: wire time %.1f ms ((%.0f + %.0f) bytes × %.0f bits at "
      "%.0f bit/s), silent read %.0f ms, end %.0f ms after the last byte\n",
      b.wire_ms, b.request_bytes, b.reply_bytes, b.bits_per_byte, b.bits_per_s, b.silent_read_ms,
      b.gap_ms);
  figures.Add("bound.bits_per_s", b.bits_per_s, "bit/s", "the meter's line rate");
  figures.Add("bound.bits_per_byte", b.bits_per_byte, "count", "bits on the wire a byte");
  figures.Add("bound.request_bytes", b.request_bytes, "count", "bytes of the read request");
  figures.Add("bound.reply_bytes", b.reply_bytes, "count", "bytes of the reply");
  figures.Add("bound.wire_ms", b.wire_ms, "ms", "wire time of request and reply");
  figures.Add("bound.read_ms_per_byte", b.read_ms_per_byte, "ms", "read time-out a byte asked for");
  figures.Add("bound.read_ms_constant", b.read_ms_constant, "ms", "read time-out added to a read");
  figures.Add("bound.silent_read_ms", b.silent_read_ms, "ms", "silent 150-byte read");
  figures.Add("bound.gap_ms", b.gap_ms, "ms", "end of a read after the last byte");
  figures.Add("bound.idle_aim_percent", gm::bench::kIdleAimPercent, "% of a core", "idle CPU aim");
  figures.Add("bound.stop_aim_ms", gm::bench::kStopAimMs, "ms", "StopLink aim");
  figures.Add("bound.read_tool_limit_ms", gm::bench::kReadToolReplyLimitMs, "ms",
              "gasmeter-read's wait for a reply");
  figures.Add("run.link_idle_seconds", static_cast<double>(options.idle_seconds), "s",
              "each idle state of the link measured");
}

}  // namespace

void* operator new(std::size_t size) {
  if (t_on_link_thread) g_link_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) std::abort();
  return p;
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  FigureFile figures;
  if (!figures.Open(options.figures)) {
    std::fprintf(stderr, "link_bench: cannot write %s\n", options.figures);
    return 1;
  }
  WriteBounds(options, figures);
  gm::test::TempWorkDir dir;
  {
    gm::test::PtyPeer peer;
    peer.Publish("COM1");
    SilentRead(peer, figures);
    GapRead(peer, figures);
    Exchange(peer, figures);
  }
  StopTimes(figures);
  PortChange(figures);
  PortChangeUnderLoad(figures);
  IdleCpu(options, figures);
  Allocations(figures);
#if defined(GASMETER_READ_PATH) && defined(GASMETER_SIM_PATH)
  ReadTool(dir.path(), options, figures);
#else
  std::printf("gasmeter-read end to end: not built here; no figures\n");
#endif
  return 0;
}
