#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "form/record_form.h"
#include "form/record_layout.h"

namespace gm {
class Recorder;
}

// The record window as a Win32 window of the class "TForm9", drawn from form/record_form.h:
// the meters of the service record with a box that finds a serial number as it is typed,
// the chosen meter's readings, the chosen reading's note, and its 40 values beside the same
// meter's previous reading, those that differ in red. Every list is a list view that owns no
// data: it asks for the rows it draws, so a record of 100,000 readings opens and scrolls at
// once. It is owned by the main window, like the viewer: it stays in front of it and has no
// taskbar button; its close box hides it.
class TForm9 {
 public:
  // `store_path` empty: the default store. `recorder` (may be null): the window's recorder,
  // whose failures the window lists.
  TForm9(HWND owner, std::string store_path = {}, const gm::Recorder* recorder = nullptr);
  ~TForm9();
  TForm9(const TForm9&) = delete;
  TForm9& operator=(const TForm9&) = delete;

  HWND Handle() const { return hwnd_; }
  gm::RecordForm& Logic() { return logic_; }

  HWND FindLabel = nullptr;
  HWND FindEdit = nullptr;     // the serial number to find, as it is typed
  HWND MeterList = nullptr;    // the meters recorded
  HWND ReadingList = nullptr;  // the chosen meter's readings
  HWND NoteLabel = nullptr;
  HWND NoteEdit = nullptr;     // the chosen reading's note
  HWND NoteButton = nullptr;   // keeps the note
  HWND CompareGrid = nullptr;  // the 40 values beside the previous reading's
  HWND MessageLine = nullptr;  // what the record has to say

  // Makes the window visible with the record as it is now and brings it to the front; the
  // main window stays usable. A hidden window is placed beside its owner as it is shown, by
  // the viewer's rule.
  void Show();
  // The record changed (a reading was recorded, a failure happened): read again when shown.
  void RecordChanged();

  // The colour a cell of the comparison is drawn in (asked as the list draws it).
  COLORREF CellColour(int row, int column) const;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnNotify(NMHDR* header);
  void BuildControls();
  // Fonts, columns and the designed client size for `dpi`.
  void ApplyLayout(int dpi);
  // Places the controls in the client area as it is now.
  void PlaceControls();
  void FitCompareRows();
  // Lets the comparison decide its scroll bars anew on all of its room.
  void DecideCompareBars();
  // The comparison's width for its columns as they stand (the first widened to all 40
  // captions), with room for a vertical bar where its rows do not fit the window's height.
  int CompareWidthNeeded();
  void Place();
  int Px(int designed) const;
  // Every list, the note and the messages from the form's state.
  void ShowState();
  void ShowReadings();
  void ShowChosenReading();
  void Select(HWND list, int row);
  // Each column at least as wide as the texts of the rows in view.
  void WidenToShownRows(HWND list);
  // A row's text for a list that asks for it.
  std::string CellText(HWND list, int row, int column);
  void SaveNote();

  gm::RecordForm logic_;
  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;
  int dpi_ = 96;
  HFONT font_ = nullptr;
  HANDLE compare_row_images_ = nullptr;
  // Each list's last column is never made narrower than this (its heading, its rows seen).
  std::map<HWND, int> last_least_;
  // Set while the window itself changes a list's selection, so the change is not taken
  // for the technician's.
  bool syncing_ = false;
  // Set while ApplyLayout sizes the window, which places the controls once at its end.
  bool laying_out_ = false;
};

extern TForm9* Form9;
