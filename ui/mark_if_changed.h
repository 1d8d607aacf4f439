#pragma once

#include <QColor>
#include <string>

#include "form/main_form.h"

class QLineEdit;

// The two text colours of an edit box: red for a text the operator changed during the
// focus's last visit, the window-text colour otherwise.
QColor ChangedTextColor();
QColor NormalTextColor();

// The text of a box in the system's 8-bit encoding, as the changed-text check compares it.
std::string NarrowText(const QLineEdit* edit);

// Draws the box's text in the colour the highlighting decided.
void SetTextColour(QLineEdit* edit, gm::TextColour colour);

// The exit step of box `n`: compares its text with the one remembered at its Enter and sets
// the colour. One of the two colours is set on every call.
void MarkIfChanged(QLineEdit* edit, const gm::MainForm& form, int n);

// The colour the box currently draws its text in.
QColor TextColor(const QLineEdit* edit);
