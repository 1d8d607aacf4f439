#include <QAction>

#include "link/port_name_file.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/tmpfs_dir.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;
using PortChoice = Windows;

int CheckedItem(const TForm1& form) {
  int checked = -1;
  for (int i = 0; i < TForm1::kPortCount; ++i) {
    if (form.COM[static_cast<std::size_t>(i)]->isChecked()) {
      EXPECT_EQ(checked, -1) << "more than one item checked";
      checked = i;
    }
  }
  return checked;
}

int DefaultItem(const TForm1& form) {
  QAction* item = form.DefaultPortItem();
  return item == nullptr ? -1 : item->data().toInt();
}

TEST_F(PortChoice, RememberedNameAtStart) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::string port_name;
    int checked;  // tag of the checked item, -1 for none
  };
  const Case cases[] = {
      {"COM3", std::string("COM3"), "COM3", 2},
      {"COM3 with a line break", std::string("COM3\r\n"), "COM3", 2},
      {"COM10 reads four characters", std::string("COM10"), "COM1", 0},
      {"a blank then COM3", std::string(" COM3"), " COM", -1},
      {"empty file", std::string(""), "\xFF\xFF\xFF\xFF", -1},
      {"CO", std::string("CO"), "CO\xFF\xFF", -1},
      {"lower case", std::string("com3"), "com3", -1},
      {"COM7", std::string("COM7"), "COM7", 6},
      {"absent", std::nullopt, "COM1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("sys.ini");
    if (c.file) WriteFile("sys.ini", *c.file);
    messages.clear();
    Start();
    EXPECT_EQ(link.PortName, c.port_name);
    EXPECT_EQ(CheckedItem(*form), c.checked);
    EXPECT_EQ(DefaultItem(*form), c.checked);
    EXPECT_EQ(ReadFile("sys.ini"), c.file) << "reading never changes or creates the file";
    viewer.reset();
    form.reset();
    (void)StopLink(link);
  }
}

TEST_F(PortChoice, LinkStartsOnTheRememberedPort) {
  ASSERT_TRUE(peer.Publish("COM3"));
  WriteFile("sys.ini", "COM3");
  Start();
  EXPECT_TRUE(messages.texts().empty());
  EXPECT_EQ(link.LinkRunning.load(), 1);
  form->Button1Click();
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
}

TEST_F(PortChoice, ChoosingAPortSavesExactlyItsNameAndRestartsTheLink) {
  ASSERT_TRUE(peer.Publish("COM5"));
  Start();
  messages.clear();
  form->COM[4]->trigger();
  EXPECT_EQ(ReadFile("sys.ini"), std::string("COM5"));
  EXPECT_EQ(CheckedItem(*form), 4);
  EXPECT_EQ(DefaultItem(*form), 4);
  EXPECT_EQ(link.PortName, "COM5");
  EXPECT_EQ(link.LinkRunning.load(), 1);
  EXPECT_TRUE(messages.texts().empty());
  form->Button1Click();
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
}

TEST_F(PortChoice, ChoosingTheCheckedItemAgainRewritesAndRestarts) {
  WriteFile("sys.ini", "COM1");
  Start();
  ASSERT_EQ(CheckedItem(*form), 0);
  struct stat before;
  ASSERT_EQ(stat("sys.ini", &before), 0);
  // Spoil the line settings from the meter's side: only a fresh open configures them again.
  termios t;
  ASSERT_TRUE(peer.Settings(t));
  cfsetospeed(&t, B9600);
  cfsetispeed(&t, B9600);
  ASSERT_TRUE(peer.SetSettings(t));
  form->COM[0]->trigger();
  struct stat after;
  ASSERT_EQ(stat("sys.ini", &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the file was written anew";
  EXPECT_EQ(ReadFile("sys.ini"), std::string("COM1"));
  ASSERT_TRUE(peer.Settings(t));
  EXPECT_EQ(cfgetospeed(&t), B57600) << "the port was opened and configured again";
  EXPECT_EQ(CheckedItem(*form), 0);
  EXPECT_EQ(link.LinkRunning.load(), 1);
}

TEST_F(PortChoice, PortThatCannotOpenStaysChosen) {
  Start();
  messages.clear();
  form->COM[5]->trigger();  // COM6 leads to no device
  EXPECT_EQ(CheckedItem(*form), 5);
  EXPECT_EQ(ReadFile("sys.ini"), std::string("COM6"));
  EXPECT_EQ(link.LinkRunning.load(), 0);
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_EQ(messages.texts()[0], "Порт COM6 не обнаружен");
}

TEST_F(PortChoice, UnwritableDirectoryKeepsThePreviousChoice) {
  // Root writes anywhere, so the directory is made read-only at the mount level.
  TmpfsDir ro("ro", "size=64k");
  if (!ro.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root in a mount namespace)";
  ASSERT_TRUE(peer.Publish("COM1"));
  ASSERT_TRUE(peer.Publish("COM2"));
  WriteFile("sys.ini", "COM1");
  if (!ro.MakeReadOnly()) GTEST_SKIP() << "cannot make the tmpfs read-only here";
  Start();
  messages.clear();
  form->COM[1]->trigger();
  EXPECT_EQ(ReadFile("sys.ini"), std::string("COM1")) << "the old choice survives";
  EXPECT_EQ(link.PortName, "COM2") << "the choice holds for this run";
  EXPECT_EQ(CheckedItem(*form), 1);
  EXPECT_EQ(link.LinkRunning.load(), 1);
  EXPECT_TRUE(messages.texts().empty()) << "a failed save shows nothing";
  viewer.reset();
  form.reset();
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
