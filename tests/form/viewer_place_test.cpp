// Where the raw reply viewer opens, on the screens the tool meets: beside the main window
// where there is room, never over the Port menu or the three buttons.
#include "form/viewer_place.h"

#include <gtest/gtest.h>

#include <vector>

#include "form/layout.h"

namespace gm {
namespace {

// The main window's frame as the system draws it at 96 dpi: borders, a title bar and the
// menu bar around the designed client area.
constexpr int kBorder = 4;
constexpr int kTitle = 23;
constexpr int kMenuBar = 19;
constexpr int kPortItemWidth = 36;
// The viewer's frame: the designed client area and the same borders and title.
constexpr int kViewerWidth = kViewerClientWidth + 2 * kBorder;
constexpr int kViewerHeight = kViewerClientHeight + kTitle + 2 * kBorder;

Box MainFrame(int x, int y) {
  return {x, y, kClientWidth + 2 * kBorder, kClientHeight + kTitle + kMenuBar + 2 * kBorder};
}

// The controls the viewer must leave in view, on the screen: the Port menu's item and the
// buttons.
std::vector<Box> KeepClear(const Box& main) {
  const int client_x = main.x + kBorder;
  const int client_y = main.y + kBorder + kTitle + kMenuBar;
  std::vector<Box> boxes = {{client_x, client_y - kMenuBar, kPortItemWidth, kMenuBar}};
  for (const ButtonLayout& b : kButtonLayout) {
    boxes.push_back({client_x + b.x, client_y + b.y, b.width, b.height});
  }
  return boxes;
}

struct PlaceCase {
  const char* what;
  Box work_area;
  int main_x, main_y;
  int x, y, height;  // expected
};

TEST(ViewerPlace, BesideTheMainWindowOrAtTheRightEdge) {
  const Box laptop{0, 0, 1366, 768};
  const Box small{0, 0, 1024, 768};
  const Box tall{0, 0, 1920, 1200};
  const PlaceCase cases[] = {
      {"1366x768, main at the top left: to its right", laptop, 0, 0, 1004, 0, 768},
      {"1024x768, main at the top left: at the right edge", small, 0, 0, 773, 0, 768},
      {"1366x768, main moved right: to its left", laptop, 360, 100, 109, 0, 768},
      {"1024x768, main moved right: to its left", small, 500, 40, 249, 0, 768},
      {"1024x768, main partly off the left edge", small, -200, 0, 773, 0, 768},
      {"a second screen to the right of the first", {1366, 0, 1024, 768}, 1366, 0, 2139, 0, 768},
      {"a task bar along the top", {0, 30, 1366, 738}, 0, 30, 1004, 30, 738},
      {"a tall screen: the designed height beside the main window", tall, 100, 100, 1104, 100,
       kViewerHeight},
      {"a tall screen, main low: moved up into the work area", tall, 100, 600, 1104,
       1200 - kViewerHeight, kViewerHeight},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Box main = MainFrame(c.main_x, c.main_y);
    const Box viewer = PlaceViewer(c.work_area, main, kViewerWidth, kViewerHeight);
    EXPECT_EQ(viewer, (Box{c.x, c.y, kViewerWidth, c.height}));
    EXPECT_TRUE(c.work_area.Holds(viewer)) << "wholly in the work area";
    for (const Box& control : KeepClear(main)) {
      EXPECT_FALSE(viewer.Overlaps(control))
          << "covers the control at " << control.x << "," << control.y;
    }
  }
}

TEST(ViewerPlace, AScreenNarrowerThanTheViewerTakesItWhole) {
  const Box tiny{0, 0, 200, 600};
  const Box viewer = PlaceViewer(tiny, MainFrame(0, 0), kViewerWidth, kViewerHeight);
  EXPECT_EQ(viewer, tiny);
}

// The grid's height for the viewer's client area, as both front ends size it: the designed
// grid at the designed height, the window's gain or loss below the designed top and bottom
// margin (22 pixels at 96 dpi, 33 at 144), never less than a row.
TEST(ViewerPlace, GridHeightKeepsTheBottomMargin) {
  struct Case {
    const char* what;
    int client_height;
    int dpi;
    int grid_height;
  };
  const Case cases[] = {
      {"the designed viewer", 887, 96, 841},
      {"made taller", 1000, 96, 954},
      {"cut to a 768-line screen", 710, 96, 664},
      {"the designed viewer at 144 dpi", 1331, 144, 1262},
      {"shorter than the margins and a row", 60, 96, 24},
      {"shorter than the margins and a row, at 144 dpi", 60, 144, 36},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ViewerGridHeight(c.client_height, c.dpi), c.grid_height) << c.what;
  }
}

}  // namespace
}  // namespace gm
