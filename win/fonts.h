#pragma once

#include <windows.h>

namespace win {

// The fonts are asked for by name and height in pixels (a negative height: the character
// height, as the layout gives it); the system maps a name it lacks to its substitute.
HFONT NamedFont(const wchar_t* face, int height, BYTE charset);

// The width of `text` drawn in `font`, in pixels.
int TextWidth(HWND window, HFONT font, const wchar_t* text);

}  // namespace win
