/*
 * Holds the designed main form as constant tables and works out at compile time what can be
 * derived from them. Row builds each field entry: ReplyCaption takes the caption from
 * kReplyFields, and BoxNumber takes the number from the control's name, so a misspelt name stops
 * the build instead of showing up in a window. SortedTabPath then merges the field and button
 * tables by tab order into kTabPath, whose first entry becomes kFirstFocus. Those two tables must
 * therefore stand above it and be constexpr. At run time only FindField does any work, a search by
 * name.
 */
#include "form/layout.h"

#include <algorithm>

#include "protocol/reply_fields.h"

namespace gm {

namespace {

// Stops the build: reached only while the table below is evaluated at compile time.
const char* NotInTheTable(const char* what) {
  // Deliberately not constexpr: a constant evaluation that reaches this call is no longer a
  // constant expression, so the compiler rejects the table and its error points at the call with
  // the text in `what`.
  return what;
}

// The caption the reply field table knows the value of `field` by.
consteval const char* ReplyCaption(std::string_view field) {
  for (const ReplyField& f : kReplyFields) {
    // Compares the whole name, so MaskEdit1 does not pick up the caption of MaskEdit10.
    if (field == f.control) return f.caption;
  }
  return NotInTheTable("a value control the reply does not set");
}

// The number n of "MaskEdit<n>", read here once so that no front end parses names.
consteval int BoxNumber(std::string_view field) {
  constexpr std::string_view kPrefix = "MaskEdit";
  // The bare prefix is refused here because the loop below would run zero times and return 0, the
  // number that marks the combo box.
  if (!field.starts_with(kPrefix) || field.size() == kPrefix.size()) {
    NotInTheTable("a value control that is neither ComboBox1 nor MaskEdit<n>");
  }
  int n = 0;
  for (const char c : field.substr(kPrefix.size())) {
    if (c < '0' || c > '9') NotInTheTable("a box number that is not a number");
    // For "MaskEdit38" n goes 0, 3, then 3 * 10 + 8 = 38.
    n = n * 10 + (c - '0');
  }
  return n;
}

// Takes the columns in the order they are designed and fills in the three derived members:
// caption, control kind and box number. The combo box skips BoxNumber, which would stop the build
// on its name, and gets 0.
consteval FieldLayout Row(int static_text, int caption_x, int caption_y, int caption_width,
                          const char* field, int field_x, int field_y, int field_width,
                          int tab_order, const char* initial_text) {
  const bool combo = std::string_view(field) == "ComboBox1";
  return {static_text,
          ReplyCaption(field),
          caption_x,
          caption_y,
          caption_width,
          field,
          combo ? FieldControl::kComboBox : FieldControl::kMaskEdit,
          combo ? 0 : BoxNumber(field),
          field_x,
          field_y,
          field_width,
          tab_order,
          initial_text};
}

}  // namespace

// Captions at the left of three columns, each beside the field that shows its value; the
// captions' texts come from the reply field table.
constexpr std::array<FieldLayout, kFieldCount> kFieldLayout = {{
    Row(1, 24, 30, 75, "ComboBox1", 242, 33, 121, 42, ""),
    Row(2, 24, 60, 128, "MaskEdit1", 242, 60, 117, 43, "       "),
    Row(5, 24, 90, 69, "MaskEdit2", 241, 90, 118, 38, ""),
    Row(9, 24, 120, 30, "MaskEdit3", 241, 120, 121, 39, " "),
    Row(4, 24, 150, 178, "MaskEdit4", 241, 150, 121, 40, " "),
    Row(3, 24, 180, 211, "MaskEdit5", 241, 180, 121, 41, " "),
    Row(6, 24, 210, 212, "MaskEdit6", 241, 207, 121, 44, " "),
    Row(7, 24, 240, 175, "MaskEdit7", 242, 239, 121, 45, " "),
    Row(8, 24, 270, 194, "MaskEdit8", 242, 272, 121, 46, " "),
    Row(10, 24, 300, 169, "MaskEdit9", 241, 299, 121, 47, " "),
    Row(39, 24, 329, 36, "MaskEdit38", 241, 331, 121, 78, " "),
    Row(40, 24, 358, 28, "MaskEdit39", 241, 362, 121, 79, " "),
    Row(11, 480, 30, 71, "MaskEdit10", 569, 32, 121, 48, ""),
    Row(12, 480, 60, 71, "MaskEdit11", 569, 62, 121, 49, " "),
    Row(13, 480, 90, 71, "MaskEdit12", 569, 92, 121, 50, " "),
    Row(14, 480, 120, 71, "MaskEdit13", 569, 122, 121, 51, " "),
    Row(15, 480, 150, 71, "MaskEdit14", 569, 152, 121, 52, " "),
    Row(16, 480, 180, 71, "MaskEdit15", 569, 179, 121, 53, " "),
    Row(17, 480, 210, 71, "MaskEdit16", 570, 211, 121, 54, " "),
    Row(18, 480, 240, 71, "MaskEdit17", 569, 244, 121, 55, " "),
    Row(19, 480, 270, 71, "MaskEdit18", 569, 271, 121, 56, " "),
    Row(20, 480, 300, 79, "MaskEdit19", 569, 298, 121, 57, ""),
    Row(21, 480, 330, 79, "MaskEdit20", 570, 331, 121, 58, " "),
    Row(22, 480, 360, 79, "MaskEdit21", 570, 362, 121, 59, " "),
    Row(23, 480, 390, 79, "MaskEdit22", 570, 392, 121, 60, " "),
    Row(24, 480, 420, 79, "MaskEdit23", 570, 419, 121, 61, " "),
    Row(25, 720, 30, 89, "MaskEdit24", 826, 32, 121, 62, " "),
    Row(26, 720, 60, 89, "MaskEdit25", 827, 64, 121, 63, " "),
    Row(27, 720, 90, 89, "MaskEdit26", 826, 97, 121, 64, " "),
    Row(28, 720, 120, 89, "MaskEdit27", 826, 124, 121, 65, " "),
    Row(29, 720, 150, 89, "MaskEdit28", 827, 151, 121, 66, " "),
    Row(30, 720, 180, 89, "MaskEdit29", 827, 178, 121, 67, " "),
    Row(31, 720, 210, 89, "MaskEdit30", 828, 210, 121, 68, " "),
    Row(32, 720, 240, 89, "MaskEdit31", 827, 243, 121, 69, " "),
    Row(33, 720, 270, 89, "MaskEdit32", 827, 270, 121, 70, " "),
    Row(34, 720, 300, 97, "MaskEdit33", 828, 301, 121, 71, ""),
    Row(35, 720, 330, 97, "MaskEdit34", 828, 331, 121, 72, " "),
    Row(36, 720, 360, 97, "MaskEdit35", 828, 361, 121, 73, " "),
    Row(37, 720, 390, 97, "MaskEdit36", 828, 391, 121, 74, " "),
    Row(38, 720, 420, 97, "MaskEdit37", 828, 421, 121, 75, " "),
}};

// The extern declaration in the header gives this table external linkage; constexpr alone would
// keep it local to this source. It has to be constexpr because SortedTabPath reads it during
// compilation.
constexpr std::array<ButtonLayout, kButtonCount> kButtonLayout = {{
    {"Button1", "Зчитати", 24, 400, 75, 25, 76},
    {"Button2", "Записати", 127, 400, 75, 25, 77},
    {"BitBtn1", "BitBtn1", 242, 400, 75, 25, 82},
}};

// ChoosePort builds the port name from '1' + tag, so each caption must keep matching its tag: tag
// 6 gives COM7. PortItemFor returns the same numbering.
const std::array<PortItemLayout, kPortItemCount> kPortItems = {{
    {"COM11", "COM1", 0},
    {"COM21", "COM2", 1},
    {"COM31", "COM3", 2},
    {"COM41", "COM4", 3},
    {"COM51", "COM5", 4},
    {"COM61", "COM6", 5},
    {"COM71", "COM7", 6},
}};

namespace {

// Gathers the 40 fields and 3 buttons, sorts them by tab order and keeps the names. The numbers
// need not be contiguous (79 is followed by 82), but they must differ: std::sort leaves the order
// of equal ones open.
constexpr std::array<const char*, kTabStopCount> SortedTabPath() {
  struct Stop {
    int order;
    const char* name;
  };
  std::array<Stop, kTabStopCount> stops{};
  std::size_t i = 0;
  // i runs on from the fields into the buttons and ends at kTabStopCount. Since this is evaluated
  // at compile time, a write past the array would fail the build.
  for (const FieldLayout& f : kFieldLayout) stops[i++] = {f.tab_order, f.field};
  for (const ButtonLayout& b : kButtonLayout) stops[i++] = {b.tab_order, b.name};
  std::sort(stops.begin(), stops.end(),
            [](const Stop& a, const Stop& b) { return a.order < b.order; });
  std::array<const char*, kTabStopCount> path{};
  for (i = 0; i < kTabStopCount; ++i) path[i] = stops[i].name;
  return path;
}

}  // namespace

constexpr std::array<const char*, kTabStopCount> kTabPath = SortedTabPath();
// The lowest tab order is 38, so this is MaskEdit2, not the topmost control ComboBox1, which has
// 42.
constexpr const char* kFirstFocus = kTabPath[0];

// The pointer leads into the constant table, so it stays valid for the whole run and is not the
// caller's to free. Names match exactly, case included.
const FieldLayout* FindField(std::string_view field) {
  for (const FieldLayout& row : kFieldLayout) {
    if (field == row.field) return &row;
  }
  return nullptr;
}

}  // namespace gm
