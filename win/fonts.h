#pragma once

#include <windows.h>

namespace win {

// The fonts are asked for by name and height in pixels (a negative height: the character
// height, as the layout gives it); the system maps a name it lacks to its substitute.
HFONT NamedFont(const wchar_t* face, int height, BYTE charset);

// The width of `text` drawn in `font`, in pixels, measured on `dc`: a memory device context
// of the screen measures as a window's does, without fetching a window's (under Wine each
// fetch and release asks its server about the window's visible region).
int TextWidth(HDC dc, HFONT font, const wchar_t* text);

}  // namespace win
