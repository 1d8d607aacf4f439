/*
 * Plays visits to the main window's boxes with real mouse and key events and checks which of them
 * turn red. Entering a marked box saves its text in SavedTexts; leaving it compares the two, and a
 * difference gives the changed colour, equality the normal one. Run() carries out one step, and
 * FocusVisits feeds it a table of scripts on a single window, so each script first resets focus,
 * text and colour. The window has to be active before the first step, because focus goes only to
 * an active window.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "tests/gui/gui_fixture.h"
#include "ui/mark_if_changed.h"

namespace gm::test {
namespace {

using Highlight = Windows;

// The text paired with a step is used by kType alone; the other steps ignore it.
enum class Step {
  kClickBox,     // click the box under test
  kClickOther,   // click another box of the window
  kTab,          // Tab to the next control
  kType,         // replace the box's text by typing
  kAppendBlank,  // type a blank at the end
  kTypeAndUndo,  // type a digit at the end and delete it again
  kDecode,       // a poll tick decodes a reply while the box has the focus
  kClickRead,    // click "Зчитати"
  kToViewer,     // the viewer window becomes the active one
  kToMain,       // the main window becomes active again
  kMenu,         // the Port menu opens and closes
};

// The start text and colour are set from code, not typed, so they do not count as a change. An
// empty final text means that the text is not compared, so a script cannot expect an empty box
// this way.
struct Script {
  const char* what;
  const char* start_text;
  bool start_red;
  std::vector<std::pair<Step, const char*>> steps;
  bool red;               // the colour after the script
  const char* text = "";  // the text after the script, when it matters
};

// A reply whose input pulse frequency (MaskEdit4) reads 1000.
std::vector<std::uint8_t> ReplyWith1000() {
  // The length equals the number of bytes the link expects after a read request.
  std::vector<std::uint8_t> reply(150, 0);
  reply[0] = 0x9C;
  // Low byte first: 0xE8 + 0x03 * 256 = 232 + 768 = 1000.
  reply[17] = 0xE8;
  reply[18] = 0x03;
  return reply;
}

class HighlightScripts : public Highlight {
 protected:
  // Box 4 is the one whose value ReplyWith1000() sets, so the same box serves the typing and the
  // decoding scripts.
  QLineEdit* Box() { return form->MaskEdit[4]; }

  // A failed ASSERT here returns from this step only; the caller goes on with the script's
  // remaining steps.
  void Run(Step step, const char* text) {
    QLineEdit* box = Box();
    switch (step) {
      case Step::kClickBox:
        QTest::mouseClick(box, Qt::LeftButton);
        break;
      case Step::kClickOther:
        QTest::mouseClick(form->MaskEdit[20], Qt::LeftButton);
        break;
      case Step::kTab:
        // The key goes to whichever widget holds the focus, so a script has to enter the box
        // before it can leave it by Tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        break;
      case Step::kType:
        // With everything selected the first character typed replaces the old text: "100" becomes
        // "200", not a mixture of both.
        box->selectAll();
        QTest::keyClicks(box, text);
        break;
      case Step::kAppendBlank:
        // The click that entered the box put the cursor where the mouse hit, so End comes first to
        // make the blank land behind the last character.
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClick(box, Qt::Key_Space);
        break;
      case Step::kTypeAndUndo:
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClicks(box, "5");
        QTest::keyClick(box, Qt::Key_Backspace);
        break;
      case Step::kDecode:
        // The reply has to be in the link before the tick looks for it. The tick is called
        // directly, so no timer interval has to pass.
        StoreRx(link, ReplyWith1000());
        form->Timer1Timer();
        break;
      case Step::kClickRead:
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        break;
      case Step::kToViewer:
        viewer->show();
        viewer->activateWindow();
        // Activation comes from the window system later than the call; without the wait the next
        // step could run while the old window is still active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
        break;
      case Step::kToMain:
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        break;
      case Step::kMenu:
        // popup() returns at once, where exec() would block until the menu closed. The waits let
        // the event loop deliver the focus events of opening and closing.
        form->Port1->popup(form->mapToGlobal(QPoint(10, 10)));
        QTest::qWait(50);
        form->Port1->close();
        QTest::qWait(50);
        break;
    }
  }
};

TEST_F(HighlightScripts, FocusVisits) {
  using S = Step;
  // The comparison is by exact text and against the latest entry, not the first value. In "200
  // back to 100 on the second visit" the second entry saves "200", so leaving with "100" is a
  // change and ends red. "0100" for "100" is a change as well.
  const Script scripts[] = {
      {"enter and leave unchanged", "100", false, {{S::kClickBox, ""}, {S::kTab, ""}}, false},
      {"unchanged visit makes a red box normal",
       "100",
       true,
       {{S::kClickBox, ""}, {S::kTab, ""}},
       false},
      {"100 to 200", "100", false, {{S::kClickBox, ""}, {S::kType, "200"}, {S::kTab, ""}}, true},
      {"re-enter and leave",
       "100",
       false,
       {{S::kClickBox, ""},
        {S::kType, "200"},
        {S::kTab, ""},
        {S::kClickBox, ""},
        {S::kClickOther, ""}},
       false},
      {"200 back to 100 on the second visit",
       "100",
       false,
       {{S::kClickBox, ""},
        {S::kType, "200"},
        {S::kTab, ""},
        {S::kClickBox, ""},
        {S::kType, "100"},
        {S::kTab, ""}},
       true},
      {"a blank added",
       "100",
       false,
       {{S::kClickBox, ""}, {S::kAppendBlank, ""}, {S::kTab, ""}},
       true},
      {"case changed", "abc", false, {{S::kClickBox, ""}, {S::kType, "ABC"}, {S::kTab, ""}}, true},
      {"number written differently",
       "100",
       false,
       {{S::kClickBox, ""}, {S::kType, "0100"}, {S::kTab, ""}},
       true},
      {"typed and deleted again",
       "100",
       false,
       {{S::kClickBox, ""}, {S::kTypeAndUndo, ""}, {S::kClickOther, ""}},
       false},
      {"decode while focused, new value",
       "100",
       false,
       {{S::kClickBox, ""}, {S::kDecode, ""}, {S::kTab, ""}},
       true,
       "1000"},
      {"decode while focused, same value",
       "1000",
       false,
       {{S::kClickBox, ""}, {S::kDecode, ""}, {S::kTab, ""}},
       false,
       "1000"},
      {"decode keeps a red box red", "100", true, {{S::kDecode, ""}}, true, "1000"},
      {"switching windows runs neither step",
       "100",
       false,
       {{S::kClickBox, ""}, {S::kType, "200"}, {S::kToViewer, ""}, {S::kToMain, ""}},
       false,
       "200"},
      {"after switching back the visit goes on",
       "100",
       false,
       {{S::kClickBox, ""}, {S::kType, "200"}, {S::kToViewer, ""}, {S::kToMain, ""}, {S::kTab, ""}},
       true,
       "200"},
      {"a menu runs neither step",
       "100",
       false,
       {{S::kClickBox, ""}, {S::kType, "200"}, {S::kMenu, ""}},
       false,
       "200"},
      {"after a menu the visit goes on",
       "100",
       false,
       {{S::kClickBox, ""}, {S::kType, "200"}, {S::kMenu, ""}, {S::kTab, ""}},
       true,
       "200"},
  };
  Start();
  ShowActive();
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.what);
    // Focus moves before text and colour are set, because a script may end inside the box: leaving
    // it now runs the exit step, which may recolour it. If the focus stayed there, the next
    // script's first click would not be an entry and would save nothing.
    form->MaskEdit[2]->setFocus(Qt::OtherFocusReason);  // start outside the box under test
    Box()->setText(s.start_text);
    SetTextColour(Box(), s.start_red ? gm::TextColour::kRed : gm::TextColour::kWindowText);
    for (const auto& [step, text] : s.steps) Run(step, text);
    EXPECT_EQ(TextColor(Box()), s.red ? ChangedTextColor() : NormalTextColor());
    if (*s.text != '\0') {
      EXPECT_EQ(Box()->text(), s.text);
    }
  }
}

TEST_F(HighlightScripts, LeavingForTheReadButtonMarksBeforeTheClick) {
  Start();
  ShowActive();
  // A default QColor is invalid, so the comparison below fails if the click signal never comes.
  // The lambda refers to this local variable, so no click may follow the end of the test body.
  QColor at_click;
  QObject::connect(form->Button1, &QPushButton::clicked, [&] { at_click = TextColor(Box()); });
  Box()->setText("100");
  Run(Step::kClickBox, "");
  Run(Step::kType, "200");
  Run(Step::kClickRead, "");
  EXPECT_EQ(at_click, ChangedTextColor()) << "the box's exit step runs before the click";
  EXPECT_TRUE(form->Timer1->isActive()) << "the click itself ran";
  EXPECT_EQ(peer.Read(8, std::chrono::seconds(2)), RequestBytes());
}

TEST_F(HighlightScripts, EveryMarkedBoxUsesItsOwnSlot) {
  Start();
  ShowActive();
  for (int n = gm::kFirstMarkedBox; n <= TForm1::kBoxCount; ++n) {
    SCOPED_TRACE(n);
    QLineEdit* box = form->MaskEdit[static_cast<std::size_t>(n)];
    // Each box gets its own number as text, so a box that saved into another's slot would show up.
    // Box n uses slot n - 1: box 4 is found in SavedTexts[3].
    box->setText(QString::number(n));
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), box);
    EXPECT_EQ(form->Logic().SavedTexts[static_cast<std::size_t>(n - 1)], std::to_string(n));
    box->selectAll();
    QTest::keyClicks(box, "x");
    // Box 2 is never marked itself, so the only step this click can run is the exit of the box
    // under test.
    QTest::mouseClick(form->MaskEdit[2], Qt::LeftButton);
    EXPECT_EQ(TextColor(box), ChangedTextColor());
  }
}

TEST_F(HighlightScripts, FirstThreeBoxesAndTheComboAreNeverMarked) {
  Start();
  ShowActive();
  QWidget* fields[] = {form->MaskEdit[1], form->MaskEdit[2], form->MaskEdit[3], form->ComboBox1};
  for (QWidget* field : fields) {
    SCOPED_TRACE(field->objectName().toStdString());
    // The typing goes to the focus widget instead of the field, since the combo box passes its
    // focus to an inner edit field.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(QApplication::focusWidget(), "1234");
    QTest::mouseClick(form->MaskEdit[20], Qt::LeftButton);
    const QPalette palette = field->palette();
    EXPECT_EQ(palette.color(QPalette::Text), QApplication::palette().color(QPalette::Text));
  }
  // Empty slots show that entering these boxes did not even save their text.
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(form->Logic().SavedTexts[static_cast<std::size_t>(n - 1)].empty());
}

}  // namespace
}  // namespace gm::test
