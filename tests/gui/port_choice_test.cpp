#include <QAction>

#include "tests/gui/gui_fixture.h"
#include "tests/support/port_holder.h"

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

// The marks follow what the logic says at start; its whole table of sys.ini cases runs in
// tests/form.
TEST_F(PortChoice, RememberedNameMarksItsItem) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    int checked;  // tag of the checked item, -1 for none
  };
  const Case cases[] = {
      {"COM3", std::string("COM3"), 2},
      {"lower case", std::string("com3"), -1},
      {"absent", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove("sys.ini");
    if (c.file) WriteFile("sys.ini", *c.file);
    Start();
    EXPECT_EQ(CheckedItem(*form), c.checked);
    EXPECT_EQ(DefaultItem(*form), c.checked);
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
  EXPECT_EQ(SavedChoice(), std::string("COM5"));
  EXPECT_EQ(CheckedItem(*form), 4);
  EXPECT_EQ(DefaultItem(*form), 4);
  EXPECT_EQ(link.PortName, "COM5");
  EXPECT_EQ(link.LinkRunning.load(), 1);
  EXPECT_TRUE(messages.texts().empty());
  form->Button1Click();
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
}

// The look for another program on the chosen port is made on the link thread; its refusal
// reaches the window as a queued call, which shows it and lets the port go.
TEST_F(PortChoice, APortOpenElsewhereIsReportedOnceTheLinkHasLooked) {
  ASSERT_TRUE(peer.Publish("COM5"));
  Start();
  PortHolder holder;
  ASSERT_TRUE(holder.Start(Hold::kPlainOpen, peer.device(), "COM5", User::kRoot));
  messages.clear();
  form->COM[4]->trigger();
  EXPECT_EQ(CheckedItem(*form), 4) << "the choice holds, as for a port that cannot open";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !messages.texts().empty(); }, 5000));
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Порт COM5 не обнаружен"});
  EXPECT_EQ(link.LinkRunning.load(), 0);
  EXPECT_FALSE(SerialIsOpen(link.PortHandle));
}

TEST_F(PortChoice, EveryItemIsWiredToItsTag) {
  Start();
  for (int tag = 6; tag >= 0; --tag) {
    form->COM[static_cast<std::size_t>(tag)]->trigger();
    EXPECT_EQ(CheckedItem(*form), tag);
    EXPECT_EQ(DefaultItem(*form), tag);
    EXPECT_EQ(SavedChoice(), "COM" + std::to_string(tag + 1));
  }
}

}  // namespace
}  // namespace gm::test
