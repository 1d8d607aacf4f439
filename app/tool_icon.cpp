/*
 * Gathers the embedded PNGs into one multi-size icon and sets it application-wide.
 */
#include "app/tool_icon.h"

#include <QApplication>
#include <QString>

namespace gm {

QIcon ToolIcon() {
  QIcon icon;
  for (const int size : kToolIconSizes) {
    // Size 16 names gasmeter-16.png, so a new size needs a matching resource.
    icon.addFile(QStringLiteral(":/gasmeter/icons/gasmeter-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

void SetToolIcon() {
  QApplication::setWindowIcon(ToolIcon());
}

}  // namespace gm
