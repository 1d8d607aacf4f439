#pragma once

#include <windows.h>

namespace win {

// The program's own icon (the first icon group of its resources, id 1) at the size the
// system draws a window's big or small icon. A program built without that resource (the
// test programs) gets the system's application icon instead.
HICON AppIcon(bool small);

}  // namespace win
