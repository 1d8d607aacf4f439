// The tool's entry: the main window, then the hidden viewer, then the message loop. The exit
// code is 0 whatever happens.
#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <exception>

#include "app/gas.h"
#include "app/tool_icon.h"
#include "form/main_form.h"
#include "form/recorder.h"
#include "link/lock_files.h"
#include "link/message_sink.h"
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
  // The menu entry's id, so that desktops match the running window with its launcher (on X11
  // the window class "gasmeter" does, through the entry's StartupWMClass).
  QGuiApplication::setDesktopFileName("org.example.gasmeter");
  // Both windows and the message boxes show it, on desktops that find no icon by the entry.
  gm::SetToolIcon();
  gm::LoadDesignedFonts();
  gm::SetMessageSink(&gm::ShowMessageBox, nullptr);
  // Every whole reading the window shows goes into the service record (the default store),
  // written on a thread of its own.
  gm::Recorder recorder;
  try {
    gm::TForm1 form1(gm::GlobalLink(), &recorder);
    // Owned by the main window: it stays in front of it and goes with it.
    new gm::TForm8(gm::GlobalLink(), &form1);
    form1.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  // The window is gone: the port is given back at once, and a port chosen just before the
  // window closed gets a moment to be saved; a save held up longer is given up with the
  // previous choice kept.
  (void)gm::FormEnd(gm::GlobalLink());
  // Then the readings still being recorded, as long as a port choice's save may take.
  (void)recorder.Finish(gm::kRecordWaitAtEndMs);
  std::_Exit(0);
}
