#include "ui/window_size.h"

#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "form/viewer_place.h"
#include "form/window_fit.h"

namespace gm {

namespace {
// Before the window system has framed the window once, its frame is not known; this is more
// than any common title bar and border take.
constexpr int kAssumedFrameHeight = 40;
constexpr int kAssumedFrameWidth = 8;

// How often and how long WhenFramed looks: a window manager frames a window within
// milliseconds of its mapping, even on a busy machine well within the limit.
constexpr int kFrameLookMs = 20;
constexpr int kFrameWaitMs = 5000;

bool Framed(const QWidget* window) {
  return window->frameGeometry().size() != window->geometry().size();
}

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
  const FrameSize frame = FrameOf(window);
  // A window's position is its frame's.
  const Box fitted = FitToWorkArea(
      ToBox(screen->availableGeometry()),
      {window->x(), window->y(), window->width() + frame.width, window->height() + frame.height});
  const int width = fitted.width - frame.width;
  const int height = fitted.height - frame.height;
  if (width != window->width() || height != window->height()) window->resize(width, height);
  // Before it is shown the window system chooses where the window opens.
  if (window->isVisible() && (fitted.x != window->x() || fitted.y != window->y())) {
    window->move(fitted.x, fitted.y);
  }
}

void PlaceBesideOwner(QWidget* window, const QWidget* owner, QSize client) {
  QScreen* screen = owner->screen();
  if (screen == nullptr) return;
  const FrameSize frame = FrameOf(window);
  const Box placed = PlaceViewer(ToBox(screen->availableGeometry()), ToBox(owner->frameGeometry()),
                                 client.width() + frame.width, client.height() + frame.height);
  window->resize(placed.width - frame.width, placed.height - frame.height);
  // A window's position is its frame's.
  window->move(placed.x, placed.y);
}

void WhenFramed(QWidget* window, std::function<void()> then) {
  auto* look = new QTimer(window);
  look->setInterval(kFrameLookMs);
  int looks_left = kFrameWaitMs / kFrameLookMs;
  QObject::connect(look, &QTimer::timeout, window, [=]() mutable {
    if (!window->isVisible() || --looks_left < 0) {
      look->deleteLater();
    } else if (Framed(window)) {
      look->deleteLater();
      then();
    }
  });
  look->start();
}

}  // namespace gm
