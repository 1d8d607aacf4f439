#pragma once

#include <array>

#include "link/link_state.h"

// What the raw reply viewer shows: bytes 0 to 150 of the receive buffer, one per row, the
// row number in column 0 and the byte's decimal value in column 1. Rows 151 to 159 of the
// grid stay empty for the whole run.

namespace gm {

inline constexpr int kViewerShownRows = 151;  // the 150 reply bytes and the one behind them

// One cell's text: up to three digits and a terminating zero. No allocation, so the refresh
// may run at any time while the link runs.
using CellText = std::array<char, 4>;
using ViewerColumn = std::array<CellText, kViewerShownRows>;

// Column 0, written each time the viewer changes from hidden to visible (FormShow).
void ViewerRowNumbers(ViewerColumn& out);
// Column 1, written on every refresh tick (Timer1Timer), shown or not: the bytes as they
// stand in the receive buffer at this moment, unsigned.
void ViewerByteTexts(LinkState& link, ViewerColumn& out);

}  // namespace gm
