// The link thread allocates nothing once it runs: every buffer, the wakes and the thread
// itself are made before, so a long session cannot fragment the heap or stall in the
// allocator between a reply's bytes. Counted by replacing the global operator new in this
// program of its own; the link thread marks itself through its trace hook.
#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/support/link_fixture.h"

namespace {

std::atomic<long> g_link_allocations{0};
std::atomic<long> g_link_reads{0};
thread_local bool t_on_link_thread = false;

void MarkLinkThread(bool is_write, std::uint32_t, std::uint32_t, const std::uint8_t*) {
  t_on_link_thread = true;
  if (!is_write) g_link_reads.fetch_add(1);
}

std::atomic<int> g_notices{0};
void CountNotice(void*) {
  g_notices.fetch_add(1);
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

namespace gm::test {
namespace {

using namespace std::chrono_literals;

// Every kind of turn: idle waits, requests that cut silent reads, replies whole and in
// pieces, the listener told, a hang-up, and the stop.
TEST_F(LinkOnPty, TheLinkThreadAllocatesNothingInAnyTurn) {
  link.Trace = &MarkLinkThread;
  SetLinkNotice(link, &CountNotice, nullptr);
  ASSERT_EQ(StartLink(link), 1);
  ASSERT_TRUE(WaitFor([&] { return link.Turns.load() > 0; }, 2s));
  g_link_allocations = 0;
  const std::vector<std::uint8_t> reply = PatternReply();
  for (int i = 0; i < 20; ++i) {
    RaiseReadRequest(link);
    ASSERT_EQ(peer.Read(8, 2s), RequestBytes()) << "round " << i;
    if (i % 4 == 3) continue;  // left silent: the next request cuts the read
    const int notices = g_notices.load();
    if (i % 2 == 0) {
      ASSERT_TRUE(peer.Write(reply));
    } else {
      ASSERT_TRUE(peer.Write(reply.data(), 60));
      std::this_thread::sleep_for(80ms);  // past the 50 ms that end a read
      ASSERT_TRUE(peer.Write(reply.data() + 60, 90));
    }
    ASSERT_TRUE(WaitFor([&] { return g_notices.load() > notices; }, 2s)) << "round " << i;
  }
  peer.HangUp();
  const long reads = g_link_reads.load();
  ASSERT_TRUE(WaitFor([&] { return g_link_reads.load() > reads + 2; }, 3s));
  ASSERT_EQ(StopLink(link), 1);
  SetLinkNotice(link, nullptr, nullptr);
  EXPECT_GT(g_link_reads.load(), 20) << "the link thread took too few turns to count";
  EXPECT_EQ(g_link_allocations.load(), 0) << "heap allocations on the link thread";
}

}  // namespace
}  // namespace gm::test
