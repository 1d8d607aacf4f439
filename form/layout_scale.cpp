/*
 * Converts designed pixel lengths and boxes to a display's density, in integer arithmetic.
 */
#include "form/layout_scale.h"

#include <cstdint>

namespace gm {

int ScaleToDpi(int designed, int dpi) {
  // Widened to 64 bits before multiplying, so the product cannot overflow. At 120 dpi, 30 gives
  // (3600 + 48) / 96 = 38, and -30 gives -38.
  const std::int64_t product = static_cast<std::int64_t>(designed) * dpi;
  const std::int64_t half = kDesignedDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kDesignedDpi
                                       : (product - half) / kDesignedDpi);
}

Box ScaleToDpi(const Box& designed, int dpi) {
  return {ScaleToDpi(designed.x, dpi), ScaleToDpi(designed.y, dpi), ScaleToDpi(designed.width, dpi),
          ScaleToDpi(designed.height, dpi)};
}

}  // namespace gm
