/*
 * Edits a fixed-width digit field in place. Typing, Backspace and Delete each run Clamp first, so
 * text and selection are valid before any indexing. Positions are blanked, not removed, so later
 * digits never shift.
 */
#include "win/seven_digit_mask.h"

#include <algorithm>

namespace win {

namespace {

bool IsDigit(wchar_t ch) {
  return ch >= L'0' && ch <= L'9';
}

void Clamp(MaskState& s) {
  s.text = MaskedText(s.text);
  s.selection_start = std::clamp(s.selection_start, 0, kMaskPositions);
  // Clamped against the corrected start, so a reversed selection 5 to 2 becomes a caret at 5.
  s.selection_end = std::clamp(s.selection_end, s.selection_start, kMaskPositions);
}

// Blanks the selected positions and puts the caret at the selection's start.
bool BlankSelection(MaskState& s) {
  if (s.selection_start == s.selection_end) return false;
  for (int i = s.selection_start; i < s.selection_end; ++i)
    s.text[static_cast<std::size_t>(i)] = L' ';
  s.selection_end = s.selection_start;
  return true;
}

}  // namespace

std::wstring MaskedText(std::wstring_view text) {
  std::wstring masked;
  for (const wchar_t ch : text) {
    if (masked.size() == kMaskPositions) break;
    if (IsDigit(ch) || ch == L' ') masked += ch;
  }
  masked.resize(kMaskPositions, L' ');
  return masked;
}

bool MaskType(MaskState& s, wchar_t ch) {
  Clamp(s);
  // Tested before the selection is blanked, so a refused letter does not wipe the selected digits.
  if (!IsDigit(ch)) return false;
  BlankSelection(s);
  // Only a bare caret at 7 gets here; a non-empty selection starts at 6 or less.
  if (s.selection_start >= kMaskPositions) return false;
  s.text[static_cast<std::size_t>(s.selection_start)] = ch;
  s.selection_end = ++s.selection_start;
  return true;
}

void MaskBackspace(MaskState& s) {
  Clamp(s);
  if (BlankSelection(s) || s.selection_start == 0) return;
  s.selection_end = --s.selection_start;
  s.text[static_cast<std::size_t>(s.selection_start)] = L' ';
}

void MaskDelete(MaskState& s) {
  Clamp(s);
  if (BlankSelection(s) || s.selection_start == kMaskPositions) return;
  s.text[static_cast<std::size_t>(s.selection_start)] = L' ';
}

}  // namespace win
