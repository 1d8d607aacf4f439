// Figures of the link against a pty peer: read durations under the time-out rules, the
// request-to-reply time, the link thread's CPU in its idle states and its heap use.
// Prints figures; passes or fails nothing.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "link/link.h"
#include "tests/support/link_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<long> g_link_allocations{0};
std::atomic<long> g_link_turns{0};
thread_local bool t_on_link_thread = false;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

gm::SerialHandle OpenConfigured(const char* name) {
  gm::SerialHandle port = gm::SerialOpen(name);
  gm::test::ConfigureMeterLine(port);
  return port;
}

void SilentRead(gm::test::PtyPeer&) {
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
  std::printf("silent 150-byte read, median of 21:        %8.2f ms (rule: 302 ms)\n", Median(runs));
}

void GapRead(gm::test::PtyPeer& peer) {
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
  std::printf("last byte of a piece to end of read, median: %8.2f ms (rule: 50 ms)\n",
              Median(runs));
}

void Trace(bool, std::uint32_t, std::uint32_t, const std::uint8_t*) {
  t_on_link_thread = true;
  g_link_turns.fetch_add(1, std::memory_order_relaxed);
}

void Exchange(gm::test::PtyPeer& peer) {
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
  std::sort(runs.begin(), runs.end());
  std::printf("request raised to reply decoded (20 runs):   median %.2f ms, min %.2f, max %.2f\n",
              Median(runs), runs.front(), runs.back());
}

double ThreadCpuMs(pthread_t thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return -1;
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double CpuShare(gm::LinkState& link, std::chrono::seconds over) {
  const auto thread = static_cast<pthread_t>(link.LinkThread.native);
  const double cpu0 = ThreadCpuMs(thread);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(over);
  const double cpu1 = ThreadCpuMs(thread);
  return 100.0 * (cpu1 - cpu0) / Ms(Clock::now() - t0);
}

void IdleCpu() {
  gm::test::PtyPeer peer;
  peer.Publish("COM2");
  gm::LinkState link;
  link.PortName = "COM2";
  gm::StartLink(link);
  std::printf("link thread CPU, nothing requested yet:      %8.3f %% of a core\n",
              CpuShare(link, 3s));
  gm::RaiseReadRequest(link);
  peer.Read(8, 2s);
  std::printf("link thread CPU, waiting on a silent line:   %8.3f %% of a core\n",
              CpuShare(link, 3s));
  peer.HangUp();
  std::printf("link thread CPU, peer hung up:               %8.3f %% of a core\n",
              CpuShare(link, 3s));
  gm::StopLink(link);
}

void Allocations() {
  gm::test::PtyPeer peer;
  peer.Publish("COM3");
  gm::LinkState link;
  link.PortName = "COM3";
  link.Trace = &Trace;
  gm::StartLink(link);
  // Half the turns carry a request and its reply, half are idle reads.
  const std::vector<std::uint8_t> reply = gm::test::PatternReply();
  g_link_turns = 0;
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

int main() {
  gm::test::TempWorkDir dir;
  {
    gm::test::PtyPeer peer;
    peer.Publish("COM1");
    SilentRead(peer);
    GapRead(peer);
    Exchange(peer);
  }
  IdleCpu();
  Allocations();
  return 0;
}
