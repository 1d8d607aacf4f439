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

void MarkIfChanged(QLineEdit* edit, const std::string& saved) {
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Text,
                   NarrowText(edit) == saved ? NormalTextColor() : ChangedTextColor());
  edit->setPalette(palette);
}

QColor TextColor(const QLineEdit* edit) {
  return edit->palette().color(QPalette::Text);
}
