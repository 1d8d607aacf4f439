// The tool's icon as the running windows carry it: every rendered size comes from the
// pictures built into the program (no SVG plugin, no icon theme), each the same picture as
// the PNG it was made from.
#include "app/tool_icon.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include "tests/gui/gui_fixture.h"

namespace gm::test {
namespace {

using ToolIconTest = Windows;

QList<QSize> Squares() {
  QList<QSize> sizes;
  for (const int size : kToolIconSizes) sizes.append(QSize(size, size));
  return sizes;
}

// How many pixels of two images of one size differ in colour or transparency.
int DifferentPixels(const QImage& a, const QImage& b) {
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixelColor(x, y).rgba() != b.pixelColor(x, y).rgba()) {
        if (count == 0)
          ADD_FAILURE() << "first at " << x << "," << y << std::hex << ": 0x"
                        << a.pixelColor(x, y).rgba() << " for 0x" << b.pixelColor(x, y).rgba();
        ++count;
      }
    }
  }
  return count;
}

TEST_F(ToolIconTest, BothWindowsCarryEverySizeOfTheBuiltInPictures) {
  SetToolIcon();
  Start();
  ShowActive();
  const QList<QSize> expected = Squares();
  EXPECT_EQ(QApplication::windowIcon().availableSizes(), expected);
  EXPECT_EQ(form->windowIcon().availableSizes(), expected);
  EXPECT_EQ(viewer->windowIcon().availableSizes(), expected);
  for (const int size : kToolIconSizes) {
    SCOPED_TRACE(size);
    const QString file =
        QStringLiteral(GASMETER_SOURCE_DIR "/packaging/icons/gasmeter-%1.png").arg(size);
    const QImage drawn(file);
    ASSERT_EQ(drawn.size(), QSize(size, size)) << file.toStdString();
    const QImage shown = form->windowIcon().pixmap(QSize(size, size)).toImage();
    ASSERT_EQ(shown.size(), QSize(size, size));
    EXPECT_EQ(DifferentPixels(shown, drawn), 0);
  }
}

}  // namespace
}  // namespace gm::test
