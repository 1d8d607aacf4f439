// The tool's entry: the main window, then the hidden viewer, then the message loop. The exit
// code is 0 whatever happens.
#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <exception>

#include "app/gas.h"
#include "link/message_sink.h"
#include "ui/unit8.h"

namespace {

void ShowModalBox(void*, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                  QString::fromUtf8(text.c_str()), QMessageBox::Ok);
  box.exec();
}

void ShowException(const QString& text) {
  QMessageBox::critical(nullptr, QApplication::applicationName(), text);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("gasmeter");
  gm::SetMessageSink(&ShowModalBox, nullptr);
  try {
    TForm1 form1;
    TForm8 form8;
    form1.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  // The link thread may still be turning; the end of the process ends it and frees the port.
  std::_Exit(0);
}
