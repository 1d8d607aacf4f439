// The layout tables: every control once, the box numbers the front ends index their boxes by,
// the tab path and the Port menu's items.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "form/layout.h"
#include "form/main_form.h"

namespace gm {
namespace {

TEST(LayoutTable, EveryValueControlOnceWithItsCaption) {
  std::set<std::string> fields;
  std::set<int> captions;
  for (const FieldLayout& row : kFieldLayout) {
    SCOPED_TRACE(row.field);
    EXPECT_TRUE(fields.insert(row.field).second);
    EXPECT_TRUE(captions.insert(row.static_text).second);
    EXPECT_EQ(FindField(row.field), &row);
    EXPECT_EQ(row.field_width, std::string(row.field) == "MaskEdit1"   ? 117
                               : std::string(row.field) == "MaskEdit2" ? 118
                                                                       : 121);
  }
  EXPECT_EQ(fields.size(), 40u);
  EXPECT_EQ(*captions.begin(), 1);
  EXPECT_EQ(*captions.rbegin(), 40);
  EXPECT_EQ(FindField("MaskEdit40"), nullptr);
}

// The front ends keep their boxes in arrays indexed by the row's number and tell the combo box
// by the row's kind: each number must be the one in the control's name, and every box from 1
// to 39 must have exactly one row.
TEST(LayoutTable, BoxNumbersAndKinds) {
  std::set<int> boxes;
  int combos = 0;
  for (const FieldLayout& row : kFieldLayout) {
    SCOPED_TRACE(row.field);
    if (row.control == FieldControl::kComboBox) {
      ++combos;
      EXPECT_STREQ(row.field, "ComboBox1");
      EXPECT_EQ(row.box, 0);
    } else {
      EXPECT_EQ(row.field, "MaskEdit" + std::to_string(row.box));
      EXPECT_TRUE(boxes.insert(row.box).second);
    }
  }
  EXPECT_EQ(combos, 1);
  ASSERT_EQ(boxes.size(), static_cast<std::size_t>(kBoxCount));
  EXPECT_EQ(*boxes.begin(), 1);
  EXPECT_EQ(*boxes.rbegin(), kBoxCount);
}

TEST(LayoutTable, InitialTexts) {
  const std::set<std::string> empty = {"MaskEdit2", "MaskEdit10", "MaskEdit19", "MaskEdit33",
                                       "ComboBox1"};
  for (const FieldLayout& row : kFieldLayout) {
    const std::string expected = empty.count(row.field)                  ? ""
                                 : std::string(row.field) == "MaskEdit1" ? "       "
                                                                         : " ";
    EXPECT_EQ(row.initial_text, expected) << row.field;
  }
}

TEST(LayoutTable, TabPath) {
  const char* const expected[] = {
      "MaskEdit2",  "MaskEdit3",  "MaskEdit4",  "MaskEdit5",  "ComboBox1",  "MaskEdit1",
      "MaskEdit6",  "MaskEdit7",  "MaskEdit8",  "MaskEdit9",  "MaskEdit10", "MaskEdit11",
      "MaskEdit12", "MaskEdit13", "MaskEdit14", "MaskEdit15", "MaskEdit16", "MaskEdit17",
      "MaskEdit18", "MaskEdit19", "MaskEdit20", "MaskEdit21", "MaskEdit22", "MaskEdit23",
      "MaskEdit24", "MaskEdit25", "MaskEdit26", "MaskEdit27", "MaskEdit28", "MaskEdit29",
      "MaskEdit30", "MaskEdit31", "MaskEdit32", "MaskEdit33", "MaskEdit34", "MaskEdit35",
      "MaskEdit36", "MaskEdit37", "Button1",    "Button2",    "MaskEdit38", "MaskEdit39",
      "BitBtn1"};
  ASSERT_EQ(std::size(expected), kTabPath.size());
  for (std::size_t i = 0; i < kTabPath.size(); ++i) EXPECT_STREQ(kTabPath[i], expected[i]) << i;
}

TEST(LayoutTable, PortItemsAndButtons) {
  for (std::size_t i = 0; i < kPortItems.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(kPortItems[i].name, "COM" + n + "1");
    EXPECT_EQ(kPortItems[i].caption, "COM" + n);
    EXPECT_EQ(kPortItems[i].tag, static_cast<int>(i));
  }
  EXPECT_STREQ(kButtonLayout[0].caption, "Зчитати");
  EXPECT_STREQ(kButtonLayout[1].caption, "Записати");
  EXPECT_STREQ(kButtonLayout[2].name, "BitBtn1");
  EXPECT_EQ(kWindowFont.height, -11);
  EXPECT_EQ(kCaptionFont.height, -16);
}

}  // namespace
}  // namespace gm
