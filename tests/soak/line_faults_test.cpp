// The link against a meter that misbehaves: slow, split, noisy, silent, or gone halfway
// through its answer. Whatever the line does, the link must keep turning without spinning,
// hand the window only bytes that really arrived, and read again once the meter is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/link.h"
#include "meter_model/meter_reply.h"
#include "tests/support/captured_messages.h"
#include "tests/support/link_fixture.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_child.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;
using Snapshot = std::array<std::uint8_t, kParameterReplyLength>;

// Everything the link thread read, per read, as the trace hook saw it.
struct ReadLog {
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> reads;
  int turns = 0;
};
ReadLog g_log;

void RecordRead(bool is_write, std::uint32_t, std::uint32_t done, const std::uint8_t* bytes) {
  if (is_write) return;
  std::lock_guard<std::mutex> hold(g_log.lock);
  ++g_log.turns;
  if (done > 0) g_log.reads.emplace_back(bytes, bytes + done);
}

int Turns() {
  std::lock_guard<std::mutex> hold(g_log.lock);
  return g_log.turns;
}

// Whether every byte of a decoded snapshot is one that some read stored at that index (or
// the zero the buffer started with): the window may show a mixture of pieces, never a
// byte that did not cross the line.
bool CameFromTheLine(const Snapshot& taken) {
  std::lock_guard<std::mutex> hold(g_log.lock);
  for (std::size_t i = 0; i < taken.size(); ++i) {
    bool seen = taken[i] == 0 && i > 0;
    for (const auto& read : g_log.reads) {
      if (i < read.size() && read[i] == taken[i]) seen = true;
    }
    if (!seen) return false;
  }
  return true;
}

Snapshot MeterReply() {
  std::uint8_t reply[kParameterReplyLength];
  EncodeReply(MeterParams{}, reply);
  Snapshot out;
  std::copy(std::begin(reply), std::end(reply), out.begin());
  return out;
}

class LineFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    link.PortName = "COM1";
    link.Trace = &RecordRead;
    Forget();
  }

  // A stopped link back to how a fresh program finds it, with nothing read yet.
  void Forget() {
    std::lock_guard<std::mutex> hold(g_log.lock);
    g_log.reads.clear();
    g_log.turns = 0;
    std::memset(link.RxBuffer, 0, sizeof link.RxBuffer);
    link.RxExpected = 0;
    taken.clear();
  }
  void TearDown() override { (void)StopLink(link); }

  void StartMeter(SimChild& sim, const std::vector<std::string>& flags) {
    ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1", flags));
  }

  // One press of the read button followed by the window's polling for `wait`, or until
  // `done` says so; every snapshot taken on the way is kept.
  void ReadFor(std::chrono::milliseconds wait, const std::function<bool()>& done = {}) {
    RaiseReadRequest(link);
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end && !(done && done())) {
      std::uint8_t reply[kParameterReplyLength];
      if (TakeReply(link, reply)) {
        Snapshot s;
        std::copy(std::begin(reply), std::end(reply), s.begin());
        taken.push_back(s);
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // Turns the link thread takes in one second: a spinning loop would take thousands.
  int TurnsInASecond() {
    const int before = Turns();
    std::this_thread::sleep_for(1s);
    return Turns() - before;
  }

  TempWorkDir dir;
  CapturedMessages messages;
  LinkState link;
  std::vector<Snapshot> taken;
};

struct FaultCase {
  const char* name;
  std::vector<std::string> flags;
  bool whole_reply_expected;  // the exact meter reply must be among what was decoded
};

// Named in ctest's listing and in failures by its case name alone.
void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class MisbehavingMeter : public LineFaults, public ::testing::WithParamInterface<FaultCase> {};

// Whatever the meter does, the window is only ever given bytes that crossed the line, and
// a reply that does arrive whole in the end is decoded. A case that expects the reply ends
// as soon as it is decoded; the others watch three presses of the button.
TEST_P(MisbehavingMeter, NeverYieldsBytesThatDidNotArrive) {
  const FaultCase& c = GetParam();
  SimChild sim;
  StartMeter(sim, c.flags);
  ASSERT_EQ(StartLink(link), 1);
  const auto has_reply = [this] {
    return std::find(taken.begin(), taken.end(), MeterReply()) != taken.end();
  };
  for (int i = 0; i < 3 && !(c.whole_reply_expected && has_reply()); ++i) {
    ReadFor(1200ms, c.whole_reply_expected ? has_reply : std::function<bool()>());
  }
  EXPECT_LE(TurnsInASecond(), 10) << "the link spins";
  EXPECT_EQ(StopLink(link), 1);

  for (const Snapshot& s : taken) {
    EXPECT_EQ(s[0], 0x9C) << "decoded without a start byte";
    EXPECT_TRUE(CameFromTheLine(s)) << "decoded a byte that never arrived";
  }
  if (c.whole_reply_expected) {
    EXPECT_TRUE(has_reply()) << "the reply was never decoded";
  }
  if (c.flags[0] == "--silent") {
    EXPECT_TRUE(taken.empty());
  }
  EXPECT_TRUE(messages.texts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    LineFaults, MisbehavingMeter,
    ::testing::Values(FaultCase{"ReplyLate400ms", {"--delay", "400"}, true},
                      FaultCase{"ReplySplitBy120msGap", {"--split", "60:120"}, false},
                      FaultCase{"ReplySplitBy20msGap", {"--split", "60:20"}, true},
                      FaultCase{"Noise", {"--garbage", "7"}, false},
                      FaultCase{"NoiseOtherSeed", {"--garbage", "12345"}, false},
                      FaultCase{"Silence", {"--silent"}, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(LineFaults, MeterHangsUpMidReplyAndComesBackUnderTheSameName) {
  {
    SimChild sim;
    StartMeter(sim, {"--hangup-mid", "70"});
    ASSERT_EQ(StartLink(link), 1);
    ReadFor(1200ms);
    int status = 0;
    ASSERT_TRUE(sim.WaitExit(status)) << "the meter did not hang up";
    // The port is gone under the link: every read fails at once, yet each still lasts its
    // time-out.
    EXPECT_LE(TurnsInASecond(), 10) << "the link spins on a hung-up line";
    ReadFor(600ms);
  }
  // Only the 70 bytes that came before the hang-up may show; the rest is what the buffer
  // held before, here nothing.
  for (const Snapshot& s : taken) {
    EXPECT_TRUE(CameFromTheLine(s));
    EXPECT_TRUE(std::all_of(s.begin() + 70, s.end(), [](std::uint8_t b) { return b == 0; }));
  }
  taken.clear();

  // The meter returns under the same alias; choosing the port again reopens it.
  SimChild back;
  StartMeter(back, {});
  EXPECT_EQ(StopLink(link), 1);
  ASSERT_EQ(StartLink(link), 1) << (messages.texts().empty() ? "" : messages.texts()[0]);
  ReadFor(1200ms);
  ASSERT_FALSE(taken.empty()) << "no reply after the meter came back";
  EXPECT_EQ(taken.back(), MeterReply());
  EXPECT_TRUE(messages.texts().empty());
}

}  // namespace
}  // namespace gm::test
