#pragma once

#include <QObject>

#include "form/input_rules.h"

namespace gm {

// The keyboard and wheel rules of form/input_rules.h, kept on the Qt window's controls.

// Installed on a push button: Return and the keypad's Enter as the rules say (pressed once,
// repeats and modified keys dropped). Space is left to the button, which presses by itself.
// A repeat is told by the key's own state (HeldKeys), also where the toolkit did not mark it:
// a held key presses once, however busy the machine.
class ReturnPressesButton : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HeldKeys held_;
};

// Installed on a combo box: the mouse wheel as the rules say, which let it change the text
// only while the box has the focus.
class WheelNeedsFocus : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installed on the serial number box (a QLineEdit with the seven-digit input mask): a typed
// character, or a pasted text, of which the mask's rules (form/seven_digit_mask.h) take
// nothing is dropped before the line edit sees it. The input mask alone would still blank a
// selection on it, where the rules, and the Windows window, leave the text as it is.
class SerialMaskKeys : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace gm
