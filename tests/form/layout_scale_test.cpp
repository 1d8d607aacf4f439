// The designed pixels scaled to a display's density: exactly the designed ones at 96 dpi,
// the nearest pixel elsewhere, halves away from zero (so a negative font height scales like
// a positive one).
#include "form/layout_scale.h"

#include <gtest/gtest.h>

#include "form/layout.h"

namespace gm {
namespace {

TEST(LayoutScale, TheDesignedPixelsAt96Dpi) {
  for (const FieldLayout& row : kFieldLayout) {
    for (const int v : {row.caption_x, row.caption_y, row.caption_width, row.field_x, row.field_y,
                        row.field_width}) {
      EXPECT_EQ(ScaleToDpi(v, 96), v);
    }
  }
  EXPECT_EQ(ScaleToDpi(kCaptionFont.height, 96), -16);
}

struct ScaleCase {
  int designed;
  int dpi;
  int scaled;
};

TEST(LayoutScale, NearestPixelAtOtherDensities) {
  const ScaleCase cases[] = {
      {24, 144, 36}, {23, 144, 35}, {11, 144, 17},    {-11, 144, -17}, {-16, 144, -24},
      {21, 120, 26}, {75, 120, 94}, {887, 192, 1774}, {0, 144, 0},     {1, 72, 1},
      {-1, 72, -1},  {3, 144, 5},   {996, 144, 1494},
  };
  for (const ScaleCase& c : cases) {
    EXPECT_EQ(ScaleToDpi(c.designed, c.dpi), c.scaled) << c.designed << " at " << c.dpi;
  }
  EXPECT_EQ(ScaleToDpi(Box{24, 400, 75, 25}, 144), (Box{36, 600, 113, 38}));
}

}  // namespace
}  // namespace gm
