// What a new user met on a real desktop: the wheel over the size class, Return on a button,
// windows too large for a laptop screen or fixed in size, the viewer falling behind, the
// port message's text, and a viewer that goes before the main window.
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

#include "form/layout.h"
#include "tests/gui/gui_fixture.h"
#include "ui/message_box.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;
using WindowFaults = Windows;

// One notch of the wheel, turned towards the user, over the middle of `widget`.
void WheelNotch(QWidget* widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &wheel);
}

TEST_F(WindowFaults, WheelOverTheSizeClassWithoutFocusChangesNothing) {
  Start();
  ShowActive();
  form->ComboBox1->setEditText("G4");
  ASSERT_EQ(QApplication::focusWidget(), form->MaskEdit[2]);
  // Over the edit field and over the arrow part alike.
  WheelNotch(form->ComboBox1->lineEdit());
  WheelNotch(form->ComboBox1);
  EXPECT_EQ(form->ComboBox1->currentText(), "G4");
  EXPECT_EQ(QApplication::focusWidget(), form->MaskEdit[2]) << "the wheel takes no focus";

  // With the focus the wheel still moves through the list, as the technician expects.
  QTest::mouseClick(form->ComboBox1->lineEdit(), Qt::LeftButton);
  ASSERT_TRUE(form->ComboBox1->isAncestorOf(QApplication::focusWidget()));
  WheelNotch(form->ComboBox1);
  EXPECT_NE(form->ComboBox1->currentText(), "G4");
}

TEST_F(WindowFaults, ReturnAndSpacePressAFocusedButton) {
  Start();
  ShowActive();
  struct Case {
    QPushButton* button;
    Qt::Key key;
  };
  const Case cases[] = {{form->Button1, Qt::Key_Return}, {form->Button1, Qt::Key_Enter},
                        {form->Button1, Qt::Key_Space},  {form->BitBtn1, Qt::Key_Return},
                        {form->BitBtn1, Qt::Key_Space},  {form->Button2, Qt::Key_Return}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button->objectName().toStdString() + " " + std::to_string(c.key));
    int clicks = 0;
    const auto connection =
        QObject::connect(c.button, &QAbstractButton::clicked, [&] { ++clicks; });
    c.button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(c.button, c.key);
    EXPECT_EQ(clicks, 1);
    QObject::disconnect(connection);
  }
  // And the presses did what the buttons do.
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
  EXPECT_TRUE(viewer->isVisible());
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
    QTest::qWait(20);
    EXPECT_TRUE(screen.contains(form->frameGeometry()))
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
