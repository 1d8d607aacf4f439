#pragma once

namespace gm {

// The layout asks for "Tahoma" and "Times New Roman" by name. Where the system has no font of
// those names, fontconfig falls back to a wider one and captions and texts no longer fit
// their designed widths. "Times New Roman" maps to the metric-compatible Liberation Serif
// through fontconfig's own aliases; "Tahoma" has no alias, so the Tahoma that Wine ships
// (Debian's fonts-wine, same metrics, Cyrillic included) is loaded for this program.
// Call once after the application object exists.
void LoadDesignedFonts();

}  // namespace gm
