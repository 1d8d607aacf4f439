/*
 * Checks the viewer window's two-column grid, whose columns are filled by separate events. Showing
 * a hidden viewer writes the row numbers into column 0, while the viewer's own timer writes the
 * received bytes into column 1, even when the window is hidden. The tests open the window by
 * clicking BitBtn1 on the main form, and either wait for the real timer or call its handler
 * directly. Both windows work on the same receive bytes, so the main form's decode changes what
 * the next viewer refresh displays.
 */
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "form/layout.h"
#include "tests/gui/gui_fixture.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;
using Viewer = Windows;

// A cell that was never given an item reads as an empty string, so callers can't tell it from one
// whose text is empty.
QString Cell(TForm8& viewer, int row, int column) {
  QTableWidgetItem* item = viewer.StringGrid1->item(row, column);
  return item == nullptr ? QString() : item->text();
}

TEST_F(Viewer, WindowAndGrid) {
  Start();
  EXPECT_FALSE(viewer->isVisible()) << "created hidden";
  EXPECT_EQ(viewer->windowTitle(), "Form8");
  EXPECT_EQ(viewer->size(), QSize(kViewerClientWidth, kViewerClientHeight)) << "designed size";
  QTableWidget* grid = viewer->StringGrid1;
  EXPECT_EQ(grid->geometry(), QRect(kGridX, kGridY, kGridWidth, kGridHeight));
  EXPECT_EQ(grid->rowCount(), kGridRows);
  EXPECT_EQ(grid->columnCount(), kGridColumns);
  EXPECT_EQ(grid->columnWidth(0), kGridColumnWidth);
  EXPECT_EQ(grid->columnWidth(1), kGridColumnWidth);
  EXPECT_EQ(grid->rowHeight(159), kGridRowHeight);
  EXPECT_FALSE(grid->horizontalHeader()->isVisible());
  EXPECT_FALSE(grid->verticalHeader()->isVisible());
  EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_TRUE(viewer->Timer1->isActive()) << "refreshing from creation, shown or not";
  EXPECT_EQ(viewer->Timer1->interval(), kViewerRefreshMs);
}

TEST_F(Viewer, ShownBeforeTheFirstRefresh) {
  Start();
  QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
  // Nothing here waits for exposure, because running the event loop for long could let Timer1 fire
  // and fill column 1.
  ASSERT_TRUE(viewer->isVisible());
  for (int row = 0; row <= 150; ++row) {
    EXPECT_EQ(Cell(*viewer, row, 0), QString::number(row));
    EXPECT_EQ(Cell(*viewer, row, 1), QString()) << "no refresh yet";
  }
}

TEST_F(Viewer, HiddenViewerRefreshesOnItsOwnTimer) {
  Start();
  // No meter has answered: every byte is still zero. Waits for the real timer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Cell(*viewer, 150, 1).isEmpty(); }, 4000));
  EXPECT_FALSE(viewer->isVisible());
  for (int row = 0; row <= 150; ++row) EXPECT_EQ(Cell(*viewer, row, 1), "0") << row;
  EXPECT_EQ(Cell(*viewer, 0, 0), QString()) << "row numbers come with the first show";
}

TEST_F(Viewer, BytesBeforeAndAfterTheDecode) {
  Start();
  const std::vector<std::uint8_t> reply = SteppedReply();
  StoreRx(link, reply);
  // Calling the handler directly makes each refresh happen at a known point, before and then after
  // the decode.
  viewer->Timer1Timer();
  EXPECT_EQ(Cell(*viewer, 0, 1), "156");
  EXPECT_EQ(Cell(*viewer, 1, 1), "161");
  EXPECT_EQ(Cell(*viewer, 149, 1), "255") << "bytes are unsigned";
  EXPECT_EQ(Cell(*viewer, 150, 1), "0");
  form->Timer1Timer();
  viewer->Timer1Timer();
  EXPECT_EQ(Cell(*viewer, 0, 1), "0") << "the decode cleared the start byte";
  EXPECT_EQ(Cell(*viewer, 1, 1), "161");
  // Cells show a single byte, so 300 appears as 300 - 256 = 44.
  EXPECT_EQ(Cell(*viewer, 100, 1), QString::number(300 % 256));
  // The viewer must be shown first, or column 0 would be empty in rows 151 to 159 whatever the
  // numbering did.
  QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
  for (int row = 151; row < 160; ++row) {
    EXPECT_EQ(Cell(*viewer, row, 0), QString()) << row;
    EXPECT_EQ(Cell(*viewer, row, 1), QString()) << row;
  }
}

TEST_F(Viewer, RowNumbersAreWrittenEachTimeTheWindowAppears) {
  Start();
  QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
  ASSERT_EQ(Cell(*viewer, 7, 0), "7");
  // The marker survives until the numbers are rewritten, which tells a real showing from a mere
  // raise.
  viewer->StringGrid1->item(7, 0)->setText("x");
  QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
  EXPECT_EQ(Cell(*viewer, 7, 0), "x") << "a visible viewer is only brought to the front";
  viewer->close();
  EXPECT_FALSE(viewer->isVisible()) << "closing hides it";
  EXPECT_TRUE(viewer->Timer1->isActive());
  QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_EQ(Cell(*viewer, 7, 0), "7");
}

}  // namespace
}  // namespace gm::test
