/*
 * Fits each caption's font height and box width to the space beside it, then checks and reports
 * the outcome. FitFieldCaption takes the space from CaptionRoom and hands scaled numbers to
 * FitCaption; CaptionBox turns the result back into a rectangle for CaptionWhole. Room comes from
 * the designed boxes alone, so no caption's fit depends on another's. The fitted boxes meet only
 * in CaptionWhole, so all fits must be made before it or CaptionReport runs.
 */
#include "form/caption_fit.h"

#include <algorithm>
#include <numeric>

namespace gm {

namespace {

Box DesignedFieldBox(const FieldLayout& row) {
  return {row.field_x, row.field_y, row.field_width, kFieldHeight};
}

Box DesignedCaptionBox(const FieldLayout& row) {
  return {row.caption_x, row.caption_y, row.caption_width, kCaptionHeight};
}

Box DesignedButtonBox(const ButtonLayout& b) {
  return {b.x, b.y, b.width, b.height};
}

// Every control of the main window but the captions, as designed.
std::vector<Box> DesignedControlBoxes() {
  std::vector<Box> boxes;
  for (const FieldLayout& row : kFieldLayout) boxes.push_back(DesignedFieldBox(row));
  for (const ButtonLayout& b : kButtonLayout) boxes.push_back(DesignedButtonBox(b));
  return boxes;
}

}  // namespace

const char* CaptionSizeName(CaptionSize size) {
  switch (size) {
    case CaptionSize::kFits:
      return "fits";
    case CaptionSize::kSmaller:
      return "smaller";
    case CaptionSize::kWider:
      return "wider";
  }
  return "?";
}

// Heights are tried one pixel at a time downwards, so the first that fits is the largest. With
// room 90, designed height 16 and floor 10, a text 96 wide at 16 and 90 wide at 15 gives kSmaller
// at 15.
CaptionFit FitCaption(int designed_width, int room, int designed_px, int floor_px,
                      const TextWidthAt& text_width) {
  const int box = std::min(designed_width, room);
  const int designed_text = text_width(designed_px);
  if (designed_text <= room) {
    return {CaptionSize::kFits, designed_px, std::max(box, designed_text), designed_text, room};
  }
  int last_text = designed_text;
  for (int px = designed_px - 1; px >= floor_px; --px) {
    last_text = text_width(px);
    if (last_text <= room)
      return {CaptionSize::kSmaller, px, std::max(box, last_text), last_text, room};
  }
  // Here last_text was measured at floor_px, the loop's last height. Where the floor is not below
  // the designed height, the loop never ran and the designed height stays.
  const int px = std::min(floor_px, designed_px);
  if (px == designed_px) last_text = designed_text;
  return {CaptionSize::kWider, px, last_text, last_text, room};
}

CaptionFit FitFieldCaption(const FieldLayout& row, int dpi, const TextWidthAt& text_width) {
  return FitCaption(ScaleToDpi(row.caption_width, dpi), CaptionRoom(row, dpi),
                    ScaleToDpi(-kCaptionFont.height, dpi), ScaleToDpi(kCaptionFloorPx, dpi),
                    text_width);
}

int CaptionRoom(const FieldLayout& row, int dpi) {
  const Box caption = DesignedCaptionBox(row);
  int limit = kClientWidth;
  const auto consider = [&](const Box& other) {
    const bool same_rows = other.y < caption.Bottom() && caption.y < other.Bottom();
    // A control that starts at or left of the caption's own x sets no limit. A caption at x 10
    // with a field at x 120 beside it gets the limit 118.
    if (same_rows && other.x > caption.x) limit = std::min(limit, other.x - kCaptionGap);
  };
  for (const Box& other : DesignedControlBoxes()) consider(other);
  for (const FieldLayout& other : kFieldLayout) {
    if (&other != &row) consider(DesignedCaptionBox(other));
  }
  // Each edge is scaled by itself, so the left edge CaptionBox scales plus this room lands exactly
  // on the scaled limit; scaling the difference could round a pixel off.
  return ScaleToDpi(limit, dpi) - ScaleToDpi(caption.x, dpi);
}

Box CaptionBox(std::size_t i, const CaptionFit& fit, int dpi) {
  const FieldLayout& row = kFieldLayout[i];
  return {ScaleToDpi(row.caption_x, dpi), ScaleToDpi(row.caption_y, dpi), fit.width,
          ScaleToDpi(kCaptionHeight, dpi)};
}

bool CaptionWhole(const CaptionFits& fits, std::size_t i, int dpi) {
  if (fits[i].text_width > fits[i].width) return false;
  const Box box = CaptionBox(i, fits[i], dpi);
  for (const Box& other : DesignedControlBoxes()) {
    // A kWider box still passes while its excess stays inside the gap that CaptionRoom left.
    if (box.Overlaps(ScaleToDpi(other, dpi))) return false;
  }
  for (std::size_t j = 0; j < fits.size(); ++j) {
    if (j != i && box.Overlaps(CaptionBox(j, fits[j], dpi))) return false;
  }
  return true;
}

std::vector<std::string> CaptionReport(const CaptionFits& fits,
                                       const std::array<std::string, kFieldCount>& families,
                                       int dpi) {
  std::array<std::size_t, kFieldCount> order;
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indices are sorted, not the entries, because fits and families stay in kFieldLayout order.
  std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
    return kFieldLayout[a].static_text < kFieldLayout[b].static_text;
  });
  std::vector<std::string> lines;
  int whole = 0;
  for (const std::size_t i : order) {
    const CaptionFit& fit = fits[i];
    lines.push_back("gasmeter: caption StaticText" + std::to_string(kFieldLayout[i].static_text) +
                    " " + CaptionSizeName(fit.size) + " " + std::to_string(fit.pixel_size) +
                    " px " + std::to_string(fit.text_width) + "/" + std::to_string(fit.room) +
                    " \"" + families[i] + "\"");
    if (CaptionWhole(fits, i, dpi)) ++whole;
  }
  lines.push_back("gasmeter: captions: " + std::to_string(whole) + " of " +
                  std::to_string(kFieldCount) + " whole");
  return lines;
}

}  // namespace gm
