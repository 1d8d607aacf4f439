#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "tests/gui/gui_fixture.h"
#include "tests/support/sim_child.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;
using Startup = Windows;

TEST_F(Startup, PortThatCannotOpenIsReportedBeforeTheWindowShows) {
  // No sys.ini, and COM1 leads to no device.
  ASSERT_EQ(std::remove("COM1"), 0);
  ASSERT_EQ(symlink("no-such-device", "COM1"), 0);
  bool shown_before = true;
  SetMessageSink(
      [](void* flag, const std::string&) {
        *static_cast<bool*>(flag) = Form1 != nullptr && Form1->isVisible();
      },
      &shown_before);
  Start();
  CapturedMessages after;  // captures again from here on
  EXPECT_FALSE(shown_before) << "the message comes while the window is not yet visible";
  EXPECT_EQ(link.LinkRunning.load(), 0);
  EXPECT_TRUE(form->COM[0]->isChecked()) << "the mark follows the name, not the link";
  EXPECT_TRUE(form->COM[0]->font().bold());
  EXPECT_FALSE(ReadFile("sys.ini").has_value());
}

// The whole read through the window against the simulated meter.
class ReadThroughTheWindow : public Windows {
 protected:
  void StartSimulator(const std::vector<std::string>& settings) {
    ASSERT_EQ(std::remove("COM1"), 0);
    std::vector<std::string> flags;
    for (const std::string& s : settings) {
      flags.push_back("--set");
      flags.push_back(s);
    }
    ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1", flags));
  }
  SimChild sim;
};

TEST_F(ReadThroughTheWindow, WorkedExampleFillsEveryBox) {
  StartSimulator({"byte5=0x18",
                  "byte6=0x07",
                  "byte7=0x03",
                  "byte8=0x09",
                  "byte9=0x05",
                  "byte10=0",
                  "serial=123456",
                  "version_minor=5",
                  "version_major=2",
                  "size_class=3",
                  "input_frequency=1000",
                  "hf_frequency=10000",
                  "lf_frequency=1",
                  "qmin=40",
                  "qmax=0xFFFFFFFF",
                  "pin=0xDEAD0BEF",
                  "regulation=1000",
                  "flow1=0x80000000",
                  "flow2=100",
                  "flow3=0",
                  "flow4=0",
                  "flow5=0",
                  "flow6=0",
                  "flow7=0",
                  "flow8=0",
                  "flow9=0",
                  "flow10=0",
                  "flow11=0",
                  "flow12=0",
                  "flow13=0",
                  "flow14=0",
                  "coef1=65535",
                  "coef2=256",
                  "coef3=0",
                  "coef4=0",
                  "coef5=0",
                  "coef6=0",
                  "coef7=0",
                  "coef8=0",
                  "coef9=0",
                  "coef10=0",
                  "coef11=0",
                  "coef12=0",
                  "coef13=0",
                  "coef14=0"});
  Start();
  ShowActive();
  ASSERT_TRUE(messages.texts().empty());
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  // The reply comes within one link turn; the texts with the next poll tick.
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->MaskEdit[38]->text() == "03:07:24"; }, 3000));
  std::map<int, QString> expected = {
      {39, "09:05"}, {2, "2.5"},  {4, "1000"},     {5, "10000"},        {6, "1"},
      {7, "40"},     {8, "-1"},   {9, "1000"},     {10, "-2147483648"}, {11, "100"},
      {24, "65535"}, {25, "256"}, {3, "DEAD0BEF"}, {38, "03:07:24"}};
  for (int n = 12; n <= 23; ++n) expected[n] = "0";
  for (int n = 26; n <= 37; ++n) expected[n] = "0";
  for (const auto& [n, text] : expected)
    EXPECT_EQ(form->MaskEdit[static_cast<std::size_t>(n)]->text(), text) << n;
  EXPECT_EQ(form->MaskEdit[1]->displayText(), "123456 ") << "six digits in seven positions";
  EXPECT_EQ(form->ComboBox1->currentText(), "G4");

  // Later ticks find no new start byte and leave even an edited box alone.
  form->MaskEdit[11]->setText("edited");
  QTest::qWait(1300);
  EXPECT_EQ(form->MaskEdit[11]->text(), "edited");
  EXPECT_EQ(form->MaskEdit[38]->text(), "03:07:24");
}

TEST_F(ReadThroughTheWindow, SizeClassOutsideTheTableShowsError) {
  StartSimulator({"size_class=0"});
  Start();
  ShowActive();
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->MaskEdit[39]->text() == "09:30"; }, 3000));
  EXPECT_EQ(form->ComboBox1->currentText(), "Error");
  EXPECT_EQ(form->ComboBox1->currentIndex(), -1) << "the text is set, not an item chosen";
}

}  // namespace
}  // namespace gm::test
