#pragma once

#include <windows.h>

namespace win {

// Makes the rows of a report list view `row_height` pixels high. A list's rows are as high as
// its small images: a one pixel wide image list sets the height; the list adds its own
// padding, which is measured and taken off (the list needs a row to measure). Returns the
// image list now set; the one set before is destroyed. The caller destroys the last one.
HANDLE SetListRowHeight(HWND list, int row_height);

// Gives the last column of a report list view the room its client area leaves beside the
// other columns, but never less than `least` pixels. The room is reckoned without a
// horizontal bar, and without a vertical one where every row fits, so that filling it never
// brings up the bars that would then take the room away.
void FillLastColumn(HWND list, int least);

// The height a report list view's heading takes in the font it has now. Asked of the heading
// itself: the heading's window keeps its old height until the list is next resized, so
// right after a change of font it is not yet what the list will give it.
int HeadingHeight(HWND list);

}  // namespace win
