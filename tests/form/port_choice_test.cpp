// A Port menu choice: the name from the item's tag, the exact sys.ini bytes, the link
// stopped and started on the new port, and a failed save that holds the choice for the run.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "link/link.h"
#include "link/port_name_file.h"
#include "tests/form/form_fixture.h"
#include "tests/support/port_holder.h"
#include "tests/support/tmpfs_dir.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;
using PortChoice = FormOnPty;

TEST_F(PortChoice, EachTagSavesExactlyItsName) {
  for (int tag = 0; tag < 7; ++tag) {
    SCOPED_TRACE(tag);
    const std::string name = "COM" + std::to_string(tag + 1);
    messages.clear();
    EXPECT_EQ(ChoosePort(form, tag), tag);
    EXPECT_EQ(SavedChoice(), name) << "four bytes, no line end";
    EXPECT_EQ(link.PortName, name);
    // Only COM1 leads to a device here; every other choice is reported.
    EXPECT_EQ(link.LinkRunning.load(), tag == 0 ? 1 : 0);
    EXPECT_EQ(messages.texts().size(), tag == 0 ? 0u : 1u);
  }
}

TEST_F(PortChoice, TagOutsideTheMenuChangesNothing) {
  WriteFile("sys.ini", "COM2");
  link.PortName = "COM2";
  for (int tag : {-1, 7, 100}) {
    EXPECT_EQ(ChoosePort(form, tag), kNoPortItem) << tag;
    EXPECT_EQ(link.PortName, "COM2");
    EXPECT_EQ(SavedChoice(), std::string("COM2"));
  }
}

TEST_F(PortChoice, NewPortRunsTheLink) {
  ASSERT_TRUE(peer.Publish("COM5"));
  ASSERT_EQ(FormStart(form), 0);
  messages.clear();
  EXPECT_EQ(ChoosePort(form, 4), 4);
  EXPECT_EQ(SavedChoice(), std::string("COM5"));
  EXPECT_EQ(link.PortName, "COM5");
  EXPECT_EQ(link.LinkRunning.load(), 1);
  EXPECT_TRUE(messages.texts().empty());
  EXPECT_TRUE(ReadClick(form));
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
}

TEST_F(PortChoice, TheCheckedItemAgainRewritesAndRestarts) {
  WriteFile("sys.ini", "COM1");
  ASSERT_EQ(FormStart(form), 0);
  struct stat before;
  ASSERT_EQ(stat("sys.ini", &before), 0);
  // Spoil the line settings from the meter's side: only a fresh open configures them again.
  termios t;
  ASSERT_TRUE(peer.Settings(t));
  cfsetospeed(&t, B9600);
  cfsetispeed(&t, B9600);
  ASSERT_TRUE(peer.SetSettings(t));
  EXPECT_EQ(ChoosePort(form, 0), 0);
  ASSERT_TRUE(FinishPortNameSaves(5000));
  struct stat after;
  ASSERT_EQ(stat("sys.ini", &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the file was written anew";
  EXPECT_EQ(SavedChoice(), std::string("COM1"));
  // Configured by the link thread, before its first turn.
  EXPECT_TRUE(WaitFor(
      [&] { return peer.Settings(t) && cfgetospeed(&t) == B57600 && link.Turns.load() > 0; }, 2s))
      << "the port was opened and configured again";
  EXPECT_EQ(link.LinkRunning.load(), 1);
}

// A port that another program has open is found by the link thread's look, which the menu
// does not wait for: the link tells its listener, and the window then lets the port go and
// shows the refusal. The other program's line is never configured or written.
TEST_F(PortChoice, PortOpenElsewhereIsRefusedThroughTheNotice) {
  ASSERT_TRUE(peer.Publish("COM5"));
  ASSERT_EQ(FormStart(form), 0);
  PortHolder holder;
  ASSERT_TRUE(holder.Start(Hold::kPlainOpen, peer.device(), "COM5", User::kRoot));
  termios before;
  ASSERT_TRUE(peer.Settings(before));
  std::atomic<int> notices{0};
  SetLinkNotice(
      link, [](void* count) { static_cast<std::atomic<int>*>(count)->fetch_add(1); }, &notices);
  messages.clear();
  EXPECT_EQ(ChoosePort(form, 4), 4);
  EXPECT_EQ(SavedChoice(), std::string("COM5"));
  ASSERT_TRUE(WaitFor([&] { return notices.load() == 1; }, 5s)) << "no notice came";
  EXPECT_TRUE(messages.texts().empty()) << "shown on the link thread";
  EXPECT_TRUE(ReadClick(form));  // a request raised meanwhile goes nowhere
  ReplyTexts texts;
  EXPECT_FALSE(LinkNotice(form, texts)) << "no reply came";
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Порт COM5 не обнаружен"});
  EXPECT_EQ(link.LinkRunning.load(), 0);
  EXPECT_FALSE(SerialIsOpen(link.PortHandle));
  termios after;
  ASSERT_TRUE(peer.Settings(after));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << "the holder's line was configured";
  EXPECT_TRUE(peer.Read(8, 300ms).empty()) << "the request went down another program's line";
  // A second notice, or one that comes late, finds nothing more to report.
  EXPECT_FALSE(LinkNotice(form, texts));
  EXPECT_EQ(messages.texts().size(), 1u);
  holder.Kill();
  EXPECT_EQ(ChoosePort(form, 4), 4);
  EXPECT_TRUE(WaitFor([&] { return link.Turns.load() > 0; }, 5s));
  (void)LinkNotice(form, texts);
  EXPECT_EQ(link.LinkRunning.load(), 1) << "the port, free again, was refused";
  EXPECT_EQ(messages.texts().size(), 1u);
  SetLinkNotice(link, nullptr, nullptr);
}

TEST_F(PortChoice, PortThatCannotOpenStaysChosen) {
  ASSERT_EQ(FormStart(form), 0);
  messages.clear();
  EXPECT_EQ(ChoosePort(form, 5), 5);  // COM6 leads to no device
  EXPECT_EQ(SavedChoice(), std::string("COM6"));
  EXPECT_EQ(link.LinkRunning.load(), 0);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Порт COM6 не обнаружен"});
}

TEST_F(PortChoice, UnwritableDirectoryKeepsThePreviousChoice) {
  // Root writes anywhere, so the directory is made read-only at the mount level.
  TmpfsDir ro("ro", "size=64k");
  if (!ro.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root in a mount namespace)";
  ASSERT_TRUE(peer.Publish("COM1"));
  ASSERT_TRUE(peer.Publish("COM2"));
  WriteFile("sys.ini", "COM1");
  if (!ro.MakeReadOnly()) GTEST_SKIP() << "cannot make the tmpfs read-only here";
  ASSERT_EQ(FormStart(form), 0);
  messages.clear();
  EXPECT_EQ(ChoosePort(form, 1), 1);
  EXPECT_EQ(SavedChoice(), std::string("COM1")) << "the old choice survives";
  EXPECT_EQ(link.PortName, "COM2") << "the choice holds for this run";
  EXPECT_EQ(link.LinkRunning.load(), 1);
  EXPECT_TRUE(messages.texts().empty()) << "a failed save shows nothing";
  (void)StopLink(link);
}

TEST(PortNameFile, SaveReplacesTheWholeFile) {
  TempWorkDir dir;
  WriteFile("sys.ini", "COM7 and a long tail that must go");
  ASSERT_TRUE(SavePortName("COM2"));
  EXPECT_EQ(ReadFile("sys.ini"), std::string("COM2"));
  EXPECT_EQ(LoadPortName(), "COM2");
  int leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (entry.path().filename() != "sys.ini") ++leftovers;
  }
  EXPECT_EQ(leftovers, 0) << "no temporary file is left behind";
}

}  // namespace
}  // namespace gm::test
