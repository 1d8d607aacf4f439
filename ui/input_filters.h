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

}  // namespace gm
