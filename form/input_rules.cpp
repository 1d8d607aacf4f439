/*
 * Decides from the kInputRules table whether an input is passed on, dropped or taken as a press,
 * and tells a key's first press from its repeats, which is one of the things a rule matches on.
 */
#include "form/input_rules.h"

namespace gm {

InputDecision DecideInput(InputControl control, InputKind input, InputFocus focus,
                          InputRepeat repeat, InputModifiers modifiers) {
  // Wheel rules are matched as if no modifier were held.
  if (input == InputKind::kWheel) modifiers = InputModifiers::kNone;
  for (const InputRule& rule : kInputRules) {
    if (rule.control != control || rule.input != input || rule.focus != focus ||
        rule.repeat != repeat || rule.modifiers != modifiers) {
      continue;
    }
    if (rule.handler == InputHandler::kControl) return InputDecision::kPassOn;
    return rule.effect == InputEffect::kPress ? InputDecision::kPress : InputDecision::kDrop;
  }
  // An input no rule names goes to the control.
  return InputDecision::kPassOn;
}

InputRepeat HeldKeys::Down(InputKind key, std::uint64_t time, bool marked) {
  KeyState& state = keys_[static_cast<std::size_t>(key)];
  // A press bearing its release's time is a repeat: released at 5000, pressed at 5000. Time 0
  // never pairs.
  const bool paired = time != 0 && state.released_at == time;
  const bool repeat = marked || state.down || paired;
  state.down = true;
  return repeat ? InputRepeat::kRepeat : InputRepeat::kFirst;
}

InputRepeat HeldKeys::Up(InputKind key, std::uint64_t time, bool held) {
  KeyState& state = keys_[static_cast<std::size_t>(key)];
  state.down = held;
  state.released_at = time;
  return held ? InputRepeat::kRepeat : InputRepeat::kFirst;
}

void HeldKeys::Forget() {
  // Release times stay, so pairing still works afterwards.
  for (KeyState& state : keys_) state.down = false;
}

}  // namespace gm
