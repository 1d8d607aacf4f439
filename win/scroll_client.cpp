#include "win/scroll_client.h"

#include <algorithm>

#include "form/window_fit.h"
#include "win/dpi.h"

namespace win {

namespace {

// The thickness of the window's scroll bar: measured where it is shown, else what the system
// gives one at the window's density.
int BarThickness(HWND window, int bar) {
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  if (GetScrollBarInfo(window, bar == SB_VERT ? OBJID_VSCROLL : OBJID_HSCROLL, &info) &&
      (info.rgstate[0] & STATE_SYSTEM_INVISIBLE) == 0) {
    const RECT& r = info.rcScrollBar;
    const int thickness = bar == SB_VERT ? r.right - r.left : r.bottom - r.top;
    if (thickness > 0) return thickness;
  }
  return SystemMetric(bar == SB_VERT ? SM_CXVSCROLL : SM_CYHSCROLL, WindowDpi(window));
}

bool Shown(HWND window, int bar) {
  return (GetWindowLongW(window, GWL_STYLE) & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL)) != 0;
}

// A bar over `content` pixels with `page` of them in view, at `pos`; where the whole content
// is in view the system hides the bar.
void SetBar(HWND window, int bar, bool shown, int content, int page, int pos) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  info.nMax = std::max(0, content - 1);
  info.nPage = static_cast<UINT>(shown ? page : info.nMax + 1);
  info.nPos = shown ? pos : 0;
  SetScrollInfo(window, bar, &info, TRUE);
  ShowScrollBar(window, bar, shown ? TRUE : FALSE);
}

}  // namespace

void ScrollClient::SetContent(int width, int height, int line) {
  width_ = width;
  height_ = height;
  line_ = std::max(1, line);
  Update();
}

void ScrollClient::Update() {
  if (window_ == nullptr || updating_) return;
  updating_ = true;
  // Showing or hiding a bar changes the client area again (WM_SIZE, handled here at once):
  // the second round sees the bars as the system drew them.
  for (int round = 0; round < 2; ++round) {
    RECT client;
    GetClientRect(window_, &client);
    const int vertical = BarThickness(window_, SB_VERT);
    const int horizontal = BarThickness(window_, SB_HORZ);
    const int full_width = client.right + (Shown(window_, SB_VERT) ? vertical : 0);
    const int full_height = client.bottom + (Shown(window_, SB_HORZ) ? horizontal : 0);
    const gm::ScrollView view =
        gm::ScrollBarsFor(full_width, full_height, width_, height_, vertical, horizontal);
    ScrollTo(view.horizontal ? gm::ClampOffset(x_, view.width, width_) : 0,
             view.vertical ? gm::ClampOffset(y_, view.height, height_) : 0);
    SetBar(window_, SB_HORZ, view.horizontal, width_, view.width, x_);
    SetBar(window_, SB_VERT, view.vertical, height_, view.height, y_);
    GetClientRect(window_, &client);
    if (client.right == view.width && client.bottom == view.height) break;
  }
  updating_ = false;
}

void ScrollClient::OnScroll(int bar, WPARAM wparam) {
  if (window_ == nullptr) return;
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  if (!Shown(window_, bar) || !GetScrollInfo(window_, bar, &info)) return;
  const int page = static_cast<int>(info.nPage);
  int pos = bar == SB_HORZ ? x_ : y_;
  switch (LOWORD(wparam)) {
    case SB_LINEUP:  // and SB_LINELEFT
      pos -= line_;
      break;
    case SB_LINEDOWN:  // and SB_LINERIGHT
      pos += line_;
      break;
    case SB_PAGEUP:
      pos -= page;
      break;
    case SB_PAGEDOWN:
      pos += page;
      break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      pos = HIWORD(wparam);
      break;
    case SB_TOP:
      pos = 0;
      break;
    case SB_BOTTOM:
      pos = info.nMax;
      break;
    default:
      return;
  }
  pos = gm::ClampOffset(pos, page, info.nMax + 1);
  if (bar == SB_HORZ) {
    ScrollTo(pos, y_);
  } else {
    ScrollTo(x_, pos);
  }
}

void ScrollClient::OnWheel(int delta) {
  if (window_ == nullptr) return;
  const int bar = Shown(window_, SB_VERT) ? SB_VERT : SB_HORZ;
  if (!Shown(window_, bar)) return;
  // A notch is WHEEL_DELTA; finer wheels send parts of one, which add up.
  UINT lines = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  wheel_rest_ += delta;
  const int notches = wheel_rest_ / WHEEL_DELTA;
  wheel_rest_ -= notches * WHEEL_DELTA;
  if (notches == 0) return;
  RECT client;
  GetClientRect(window_, &client);
  const int view = bar == SB_VERT ? client.bottom : client.right;
  const int step = lines == WHEEL_PAGESCROLL ? view : static_cast<int>(lines) * line_;
  // Turned away from the user (a positive delta) the view moves up, or to the left.
  if (bar == SB_VERT) {
    ScrollTo(x_, gm::ClampOffset(y_ - notches * step, view, height_));
  } else {
    ScrollTo(gm::ClampOffset(x_ - notches * step, view, width_), y_);
  }
}

void ScrollClient::Reveal(HWND control) {
  if (window_ == nullptr) return;
  while (control != nullptr && GetParent(control) != window_) control = GetParent(control);
  if (control == nullptr) return;
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&r), 2);
  RECT client;
  GetClientRect(window_, &client);
  ScrollTo(gm::OffsetToShow(x_, client.right, width_, r.left + x_, r.right + x_),
           gm::OffsetToShow(y_, client.bottom, height_, r.top + y_, r.bottom + y_));
}

void ScrollClient::ScrollTo(int x, int y) {
  if (x == x_ && y == y_) return;
  const int dx = x_ - x;
  const int dy = y_ - y;
  x_ = x;
  y_ = y;
  ScrollWindowEx(window_, dx, dy, nullptr, nullptr, nullptr, nullptr,
                 SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
  if (Shown(window_, SB_HORZ)) SetScrollPos(window_, SB_HORZ, x_, TRUE);
  if (Shown(window_, SB_VERT)) SetScrollPos(window_, SB_VERT, y_, TRUE);
}

}  // namespace win
