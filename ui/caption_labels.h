#pragma once

#include <array>

#include "form/caption_fit.h"
#include "form/layout.h"

class QLabel;

namespace gm {

// Fits a caption label to the font the system really gave, by the rule of
// form/caption_fit.h: the label gets the chosen character height and its place and width.
// The label already carries its text and the designed caption font.
CaptionFit FitCaptionLabel(QLabel* label, const FieldLayout& row);

// The labels of kFieldLayout's captions, in its order.
using CaptionLabels = std::array<QLabel*, kFieldCount>;

// Where the environment has GASMETER_LAYOUT_REPORT=1, writes how each caption was fitted to
// stderr (the lines of gm::CaptionReport), for checking a system's fonts from outside;
// otherwise nothing.
void ReportCaptions(const CaptionLabels& labels, const CaptionFits& fits);

}  // namespace gm
