// The keyboard and wheel rules' table read as the front ends read it. Both windows play
// every row on their real controls (tests/gui, tests/win32); this checks the table itself.
#include "form/input_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gm {
namespace {

// Only the five fields that select a row are compared. Handler, effect and reason are left out, so
// two rows that name the same input but answer it differently still count as a repeat.
bool SameInput(const InputRule& a, const InputRule& b) {
  return a.control == b.control && a.input == b.input && a.focus == b.focus &&
         a.repeat == b.repeat && a.modifiers == b.modifiers;
}

TEST(InputRules, EachInputHasOneRowAndAReason) {
  // The inner loop starts at i + 1, so each pair is compared once and no row is compared with
  // itself.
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
  // The handler is looked at before the effect: a row left to the control expects kPassOn even if
  // its effect is kPress.
  if (rule.handler == InputHandler::kControl) return InputDecision::kPassOn;
  return rule.effect == InputEffect::kPress ? InputDecision::kPress : InputDecision::kDrop;
}

// Each row's own five fields are put back into the lookup. This relies on the rows being distinct,
// since with a repeated input one row could be given the other's answer.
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

// One key event as a control's filter sees it: going down or coming up, its time stamp, and
// whether the toolkit marked it as a repeat (for a release: or the window system said the key
// is still down).
struct KeyStep {
  bool down;
  InputKind key;
  // Compared for equality between a release and the next press of the same key; 0 means the event
  // has no stamp and matches nothing, not even another 0.
  std::uint64_t time;
  bool marked;
  // What Down or Up must return for this step; on a release, kRepeat means the key still counts as
  // held.
  InputRepeat expected;
};

struct HeldKeysCase {
  const char* name;
  bool forget_before_last;  // the focus came or went before the last step
  std::vector<KeyStep> steps;
};

constexpr auto kFirst = InputRepeat::kFirst;
constexpr auto kRepeat = InputRepeat::kRepeat;
constexpr auto kRet = InputKind::kReturn;
constexpr auto kSpace = InputKind::kSpace;

TEST(HeldKeys, OnePressPerHoldWhateverTheToolkitMarked) {
  // In the busy machine case the release at 760 is answered kFirst, because the press that shows
  // it to be a repeat has not come yet. That press, also at 760, is kRepeat; the one at 1500
  // follows a release at 900 and is kFirst. The last two cases fix what Forget does: it drops the
  // held keys, so a press at 900 is a first one, but keeps the last release's stamp, so a press at
  // 760 still pairs with the release at 760.
  const HeldKeysCase cases[] = {
      {"two presses, each released",
       false,
       {{true, kRet, 100, false, kFirst},
        {false, kRet, 180, false, kFirst},
        {true, kRet, 400, false, kFirst},
        {false, kRet, 470, false, kFirst}}},
      {"the toolkit marked the repeats",
       false,
       {{true, kRet, 100, false, kFirst},
        {false, kRet, 760, true, kRepeat},
        {true, kRet, 760, true, kRepeat},
        {false, kRet, 800, false, kFirst}}},
      {"a busy machine: the repeats unmarked, told by their equal time stamps",
       false,
       {{true, kRet, 100, false, kFirst},
        {false, kRet, 760, false, kFirst},
        {true, kRet, 760, false, kRepeat},
        {false, kRet, 800, false, kFirst},
        {true, kRet, 800, false, kRepeat},
        {false, kRet, 900, false, kFirst},
        {true, kRet, 1500, false, kFirst}}},
      {"the key still down at its release: a repeat's release, and the press after it",
       false,
       {{true, kSpace, 100, false, kFirst},
        {false, kSpace, 760, true, kRepeat},
        {true, kSpace, 760, false, kRepeat},
        {false, kSpace, 990, false, kFirst}}},
      {"a press without a release between (a window system that sends no releases)",
       false,
       {{true, kRet, 100, false, kFirst},
        {true, kRet, 760, false, kRepeat},
        {true, kRet, 800, false, kRepeat}}},
      {"events without time stamps (made by the program itself) are never paired",
       false,
       {{true, kRet, 0, false, kFirst},
        {false, kRet, 0, false, kFirst},
        {true, kRet, 0, false, kFirst}}},
      {"keys are told apart",
       false,
       {{true, kRet, 100, false, kFirst},
        {true, kSpace, 150, false, kFirst},
        {false, kSpace, 200, false, kFirst},
        {true, InputKind::kKeypadEnter, 200, false, kFirst}}},
      {"a release lost with the focus: the next press is a first one",
       true,
       {{true, kRet, 100, false, kFirst}, {true, kRet, 900, false, kFirst}}},
      {"the focus came while the key was held: its repeats are still told",
       true,
       {{false, kRet, 760, false, kFirst}, {true, kRet, 760, false, kRepeat}}},
  };
  for (const HeldKeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tracker for each case, since some cases end with a key still down and it would turn
    // the next case's first press into a repeat.
    HeldKeys keys;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const KeyStep& step = c.steps[i];
      if (c.forget_before_last && i + 1 == c.steps.size()) keys.Forget();
      // Both calls change what the tracker remembers, so each step makes exactly one of them, in
      // the order of the table.
      const InputRepeat got = step.down ? keys.Down(step.key, step.time, step.marked)
                                        : keys.Up(step.key, step.time, step.marked);
      EXPECT_EQ(got, step.expected) << "step " << i;
    }
  }
}

}  // namespace
}  // namespace gm
