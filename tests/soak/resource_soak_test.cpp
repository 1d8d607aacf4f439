// Long runs of the two things a technician repeats all day, changing the port and reading,
// watching that descriptors, threads and heap do not grow. The counts default to 300, enough
// for a leak of one thing per round to show; GASMETER_SOAK_CHANGES and GASMETER_SOAK_READS
// set them (a long soak run gives thousands).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "link/link.h"
#include "meter_model/meter_reply.h"
#include "tests/support/captured_messages.h"
#include "tests/support/link_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_child.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers bring their own allocator; the address sanitizer's leak check at exit
// stands in for the heap count there.
constexpr bool kHeapCountable = false;
#else
constexpr bool kHeapCountable = true;
#endif

namespace gm::test {
namespace {

using namespace std::chrono_literals;

int CountFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  constexpr int kDefaultRounds = 300;
  if (text == nullptr) return kDefaultRounds;
  const int value = std::atoi(text);
  return value > 0 ? value : kDefaultRounds;
}

std::size_t HeapInUse() {
  return mallinfo2().uordblks;
}

// Counted on the link thread without allocating, so that the heap figure stays honest.
std::uint8_t g_expected[kParameterReplyLength];
std::atomic<int> g_whole_replies{0};
std::atomic<int> g_wrong_reads{0};
std::atomic<int> g_writes{0};

void CountExchange(bool is_write, std::uint32_t, std::uint32_t done, const std::uint8_t* bytes) {
  if (is_write) {
    g_writes.fetch_add(1);
  } else if (done == kParameterReplyLength &&
             std::memcmp(bytes, g_expected, kParameterReplyLength) == 0) {
    g_whole_replies.fetch_add(1);
  } else if (done != 0) {
    g_wrong_reads.fetch_add(1);
  }
}

struct Resources {
  int descriptors;
  int threads;
  std::size_t heap;
};

Resources Now() {
  return {OpenDescriptorCount(), ThreadCount(), HeapInUse()};
}

class ResourceSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    EncodeReply(MeterParams{}, g_expected);
    g_whole_replies = 0;
    g_wrong_reads = 0;
    g_writes = 0;
    // The meter answers 20 ms after each request: time enough for the next request to be
    // raised while the reply is still on its way.
    ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1", {"--delay", "20"}));
    link.PortName = "COM1";
    link.Trace = &CountExchange;
  }
  void TearDown() override { (void)StopLink(link); }

  void ExpectNoGrowth(const Resources& before, const Resources& after) {
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    if (kHeapCountable) {
      // The smallest block the allocator hands out is 32 bytes: one leaked a cycle shows as
      // kilobytes after a few hundred cycles.
      EXPECT_LE(after.heap, before.heap + 1024) << "heap grew from " << before.heap;
    }
  }

  // One read as the pressing technician sees it, with nothing else under way.
  bool ReadOnce() {
    RaiseReadRequest(link);
    ReplyTexts texts;
    return WaitFor([&] { return PollReply(link, texts); }, 3s) && texts == DecodeReply(g_expected);
  }

  TempWorkDir dir;
  SimChild sim;
  CapturedMessages messages;
  LinkState link;
};

TEST_F(ResourceSoak, PortChangesLeakNothing) {
  const int changes = CountFromEnvironment("GASMETER_SOAK_CHANGES");
  // The first cycle makes whatever the runtime keeps for good (thread stacks, locale).
  ASSERT_EQ(StartLink(link), 1);
  ASSERT_EQ(StopLink(link), 1);
  const Resources before = Now();
  for (int i = 0; i < changes; ++i) {
    // What choosing a port in the menu does to the link.
    (void)StopLink(link);
    ASSERT_EQ(StartLink(link), 1) << "change " << i;
  }
  ASSERT_EQ(StopLink(link), 1);
  ExpectNoGrowth(before, Now());
  EXPECT_TRUE(messages.texts().empty());

  ASSERT_EQ(StartLink(link), 1);
  EXPECT_TRUE(ReadOnce()) << "the link no longer reads after " << changes << " changes";
}

TEST_F(ResourceSoak, ReadsLeakNothing) {
  const int reads = CountFromEnvironment("GASMETER_SOAK_READS");
  ASSERT_EQ(StartLink(link), 1);
  ASSERT_TRUE(ReadOnce());
  ASSERT_EQ(StopLink(link), 1);
  const Resources before = Now();
  ASSERT_EQ(StartLink(link), 1);
  const int replies_before = g_whole_replies.load();
  // Each request is raised as soon as the one before has gone out, so the next goes out
  // the moment its reply is in, instead of waiting out a silent read each time.
  for (int i = 0; i < reads; ++i) {
    RaiseReadRequest(link);
    ASSERT_TRUE(WaitFor([&] { return link.TxPending.load() == 0; }, 3s)) << "read " << i;
  }
  ASSERT_TRUE(WaitFor([&] { return g_whole_replies.load() - replies_before >= reads; }, 5s))
      << g_whole_replies.load() - replies_before << " of " << reads << " replies came whole";
  {
    ReplyTexts texts;
    ASSERT_TRUE(PollReply(link, texts));
    EXPECT_EQ(texts, DecodeReply(g_expected));
  }
  ASSERT_EQ(StopLink(link), 1);
  ExpectNoGrowth(before, Now());
  EXPECT_EQ(g_wrong_reads.load(), 0) << "a reply arrived cut or mixed";
  EXPECT_EQ(g_whole_replies.load() - replies_before, reads);
  EXPECT_TRUE(messages.texts().empty());
}

}  // namespace
}  // namespace gm::test
