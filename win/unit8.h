#pragma once

#include <windows.h>

#include <array>

#include "form/layout.h"
#include "form/viewer_rows.h"
#include "link/link_state.h"

// The raw reply viewer as a Win32 window of the class "TForm8": bytes 0 to 150 of the
// receive buffer in a grid, one per row, refreshed every three seconds whether the window
// is shown or not. It is owned by the main window: it stays in front of it and has no
// taskbar button of its own.
class TForm8 {
 public:
  TForm8(HWND owner, gm::LinkState& link = gm::GlobalLink());
  ~TForm8();
  TForm8(const TForm8&) = delete;
  TForm8& operator=(const TForm8&) = delete;

  HWND Handle() const { return hwnd_; }
  HWND StringGrid1 = nullptr;

  // Makes the window visible and brings it to the front; the main window stays usable. A
  // hidden viewer is placed beside its owner as it is shown (form/viewer_place.h).
  void Show();
  void FormShow();
  void Timer1Timer();

  // The text of one cell, as the grid shows it.
  const char* Cell(int row, int column) const {
    return cells_[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)].data();
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void BuildGrid();
  // Sizes the window, the grid, its columns and rows and the font for `dpi`.
  void ApplyLayout(int dpi);
  void FitRowHeight();
  void SetColumn(int column, const gm::ViewerColumn& texts);
  void FitGrid();
  // Beside the owner, or without one just into the screen's work area.
  void Place();
  int Px(int designed) const;

  gm::LinkState& link_;
  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;
  int dpi_ = 96;
  HFONT font_ = nullptr;
  HANDLE row_height_images_ = nullptr;
  // The cells' texts, empty until written; rows 151 to 159 stay empty.
  std::array<std::array<gm::CellText, gm::kGridRows>, gm::kGridColumns> cells_{};
};

extern TForm8* Form8;
