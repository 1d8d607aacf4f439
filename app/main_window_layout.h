#pragma once

#include <array>
#include <cstddef>

// Where each caption and value control of the main window stands, in pixels of the client
// area, with the tab order numbers that set the Tab key's path.
struct FieldLayout {
  int static_text;  // the caption control's number, StaticText<n>
  int caption_x, caption_y, caption_width;
  const char* field;  // the value control's name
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

inline constexpr int kClientWidth = 996;
inline constexpr int kClientHeight = 472;
inline constexpr int kCaptionHeight = 23;
inline constexpr int kFieldHeight = 21;

extern const std::array<FieldLayout, 40> kFieldLayout;
extern const std::array<ButtonLayout, 3> kButtonLayout;
