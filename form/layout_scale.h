#pragma once

#include "form/box.h"

// The designed layout is in pixels at 96 pixels per inch. A window on a display of another
// density takes every designed length times dpi / 96, rounded to the nearest pixel (halves
// away from zero), so that 96 gives back exactly the designed pixels.

namespace gm {

inline constexpr int kDesignedDpi = 96;

int ScaleToDpi(int designed, int dpi);
// Left, top, width and height each scaled on its own.
Box ScaleToDpi(const Box& designed, int dpi);

}  // namespace gm
