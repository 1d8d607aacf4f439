#include "ui/window_size.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "form/viewer_place.h"

namespace gm {

namespace {
// Before the window system has framed the window once, its frame is not known; this is more
// than any common title bar and border take.
constexpr int kAssumedFrameHeight = 40;
constexpr int kAssumedFrameWidth = 8;

struct FrameSize {
  int width;
  int height;
};

// What the frame adds to the window's size, as far as it is known yet.
FrameSize FrameOf(const QWidget* window) {
  int height = window->frameGeometry().height() - window->height();
  int width = window->frameGeometry().width() - window->width();
  if (height <= 0) height = kAssumedFrameHeight;
  if (width <= 0) width = kAssumedFrameWidth;
  return {width, height};
}

Box ToBox(const QRect& r) {
  return {r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

void LimitToScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return;
  const QRect free = screen->availableGeometry();
  const FrameSize frame = FrameOf(window);
  const int width = std::min(window->width(), free.width() - frame.width);
  const int height = std::min(window->height(), free.height() - frame.height);
  if (width != window->width() || height != window->height()) window->resize(width, height);
  if (window->isVisible()) {
    // Moved only as far as needed to bring the bottom and right edges into view.
    const QRect frame_box = window->frameGeometry();
    const int dx = std::min(0, free.right() - frame_box.right());
    const int dy = std::min(0, free.bottom() - frame_box.bottom());
    if (dx != 0 || dy != 0) window->move(window->pos() + QPoint(dx, dy));
  }
}

void PlaceBesideOwner(QWidget* window, const QWidget* owner) {
  QScreen* screen = owner->screen();
  if (screen == nullptr) return;
  const FrameSize frame = FrameOf(window);
  const Box placed = PlaceViewer(ToBox(screen->availableGeometry()), ToBox(owner->frameGeometry()),
                                 window->width() + frame.width, window->height() + frame.height);
  window->resize(placed.width - frame.width, placed.height - frame.height);
  // A window's position is its frame's.
  window->move(placed.x, placed.y);
}

}  // namespace gm
