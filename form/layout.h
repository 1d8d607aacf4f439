#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Where every control of the two windows stands, what it says at start and which font it
// asks for: the designed form, in pixels of the client area at 96 pixels per inch. Texts are
// UTF-8; each front end turns them into its toolkit's strings.

namespace gm {

// The kind of typeface a font is, so that a system without the font by name (and without
// rules that say what stands in for it) still gives one of the same kind.
enum class FontKind : std::uint8_t { kSans, kSerif };

// A font asked for by name. `height` is the character height in pixels as the designer
// wrote it: negative, so -11 means a character 11 pixels high (8 points at 96 dpi).
struct FontSpec {
  const char* name;
  int height;
  FontKind kind = FontKind::kSans;
};

// What kind of control shows a value.
enum class FieldControl : std::uint8_t {
  kMaskEdit,  // an edit box, MaskEdit<n>
  kComboBox,  // the size class list, ComboBox1
};

// One caption and the value control beside it.
struct FieldLayout {
  int static_text;      // the caption control's number, StaticText<n>
  const char* caption;  // its text: the one the reply field table knows the value by
  int caption_x, caption_y, caption_width;
  const char* field;     // the value control's name, MaskEdit<n> or ComboBox1
  FieldControl control;  // which of the two it is
  int box;               // n of MaskEdit<n>, the box's number; 0 for the combo box
  int field_x, field_y, field_width;
  int tab_order;
  const char* initial_text;
};

struct ButtonLayout {
  const char* name;
  const char* caption;
  int x, y, width, height;
  int tab_order;
};

// One item of the Port menu. The handler tells the items apart by `tag` alone.
struct PortItemLayout {
  const char* name;     // COM11 to COM71
  const char* caption;  // COM1 to COM7
  int tag;              // 0 to 6
};

// The main window TForm1.
inline constexpr const char* kMainCaption = "Form1";
inline constexpr int kClientWidth = 996;  // below the menu bar
inline constexpr int kClientHeight = 472;
inline constexpr FontSpec kWindowFont = {"Tahoma", -11, FontKind::kSans};
inline constexpr FontSpec kCaptionFont = {"Times New Roman", -16, FontKind::kSerif};
inline constexpr int kCaptionHeight = 23;
inline constexpr int kFieldHeight = 21;
inline constexpr int kComboVisibleItems = 8;
// MaskEdit1: seven positions, each takes one digit and shows a blank until then.
inline constexpr int kSerialDigits = 7;
inline constexpr int kPollIntervalMs = 1000;
inline constexpr const char* kPortMenuCaption = "Port";
inline constexpr std::size_t kFieldCount = 40;
inline constexpr std::size_t kButtonCount = 3;
inline constexpr std::size_t kPortItemCount = 7;
// Every value control and button, in the order the Tab key visits them.
inline constexpr std::size_t kTabStopCount = kFieldCount + kButtonCount;

extern const std::array<FieldLayout, kFieldCount> kFieldLayout;
extern const std::array<ButtonLayout, kButtonCount> kButtonLayout;
extern const std::array<PortItemLayout, kPortItemCount> kPortItems;
// Names of the tab stops sorted by their tab order numbers.
extern const std::array<const char*, kTabStopCount> kTabPath;
// The control that holds the focus when the window first becomes active: no control is named
// for it, so it is the first tab stop.
extern const char* const kFirstFocus;

// The viewer TForm8: a grid of byte values, refreshed on its own timer.
inline constexpr const char* kViewerCaption = "Form8";
inline constexpr int kViewerClientWidth = 243;
inline constexpr int kViewerClientHeight = 887;
inline constexpr FontSpec kViewerFont = {"Tahoma", -11, FontKind::kSans};
inline constexpr int kGridX = 40;
inline constexpr int kGridY = 24;
inline constexpr int kGridWidth = 161;
inline constexpr int kGridHeight = 841;
inline constexpr int kGridColumns = 2;
inline constexpr int kGridRows = 160;
inline constexpr int kGridColumnWidth = 64;
inline constexpr int kGridRowHeight = 24;
// Below the grid the designed viewer keeps this much of its client area free.
inline constexpr int kGridBottomMargin = kViewerClientHeight - kGridY - kGridHeight;
inline constexpr int kViewerRefreshMs = 3000;

// The layout row of a value control by name, or nullptr.
const FieldLayout* FindField(std::string_view field);

}  // namespace gm
