// The tool's entry: the main window, then the hidden viewer, then the message loop. The exit
// code is 0 whatever happens.
#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <exception>

#include "app/gas.h"
#include "link/lock_files.h"
#include "link/message_sink.h"
#include "link/port_name_file.h"
#include "ui/designed_fonts.h"
#include "ui/message_box.h"
#include "ui/unit8.h"

namespace {

void ShowException(const QString& text) {
  QMessageBox::critical(nullptr, QApplication::applicationName(), text);
}

}  // namespace

int main(int argc, char** argv) {
  // Our port's lock file goes with us when a signal ends the window (Ctrl+C in the terminal
  // it was started from, a kill, a closed terminal).
  gm::RemoveLocksOnSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName("gasmeter");
  gm::LoadDesignedFonts();
  gm::SetMessageSink(&gm::ShowMessageBox, nullptr);
  try {
    gm::TForm1 form1;
    // Owned by the main window: it stays in front of it and goes with it.
    new gm::TForm8(gm::GlobalLink(), &form1);
    form1.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  // A port chosen just before the window closed is still being saved: the choice must
  // not be lost with the process. The bound keeps a dead network share from hanging it.
  (void)gm::FinishPortNameSaves(30000);
  // The link thread may still be turning; the end of the process ends it and frees the port.
  std::_Exit(0);
}
