// The window against a meter that lets the technician down: it shows what arrived and only
// that, stays responsive, and reads again once the meter is back and the port is chosen.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "meter_model/meter_reply.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/sim_child.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

// The texts of the 40 boxes in the order the poll tick fills them.
std::vector<std::string> ShownTexts(TForm1& form) {
  std::vector<std::string> texts;
  for (const ReplyField& field : kReplyFields) {
    QWidget* widget = form.findChild<QWidget*>(field.control);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      texts.push_back(edit->text().toStdString());
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      texts.push_back(combo->currentText().toStdString());
    } else {
      texts.push_back("<no control " + std::string(field.control) + ">");
    }
  }
  return texts;
}

// What the boxes show after a decode of `bytes`, with the serial number's box as a
// technician reads it: the seven digits of the number the meter was given.
std::vector<std::string> ExpectedTexts(const std::uint8_t (&bytes)[kParameterReplyLength],
                                       const char* serial_shown) {
  const ReplyTexts decoded = DecodeReply(bytes);
  std::vector<std::string> texts(decoded.begin(), decoded.end());
  for (std::size_t i = 0; i < kReplyFields.size(); ++i) {
    if (std::string_view(kReplyFields[i].control) == "MaskEdit1") texts[i] = serial_shown;
  }
  return texts;
}

class MeterFaults : public Windows {
 protected:
  void StartMeter(SimChild& sim, const std::vector<std::string>& flags) {
    std::remove("COM1");
    ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1", flags));
  }
};

TEST_F(MeterFaults, HangUpMidReplyThenTheMeterComesBack) {
  MeterParams first;
  first.serial = 1111111;
  std::uint8_t whole[kParameterReplyLength];
  EncodeReply(first, whole);
  // The link starts on a fresh buffer, so a reply cut after 70 bytes leaves zeros behind.
  std::uint8_t cut[kParameterReplyLength] = {};
  std::copy(whole, whole + 70, cut);

  {
    SimChild sim;
    StartMeter(sim, {"--set", "serial=1111111", "--hangup-mid", "70"});
    Start();
    ShowActive();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    int status = 0;
    ASSERT_TRUE(sim.WaitExit(status)) << "the meter did not hang up";
    // The window shows exactly the 70 bytes that came, decoded, by the next poll tick.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return ShownTexts(*form) == ExpectedTexts(cut, "1111111"); }, 3000))
        << ::testing::PrintToString(ShownTexts(*form));

    // The line is dead under the link; the window still answers and the link does not spin.
    const std::uint32_t turns = link.Turns.load();
    QTest::qWait(1000);
    EXPECT_LE(link.Turns.load() - turns, 10u) << "the link spins on a hung-up line";
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QTest::qWait(1300);
    EXPECT_EQ(ShownTexts(*form), ExpectedTexts(cut, "1111111")) << "nothing new arrived";
  }

  // Back under the same name with other values; choosing the port again reopens it.
  SimChild back;
  StartMeter(back, {"--set", "serial=2222222"});
  MeterParams second;
  second.serial = 2222222;
  std::uint8_t again[kParameterReplyLength];
  EncodeReply(second, again);
  form->COM[0]->trigger();
  EXPECT_TRUE(messages.texts().empty()) << messages.texts()[0];
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return ShownTexts(*form) == ExpectedTexts(again, "2222222"); }, 3000))
      << "no read after the meter came back";
}

}  // namespace
}  // namespace gm::test
