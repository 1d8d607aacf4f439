#pragma once

#include "form/box.h"
#include "form/layout_scale.h"

// Where the raw reply viewer opens. It stays in front of the main window it belongs to, so
// it must not open over the controls a technician reaches for while it is shown: the Port
// menu and the three buttons, all in the main window's left third.

namespace gm {

// The viewer's frame on the screen, in screen pixels:
// - its size is `viewer_width` x `viewer_height`, each cut to the work area's;
// - its top is the main window's top, moved into the work area where needed;
// - it stands beside the main window: to its right where the work area has room there,
//   else to its left where it has room there, else at the work area's right edge, over the
//   main window's right part, where the values of the third column are (the menu and the
//   buttons stay clear wherever the work area is wider than the main window's left third and
//   the viewer side by side: 824 pixels at 96 dpi).
// `work_area` is the screen's area for windows (without task bars), `main_frame` the main
// window's frame.
Box PlaceViewer(const Box& work_area, const Box& main_frame, int viewer_width, int viewer_height);

// The viewer's grid height in a client area `client_height` pixels high at `dpi`: the grid
// keeps its designed top and its designed margin to the bottom edge whatever height the
// window is given, so that its own scroll bar stays in view; never less than one row.
int ViewerGridHeight(int client_height, int dpi = kDesignedDpi);

}  // namespace gm
