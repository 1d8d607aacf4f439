// What a new user met on a real desktop: the keys and the wheel on the controls, windows too
// large for a laptop screen or fixed in size, the viewer falling behind, the port message's
// text, and a viewer that goes before the main window.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include "form/input_rules.h"
#include "form/layout.h"
#include "tests/form/size_class_reads.h"
#include "tests/gui/gui_fixture.h"
#include "ui/message_box.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;
using WindowFaults = Windows;

// One notch of the wheel, turned towards the user, at `at` in `widget`. The application
// passes a real notch that a widget leaves on to its parent (the edit field's to the combo
// box); one sent from here would stop at the first widget, so it is passed on here alike.
void WheelNotch(QWidget* widget, QPointF at) {
  for (QWidget* w = widget; w != nullptr; at = w->mapToParent(at), w = w->parentWidget()) {
    QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    const bool taken = QApplication::sendEvent(w, &wheel);
    if ((taken && wheel.isAccepted()) || w->isWindow()) return;
  }
}

// A row's key as the platform reports it: the keypad's Enter comes with the keypad's marker.
struct RowKey {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  QString text;
};

RowKey KeyOf(const InputRule& rule) {
  const Qt::KeyboardModifiers held =
      rule.modifiers == InputModifiers::kHeld ? Qt::ControlModifier : Qt::NoModifier;
  switch (rule.input) {
    case InputKind::kKeypadEnter:
      return {Qt::Key_Enter, held | Qt::KeypadModifier, "\r"};
    case InputKind::kSpace:
      return {Qt::Key_Space, held, " "};
    default:
      return {Qt::Key_Return, held, "\r"};
  }
}

class InputRules : public Windows {
 protected:
  // The main window active again with `button` focused, the viewer hidden.
  void BackTo(QPushButton* button) {
    viewer->hide();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    button->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), button);
  }

  // A button's row: the key pressed on the focused button, its clicks counted and its action
  // looked for. A repeat row holds the key down first (whatever that does) and looks only at
  // what its auto-repeat brings: a release and a press, both marked as repeats, as X sends.
  void PlayOnButton(const InputRule& rule, QPushButton* button) {
    SCOPED_TRACE(button->objectName().toStdString());
    const RowKey k = KeyOf(rule);
    BackTo(button);
    int clicks = 0;
    const auto connection = QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    if (rule.repeat == InputRepeat::kRepeat) {
      QTest::keyPress(button, k.key, k.modifiers);
      BackTo(button);
      (void)peer.Read(8, 200ms);  // the first going down's request, if it made one
      clicks = 0;
      QKeyEvent release(QEvent::KeyRelease, k.key, k.modifiers, k.text, true);
      QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text, true);
      QApplication::sendEvent(button, &release);
      QApplication::sendEvent(button, &press);
    } else {
      QTest::keyClick(button, k.key, k.modifiers);
    }
    const int seen = clicks;
    const bool viewer_shown = viewer->isVisible();
    QWidget* focus = QApplication::focusWidget();
    if (rule.repeat == InputRepeat::kRepeat) QTest::keyRelease(button, k.key, k.modifiers);
    QObject::disconnect(connection);

    const bool press = rule.effect == InputEffect::kPress;
    EXPECT_EQ(seen, press ? 1 : 0);
    // What a press does: Button1 reads, BitBtn1 shows the viewer, Button2 has no action.
    if (press && button == form->Button1) {
      EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
    }
    EXPECT_EQ(viewer_shown, press && button == form->BitBtn1) << "the viewer";
    if (!press) {
      EXPECT_EQ(focus, button) << "the focus stays";
    }
  }

  // The combo box's row: one wheel notch over its edit field or over its arrow part.
  void PlayOnComboBox(const InputRule& rule, QWidget* place, QPointF at) {
    SCOPED_TRACE(place == form->ComboBox1 ? "over the arrow part" : "over the edit field");
    QComboBox* box = form->ComboBox1;
    if (rule.focus == InputFocus::kFocused) {
      box->setFocus(Qt::MouseFocusReason);
    } else {
      form->MaskEdit[2]->setFocus(Qt::TabFocusReason);
    }
    box->setCurrentIndex(box->findText("G4"));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_EQ(box->isAncestorOf(focus) || focus == box, rule.focus == InputFocus::kFocused);
    WheelNotch(place, at);
    if (rule.effect == InputEffect::kScroll) {
      EXPECT_NE(box->currentText(), "G4") << "the wheel moves through the list";
    } else {
      EXPECT_EQ(box->currentText(), "G4");
    }
    EXPECT_EQ(QApplication::focusWidget(), focus) << "the wheel takes no focus";
  }
};

// The shared table of the keyboard and wheel rules (form/input_rules.h), each row played on
// the real controls.
TEST_F(InputRules, ControlsKeepTheTable) {
  Start();
  ShowActive();
  for (const InputRule& rule : kInputRules) {
    SCOPED_TRACE(rule.why);
    if (rule.control == InputControl::kButton) {
      for (QPushButton* button : {form->Button1, form->Button2, form->BitBtn1}) {
        PlayOnButton(rule, button);
      }
    } else {
      QComboBox* box = form->ComboBox1;
      QLineEdit* field = box->lineEdit();
      PlayOnComboBox(rule, field, QPointF(field->width() / 2.0, field->height() / 2.0));
      PlayOnComboBox(rule, box, QPointF(box->width() - 4.0, box->height() / 2.0));
    }
  }
  EXPECT_TRUE(peer.Read(8, 200ms).empty()) << "a read request beyond the presses";
}

// After a read shows a size class, the wheel in the size class box goes on from it, not from
// the top of the list (tests/form/size_class_reads.h); the first read comes over the line.
TEST_F(WindowFaults, WheelAfterAReadGoesOnFromTheSizeClassShown) {
  Start();
  ShowActive();
  QComboBox* box = form->ComboBox1;
  QLineEdit* field = box->lineEdit();
  bool first = true;
  for (const size_class_reads::Read& read : size_class_reads::kReads) {
    SCOPED_TRACE(read.shown + std::string(" from byte ") + std::to_string(read.size_class));
    const auto bytes = size_class_reads::ReplyWithSizeClass(read.size_class);
    const std::vector<std::uint8_t> reply(bytes.begin(), bytes.end());
    form->MaskEdit[2]->setFocus(Qt::TabFocusReason);
    if (first) {
      QTest::mouseClick(form->Button1, Qt::LeftButton);
      ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
      ASSERT_TRUE(peer.Write(reply));
      ASSERT_TRUE(QTest::qWaitFor([&] { return box->currentText() == read.shown; }, 3000))
          << box->currentText().toStdString();
      first = false;
    } else {
      StoreRx(link, reply);
      form->Timer1Timer();
    }
    EXPECT_EQ(box->currentText().toStdString(), read.shown);
    EXPECT_EQ(box->currentIndex(), read.entry);
    // Clicked into, then one notch towards the user.
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, field->rect().center());
    ASSERT_TRUE(box->isAncestorOf(QApplication::focusWidget()));
    WheelNotch(field, QPointF(field->width() / 2.0, field->height() / 2.0));
    if (read.after_notch != nullptr) {
      EXPECT_EQ(box->currentText().toStdString(), read.after_notch);
    }
  }
}

TEST_F(WindowFaults, WindowsStartAtTheirDesignedSizeFitTheScreenAndAreSizeable) {
  Start();
  ShowActive();
  const QRect screen = form->screen()->availableGeometry();
  ASSERT_EQ(screen.height(), 768) << "the tests run on a 1366x768 screen";
  auto* scroller = qobject_cast<QScrollArea*>(form->centralWidget());
  ASSERT_NE(scroller, nullptr);
  EXPECT_EQ(scroller->viewport()->size(), QSize(kClientWidth, kClientHeight));
  EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());
  EXPECT_TRUE(screen.contains(form->frameGeometry()));

  // Made smaller than designed, the main window scrolls to every control.
  form->resize(600, 300);
  QTest::qWait(20);
  EXPECT_EQ(form->size(), QSize(600, 300));
  EXPECT_TRUE(scroller->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(scroller->verticalScrollBar()->isVisible());
  form->resize(1200, 600);
  EXPECT_EQ(form->size(), QSize(1200, 600)) << "and larger";

  // The viewer's 887 designed pixels do not fit 768: it opens as tall as fits, with the
  // grid's own scroll bar inside the screen.
  QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
  QTest::qWait(20);
  EXPECT_TRUE(screen.contains(viewer->frameGeometry()))
      << viewer->frameGeometry().y() << "+" << viewer->frameGeometry().height();
  EXPECT_EQ(viewer->width(), kViewerClientWidth);
  QTableWidget* grid = viewer->StringGrid1;
  EXPECT_LE(grid->geometry().bottom(), viewer->height());
  EXPECT_TRUE(grid->verticalScrollBar()->isVisible());
  grid->scrollToBottom();
  EXPECT_EQ(grid->rowAt(grid->viewport()->height() - 1), kGridRows - 1)
      << "the last row is reachable";

  // Sizeable, and at its designed size the grid is the designed one.
  viewer->resize(kViewerClientWidth, kViewerClientHeight);
  EXPECT_EQ(grid->geometry(), QRect(kGridX, kGridY, kGridWidth, kGridHeight));
  viewer->resize(300, 400);
  EXPECT_EQ(viewer->size(), QSize(300, 400));
}

// A window left partly off the screen, on any side, comes back into view the next time it is
// shown; its title bar stays reachable.
TEST_F(WindowFaults, WindowShownAgainComesBackIntoViewOnEverySide) {
  Start();
  ShowActive();
  const QRect screen = form->screen()->availableGeometry();
  const QPoint off_sides[] = {{-300, -200}, {screen.right() - 200, screen.bottom() - 100}};
  for (const QPoint& at : off_sides) {
    SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
    form->move(at);
    ASSERT_FALSE(screen.contains(form->frameGeometry())) << "moved partly off the screen";
    form->hide();
    form->show();
    // Brought back once the window system has framed it again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(form->frameGeometry()); }, 5000))
        << form->frameGeometry().x() << "," << form->frameGeometry().y();
  }
}

TEST_F(WindowFaults, ViewerIsOwnedByTheMainWindowAndStaysInFrontOfIt) {
  Start();
  ShowActive();
  EXPECT_EQ(viewer->parentWidget(), form.get());
  EXPECT_TRUE(viewer->isWindow());
  EXPECT_EQ(viewer->windowType(), Qt::Tool) << "no taskbar button of its own";
  QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
  // The window system keeps a transient window above the one it belongs to.
  ASSERT_NE(viewer->windowHandle(), nullptr);
  EXPECT_EQ(viewer->windowHandle()->transientParent(), form->windowHandle());
  // Clicking the main window leaves the viewer shown.
  QTest::mouseClick(form->MaskEdit[20], Qt::LeftButton);
  form->activateWindow();
  EXPECT_TRUE(viewer->isVisible());
}

TEST_F(WindowFaults, MessageBoxShowsThePortMessageWhole) {
  ASSERT_EQ(std::remove("COM1"), 0);
  ASSERT_EQ(symlink("no-such-device", "COM1"), 0);
  SetMessageSink(&ShowMessageBox, nullptr);
  QString shown;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      box->accept();
    }
  });
  closer.start(10);
  Start();
  closer.stop();
  EXPECT_EQ(shown, QString::fromUtf8("Порт COM1 не обнаружен"));
  EXPECT_FALSE(shown.contains(QChar::ReplacementCharacter));

  // The text is the whole string, a zero byte inside it included.
  const std::string with_zero("\xD0\x9F\0\xD0\xBE", 5);
  EXPECT_EQ(MessageText(with_zero).size(), 3);
  EXPECT_EQ(MessageText(with_zero), QString::fromUtf8("П") + QChar(0) + QString::fromUtf8("о"));
}

TEST_F(WindowFaults, ViewerDestroyedFirstLeavesNoDanglingReference) {
  Start();
  ShowActive();
  ASSERT_EQ(Form8, viewer.get());
  viewer.reset();
  EXPECT_EQ(Form8, nullptr);
  QTest::mouseClick(form->BitBtn1, Qt::LeftButton);  // reaches no freed window
  for (QObject* child : form->children()) EXPECT_EQ(dynamic_cast<TForm8*>(child), nullptr);
  form.reset();
  EXPECT_EQ(Form1, nullptr);
}

TEST_F(WindowFaults, ViewerGoesWithTheMainWindow) {
  Start();
  QPointer<TForm8> owned = viewer.release();
  form.reset();
  EXPECT_TRUE(owned.isNull()) << "the main window destroyed the viewer it owns";
  EXPECT_EQ(Form8, nullptr);
}

}  // namespace
}  // namespace gm::test
