#include "ui/window_size.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace gm {

namespace {
// Before the window system has framed the window once, its frame is not known; this is more
// than any common title bar and border take.
constexpr int kAssumedFrameHeight = 40;
constexpr int kAssumedFrameWidth = 8;
}  // namespace

void LimitToScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return;
  const QRect free = screen->availableGeometry();
  int frame_height = window->frameGeometry().height() - window->height();
  int frame_width = window->frameGeometry().width() - window->width();
  if (frame_height <= 0) frame_height = kAssumedFrameHeight;
  if (frame_width <= 0) frame_width = kAssumedFrameWidth;
  const int width = std::min(window->width(), free.width() - frame_width);
  const int height = std::min(window->height(), free.height() - frame_height);
  if (width != window->width() || height != window->height()) window->resize(width, height);
  if (window->isVisible()) {
    // Moved only as far as needed to bring the bottom and right edges into view.
    const QRect frame = window->frameGeometry();
    const int dx = std::min(0, free.right() - frame.right());
    const int dy = std::min(0, free.bottom() - frame.bottom());
    if (dx != 0 || dy != 0) window->move(window->pos() + QPoint(dx, dy));
  }
}

}  // namespace gm
