// The tool's entry on Windows: the main window, then the hidden viewer, then the message
// loop. The exit code is 0 whatever happens.
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "form/main_form.h"
#include "form/recorder.h"
#include "link/message_sink.h"
#include "win/dpi.h"
#include "win/gas.h"
#include "win/show_message.h"
#include "win/unit8.h"
#include "win/unit9.h"
#include "win/wide_text.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
  // The windows scale their layout to the display themselves; before any window exists.
  win::EnableDpiAwareness();
  gm::SetMessageSink(&win::ShowMessageBox, nullptr);
  // Every whole reading the window shows goes into the default store.
  gm::Recorder recorder;
  try {
    TForm1 form1(gm::GlobalLink(), &recorder);
    ShowWindow(form1.Handle(), show);
    UpdateWindow(form1.Handle());
    // The viewer stays hidden until it is asked for: it is made once the main window is on
    // the screen, which then comes that much sooner. The record window is made when the
    // Journal menu first needs it: a start that never opens it never reads the record.
    TForm8 form8(form1.Handle());
    std::optional<TForm9> form9;
    form1.SetRecordWindowMaker([&] { form9.emplace(form1.Handle(), std::string{}, &recorder); });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (TForm1::PreTranslate(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, win::AnsiToWide(e.what()).c_str(), L"gasmeter", MB_OK | MB_ICONERROR);
  } catch (...) {
    MessageBoxW(nullptr, L"", L"gasmeter", MB_OK | MB_ICONERROR);
  }
  // The window is gone: the port is given back at once, and a port chosen just before the
  // window closed gets a moment to be saved; a save held up longer is given up with the
  // previous choice kept.
  (void)gm::FormEnd(gm::GlobalLink());
  // Readings still being recorded get as long; one that cannot be written by then is said
  // on stderr, never dropped in silence.
  (void)recorder.Finish(gm::kRecordWaitAtEndMs);
  std::_Exit(0);
}
