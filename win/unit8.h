#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>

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

  static constexpr int kRows = 160;
  static constexpr int kShownBytes = 151;  // the 150 reply bytes and the one behind them

  HWND Handle() const { return hwnd_; }
  HWND StringGrid1 = nullptr;

  // Makes the window visible and brings it to the front; the main window stays usable.
  void Show();
  void FormShow();
  void Timer1Timer();

  // The text of one cell, as the grid shows it.
  const wchar_t* Cell(int row, int column) const {
    return cells_[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)].data();
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void BuildGrid();
  void SetCell(int row, int column, int value);
  void FitGrid();

  gm::LinkState& link_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  HANDLE row_height_images_ = nullptr;
  // The cells' texts: a byte or a row number has at most three digits.
  std::array<std::array<std::array<wchar_t, 4>, kRows>, 2> cells_{};
};

extern TForm8* Form8;
