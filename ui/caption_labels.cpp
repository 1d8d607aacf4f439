#include "ui/caption_labels.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <cmath>
#include <cstdio>
#include <string>

namespace gm {

CaptionFit FitCaptionLabel(QLabel* label, const FieldLayout& row) {
  QFont font = label->font();
  const QString text = label->text();
  // Qt scales for the display itself: the rule works in the designed pixels.
  const CaptionFit fit = FitFieldCaption(row, kDesignedDpi, [&](int px) {
    QFont sized = font;
    sized.setPixelSize(px);
    return static_cast<int>(std::ceil(QFontMetricsF(sized, label).horizontalAdvance(text)));
  });
  font.setPixelSize(fit.pixel_size);
  label->setFont(font);
  label->setGeometry(row.caption_x, row.caption_y, fit.width, kCaptionHeight);
  // Text that reaches under the field is drawn over it rather than hidden behind it.
  if (fit.size == CaptionSize::kWider) label->raise();
  return fit;
}

void ReportCaptions(const CaptionLabels& labels, const CaptionFits& fits) {
  if (qEnvironmentVariable("GASMETER_LAYOUT_REPORT") != "1") return;
  std::array<std::string, kFieldCount> families;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    families[i] = QFontInfo(labels[i]->font()).family().toStdString();
  }
  for (const std::string& line : CaptionReport(fits, families)) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

}  // namespace gm
