/*
 * Keeps the changed-text mark in the box's own palette: MarkIfChanged stores there the colour that
 * gm::BoxExit decides from the text, and TextColor reads it back.
 */
#include "ui/mark_if_changed.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>

QColor ChangedTextColor() {
  return QColor(255, 0, 0);
}

QColor NormalTextColor() {
  return QApplication::palette().color(QPalette::WindowText);
}

std::string NarrowText(const QLineEdit* edit) {
  return edit->text().toLocal8Bit().toStdString();
}

void SetTextColour(QLineEdit* edit, gm::TextColour colour) {
  // Works on a copy of the box's palette, so its other colours stay as they are.
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Text,
                   colour == gm::TextColour::kRed ? ChangedTextColor() : NormalTextColor());
  edit->setPalette(palette);
}

void MarkIfChanged(QLineEdit* edit, const gm::MainForm& form, int n) {
  SetTextColour(edit, gm::BoxExit(form, n, NarrowText(edit)));
}

QColor TextColor(const QLineEdit* edit) {
  return edit->palette().color(QPalette::Text);
}
