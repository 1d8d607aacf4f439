// Where the viewer opens on a real X screen: beside the main window where the screen has
// room, at the screen's right edge where it has not, never over the Port menu or the three
// buttons, and wholly on the screen.
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>

#include "form/layout.h"
#include "tests/gui/gui_fixture.h"
#include "tests/gui/setting.h"
#include "ui/unit9.h"

namespace gm::test {
namespace {

class ViewerPlace : public Windows {
 protected:
  void SetUp() override {
    if (Setting().screen_width == 0) GTEST_SKIP() << "needs a screen-WxH setting";
    if (!Setting().unavailable.empty()) GTEST_SKIP() << Setting().unavailable;
    Windows::SetUp();
  }
};

QRect OnScreen(const QWidget* w, const QRect& local) {
  return QRect(w->mapToGlobal(local.topLeft()), local.size());
}

TEST_F(ViewerPlace, BesideTheMainWindowClearOfItsMenuAndButtons) {
  Start();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect screen = form->screen()->availableGeometry();
  ASSERT_EQ(screen.size(), QSize(Setting().screen_width, Setting().screen_height));
  const QRect main = form->frameGeometry();

  std::vector<std::pair<const char*, QRect>> keep_clear = {
      {"Port",
       OnScreen(form->menuBar(), form->menuBar()->actionGeometry(form->Port1->menuAction()))},
      {"Button1", OnScreen(form->Button1, form->Button1->rect())},
      {"Button2", OnScreen(form->Button2, form->Button2->rect())},
      {"BitBtn1", OnScreen(form->BitBtn1, form->BitBtn1->rect())}};
  ASSERT_GT(keep_clear[0].second.width(), 0) << "the Port menu has a place in the menu bar";

  QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
  // Beside the main window on a laptop's screen; on 1024 pixels there is no room beside it,
  // and it goes to the screen's right edge (short of it by at most the frame a window
  // manager would have drawn: none runs here, so the viewer's frame is only assumed).
  const bool room_beside = Setting().screen_width >= 1366;
  const auto placed = [&] {
    const QRect frame = viewer->frameGeometry();
    const int short_of_edge = screen.x() + screen.width() - (frame.x() + frame.width());
    return room_beside ? frame.x() == main.x() + main.width()
                       : short_of_edge >= 0 && short_of_edge <= 8;
  };
  EXPECT_TRUE(QTest::qWaitFor(placed, 5000))
      << "viewer at " << viewer->frameGeometry().x() << ", main window " << main.x() << "+"
      << main.width() << ", screen " << screen.width();
  const QRect frame = viewer->frameGeometry();
  EXPECT_TRUE(screen.contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  EXPECT_EQ(viewer->width(), kViewerClientWidth);
  EXPECT_EQ(frame.y(), std::max(main.y(), screen.y()));
  for (const auto& [name, control] : keep_clear) {
    EXPECT_FALSE(frame.intersects(control)) << "covers " << name;
  }
}

// The record window follows the viewer's rule; the menu bar keeps one line with its second
// menu.
TEST_F(ViewerPlace, RecordWindowOnTheScreenClearOfTheMenusAndButtons) {
  Start();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect screen = form->screen()->availableGeometry();
  QMenuBar* bar = form->menuBar();
  const QRect port = bar->actionGeometry(form->Port1->menuAction());
  const QRect journal = bar->actionGeometry(form->Journal1->menuAction());
  EXPECT_EQ(port.top(), journal.top()) << "one line of menus";
  EXPECT_LE(bar->height(), port.height() + 4);
  const std::vector<std::pair<const char*, QRect>> keep_clear = {
      {"Port", OnScreen(bar, port)},
      {"Журнал", OnScreen(bar, journal)},
      {"Button1", OnScreen(form->Button1, form->Button1->rect())},
      {"Button2", OnScreen(form->Button2, form->Button2->rect())},
      {"BitBtn1", OnScreen(form->BitBtn1, form->BitBtn1->rect())}};
  form->Readings1->trigger();
  ASSERT_NE(Form9, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form9));
  QTest::qWait(50);  // placed again once framed
  const QRect frame = Form9->frameGeometry();
  EXPECT_TRUE(screen.contains(frame))
      << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
  // The rule keeps the menus and buttons clear where the screen is wider than the main
  // window's left third and the record window side by side (about 1,090 pixels): a laptop's
  // 1366, not 1024, where the window still lies wholly on the screen.
  if (screen.width() < 1366) return;
  for (const auto& [name, control] : keep_clear) {
    EXPECT_FALSE(frame.intersects(control)) << "covers " << name;
  }
}

}  // namespace
}  // namespace gm::test
