#include "form/seven_digit_mask.h"

#include <algorithm>

namespace gm {

namespace {

bool IsDigit(char32_t ch) {
  return ch >= U'0' && ch <= U'9';
}

void Clamp(MaskState& s) {
  s.text = MaskedText(s.text);
  s.selection_start = std::clamp(s.selection_start, 0, kSerialDigits);
  s.selection_end = std::clamp(s.selection_end, s.selection_start, kSerialDigits);
}

// Blanks the selected positions and puts the caret at the selection's start.
bool BlankSelection(MaskState& s) {
  if (s.selection_start == s.selection_end) return false;
  for (int i = s.selection_start; i < s.selection_end; ++i)
    s.text[static_cast<std::size_t>(i)] = ' ';
  s.selection_end = s.selection_start;
  return true;
}

}  // namespace

std::string MaskedText(std::string_view text) {
  // Bytes of a character beyond ASCII are neither digits nor blanks: they are dropped whole.
  std::string masked;
  for (const char ch : text) {
    if (masked.size() == kSerialDigits) break;
    if (IsDigit(static_cast<unsigned char>(ch)) || ch == ' ') masked += ch;
  }
  masked.resize(kSerialDigits, ' ');
  return masked;
}

bool MaskType(MaskState& s, char32_t ch) {
  Clamp(s);
  if (!IsDigit(ch)) return false;
  BlankSelection(s);
  if (s.selection_start >= kSerialDigits) return false;
  s.text[static_cast<std::size_t>(s.selection_start)] = static_cast<char>(ch);
  s.selection_end = ++s.selection_start;
  return true;
}

void MaskPaste(MaskState& s, std::string_view text) {
  // A byte of a character beyond ASCII is no digit, so it is refused like the character.
  for (const char ch : text) (void)MaskType(s, static_cast<unsigned char>(ch));
}

void MaskBackspace(MaskState& s) {
  Clamp(s);
  if (BlankSelection(s) || s.selection_start == 0) return;
  s.selection_end = --s.selection_start;
  s.text[static_cast<std::size_t>(s.selection_start)] = ' ';
}

void MaskDelete(MaskState& s) {
  Clamp(s);
  if (BlankSelection(s) || s.selection_start == kSerialDigits) return;
  s.text[static_cast<std::size_t>(s.selection_start)] = ' ';
}

}  // namespace gm
