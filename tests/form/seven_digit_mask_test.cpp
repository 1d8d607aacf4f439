// The serial number box's seven-digit mask rules over the shared table of cases.
#include "form/seven_digit_mask.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/form/serial_mask_cases.h"

namespace gm {
namespace {

// Decodes one UTF-8 character at `i` and steps past it, as a keyboard hands over one key's
// character.
char32_t NextCharacter(const std::string& text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  char32_t ch = extra == 0 ? lead : lead & (0x3F >> extra);
  ++i;
  for (; extra > 0 && i < text.size(); --extra) ch = (ch << 6) | (byte(i++) & 0x3F);
  return ch;
}

TEST(SevenDigitMask, TableOfCases) {
  for (const serial_mask::Case& c : serial_mask::kCases) {
    SCOPED_TRACE(c.what);
    MaskState state{c.text, c.selection_start, c.selection_end};
    const std::string input = c.input;
    switch (c.action) {
      case serial_mask::Action::kType: {
        for (std::size_t i = 0; i < input.size();) (void)MaskType(state, NextCharacter(input, i));
        break;
      }
      case serial_mask::Action::kBackspace:
        MaskBackspace(state);
        break;
      case serial_mask::Action::kDelete:
        MaskDelete(state);
        break;
      case serial_mask::Action::kPaste:
        MaskPaste(state, input);
        break;
      case serial_mask::Action::kSetText:
        state.text = MaskedText(input);
        break;
    }
    EXPECT_EQ(state.text, c.after.text);
    if (c.after.selection_start >= 0) {
      EXPECT_EQ(state.selection_start, c.after.selection_start);
      EXPECT_EQ(state.selection_end, c.after.selection_end);
    }
  }
}

// A key the mask refuses is reported, so that the front end can beep; one it takes is not.
TEST(SevenDigitMask, TypeSaysWhetherTheKeyWasTaken) {
  struct Key {
    const char* text;
    int caret;
    char32_t ch;
    bool taken;
  };
  const Key keys[] = {
      {"       ", 0, U'5', true}, {"       ", 0, U'a', false},      {"1234567", 7, U'8', false},
      {"1234567", 6, U'8', true}, {"       ", 0, U'\u0663', false},  // ARABIC-INDIC DIGIT THREE
  };
  for (const Key& k : keys) {
    MaskState state{k.text, k.caret, k.caret};
    EXPECT_EQ(MaskType(state, k.ch), k.taken) << k.text << " at " << k.caret;
  }
}

// The control's text may come back other than the mask left it (longer, with a character the
// system put there): the rules fit it to seven positions before applying a key, and a
// selection past the end is cut to it.
TEST(SevenDigitMask, StateOutsideTheMaskIsFittedFirst) {
  MaskState state{"12x34567890", 3, 20};
  MaskBackspace(state);
  EXPECT_EQ(state.text, "123    ");
  EXPECT_EQ(state.selection_start, 3);
  EXPECT_EQ(state.selection_end, 3);
}

}  // namespace
}  // namespace gm
