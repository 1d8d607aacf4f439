// The rule that fits each caption to the font the system really gave, over made-up fonts
// whose widths the cases set; the room each caption has on the designed window; the layout
// report's lines.
#include "form/caption_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "form/layout.h"

namespace gm {
namespace {

// A font whose text is `at16` pixels wide at 16 pixels and proportionally narrower below,
// with widths given outright for some heights (hinting rounds glyphs differently per size).
struct MadeUpFont {
  double at16;
  std::map<int, int> exact = {};

  int operator()(int px) const {
    if (const auto it = exact.find(px); it != exact.end()) return it->second;
    return static_cast<int>(std::ceil(at16 * px / 16.0));
  }
};

struct FitCase {
  const char* what;
  int designed_width;
  int room;
  int designed_px;
  int floor_px;
  MadeUpFont font;
  CaptionSize size;
  int pixel_size;
  int width;
};

TEST(CaptionFit, TableOfFonts) {
  // clang-format off
  const FitCase cases[] = {
      {"the designed font's metric twin", 212, 214, 16, 10, {212}, CaptionSize::kFits, 16, 212},
      {"a substitute two pixels wider keeps the size", 212, 214, 16, 10, {214}, CaptionSize::kFits,
       16, 214},
      {"one more pixel and it no longer does", 212, 214, 16, 10, {215}, CaptionSize::kSmaller, 15,
       212},
      {"a narrower font keeps the designed box", 212, 214, 16, 10, {180}, CaptionSize::kFits, 16,
       212},
      {"a much wider serif: the largest height that fits", 212, 214, 16, 10, {266},
       CaptionSize::kSmaller, 12, 212},
      {"short caption, wide font", 79, 86, 16, 10, {101}, CaptionSize::kSmaller, 13, 83},
      {"hinting: 15 px wider than room, 14 px fits", 89, 103, 16, 10,
       {120, {{15, 104}, {14, 103}}}, CaptionSize::kSmaller, 14, 103},
      {"fits just at the floor", 200, 100, 16, 10, {160}, CaptionSize::kSmaller, 10, 100},
      {"not even the floor fits: widened to the text", 212, 214, 16, 10, {400},
       CaptionSize::kWider, 10, 250},
      {"room narrower than the designed box", 100, 80, 16, 10, {70}, CaptionSize::kFits, 16, 80},
      {"scaled to 144 dpi", 318, 321, 24, 15, {222}, CaptionSize::kSmaller, 23, 320},
  };
  // clang-format on
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<int> asked;
    const CaptionFit fit =
        FitCaption(c.designed_width, c.room, c.designed_px, c.floor_px, [&](int px) {
          asked.insert(px);
          return c.font(px);
        });
    EXPECT_EQ(fit.size, c.size);
    EXPECT_EQ(fit.pixel_size, c.pixel_size);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.text_width, c.font(c.pixel_size));
    EXPECT_EQ(fit.room, c.room);
    EXPECT_GE(fit.width, fit.text_width) << "the text is never cut";
    if (fit.size != CaptionSize::kWider) {
      EXPECT_LE(fit.width, c.room);
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_GE(*asked.begin(), c.floor_px) << "never measured below the floor";
    EXPECT_LE(*asked.rbegin(), c.designed_px);
  }
}

TEST(CaptionFit, RoomReachesTheFieldBesideEachCaptionLessTheGap) {
  for (const FieldLayout& row : kFieldLayout) {
    SCOPED_TRACE(row.static_text);
    const int room = CaptionRoom(row);
    // In each row the field is the nearest control to the right of the caption.
    EXPECT_EQ(room, row.field_x - kCaptionGap - row.caption_x);
    // The designed font and its metric twin keep the designed size, with three pixels to
    // spare for a substitute a little wider.
    EXPECT_GE(room, row.caption_width + 3);
    // At 144 dpi the room is half as large again, give or take the rounding of both ends.
    EXPECT_NEAR(CaptionRoom(row, 144), room * 1.5, 1.0);
  }
}

// The rule as both front ends apply it to a caption of the window: the designed width, room,
// height and floor all scaled to the display. StaticText4 is 178 wide at 24 beside MaskEdit4
// at 241: 215 pixels of room at 96 dpi, 323 at 144 dpi.
TEST(CaptionFit, FieldCaptionScaledToTheDisplay) {
  struct Case {
    const char* what;
    int dpi;
    double at16;
    CaptionSize size;
    int pixel_size;
    int width;
  };
  const Case cases[] = {
      {"designed: a narrower font keeps the designed box", 96, 170, CaptionSize::kFits, 16, 178},
      {"designed: a wide font gets the largest height that fits", 96, 300, CaptionSize::kSmaller,
       11, 207},
      {"144 dpi: the designed height and box half as large again", 144, 170, CaptionSize::kFits, 24,
       267},
      {"144 dpi: smaller, measured against the scaled room", 144, 300, CaptionSize::kSmaller, 17,
       319},
      {"144 dpi: the floor is scaled too", 144, 600, CaptionSize::kWider, 15, 563},
  };
  const std::size_t four = 4;
  ASSERT_EQ(kFieldLayout[four].static_text, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CaptionFit fit = FitFieldCaption(kFieldLayout[four], c.dpi, MadeUpFont{c.at16});
    EXPECT_EQ(fit.size, c.size);
    EXPECT_EQ(fit.pixel_size, c.pixel_size);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.room, c.dpi == 96 ? 215 : 323);
  }
}

CaptionFits DesignedFits() {
  CaptionFits fits;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const FieldLayout& row = kFieldLayout[i];
    fits[i] = {CaptionSize::kFits, 16, row.caption_width, row.caption_width, CaptionRoom(row)};
  }
  return fits;
}

TEST(CaptionFit, WholeMeansTheTextFitsAndTheBoxOverlapsNothing) {
  CaptionFits fits = DesignedFits();
  for (std::size_t i = 0; i < kFieldCount; ++i) EXPECT_TRUE(CaptionWhole(fits, i)) << i;
  // StaticText4 "Частота вхідних імпульсів", 24 to 241 beside MaskEdit4 at 241.
  const std::size_t four = 4;
  ASSERT_EQ(kFieldLayout[four].static_text, 4);
  fits[four].width = 217;
  fits[four].text_width = 217;
  EXPECT_TRUE(CaptionWhole(fits, four)) << "ends where the field begins";
  fits[four].width = fits[four].text_width = 218;
  EXPECT_FALSE(CaptionWhole(fits, four)) << "one pixel under the field";
  fits[four].width = 200;
  fits[four].text_width = 201;
  EXPECT_FALSE(CaptionWhole(fits, four)) << "text cut by its own box";
}

TEST(CaptionFit, ReportLinesInCaptionOrderThenTheCount) {
  CaptionFits fits = DesignedFits();
  std::array<std::string, kFieldCount> families;
  families.fill("Liberation Serif");
  const std::size_t four = 4;
  fits[four] = {CaptionSize::kSmaller, 12, 178, 170, 214};
  families[four] = "DejaVu Serif";
  const std::size_t eight = 8;  // StaticText8, "Максимальна витрата Qmax", MaskEdit8 at 242
  ASSERT_EQ(kFieldLayout[eight].static_text, 8);
  fits[eight] = {CaptionSize::kWider, 10, 230, 230, 215};

  const std::vector<std::string> lines = CaptionReport(fits, families);
  ASSERT_EQ(lines.size(), kFieldCount + 1);
  EXPECT_EQ(lines[0], "gasmeter: caption StaticText1 fits 16 px 75/216 \"Liberation Serif\"");
  EXPECT_EQ(lines[3], "gasmeter: caption StaticText4 smaller 12 px 170/214 \"DejaVu Serif\"");
  EXPECT_EQ(lines[7], "gasmeter: caption StaticText8 wider 10 px 230/215 \"Liberation Serif\"");
  EXPECT_EQ(lines[39], "gasmeter: caption StaticText40 fits 16 px 28/215 \"Liberation Serif\"");
  EXPECT_EQ(lines[40], "gasmeter: captions: 39 of 40 whole");
}

}  // namespace
}  // namespace gm
