/*
 * Sizes a window by its client area and moves or shrinks its frame to suit the work area of the
 * nearest monitor. Edges from Win32 become position and size before gm::FitToWorkArea sees them.
 */
#include "win/window_size.h"

#include "form/window_fit.h"

namespace win {

namespace {

gm::Box ToBox(const RECT& r) {
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

void ResizeClient(HWND window, int width, int height) {
  // Measured rather than computed: the menu bar's height is known only once it is drawn for
  // the window, and it may wrap.
  for (int attempt = 0; attempt < 2; ++attempt) {
    RECT client;
    GetClientRect(window, &client);
    if (client.right == width && client.bottom == height) return;
    RECT frame;
    GetWindowRect(window, &frame);
    // The frame grows by what the client lacks: a 416 wide frame around a 400 client becomes 516
    // for a width of 500. A second pass corrects for a menu that wraps differently at the new
    // width.
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + width - client.right,
                 frame.bottom - frame.top + height - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

gm::Box WorkAreaOf(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
    return ToBox(monitor.rcWork);
  }
  // Falls back to the primary monitor's work area, or an all-zero box if that query fails too.
  RECT work{0, 0, 0, 0};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return ToBox(work);
}

gm::Box FrameOf(HWND window) {
  RECT r{0, 0, 0, 0};
  GetWindowRect(window, &r);
  return ToBox(r);
}

void FitToWorkArea(HWND window) {
  const gm::Box frame = FrameOf(window);
  const gm::Box fitted = gm::FitToWorkArea(WorkAreaOf(window), frame);
  if (fitted == frame) return;
  SetWindowPos(window, nullptr, fitted.x, fitted.y, fitted.width, fitted.height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace win
