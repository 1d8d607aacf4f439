// The read button and the poll tick: the request on the line, the poll timer started once,
// and the 40 texts of a real reply from the simulated meter in the order they are set.
#include <atomic>
#include <map>

#include "form/layout.h"
#include "protocol/read_request.h"
#include "protocol/reply_fields.h"
#include "tests/form/form_fixture.h"
#include "tests/support/sim_child.h"
#include "tests/support/worked_example.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;
using Read = FormOnPty;

TEST_F(Read, ClickRaisesTheRequestAndStartsThePollTimerOnce) {
  ASSERT_EQ(FormStart(form), 0);
  EXPECT_FALSE(form.PollTimerEnabled);
  EXPECT_TRUE(ReadClick(form)) << "the first click starts the timer";
  EXPECT_TRUE(form.PollTimerEnabled);
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
  EXPECT_EQ(link.RxExpected.load(), 150);
  EXPECT_FALSE(ReadClick(form)) << "the timer runs already";
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes()) << "every click asks the meter again";
}

TEST_F(Read, ClickWithoutALinkLeavesTheRequestPending) {
  Unplug("COM1");
  ASSERT_EQ(FormStart(form), 0);
  EXPECT_TRUE(ReadClick(form));
  EXPECT_EQ(link.TxPending.load(), 1);
  EXPECT_EQ(link.TxLength.load(), 8);
}

TEST_F(Read, TickWithoutAStartByteChangesNothing) {
  for (std::uint8_t first : {0x00, 0x9D, 0xFF}) {
    std::vector<std::uint8_t> bytes = PatternReply();
    bytes[0] = first;
    StoreRx(link, bytes);
    ReplyTexts texts;
    texts.fill("untouched");
    EXPECT_FALSE(PollTick(form, texts)) << int(first);
    EXPECT_EQ(texts[0], "untouched");
    EXPECT_EQ(link.RxBuffer[0], first) << "byte 0 keeps its value";
  }
}

TEST_F(Read, TickTakesAReplyOnceAndClearsOnlyItsStartByte) {
  const auto reply = WorkedExampleReply();
  StoreRx(link, std::vector<std::uint8_t>(reply.begin(), reply.end()));
  ReplyTexts texts;
  ASSERT_TRUE(PollTick(form, texts));
  std::map<std::string, std::string> shown;
  for (std::size_t i = 0; i < texts.size(); ++i) shown[TickTarget(i)] = texts[i];
  EXPECT_EQ(shown, WorkedExampleTexts());
  EXPECT_EQ(link.RxBuffer[0], 0);
  for (std::size_t i = 1; i < reply.size(); ++i) {
    EXPECT_EQ(link.RxBuffer[i], reply[i]) << "byte " << i << " is the reply's, not cleared";
  }
  EXPECT_FALSE(PollTick(form, texts)) << "the same reply is not taken twice";
}

// The link's notice that a read stored bytes: once the poll timer runs, the notice takes the
// reply as a tick would, so the texts need no tick; before the first click it takes nothing.
TEST_F(Read, NoticeTakesTheReplyWithoutATickOnceTheTimerRuns) {
  std::atomic<int> notices{0};
  SetLinkNotice(
      link, [](void* count) { static_cast<std::atomic<int>*>(count)->fetch_add(1); }, &notices);
  const auto reply = WorkedExampleReply();
  ReplyTexts texts;

  StoreRx(link, std::vector<std::uint8_t>(reply.begin(), reply.end()));
  EXPECT_FALSE(LinkNotice(form, texts)) << "taken before the first click";
  EXPECT_EQ(link.RxBuffer[0], kStartByte) << "left for the first tick, as before";
  StoreRx(link, std::vector<std::uint8_t>(kRxBufferSize, 0));

  ASSERT_EQ(FormStart(form), 0);
  ASSERT_TRUE(ReadClick(form));
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  ASSERT_TRUE(peer.Write(std::vector<std::uint8_t>(reply.begin(), reply.end())));
  ASSERT_TRUE(WaitFor([&] { return notices.load() > 0; }, 2s)) << "the link told nobody";
  ASSERT_TRUE(LinkNotice(form, texts)) << "the stored reply was not taken";
  std::map<std::string, std::string> shown;
  for (std::size_t i = 0; i < texts.size(); ++i) shown[TickTarget(i)] = texts[i];
  EXPECT_EQ(shown, WorkedExampleTexts());
  EXPECT_FALSE(LinkNotice(form, texts)) << "a second notice finds nothing new";
  EXPECT_FALSE(PollTick(form, texts)) << "nor does the next tick";
  SetLinkNotice(link, nullptr, nullptr);
}

TEST(TickTargets, TextsGoToTheirControlsInTheirOrder) {
  const char* const order[] = {
      "MaskEdit38", "MaskEdit39", "MaskEdit1",  "MaskEdit2",  "ComboBox1",  "MaskEdit4",
      "MaskEdit5",  "MaskEdit6",  "MaskEdit7",  "MaskEdit8",  "MaskEdit3",  "MaskEdit9",
      "MaskEdit10", "MaskEdit11", "MaskEdit12", "MaskEdit13", "MaskEdit14", "MaskEdit15",
      "MaskEdit16", "MaskEdit17", "MaskEdit18", "MaskEdit19", "MaskEdit20", "MaskEdit21",
      "MaskEdit22", "MaskEdit23", "MaskEdit24", "MaskEdit25", "MaskEdit26", "MaskEdit27",
      "MaskEdit28", "MaskEdit29", "MaskEdit30", "MaskEdit31", "MaskEdit32", "MaskEdit33",
      "MaskEdit34", "MaskEdit35", "MaskEdit36", "MaskEdit37"};
  ASSERT_EQ(std::size(order), kReplyFieldCount);
  for (std::size_t i = 0; i < kReplyFieldCount; ++i) EXPECT_STREQ(TickTarget(i), order[i]) << i;
  EXPECT_STREQ(TickTarget(kReplyFieldCount), "");
}

// The size class list's entry that follows a tick's text: every class the meter can report,
// and the texts the list does not hold.
TEST(TickTargets, SizeClassTextNamesItsEntryOfTheList) {
  for (std::size_t i = 0; i < kSizeClasses.size(); ++i) {
    EXPECT_EQ(SizeClassEntry(kSizeClasses[i]), static_cast<int>(i)) << kSizeClasses[i];
  }
  for (const char* text : {"Error", "", "g4", "G4 ", " G4", "G4.0", "G"}) {
    EXPECT_EQ(SizeClassEntry(text), -1) << '"' << text << '"';
  }
}

// The whole read against the simulated meter through a real pty, from the click to the
// texts.
TEST_F(Read, WorkedExampleFromTheSimulatedMeter) {
  std::remove("COM1");
  const std::vector<std::string> flags = WorkedExampleSimFlags();
  SimChild sim;
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1", flags));
  ASSERT_EQ(FormStart(form), 0);
  ASSERT_TRUE(messages.texts().empty());
  ASSERT_TRUE(ReadClick(form));
  ReplyTexts texts;
  // One tick a second, as the poll timer runs; the reply comes within a link turn or two.
  bool taken = false;
  for (int tick = 0; tick < 5 && !taken; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
    taken = PollTick(form, texts);
  }
  ASSERT_TRUE(taken) << "no reply within five ticks";
  std::map<std::string, std::string> shown;
  for (std::size_t i = 0; i < texts.size(); ++i) shown[TickTarget(i)] = texts[i];
  EXPECT_EQ(shown, WorkedExampleTexts());
  EXPECT_FALSE(PollTick(form, texts)) << "later ticks find no new start byte";
}

}  // namespace
}  // namespace gm::test
