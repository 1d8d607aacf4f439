#include <atomic>
#include <cstring>

#include "tests/support/link_fixture.h"
#include "tests/support/worked_example.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

using LinkThread = LinkOnPty;

// Counts the link thread's reads through its trace hook.
std::atomic<int> g_reads{0};
void CountReads(bool is_write, std::uint32_t, std::uint32_t, const std::uint8_t*) {
  if (!is_write) g_reads.fetch_add(1);
}

std::vector<std::uint8_t> RxBytes(LinkState& link) {
  std::uint8_t copy[kRxBufferSize];
  CopyRxBuffer(link, copy);
  return {copy, copy + kRxBufferSize};
}

TEST_F(LinkThread, SendsExactlyTheRequestAndNothingElse) {
  ASSERT_EQ(StartLink(link), 1);
  EXPECT_TRUE(peer.Read(1, 300ms).empty()) << "no request yet, nothing may be sent";
  RaiseReadRequest(link);
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
  EXPECT_TRUE(peer.Read(1, 400ms).empty());
  EXPECT_EQ(link.TxPending.load(), 0);
  ASSERT_EQ(StopLink(link), 1);
  EXPECT_EQ(link.TxWritten, 8u);  // the link thread's own count, read once it has ended
}

TEST_F(LinkThread, RequestRaisedBeforeTheStartIsSentAsEightBytes) {
  RaiseReadRequest(link);
  EXPECT_EQ(link.TxPending.load(), 1);
  ASSERT_EQ(StartLink(link), 1);
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
  EXPECT_TRUE(peer.Read(142, 500ms).empty()) << "the request must not be padded with zeros";
}

TEST_F(LinkThread, ReplyLandsInRxBufferAndDecodes) {
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  const auto example = WorkedExampleReply();
  const std::vector<std::uint8_t> reply(example.begin(), example.end());
  ASSERT_TRUE(peer.Write(reply));
  ReplyTexts texts;
  ASSERT_TRUE(WaitFor([&] { return PollReply(link, texts); }, 3s));
  // The worked example's texts, written out once for every test, not decoded again here.
  const std::map<std::string, std::string> expected = WorkedExampleTexts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], expected.at(kReplyFields[i].control)) << kReplyFields[i].control;
  }
  const auto rx = RxBytes(link);
  EXPECT_EQ(rx[0], 0) << "the decode consumes the start byte";
  EXPECT_TRUE(std::equal(reply.begin() + 1, reply.end(), rx.begin() + 1));
  EXPECT_EQ(rx[150], 0);
  EXPECT_EQ(rx[151], 0);
  ReplyTexts again;
  EXPECT_FALSE(PollReply(link, again)) << "the same reply must not decode twice";
}

TEST_F(LinkThread, ReplySplitByAGapIsStoredInPiecesFromIndexZero) {
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  const std::vector<std::uint8_t> reply = PatternReply();
  ASSERT_TRUE(peer.Write(reply.data(), 60));
  std::this_thread::sleep_for(150ms);  // well past the 50 ms between two bytes
  ASSERT_TRUE(peer.Write(reply.data() + 60, 90));
  ASSERT_TRUE(WaitFor([&] { return RxBytes(link)[0] == reply[60]; }, 2s));
  const auto rx = RxBytes(link);
  // The second piece overwrote the start of the first; behind it the first piece remains.
  EXPECT_TRUE(std::equal(reply.begin() + 60, reply.end(), rx.begin()));
  EXPECT_TRUE(std::all_of(rx.begin() + 90, rx.begin() + 150, [](std::uint8_t b) { return b == 0; }))
      << "the first piece held only 60 bytes, so nothing else was stored behind index 89";
}

// Clicks at every phase of the link's turns (in a silent read, which each request now cuts,
// and around the write): the line carries only whole 8-byte requests, never a padded or
// shortened one, and nothing once the last has been taken. Every request is the same 8
// bytes, so a copy torn between two requests cannot show here; what this proves is the
// length and the framing under the request's wake.
TEST_F(LinkThread, RequestsRaisedWhileTheLinkRunsAlwaysGoOutWhole) {
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  for (int i = 0; i < 20; ++i) {
    RaiseReadRequest(link);
    std::this_thread::sleep_for(std::chrono::milliseconds(i * 7 % 40));
  }
  ASSERT_TRUE(WaitFor([&] { return link.TxPending.load() == 0; }, 2s));
  const auto wire = peer.Read(8 * 64, 800ms);
  ASSERT_FALSE(wire.empty());
  ASSERT_EQ(wire.size() % 8, 0u) << "every request goes out as its 8 bytes";
  for (std::size_t at = 0; at < wire.size(); at += 8) {
    EXPECT_TRUE(std::equal(wire.begin() + static_cast<long>(at),
                           wire.begin() + static_cast<long>(at) + 8, RequestBytes().begin()));
  }
}

LinkState* g_raise_again_on = nullptr;

TEST_F(LinkThread, RequestRaisedDuringTheWriteIsTakenOnTheNextTurn) {
  // The flag is taken before the bytes go out, so a request raised while they are being
  // written is not lost: here the window "clicks" again the moment the first write ends.
  g_raise_again_on = &link;
  link.Trace = [](bool is_write, std::uint32_t, std::uint32_t, const std::uint8_t*) {
    if (is_write && g_raise_again_on != nullptr) {
      LinkState* again = g_raise_again_on;
      g_raise_again_on = nullptr;
      RaiseReadRequest(*again);
    }
  };
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  std::vector<std::uint8_t> twice = RequestBytes();
  twice.insert(twice.end(), twice.begin(), twice.end());
  EXPECT_EQ(peer.Read(16, 3s), twice);
  EXPECT_TRUE(peer.Read(1, 400ms).empty()) << "and then nothing more";
}

TEST_F(LinkThread, StopAndStartOnTheSamePort) {
  ASSERT_EQ(StartLink(link), 1);
  EXPECT_EQ(StopLink(link), 1);
  EXPECT_EQ(StopLink(link), 0) << "a stopped link has nothing to stop";
  EXPECT_EQ(StopLink(link), 0);
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
  EXPECT_EQ(StopLink(link), 1);
  EXPECT_TRUE(messages.texts().empty());
}

TEST_F(LinkThread, StateSurvivesAStop) {
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  ASSERT_TRUE(peer.Write(PatternReply()));
  ASSERT_TRUE(WaitFor([&] { return RxBytes(link)[0] == 0x9C; }, 2s));
  ASSERT_EQ(StopLink(link), 1);
  EXPECT_EQ(RxBytes(link)[1], 0xA1);
  EXPECT_EQ(link.RxExpected.load(), 150);
  EXPECT_EQ(link.TxLength.load(), 8);
  RaiseReadRequest(link);
  EXPECT_EQ(link.TxPending.load(), 1) << "nothing takes a request while no link runs";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(link.TxPending.load(), 1);
}

TEST_F(LinkThread, HungUpPeerNeitherSpinsNorBlocksTheStop) {
  link.Trace = &CountReads;
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  peer.HangUp();
  std::this_thread::sleep_for(100ms);
  g_reads = 0;
  std::this_thread::sleep_for(1s);
  const int reads = g_reads.load();
  // Each failed read still lasts its 302 ms; a spinning thread would turn thousands of times.
  EXPECT_GE(reads, 1) << "the thread must keep turning";
  EXPECT_LE(reads, 10);
  EXPECT_EQ(StopLink(link), 1);
}

TEST_F(LinkThread, IdleLinkWaitsWithoutTurning) {
  ASSERT_EQ(StartLink(link), 1);
  ASSERT_TRUE(WaitFor([&] { return link.Turns.load() > 0; }, 2s));
  const std::uint32_t turns = link.Turns.load();
  std::this_thread::sleep_for(500ms);
  // Nothing is asked of the line: the thread waits for a request or a stop, and nothing else
  // wakes it.
  EXPECT_EQ(link.Turns.load(), turns) << "the idle link turned without a reason";
  RaiseReadRequest(link);
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
  ASSERT_EQ(StopLink(link), 1);
}

TEST_F(LinkThread, RequestAndStopWakeTheIdleWait) {
  ASSERT_EQ(StartLink(link), 1);
  ASSERT_TRUE(WaitFor([&] { return link.Turns.load() > 0; }, 2s));
  std::this_thread::sleep_for(50ms);
  RaiseReadRequest(link);
  EXPECT_EQ(peer.Read(8, 5s), RequestBytes());

  link.RxExpected = 0;  // back to asking for nothing, so the next turn waits idle again
  const std::uint32_t turns = link.Turns.load();
  ASSERT_TRUE(WaitFor([&] { return link.Turns.load() > turns; }, 2s));
  std::this_thread::sleep_for(400ms);  // past any read still under way: now it waits idle
  EXPECT_EQ(StopLink(link), 1) << "the stop must end a wait that has no time-out";
}

// Reads the link thread has ended since its last write; far below 0 until that write.
std::atomic<int> g_reads_since_write{0};
void CountReadsSinceWrite(bool is_write, std::uint32_t, std::uint32_t, const std::uint8_t*) {
  if (is_write) {
    g_reads_since_write = 0;
  } else {
    g_reads_since_write.fetch_add(1);
  }
}

// Sends a request that the peer leaves unanswered and returns once the read that waited for
// the reply has ended: the link thread then reads the silent line anew.
void RequestLeftUnanswered(LinkState& link, PtyPeer& peer) {
  g_reads_since_write = -1000;
  RaiseReadRequest(link);
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  ASSERT_TRUE(WaitFor([&] { return g_reads_since_write.load() >= 1; }, 2s));
}

// The peer's clock: when the request reached it, measured against when the silent read it
// cut had begun.
TEST_F(LinkThread, RequestRaisedDuringASilentReadGoesOutAtOnce) {
  link.Trace = &CountReadsSinceWrite;
  ASSERT_EQ(StartLink(link), 1);
  // No answer: the read that waited for one ends after its 302 ms, and the next read of the
  // silent line begins at once.
  ASSERT_NO_FATAL_FAILURE(RequestLeftUnanswered(link, peer));
  const auto read_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(30ms);  // 30 ms into it the technician clicks again
  RaiseReadRequest(link);
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
  const auto on_the_wire = std::chrono::steady_clock::now() - read_start;
  // Left to end by itself, the read would end 302 ms after it began; the margin below is for
  // a late wake-up on a loaded machine.
  EXPECT_LT(on_the_wire, 250ms) << "the request waited for the silent read to end";
  EXPECT_TRUE(peer.Read(1, 400ms).empty()) << "each request goes out once";
}

// The read right after a request waits for its reply: a second click is not sent into the
// meter's answer, it goes out once the reply is in, as its 8 bytes, once.
TEST_F(LinkThread, RequestWhileAReplyIsAwaitedGoesOutAfterTheReply) {
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  RaiseReadRequest(link);
  RaiseReadRequest(link);  // and a third click: they merge, as the flag makes them
  EXPECT_TRUE(peer.Read(1, 100ms).empty()) << "a request was sent while the reply was awaited";
  const std::vector<std::uint8_t> reply = PatternReply();
  ASSERT_TRUE(peer.Write(reply));
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
  EXPECT_TRUE(peer.Read(1, 400ms).empty()) << "the merged clicks went out more than once";
  const auto rx = RxBytes(link);
  EXPECT_TRUE(std::equal(reply.begin(), reply.end(), rx.begin()));
}

TEST_F(LinkThread, ReplyBeingReceivedWhenARequestIsRaisedIsDeliveredWhole) {
  link.Trace = &CountReadsSinceWrite;
  ASSERT_EQ(StartLink(link), 1);
  // A late reply: it comes after the read that waited for it has ended, in a read that a
  // request could cut while it has nothing.
  ASSERT_NO_FATAL_FAILURE(RequestLeftUnanswered(link, peer));
  const std::vector<std::uint8_t> reply = PatternReply();
  ASSERT_TRUE(peer.Write(reply.data(), 40));
  std::this_thread::sleep_for(10ms);  // the read has begun to take the reply
  RaiseReadRequest(link);
  ASSERT_TRUE(peer.Write(reply.data() + 40, 110));
  // Cut at the request, the read would store 40 bytes and the next one the other 110 from
  // index 0: the buffer would begin with byte 41 of the reply.
  ASSERT_TRUE(WaitFor([&] { return RxBytes(link)[149] == reply[149]; }, 2s));
  const auto rx = RxBytes(link);
  EXPECT_TRUE(std::equal(reply.begin(), reply.end(), rx.begin())) << "the reply was cut";
  // And the request then goes out, once, as its 8 bytes.
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
  EXPECT_TRUE(peer.Read(1, 400ms).empty());
}

std::atomic<int> g_notices{0};
std::atomic<int> g_start_byte_at_notice{-1};
LinkState* g_noticed_link = nullptr;

TEST_F(LinkThread, ReadThatStoredBytesTellsTheListener) {
  g_notices = 0;
  g_noticed_link = &link;
  SetLinkNotice(
      link,
      [](void*) {
        std::uint8_t copy[kRxBufferSize];
        CopyRxBuffer(*g_noticed_link, copy);
        g_start_byte_at_notice = copy[0];
        g_notices.fetch_add(1);
      },
      nullptr);
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  EXPECT_EQ(g_notices.load(), 0) << "nothing was stored yet";
  ASSERT_TRUE(peer.Write(PatternReply()));
  ASSERT_TRUE(WaitFor([&] { return g_notices.load() > 0; }, 2s));
  EXPECT_EQ(g_start_byte_at_notice.load(), 0x9C) << "told before the reply was stored";
  // Silent reads store nothing and tell nobody.
  const int told = g_notices.load();
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(g_notices.load(), told);
  SetLinkNotice(link, nullptr, nullptr);
  ASSERT_EQ(StopLink(link), 1);
}

// What the link thread is doing when the stop comes. Each state, left alone, would keep
// the thread in its turn for far longer than the bound below: a silent read or a reply
// trickling in with gaps under 50 ms until the read's 302 ms; a hung-up line for the 302 ms
// a failed read still lasts; an idle wait until a request.
enum class Doing { kSilentRead, kPartialReply, kHungUp, kIdle };

struct StopCase {
  const char* what;
  Doing doing;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.what;
}

class StopDuring : public LinkOnPty, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopDuring, ReturnsLongBeforeTheTurnWouldEnd) {
  const Doing doing = GetParam().doing;
  ASSERT_EQ(StartLink(link), 1);
  ASSERT_TRUE(WaitFor([&] { return link.Turns.load() > 0; }, 2s));
  std::atomic<bool> sending{true};
  std::atomic<int> sent{0};
  const std::vector<std::uint8_t> reply = PatternReply();
  std::thread sender;
  // When the turn under way would end by itself: a read starts right after the request
  // went out and lasts its 302 ms total; the idle wait lasts a minute.
  auto turn_end = std::chrono::steady_clock::now() + 60s;
  if (doing != Doing::kIdle) {
    RaiseReadRequest(link);
    ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
    turn_end = std::chrono::steady_clock::now() + 302ms;
  }
  if (doing == Doing::kPartialReply) {
    // One byte every 5 ms: far from the 50 ms gap that ends a read early, even when this
    // thread wakes late.
    sender = std::thread([&] {
      for (std::size_t i = 0; i < reply.size() && sending.load(); ++i) {
        if (!peer.Write(&reply[i], 1)) break;
        sent.fetch_add(1);
        std::this_thread::sleep_for(5ms);
      }
    });
    ASSERT_TRUE(WaitFor([&] { return sent.load() >= 5; }, 2s));
  } else if (doing == Doing::kHungUp) {
    peer.HangUp();
  }
  std::this_thread::sleep_for(30ms);  // well inside the read (or the wait) under way
  sending = false;
  if (sender.joinable()) sender.join();
  const int sent_before_stop = sent.load();
  EXPECT_EQ(StopLink(link), 1);
  EXPECT_LT(std::chrono::steady_clock::now(), turn_end) << "the stop waited for the turn to end";
  EXPECT_FALSE(SerialIsOpen(link.PortHandle)) << "the port is closed once the thread ended";
  if (doing == Doing::kPartialReply) {
    // What the cut read got is stored as its result, from index 0.
    const auto rx = RxBytes(link);
    EXPECT_TRUE(std::equal(reply.begin(), reply.begin() + sent_before_stop, rx.begin()))
        << sent_before_stop << " bytes were sent before the stop";
  }
  EXPECT_TRUE(messages.texts().empty());
}

INSTANTIATE_TEST_SUITE_P(States, StopDuring,
                         ::testing::Values(StopCase{"SilentRead", Doing::kSilentRead},
                                           StopCase{"PartialReply", Doing::kPartialReply},
                                           StopCase{"HungUp", Doing::kHungUp},
                                           StopCase{"Idle", Doing::kIdle}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.what);
                         });

TEST_F(LinkThread, StoppedLinkStartsAgainAndReads) {
  // A read cut short leaves nothing behind that the next link on the same port would trip
  // over: its first read request is answered as usual.
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(StopLink(link), 1);
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  ASSERT_TRUE(peer.Write(PatternReply()));
  ReplyTexts texts;
  EXPECT_TRUE(WaitFor([&] { return PollReply(link, texts); }, 2s));
  EXPECT_EQ(StopLink(link), 1);
}

TEST_F(LinkThread, TwoHundredCyclesLeakNoDescriptorOrThread) {
  ASSERT_EQ(StartLink(link), 1);
  ASSERT_EQ(StopLink(link), 1);
  const int fds = OpenDescriptorCount();
  const int threads = ThreadCount();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(StartLink(link), 1) << "cycle " << i;
    ASSERT_EQ(StopLink(link), 1) << "cycle " << i;
  }
  EXPECT_EQ(OpenDescriptorCount(), fds);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_TRUE(messages.texts().empty());
}

}  // namespace
}  // namespace gm::test
