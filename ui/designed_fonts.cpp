#include "ui/designed_fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace gm {

namespace {

// After the designed name, in order of likeness: a metric twin first, so that the designed
// widths hold, then widespread families with Latin and Cyrillic letters.
QStringList FamiliesOf(const FontSpec& spec) {
  QStringList families{QString::fromUtf8(spec.name)};
  if (spec.kind == FontKind::kSerif) {
    families << "Liberation Serif"
             << "Tinos"
             << "Nimbus Roman"
             << "DejaVu Serif"
             << "Noto Serif"
             << "FreeSerif";
  } else {
    families << "Liberation Sans"
             << "Arimo"
             << "DejaVu Sans"
             << "Noto Sans"
             << "FreeSans";
  }
  return families;
}

}  // namespace

QFont DesignedFont(const FontSpec& spec) {
  QFont font;
  font.setFamilies(FamiliesOf(spec));
  font.setStyleHint(spec.kind == FontKind::kSerif ? QFont::Serif : QFont::SansSerif);
  // The designer's negative height is the character height in pixels.
  font.setPixelSize(spec.height < 0 ? -spec.height : spec.height);
  return font;
}

void LoadDesignedFonts() {
  if (QFontDatabase::families().contains("Tahoma")) return;
  for (const char* path :
       {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
    // A missing file leaves the fallback in place; nothing else depends on it.
    (void)QFontDatabase::addApplicationFont(path);
  }
}

}  // namespace gm
