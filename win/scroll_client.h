#pragma once

#include <windows.h>

// The main window's client area as a view on its designed layout: where the window is
// smaller than the layout (a dense display on a small screen, or a window the user made
// smaller) its own scroll bars, the wheel and the Tab key bring every control into view,
// by the rule of form/window_fit.h. The children are moved with the view; at offset 0 each
// stands at its designed place.
namespace win {

class ScrollClient {
 public:
  void Attach(HWND window) { window_ = window; }

  // The layout's size and the step of one line, in pixels; shows the bars it needs. A size
  // of 0 x 0 takes the bars away and puts the children back at offset 0, as a new layout
  // expects them.
  void SetContent(int width, int height, int line);
  // After the client area's size changed (WM_SIZE): the bars it needs now, and the view
  // kept on the layout.
  void Update();
  // WM_HSCROLL (SB_HORZ) or WM_VSCROLL (SB_VERT) from the window's own bar.
  void OnScroll(int bar, WPARAM wparam);
  // WM_MOUSEWHEEL: up and down where there is a vertical bar, else left and right.
  void OnWheel(int delta);
  // Scrolls as little as needed for `control` (a child, or a part of one) to lie wholly in
  // view.
  void Reveal(HWND control);

 private:
  void ScrollTo(int x, int y);

  HWND window_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int line_ = 1;
  int x_ = 0;
  int y_ = 0;
  int wheel_rest_ = 0;
  bool updating_ = false;
};

}  // namespace win
