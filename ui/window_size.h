#pragma once

#include <QSize>
#include <functional>

class QWidget;

namespace gm {

// A window keeps its designed size when it is shown, unless the screen's free area cannot
// hold it with its frame; then it is made as large as fits and moved into view, so that
// nothing (the viewer's scroll arrow, the main window's buttons) lies beyond the screen's
// edge. The window stays sizeable either way.
void LimitToScreen(QWidget* window);

// Puts `window` beside `owner` by the rule of form/viewer_place.h, on the owner's screen:
// its client area `client` large, made no larger than the screen's free area, and clear of
// the owner's menu and buttons. Before its first showing the frame is only assumed: the
// window system keeps the frame's corner where it was asked for, and the size is
// corrected once the real frame is known (see WhenFramed).
void PlaceBesideOwner(QWidget* window, const QWidget* owner, QSize client);

// Runs `then` once, as soon as the window system has framed the shown `window` (its frame's
// real size is known); never where no window manager frames it within a few seconds, nor
// once the window is hidden again. Only a window manager knows the frame it draws, and it
// tells only after the window is mapped: no event of the toolkit says when, so this looks.
void WhenFramed(QWidget* window, std::function<void()> then);

}  // namespace gm
