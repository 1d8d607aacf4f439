#pragma once

#include <string>
#include <string_view>

namespace win {

// MaskEdit1's edit mask: seven positions, each a digit or a blank shown as a space. The
// text always has exactly seven characters; typing overwrites the position at the caret
// and accepts digits only.
struct MaskState {
  std::wstring text;    // seven characters
  int selection_start;  // caret when start == end
  int selection_end;
};

inline constexpr int kMaskPositions = 7;

// A text set from code: its digits and blanks from the left, the rest dropped, filled up
// with blanks to seven.
std::wstring MaskedText(std::wstring_view text);

// Typing one character: a digit replaces the selection's first position (the selection is
// blanked) or the position at the caret; anything else changes nothing. False when refused.
bool MaskType(MaskState& state, wchar_t ch);
// Backspace blanks the selection or the position before the caret; Delete the selection
// or the position at the caret.
void MaskBackspace(MaskState& state);
void MaskDelete(MaskState& state);

}  // namespace win
