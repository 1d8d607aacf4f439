#include "ui/designed_fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace gm {

void LoadDesignedFonts() {
  if (QFontDatabase::families().contains("Tahoma")) return;
  for (const char* path :
       {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
    // A missing file leaves the fallback in place; nothing else depends on it.
    (void)QFontDatabase::addApplicationFont(path);
  }
}

}  // namespace gm
