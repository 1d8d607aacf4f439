#include "ui/input_filters.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include "form/input_rules.h"
#include "form/seven_digit_mask.h"

#if QT_CONFIG(xcb) && defined(GASMETER_X11_KEYS)
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#endif

namespace gm {

namespace {

// The modifiers that make a key another one; the keypad's marker only says where it lies.
InputModifiers ModifiersOf(const QInputEvent* event) {
  const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
  return held == Qt::NoModifier ? InputModifiers::kNone : InputModifiers::kHeld;
}

// The keys a button's rules name: Return, the keypad's Enter, Space.
bool KindOf(const QKeyEvent& key, InputKind& input) {
  switch (key.key()) {
    case Qt::Key_Return:
      input = InputKind::kReturn;
      return true;
    case Qt::Key_Enter:
      input = InputKind::kKeypadEnter;
      return true;
    case Qt::Key_Space:
      input = InputKind::kSpace;
      return true;
    default:
      return false;
  }
}

// Whether the key of a release is down all the same, asked of the X server at once: then the
// release was one of the server's own repeats, which come as a release and a press. The
// toolkit marks such a pair only when it finds both waiting at once. Elsewhere (another
// window system, or none) the toolkit's mark is all there is.
bool KeyDownNow(const QKeyEvent& key) {
#if QT_CONFIG(xcb) && defined(GASMETER_X11_KEYS)
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const quint32 code = key.nativeScanCode();
  if (x11 == nullptr || x11->connection() == nullptr || code == 0 || code > 255) return false;
  xcb_connection_t* connection = x11->connection();
  xcb_query_keymap_reply_t* keymap =
      xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
  if (keymap == nullptr) return false;
  const bool down = (keymap->keys[code / 8] >> (code % 8) & 1) != 0;
  std::free(keymap);
  return down;
#else
  (void)key;
  return false;
#endif
}

}  // namespace

bool ReturnPressesButton::eventFilter(QObject* watched, QEvent* event) {
  auto* button = qobject_cast<QAbstractButton*>(watched);
  if (button == nullptr) return QObject::eventFilter(watched, event);
  const QEvent::Type type = event->type();
  if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
    held_.Forget();
  } else if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    InputKind input;
    if (!KindOf(*key, input)) return QObject::eventFilter(watched, event);
    if (type == QEvent::KeyRelease) {
      // A repeat's release is no end of the press: the button, which presses on Space's
      // release, must not see it.
      const bool held = key->isAutoRepeat() || KeyDownNow(*key);
      return held_.Up(input, key->timestamp(), held) == InputRepeat::kRepeat ||
             QObject::eventFilter(watched, event);
    }
    const InputRepeat repeat = held_.Down(input, key->timestamp(), key->isAutoRepeat());
    if (input == InputKind::kSpace) {
      // Left to the button, which presses on Space by itself and drops the repeats it sees
      // marked; one it could not tell is dropped here on its behalf.
      return repeat == InputRepeat::kRepeat || QObject::eventFilter(watched, event);
    }
    // A key press goes to the focused widget only.
    switch (
        DecideInput(InputControl::kButton, input, InputFocus::kFocused, repeat, ModifiersOf(key))) {
      case InputDecision::kPress:
        button->click();
        return true;
      case InputDecision::kDrop:
        return true;
      case InputDecision::kPassOn:
        break;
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
