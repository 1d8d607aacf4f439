/*
 * Shows a message in a modal box titled with the application's name, holding the caller in exec()
 * until it is closed.
 */
#include "ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace gm {

QString MessageText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void ShowMessageBox(void*, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), MessageText(text),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace gm
