#include "form/input_rules.h"

namespace gm {

InputDecision DecideInput(InputControl control, InputKind input, InputFocus focus,
                          InputRepeat repeat, InputModifiers modifiers) {
  if (input == InputKind::kWheel) modifiers = InputModifiers::kNone;
  for (const InputRule& rule : kInputRules) {
    if (rule.control != control || rule.input != input || rule.focus != focus ||
        rule.repeat != repeat || rule.modifiers != modifiers) {
      continue;
    }
    if (rule.handler == InputHandler::kControl) return InputDecision::kPassOn;
    return rule.effect == InputEffect::kPress ? InputDecision::kPress : InputDecision::kDrop;
  }
  return InputDecision::kPassOn;
}

}  // namespace gm
