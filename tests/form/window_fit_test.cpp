// The rule both front ends fit their windows to the screen by, and the scrolling of a main
// window smaller than its designed layout.
#include "form/window_fit.h"

#include <gtest/gtest.h>

#include <ostream>

namespace gm {

// Stands in gm itself, beside Box, so that GoogleTest finds it by argument-dependent lookup; a
// failed comparison then prints "10,30 1012x738" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << b.x << "," << b.y << " " << b.width << "x" << b.height;
}

namespace {

struct FitCase {
  const char* what;
  Box work_area;
  Box frame;
  Box fitted;  // expected
};

// The size is cut first and the position limited afterwards, with the cut size. A frame at x 300,
// 1510 wide, becomes 1366 wide on the laptop screen, which leaves 0 as its only x. One 500 wide at
// x 1000 keeps its width and moves to 1366 - 500 = 866.
TEST(WindowFit, CutToTheWorkAreaAndMovedOnlyAsFarAsNeeded) {
  const Box laptop{0, 0, 1366, 768};
  // 996x472 at 144 dpi with a frame and a menu bar.
  const FitCase cases[] = {
      {"fits already: left as it is", laptop, {100, 50, 1012, 530}, {100, 50, 1012, 530}},
      {"too wide: as wide as the work area, at its left edge",
       laptop,
       {0, 0, 1510, 770},
       {0, 0, 1366, 768}},
      {"too wide, standing right: moved left only as far as needed",
       laptop,
       {300, 10, 1510, 600},
       {0, 10, 1366, 600}},
      {"too tall: as tall as the work area, at its top edge",
       laptop,
       {200, 100, 400, 1200},
       {200, 0, 400, 768}},
      {"too wide and too tall", laptop, {40, 40, 1510, 800}, {0, 0, 1366, 768}},
      {"off the right edge: moved left until the right edges meet",
       laptop,
       {1000, 100, 500, 300},
       {866, 100, 500, 300}},
      {"off the bottom edge: moved up until the bottom edges meet",
       laptop,
       {100, 600, 500, 300},
       {100, 468, 500, 300}},
      {"off the right and bottom edges", laptop, {1300, 700, 500, 300}, {866, 468, 500, 300}},
      {"off the left edge: moved right, the title bar in view",
       laptop,
       {-200, 100, 500, 300},
       {0, 100, 500, 300}},
      {"off the top edge: moved down", laptop, {100, -50, 500, 300}, {100, 0, 500, 300}},
      {"off the left and top edges", laptop, {-10, -10, 500, 300}, {0, 0, 500, 300}},
      {"a task bar along the top: never above the work area",
       {0, 30, 1366, 738},
       {10, 0, 1012, 800},
       {10, 30, 1012, 738}},
      {"a task bar along the left: never left of the work area",
       {60, 0, 1306, 768},
       {0, 0, 1510, 400},
       {60, 0, 1306, 400}},
      {"a second screen to the right: fits already",
       {1366, 0, 1024, 768},
       {1400, 20, 600, 400},
       {1400, 20, 600, 400}},
      {"a second screen to the right: too wide and off its right edge",
       {1366, 0, 1024, 768},
       {1800, 20, 1200, 400},
       {1366, 20, 1024, 400}},
      {"a second screen above the first: off its bottom",
       {0, -1080, 1920, 1080},
       {10, -300, 800, 600},
       {10, -600, 800, 600}},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Box fitted = FitToWorkArea(c.work_area, c.frame);
    EXPECT_EQ(fitted, c.fitted);
    // Checks the expected boxes as well: a row whose numbers lie outside its work area fails here
    // even if the function agrees with them.
    EXPECT_TRUE(c.work_area.Holds(fitted));
  }
}

struct BarsCase {
  const char* what;
  // The client area before any bar is taken off it; the expected view is what the bars leave.
  int full_width, full_height;
  ScrollView expected;
};

// Each bar takes room from the other direction, so one can bring on the second. At 1350x713 the
// horizontal bar leaves 713 - 17 = 696, less than 708, and a vertical one follows. At 1511x600 the
// vertical bar leaves exactly 1494, which is enough, so it stays alone.
TEST(WindowFit, ScrollBarsOnlyWhereTheClientAreaIsSmallerThanTheLayout) {
  // The designed client area at 144 dpi, scroll bars 17 pixels thick.
  constexpr int kWidth = 1494;
  constexpr int kHeight = 708;
  constexpr int kBar = 17;
  const BarsCase cases[] = {
      {"the designed size: none", kWidth, kHeight, {false, false, kWidth, kHeight}},
      {"larger: none", 1600, 900, {false, false, 1600, 900}},
      {"narrower only: a horizontal bar", 1350, 800, {true, false, 1350, 800 - kBar}},
      {"lower only: a vertical bar", 1600, 600, {false, true, 1600 - kBar, 600}},
      {"both smaller: both bars", 1350, 690, {true, true, 1350 - kBar, 690 - kBar}},
      {"narrower, and the horizontal bar leaves too little height: both",
       1350,
       kHeight + 5,
       {true, true, 1350 - kBar, kHeight + 5 - kBar}},
      {"lower, and the vertical bar leaves too little width: both",
       kWidth + 5,
       600,
       {true, true, kWidth + 5 - kBar, 600 - kBar}},
      {"lower, with room for the vertical bar: only that",
       kWidth + kBar,
       600,
       {false, true, kWidth, 600}},
      {"smaller than a bar: views of no size", 10, 10, {true, true, 0, 0}},
  };
  for (const BarsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The last two arguments are the thicknesses of the two bars, equal here. In the 10x10 row 10
    // - 17 would be negative, and the view must stop at 0.
    const ScrollView view = ScrollBarsFor(c.full_width, c.full_height, kWidth, kHeight, kBar, kBar);
    EXPECT_EQ(view.horizontal, c.expected.horizontal);
    EXPECT_EQ(view.vertical, c.expected.vertical);
    EXPECT_EQ(view.width, c.expected.width);
    EXPECT_EQ(view.height, c.expected.height);
  }
}

struct ShowCase {
  const char* what;
  int offset;
  // Measured from the start of the content, not of the view: at offset 300 a control from 700 to
  // 800 ends exactly at the view's end, 300 + 500.
  int start, end;
  int expected;
};

// A control past the view's end is brought in by its end, 1380 - 500 = 880, and one before its
// start by its start. One longer than the view goes by its start: 600 to 1200 gives 600, where
// aligning the end would give 700 and hide the beginning. The result is also limited to the
// content: 1450 - 500 = 950 becomes 900.
TEST(WindowFit, ScrolledOnlyAsFarAsNeededToShowAControl) {
  // A view 500 pixels long over content 1400 long: offsets 0 to 900.
  constexpr int kView = 500;
  constexpr int kContent = 1400;
  const ShowCase cases[] = {
      {"in view already: no move", 0, 100, 200, 0},
      {"in view at the far end of the view", 300, 700, 800, 300},
      {"beyond the view's end: its end at the view's end", 0, 1239, 1380, 880},
      {"partly beyond the end", 0, 450, 550, 50},
      {"before the view's start: its start at the view's start", 800, 36, 148, 36},
      {"partly before the start", 400, 350, 450, 350},
      {"longer than the view: its start", 0, 600, 1200, 600},
      {"at the content's start", 300, 0, 20, 0},
      {"never past the content's end", 0, 1300, 1450, 900},
  };
  for (const ShowCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OffsetToShow(c.offset, kView, kContent, c.start, c.end), c.expected);
  }
  // The largest offset is 1400 - 500 = 900, where the content's end meets the view's end.
  EXPECT_EQ(ClampOffset(950, kView, kContent), 900);
  EXPECT_EQ(ClampOffset(-5, kView, kContent), 0);
  // Here 1400 - 1600 is negative, so the lower limit of 0 has to win over the upper one.
  EXPECT_EQ(ClampOffset(300, 1600, kContent), 0) << "a view larger than the content";
}

}  // namespace
}  // namespace gm
