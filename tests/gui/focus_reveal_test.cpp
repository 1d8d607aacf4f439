// The Tab key on a main window smaller than its layout (twice the scale on a laptop's
// screen): every control it reaches is scrolled wholly into view, not only its text cursor.
#include <QScreen>
#include <QScrollArea>

#include "form/layout.h"
#include "tests/gui/gui_fixture.h"
#include "tests/gui/setting.h"

namespace gm::test {
namespace {

class FocusReveal : public Windows {
 protected:
  void SetUp() override {
    if (Setting().screen_width == 0) GTEST_SKIP() << "needs a screen-WxH setting";
    if (!Setting().unavailable.empty()) GTEST_SKIP() << Setting().unavailable;
    Windows::SetUp();
  }
};

// The control of the client area that `w` is, or is a part of.
QWidget* ControlOf(QWidget* w, const QWidget* client) {
  while (w != nullptr && w->parentWidget() != client) w = w->parentWidget();
  return w;
}

TEST_F(FocusReveal, TabShowsEachControlWhole) {
  Start();
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), kWindowSystemWaitMs));
  auto* area = qobject_cast<QScrollArea*>(form->centralWidget());
  ASSERT_NE(area, nullptr);
  QWidget* client = area->widget();
  // Once the window is fitted to the screen (under a window manager, once it is framed).
  const auto fitted = [&] {
    const QRect frame = form->frameGeometry();
    return (!Setting().window_manager || frame.size() != form->size()) &&
           form->screen()->availableGeometry().contains(frame);
  };
  ASSERT_TRUE(QTest::qWaitFor(fitted, kWindowSystemWaitMs));
  const QRect view = area->viewport()->rect();
  if (Setting().scale > 1) {
    ASSERT_LT(view.width(), client->width()) << "the setting really scrolls";
  }
  int cut_before = 0;
  for (std::size_t i = 1; i < kTabPath.size(); ++i) {
    QWidget* from = QApplication::focusWidget();
    ASSERT_NE(from, nullptr);
    QTest::keyClick(from, Qt::Key_Tab);
    QWidget* control = ControlOf(QApplication::focusWidget(), client);
    ASSERT_NE(control, nullptr);
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_EQ(control->objectName(), kTabPath[i]);
    const QRect shown(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
    if (shown.width() > view.width() || shown.height() > view.height()) continue;
    EXPECT_TRUE(view.contains(shown))
        << "at " << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height()
        << " in a view " << view.width() << "x" << view.height();
    cut_before += view.contains(shown) ? 0 : 1;
  }
  EXPECT_EQ(cut_before, 0);
}

}  // namespace
}  // namespace gm::test
