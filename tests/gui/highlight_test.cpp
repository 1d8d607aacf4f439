// The Qt window wired to the changed-text marking: the shared focus scripts played with real
// clicks, keys, window switches and menus.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "tests/form/focus_scripts.h"
#include "tests/gui/gui_fixture.h"
#include "ui/mark_if_changed.h"

namespace gm::test {
namespace {

class Highlight : public Windows {
 protected:
  QLineEdit* Box() { return form->MaskEdit[focus::kScriptBox]; }

  void Run(const focus::Action& action) {
    QLineEdit* box = Box();
    switch (action.step) {
      case focus::Step::kClickBox:
        QTest::mouseClick(box, Qt::LeftButton);
        break;
      case focus::Step::kClickOther:
        QTest::mouseClick(form->MaskEdit[focus::kOtherBox], Qt::LeftButton);
        break;
      case focus::Step::kTab:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        break;
      case focus::Step::kType:
        box->selectAll();
        QTest::keyClicks(box, action.text);
        break;
      case focus::Step::kAppendBlank:
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClick(box, Qt::Key_Space);
        break;
      case focus::Step::kTypeAndUndo:
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClicks(box, "5");
        QTest::keyClick(box, Qt::Key_Backspace);
        break;
      case focus::Step::kDecode:
        StoreRx(link, focus::ScriptReply());
        form->Timer1Timer();
        break;
      case focus::Step::kClickRead:
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        break;
      case focus::Step::kToViewer:
        viewer->show();
        viewer->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(viewer.get()));
        break;
      case focus::Step::kToMain:
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        break;
      case focus::Step::kMenu:
        form->Port1->popup(form->mapToGlobal(QPoint(10, 10)));
        QTest::qWait(50);
        form->Port1->close();
        QTest::qWait(50);
        break;
    }
  }
};

TEST_F(Highlight, FocusScripts) {
  Start();
  ShowActive();
  for (const focus::Script& s : focus::FocusScripts()) {
    SCOPED_TRACE(s.what);
    form->MaskEdit[2]->setFocus(Qt::OtherFocusReason);  // start outside the box under test
    Box()->setText(s.start_text);
    SetTextColour(Box(), s.start_red ? TextColour::kRed : TextColour::kWindowText);
    for (const focus::Action& action : s.steps) Run(action);
    EXPECT_EQ(TextColor(Box()), s.red ? ChangedTextColor() : NormalTextColor());
    if (*s.text != '\0') {
      EXPECT_EQ(Box()->text(), s.text);
    }
    viewer->hide();
  }
}

TEST_F(Highlight, LeavingForTheReadButtonMarksBeforeTheClick) {
  Start();
  ShowActive();
  QColor at_click;
  QObject::connect(form->Button1, &QPushButton::clicked, [&] { at_click = TextColor(Box()); });
  Box()->setText("100");
  Run({focus::Step::kClickBox});
  Run({focus::Step::kType, "200"});
  Run({focus::Step::kClickRead});
  EXPECT_EQ(at_click, ChangedTextColor()) << "the box's exit step runs before the click";
  EXPECT_TRUE(form->Timer1->isActive()) << "the click itself ran";
  EXPECT_EQ(peer.Read(8, std::chrono::seconds(2)), RequestBytes());
}

TEST_F(Highlight, EveryMarkedBoxIsWired) {
  Start();
  ShowActive();
  for (int n = kFirstMarkedBox; n <= kBoxCount; ++n) {
    SCOPED_TRACE(n);
    QLineEdit* box = form->MaskEdit[static_cast<std::size_t>(n)];
    box->setText(QString::number(n));
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), box);
    EXPECT_EQ(form->Logic().SavedTexts[static_cast<std::size_t>(n - 1)], std::to_string(n));
    box->selectAll();
    QTest::keyClicks(box, "x");
    QTest::mouseClick(form->MaskEdit[2], Qt::LeftButton);
    EXPECT_EQ(TextColor(box), ChangedTextColor());
  }
}

TEST_F(Highlight, FirstThreeBoxesAndTheComboAreNeverMarked) {
  Start();
  ShowActive();
  QWidget* fields[] = {form->MaskEdit[1], form->MaskEdit[2], form->MaskEdit[3], form->ComboBox1};
  for (QWidget* field : fields) {
    SCOPED_TRACE(field->objectName().toStdString());
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(QApplication::focusWidget(), "1234");
    QTest::mouseClick(form->MaskEdit[20], Qt::LeftButton);
    const QPalette palette = field->palette();
    EXPECT_EQ(palette.color(QPalette::Text), QApplication::palette().color(QPalette::Text));
  }
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(form->Logic().SavedTexts[static_cast<std::size_t>(n - 1)].empty());
}

}  // namespace
}  // namespace gm::test
