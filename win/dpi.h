#pragma once

#include <windows.h>

// The display's density as the windows see it. The layout is designed at 96 dots per inch;
// on a denser display every length and both fonts are scaled by dpi / 96 (gm::ScaleToDpi),
// so that the window keeps its proportions instead of coming out small, or blurred by the
// system's stretching of a program that does not say it scales itself.

namespace win {

// Declares the process as one that scales itself: per monitor (v2) where the system knows
// that, else for the system's density. Call before any window exists. Harmless where the
// program's manifest already says so.
void EnableDpiAwareness();

// The density of the display `window` is on; the system's where the system has no value per
// window (before Windows 10), or for a null window.
int WindowDpi(HWND window);

// A system metric (GetSystemMetrics) at `dpi`; at the system's density where the system has
// no value per density (before Windows 10).
int SystemMetric(int index, int dpi);

}  // namespace win
