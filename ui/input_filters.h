#pragma once

#include <QObject>

namespace gm {

// Keyboard and wheel rules the window controls keep, as technicians know them from the
// platform the tool comes from.

// Installed on a push button: Return and Enter press it while it has the focus, as Space
// already does. (A push button outside a dialog otherwise ignores Return.)
class ReturnPressesButton : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installed on a combo box: the mouse wheel changes its text only while it has the focus.
// Without it a wheel notch over the box on the way down the window would replace the
// decoded value, unmarked.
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
