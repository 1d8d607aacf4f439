#pragma once

#include <windows.h>

#include "form/box.h"

namespace win {

// Gives `window` a client area of `width` x `height`, whatever its frame, menu bar and the
// system's metrics add; its position stays.
void ResizeClient(HWND window, int width, int height);

// The part of the screen `window` is on (or nearest to) that windows may take: without task
// bars.
gm::Box WorkAreaOf(HWND window);

// The window's frame on the screen.
gm::Box FrameOf(HWND window);

// Cuts `window` to its screen's work area and moves it into view, by the rule of
// form/window_fit.h; a window that fits already stays as it is.
void FitToWorkArea(HWND window);

}  // namespace win
