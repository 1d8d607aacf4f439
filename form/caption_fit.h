#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "form/box.h"
#include "form/layout.h"
#include "form/layout_scale.h"

// How each caption of the main window is fitted to the font the system really gave. The
// captions ask for "Times New Roman" at 16 pixels; where a system lacks it (and its metric
// twin), a wider substitute would run into the field beside the caption. Each front end
// measures the caption's text in the font it got and applies the one rule below.

namespace gm {

enum class CaptionSize {
  kFits,     // the designed character height
  kSmaller,  // a smaller height, the largest whose text fits the room
  kWider,    // not even the smallest height fits: the box is widened to the text
};

// "fits", "smaller" or "wider", as the layout report writes it.
const char* CaptionSizeName(CaptionSize size);

struct CaptionFit {
  CaptionSize size = CaptionSize::kFits;
  int pixel_size = 0;  // character height of the caption's font, in pixels
  int width = 0;       // of the caption's box
  int text_width = 0;  // of the caption's text at pixel_size
  int room = 0;        // how wide the box may be without nearing the next control
};

// The caption's text width in pixels in the caption font at a character height of
// `pixel_size` pixels, measured by the front end in the font the system really gave.
using TextWidthAt = std::function<int(int pixel_size)>;

// Kept free between a caption's text and the next control: text that ran up to a field's
// border would read as part of the value. The designed captions end 5 pixels before their
// fields at the closest; a metric twin drawn with whole-pixel advances (Liberation Serif
// under Wine) comes out up to 3 pixels wider than designed and must keep its size.
inline constexpr int kCaptionGap = 2;
// The smallest caption font still read without effort, at 96 pixels per inch.
inline constexpr int kCaptionFloorPx = 10;

// The rule. The text keeps the designed height where it fits the room (the box is widened
// to the text, never beyond the room: a substitute a pixel or two wider keeps its size);
// otherwise it takes the largest smaller height, down to `floor_px`, at which it fits;
// where even that does not fit, it takes `floor_px` and the box is widened to the text.
// The box is never narrower than designed unless the room is.
CaptionFit FitCaption(int designed_width, int room, int designed_px, int floor_px,
                      const TextWidthAt& text_width);

// The rule for caption `row` of the main window at `dpi`: its designed width, room, font
// height and floor all scaled to the display. What each front end calls, so that both fit
// the captions alike.
CaptionFit FitFieldCaption(const FieldLayout& row, int dpi, const TextWidthAt& text_width);

// The room of a caption: from its left edge to the left edge of the nearest control to its
// right that shares some of its height, less kCaptionGap; up to the client area's right edge
// where nothing stands. In pixels at `dpi`.
int CaptionRoom(const FieldLayout& row, int dpi = kDesignedDpi);

// The fits of all captions, in the order of kFieldLayout.
using CaptionFits = std::array<CaptionFit, kFieldCount>;

// Where caption kFieldLayout[i] stands with its fit, in pixels at `dpi`.
Box CaptionBox(std::size_t i, const CaptionFit& fit, int dpi = kDesignedDpi);

// Whether caption kFieldLayout[i] shows whole: its text fits its box, and the box overlaps
// no field, button or other caption.
bool CaptionWhole(const CaptionFits& fits, std::size_t i, int dpi = kDesignedDpi);

// The layout report (GASMETER_LAYOUT_REPORT=1), one line per caption in caption number
// order, then how many are whole:
//   gasmeter: caption StaticText<N> <fits|smaller|wider> <px> px <textwidth>/<room> "<family>"
//   gasmeter: captions: <k> of 40 whole
// `families` are the font families the system really gave, in the order of kFieldLayout.
std::vector<std::string> CaptionReport(const CaptionFits& fits,
                                       const std::array<std::string, kFieldCount>& families,
                                       int dpi = kDesignedDpi);

}  // namespace gm
