// The keyboard and wheel rules' table read as the front ends read it. Both windows play
// every row on their real controls (tests/gui, tests/win32); this checks the table itself.
#include "form/input_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace gm {
namespace {

bool SameInput(const InputRule& a, const InputRule& b) {
  return a.control == b.control && a.input == b.input && a.focus == b.focus &&
         a.repeat == b.repeat && a.modifiers == b.modifiers;
}

TEST(InputRules, EachInputHasOneRowAndAReason) {
  for (std::size_t i = 0; i < kInputRules.size(); ++i) {
    SCOPED_TRACE(kInputRules[i].why);
    EXPECT_FALSE(std::string(kInputRules[i].why).empty());
    for (std::size_t j = i + 1; j < kInputRules.size(); ++j) {
      EXPECT_FALSE(SameInput(kInputRules[i], kInputRules[j])) << "row " << j << " repeats it";
    }
  }
}

// A press the window makes itself; anything else it drops, or leaves to the control.
InputDecision Expected(const InputRule& rule) {
  if (rule.handler == InputHandler::kControl) return InputDecision::kPassOn;
  return rule.effect == InputEffect::kPress ? InputDecision::kPress : InputDecision::kDrop;
}

TEST(InputRules, DecisionFollowsTheRow) {
  for (const InputRule& rule : kInputRules) {
    SCOPED_TRACE(rule.why);
    EXPECT_EQ(DecideInput(rule.control, rule.input, rule.focus, rule.repeat, rule.modifiers),
              Expected(rule));
  }
}

TEST(InputRules, TheWheelIsTheWheelWhateverKeyIsHeld) {
  EXPECT_EQ(DecideInput(InputControl::kComboBox, InputKind::kWheel, InputFocus::kUnfocused,
                        InputRepeat::kFirst, InputModifiers::kHeld),
            InputDecision::kDrop);
}

TEST(InputRules, AnInputNoRowNamesIsLeftToTheControl) {
  EXPECT_EQ(DecideInput(InputControl::kButton, InputKind::kWheel, InputFocus::kFocused,
                        InputRepeat::kFirst, InputModifiers::kNone),
            InputDecision::kPassOn);
  EXPECT_EQ(DecideInput(InputControl::kComboBox, InputKind::kReturn, InputFocus::kFocused,
                        InputRepeat::kFirst, InputModifiers::kNone),
            InputDecision::kPassOn);
}

}  // namespace
}  // namespace gm
