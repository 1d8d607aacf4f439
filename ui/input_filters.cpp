#include "ui/input_filters.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include "form/input_rules.h"
#include "form/seven_digit_mask.h"

namespace gm {

namespace {

// The modifiers that make a key another one; the keypad's marker only says where it lies.
InputModifiers ModifiersOf(const QInputEvent* event) {
  const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
  return held == Qt::NoModifier ? InputModifiers::kNone : InputModifiers::kHeld;
}

}  // namespace

bool ReturnPressesButton::eventFilter(QObject* watched, QEvent* event) {
  auto* button = qobject_cast<QAbstractButton*>(watched);
  if (event->type() == QEvent::KeyPress && button != nullptr) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Space is left to the button, which presses on it by itself.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      const InputKind input =
          key->key() == Qt::Key_Return ? InputKind::kReturn : InputKind::kKeypadEnter;
      // A key press goes to the focused widget only.
      switch (DecideInput(InputControl::kButton, input, InputFocus::kFocused,
                          key->isAutoRepeat() ? InputRepeat::kRepeat : InputRepeat::kFirst,
                          ModifiersOf(key))) {
        case InputDecision::kPress:
          button->click();
          return true;
        case InputDecision::kDrop:
          return true;
        case InputDecision::kPassOn:
          break;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

bool WheelNeedsFocus::eventFilter(QObject* watched, QEvent* event) {
  auto* box = qobject_cast<QWidget*>(watched);
  if (event->type() == QEvent::Wheel && box != nullptr) {
    // The combo box's edit field has the focus on its behalf.
    const bool focused = box->hasFocus() || box->isAncestorOf(QApplication::focusWidget());
    if (DecideInput(InputControl::kComboBox, InputKind::kWheel,
                    focused ? InputFocus::kFocused : InputFocus::kUnfocused, InputRepeat::kFirst,
                    InputModifiers::kNone) == InputDecision::kDrop) {
      event->ignore();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

bool SerialMaskKeys::eventFilter(QObject* watched, QEvent* event) {
  auto* box = qobject_cast<QLineEdit*>(watched);
  if (event->type() == QEvent::KeyPress && box != nullptr) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // A paste key hands over the clipboard's text; a typed key its character. Control
    // characters (Backspace, Return ...) and other shortcuts are the line edit's.
    QString text;
    if (key->matches(QKeySequence::Paste)) {
      text = QGuiApplication::clipboard()->text();
    } else if (!key->text().isEmpty() && key->text().at(0) >= QChar(' ') &&
               (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
                   Qt::NoModifier) {
      text = key->text();
    } else {
      return QObject::eventFilter(watched, event);
    }
    const int start = box->hasSelectedText() ? box->selectionStart() : box->cursorPosition();
    const int end = box->hasSelectedText() ? box->selectionEnd() : box->cursorPosition();
    MaskState state{box->displayText().toStdString(), start, end};
    bool taken = false;
    for (const char32_t ch : text.toUcs4()) taken = MaskType(state, ch) || taken;
    if (!taken) return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace gm
