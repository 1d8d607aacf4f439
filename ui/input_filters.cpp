#include "ui/input_filters.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include "form/seven_digit_mask.h"

namespace gm {

bool ReturnPressesButton::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button != nullptr && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        key->modifiers() == Qt::NoModifier) {
      if (!key->isAutoRepeat()) button->click();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

bool WheelNeedsFocus::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    auto* box = qobject_cast<QWidget*>(watched);
    // The combo box's edit field has the focus on its behalf.
    if (box != nullptr && !box->hasFocus() && !box->isAncestorOf(QApplication::focusWidget())) {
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
