/*
 * Turns row numbers and a local copy of the receive buffer into decimal cell texts.
 */
#include "form/viewer_rows.h"

#include <cstdint>
#include <cstdio>

namespace gm {

namespace {

void Decimal(unsigned value, CellText& out) {
  // A value over three digits is cut: 1000 would give "100".
  std::snprintf(out.data(), out.size(), "%u", value);
}

}  // namespace

void ViewerRowNumbers(ViewerColumn& out) {
  for (int row = 0; row < kViewerShownRows; ++row) {
    Decimal(static_cast<unsigned>(row), out[static_cast<std::size_t>(row)]);
  }
}

void ViewerByteTexts(LinkState& link, ViewerColumn& out) {
  std::uint8_t bytes[kRxBufferSize];
  CopyRxBuffer(link, bytes);
  // Reads up to bytes[150], so kRxBufferSize must be at least 151.
  for (std::size_t row = 0; row < out.size(); ++row) Decimal(bytes[row], out[row]);
}

}  // namespace gm
