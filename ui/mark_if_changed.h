#pragma once

#include <QColor>
#include <string>

class QLineEdit;

// The two text colours of an edit box: red for a text the operator changed during the
// focus's last visit, the window-text colour otherwise.
QColor ChangedTextColor();
QColor NormalTextColor();

// The text of a box in the system's 8-bit encoding, as the changed-text check compares it.
std::string NarrowText(const QLineEdit* edit);

// Sets the box's text colour: red when its text now differs, byte for byte, from `saved`,
// the normal colour when it is the same. One of the two is set on every call.
void MarkIfChanged(QLineEdit* edit, const std::string& saved);

// The colour the box currently draws its text in.
QColor TextColor(const QLineEdit* edit);
