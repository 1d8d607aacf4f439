#pragma once

#include <array>
#include <cstdint>

// The keyboard and wheel rules the window's controls keep, as technicians know them from the
// platform the tool comes from. Both front ends ask DecideInput what to do with such an
// input, and both front ends' tests play every row of kInputRules on their real controls.

namespace gm {

enum class InputControl {
  kButton,    // Button1, Button2, BitBtn1
  kComboBox,  // ComboBox1, the size class: its edit field and its arrow part alike
};

enum class InputKind { kReturn, kKeypadEnter, kSpace, kWheel };

enum class InputFocus { kFocused, kUnfocused };

// A key's first going down, or one of the auto-repeats while it is held. The wheel has none.
enum class InputRepeat { kFirst, kRepeat };

// Any of Ctrl, Shift, Alt or the system key held with the input (the keypad's own marker
// does not count).
enum class InputModifiers { kNone, kHeld };

// What the user sees come of the input.
enum class InputEffect {
  kPress,    // the button is pressed once: its action runs
  kNothing,  // nothing changes, and the focus stays where it is
  kScroll,   // the combo box's text moves on through its list
};

// Who brings the effect about.
enum class InputHandler {
  kWindow,   // the window's own code: it presses the button, or drops the input
  kControl,  // the toolkit's control, left to itself
};

struct InputRule {
  InputControl control;
  InputKind input;
  InputFocus focus;
  InputRepeat repeat;
  InputModifiers modifiers;
  InputEffect effect;
  InputHandler handler;
  const char* why;
};

// Each row is one input: for a key its whole press (down to up), or for a repeat row one
// auto-repeat while the key is held after its first going down.
inline constexpr std::array kInputRules{
    InputRule{InputControl::kButton, InputKind::kReturn, InputFocus::kFocused, InputRepeat::kFirst,
              InputModifiers::kNone, InputEffect::kPress, InputHandler::kWindow,
              "Return presses the focused button, as Space does; outside a dialog neither "
              "toolkit's button would take it"},
    InputRule{InputControl::kButton, InputKind::kKeypadEnter, InputFocus::kFocused,
              InputRepeat::kFirst, InputModifiers::kNone, InputEffect::kPress,
              InputHandler::kWindow, "the keypad's Enter is Return to the technician"},
    InputRule{InputControl::kButton, InputKind::kSpace, InputFocus::kFocused, InputRepeat::kFirst,
              InputModifiers::kNone, InputEffect::kPress, InputHandler::kControl,
              "both toolkits' buttons press on Space by themselves, on its release"},
    InputRule{InputControl::kButton, InputKind::kReturn, InputFocus::kFocused, InputRepeat::kRepeat,
              InputModifiers::kNone, InputEffect::kNothing, InputHandler::kWindow,
              "a held key presses once: a repeat would send another read request while the "
              "first one is still answered"},
    InputRule{InputControl::kButton, InputKind::kKeypadEnter, InputFocus::kFocused,
              InputRepeat::kRepeat, InputModifiers::kNone, InputEffect::kNothing,
              InputHandler::kWindow, "a held keypad Enter presses once, as a held Return does"},
    InputRule{InputControl::kButton, InputKind::kSpace, InputFocus::kFocused, InputRepeat::kRepeat,
              InputModifiers::kNone, InputEffect::kNothing, InputHandler::kControl,
              "the button presses on Space's release, once however long it is held"},
    InputRule{InputControl::kButton, InputKind::kReturn, InputFocus::kFocused, InputRepeat::kFirst,
              InputModifiers::kHeld, InputEffect::kNothing, InputHandler::kWindow,
              "Return with a modifier is a shortcut, not a press, and none is bound here"},
    InputRule{InputControl::kButton, InputKind::kKeypadEnter, InputFocus::kFocused,
              InputRepeat::kFirst, InputModifiers::kHeld, InputEffect::kNothing,
              InputHandler::kWindow,
              "the keypad's Enter with a modifier is no press either, as for Return"},
    InputRule{InputControl::kComboBox, InputKind::kWheel, InputFocus::kUnfocused,
              InputRepeat::kFirst, InputModifiers::kNone, InputEffect::kNothing,
              InputHandler::kWindow,
              "a notch over the box on the way down the window would replace the decoded size "
              "class, unmarked"},
    InputRule{InputControl::kComboBox, InputKind::kWheel, InputFocus::kFocused, InputRepeat::kFirst,
              InputModifiers::kNone, InputEffect::kScroll, InputHandler::kControl,
              "with the focus the wheel moves through the list, as the technician expects"},
};

// What a front end does with an input on one of these controls.
enum class InputDecision {
  kPress,   // press the button itself, and keep the input from the control
  kDrop,    // keep the input from the control, and do nothing
  kPassOn,  // leave it to the control (also for an input no row names)
};

// The wheel's rows hold whatever keys are held with it.
InputDecision DecideInput(InputControl control, InputKind input, InputFocus focus,
                          InputRepeat repeat, InputModifiers modifiers);

// Tells a key's first going down from its auto-repeats by the key's own state, not by the
// marks a toolkit may or may not put on the events: a key that goes down again without a real
// release between is held. X reports each repeat as a release and a press that bear one time
// stamp, and a toolkit that marks them only when it finds both waiting at once misses them on
// a busy machine. One per control that takes the keys; no allocation.
class HeldKeys {
 public:
  // `key` went down at `time` (the window system's milliseconds; 0 when it gave none);
  // `marked` when the toolkit itself called it a repeat. A repeat when the key is down
  // already, or when its last release bore the same time stamp (a repeat's release that
  // could not be told at once).
  InputRepeat Down(InputKind key, std::uint64_t time, bool marked);
  // `key` came up at `time`; `held` when it is down all the same (the toolkit's mark, or
  // the window system's key state asked at once): a repeat's release, which the control
  // must not take for the end of the press.
  InputRepeat Up(InputKind key, std::uint64_t time, bool held);
  // The focus came or went: a release may have gone to another control, so no key counts
  // as down any more.
  void Forget();

 private:
  struct KeyState {
    bool down = false;
    std::uint64_t released_at = 0;  // 0: no release seen
  };
  std::array<KeyState, 4> keys_{};  // by InputKind
};

}  // namespace gm
