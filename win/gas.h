#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "form/caption_fit.h"
#include "form/csv_export.h"
#include "form/layout.h"
#include "form/main_form.h"
#include "form/recorder.h"
#include "link/link_state.h"
#include "win/scroll_client.h"

// The main window as a Win32 window of the class "TForm1": the captions and value
// controls of the layout at their pixel positions (scaled to the display's density), the
// three buttons, the Port menu and the poll timer. The system's own controls draw
// everything.
class TForm1 {
 public:
  // Creates the window and its controls, hidden, then runs FormCreate: the remembered
  // port is opened before the window is first shown.
  // `recorder` (may be null): keeps every whole reading the window shows.
  explicit TForm1(gm::LinkState& link = gm::GlobalLink(), gm::Recorder* recorder = nullptr);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return hwnd_; }
  // The display density the layout is scaled to at present.
  int Dpi() const { return dpi_; }

  std::array<HWND, 41> StaticText{};  // [1] to [40]
  std::array<HWND, 40> MaskEdit{};    // [1] to [39]
  HWND ComboBox1 = nullptr;
  HWND Button1 = nullptr;
  HWND Button2 = nullptr;
  HWND BitBtn1 = nullptr;
  HMENU MainMenu1 = nullptr;
  HMENU Port1 = nullptr;
  HMENU Journal1 = nullptr;

  // The window's behaviour: the link, the texts saved on Enter, the poll timer's state.
  const gm::MainForm& Logic() const { return logic_; }

  void FormCreate();
  void COM11Click(int tag);
  void Button1Click();
  void Timer1Timer();
  void MaskEditEnter(int n);
  void MaskEditExit(int n);
  void BitBtn1Click();
  // The Journal menu: the record window, and the record as CSV through the save dialog.
  void JournalReadingsClick();
  void JournalExportClick();
  // Makes the record window when the Journal menu first needs it (the start does not wait
  // for it); without one, the menu uses a record window made elsewhere, if any.
  void SetRecordWindowMaker(std::function<void()> make) { make_record_window_ = std::move(make); }

  bool Timer1Enabled() const { return logic_.PollTimerEnabled; }
  // Whether MaskEdit<n> draws its text in red.
  bool Marked(int n) const { return marked_[static_cast<std::size_t>(n)]; }
  // The colour MaskEdit<n> draws its text in; the box is redrawn.
  void SetTextColour(int n, gm::TextColour colour);

  // Keyboard navigation of the window (Tab, Shift+Tab, Enter and Space on a button) for a
  // message taken from the queue; true when it was handled and must not be dispatched.
  static bool PreTranslate(MSG& msg);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                      UINT_PTR id, DWORD_PTR data);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // Called on the link thread when it has news: posts kLinkNoticeMessage to the window,
  // whose handle is the context, so no window code runs there.
  static void NoticeFromLink(void* window);
  // The window thread's part of a notice: a stored reply shown at once.
  void TakeLinkNotice();
  // Called on the recorder's thread after it tried to add a reading: posts
  // kRecordNoticeMessage to the window.
  static void NoticeFromRecorder(void* window);
  // The window thread's part: the run's first failure said in a message box, the record
  // window shown anew.
  void TakeRecordNotice();
  // Called on the export's thread when an export has ended: posts kExportNoticeMessage.
  static void NoticeFromExport(void* window);
  // The window thread's part: what went wrong in a message box.
  void TakeExportResult();
  // Sets a tick's texts into their controls.
  void ShowTickTexts(const gm::ReplyTexts& texts);
  LRESULT OnControlMessage(HWND control, UINT message, WPARAM wparam, LPARAM lparam);
  // Makes the controls where they stand at dpi_, in the Tab key's order.
  void BuildControls();
  void BuildField(const gm::FieldLayout& row);
  // The button kButtonLayout[i].
  void BuildButton(std::size_t i);
  HFONT WindowFont(int dpi);
  // Places and sizes every control and the client area for `dpi`, with fonts of that
  // density; each caption fitted to the font the system gives (form/caption_fit.h). The
  // view is scrolled back to the top left first.
  void ApplyLayout(int dpi);
  // What follows the controls' places: the combo box's height, the captions' fit (when
  // asked: the controls just made already have theirs), the client area and the scroll bars.
  void FinishLayout(bool fit_captions);
  void FitCaptions();
  // The fit of a field's caption `text` at dpi_.
  gm::CaptionFit FitOf(const gm::FieldLayout& row, const std::wstring& text);
  void FitComboBox(int width, int height);
  // The caption font at a character height of `pixel_size` pixels, made once per height.
  HFONT CaptionFont(int pixel_size);
  void BuildPortMenu();
  void BuildJournalMenu();
  // Checks the item with this Tag and makes it the default; kNoPortItem changes nothing.
  void MarkPortItem(int tag);
  HWND ControlByName(const char* name) const;
  // The box number of an edit control, 0 for any other window.
  int BoxNumber(HWND control) const;
  bool Inside(HWND other) const { return other != nullptr && IsChild(hwnd_, other); }

  gm::MainForm logic_;
  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  HFONT window_font_ = nullptr;
  std::map<int, HFONT> caption_fonts_;
  // Where the captions' texts are measured (win::TextWidth).
  HDC measure_dc_ = nullptr;
  // The control to give the focus back to when the window is activated again.
  HWND last_focus_ = nullptr;
  std::array<bool, 40> marked_{};
  // The control each decoded text goes to, in the order the tick sets them.
  std::array<HWND, 40> tick_targets_{};
  std::function<void()> make_record_window_;
  // The client area's view on the designed layout, where the window is smaller.
  win::ScrollClient scroll_;
  // Last, so that it is finished (waited for, bounded) before the rest of the window goes.
  gm::CsvExport csv_export_;
};

extern TForm1* Form1;
