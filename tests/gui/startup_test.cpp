#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "tests/gui/gui_fixture.h"
#include "tests/support/sim_child.h"
#include "tests/support/worked_example.h"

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
  // Starts the simulated meter on COM1 with `settings` (gasmeter-sim's KEY=VALUE).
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
  StartSimulator(WorkedExampleSettings());
  Start();
  ShowActive();
  ASSERT_TRUE(messages.texts().empty());
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  // The reply comes within one link turn; the texts with the next poll tick.
  const QString date = QString::fromStdString(WorkedExampleTexts().at("MaskEdit38"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->MaskEdit[38]->text() == date; }, 3000));
  // Every box holds its text of the worked example; the serial number's mask shows it in
  // seven positions.
  for (std::size_t n = 1; n <= 39; ++n) {
    const std::string name = "MaskEdit" + std::to_string(n);
    EXPECT_EQ(form->MaskEdit[n]->text().toStdString(), WorkedExampleTexts().at(name)) << name;
  }
  EXPECT_EQ(form->MaskEdit[1]->displayText(), "123456 ") << "six digits in seven positions";
  EXPECT_EQ(form->ComboBox1->currentText().toStdString(), WorkedExampleTexts().at("ComboBox1"));

  // Later ticks find no new start byte and leave even an edited box alone.
  form->MaskEdit[11]->setText("edited");
  QTest::qWait(1300);
  EXPECT_EQ(form->MaskEdit[11]->text(), "edited");
  EXPECT_EQ(form->MaskEdit[38]->text(), date);
}

// The texts come with the link's notice, on the window thread, not with a poll tick: with
// Timer1 stopped right after the click no tick can set them, and they still appear.
TEST_F(ReadThroughTheWindow, TextsAppearWithoutAPollTick) {
  StartSimulator(WorkedExampleSettings());
  Start();
  ShowActive();
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_TRUE(form->Timer1->isActive()) << "the first click starts Timer1 as before";
  form->Timer1->stop();
  const QString date = QString::fromStdString(WorkedExampleTexts().at("MaskEdit38"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->MaskEdit[38]->text() == date; }, 5000))
      << "no texts without a tick";
  for (std::size_t n = 1; n <= 39; ++n) {
    const std::string name = "MaskEdit" + std::to_string(n);
    EXPECT_EQ(form->MaskEdit[n]->text().toStdString(), WorkedExampleTexts().at(name)) << name;
  }
  // A second click goes out and its reply is shown the same way: an edited box is set again.
  form->MaskEdit[11]->setText("edited");
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_FALSE(form->Timer1->isActive()) << "only the first click starts Timer1";
  const QString texts11 = QString::fromStdString(WorkedExampleTexts().at("MaskEdit11"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->MaskEdit[11]->text() == texts11; }, 5000));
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
