#pragma once

#include <string>
#include <string_view>

#include "form/layout.h"

// MaskEdit1's edit mask: seven positions, each a digit or a blank shown as a space. The text
// always has exactly seven characters; typing overwrites the position at the caret and
// accepts digits only. The rules say what text and caret result from a key, a paste or a text
// set from code; a front end reads its control's text and selection, applies one of them and
// writes the result back.

namespace gm {

struct MaskState {
  std::string text;     // kSerialDigits characters, each a digit or a space
  int selection_start;  // caret when start == end
  int selection_end;
};

// A text set from code (UTF-8): its digits and blanks from the left, the rest dropped, filled
// up with blanks to seven.
std::string MaskedText(std::string_view text);

// Typing one character: a digit replaces the selection's first position (the selection is
// blanked) or the position at the caret; anything else changes nothing. False when refused.
bool MaskType(MaskState& state, char32_t ch);
// Pasting a text (UTF-8): each of its characters typed in turn, those refused skipped.
void MaskPaste(MaskState& state, std::string_view text);
// Backspace blanks the selection or the position before the caret; Delete the selection
// or the position at the caret.
void MaskBackspace(MaskState& state);
void MaskDelete(MaskState& state);

}  // namespace gm
