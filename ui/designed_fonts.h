#pragma once

#include <QFont>

#include "form/layout.h"

namespace gm {

// The layout asks for "Tahoma" and "Times New Roman" by name. Where the system has no font of
// those names, fontconfig falls back to a wider one and captions and texts no longer fit
// their designed widths. "Times New Roman" maps to the metric-compatible Liberation Serif
// through fontconfig's own aliases; "Tahoma" has no alias, so the Tahoma that Wine ships
// (Debian's fonts-wine, same metrics, Cyrillic included) is loaded for this program.
// Call once after the application object exists.
void LoadDesignedFonts();

// The font `spec` names, at its character height. Fontconfig's rules for what stands in for
// a missing font (and for what "serif" means) are a system's own: without them it gives any
// font at all, a mathematical one or a monospace one, and per script from different
// fonts. So the font is asked for by its name, then by its metric twin and the common
// families of its kind that write Cyrillic, and with its kind as the style hint for the rest.
QFont DesignedFont(const FontSpec& spec);

}  // namespace gm
