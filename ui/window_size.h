#pragma once

class QWidget;

namespace gm {

// A window keeps its designed size when it is shown, unless the screen's free area cannot
// hold it with its frame; then it is made as large as fits and moved into view, so that
// nothing (the viewer's scroll arrow, the main window's buttons) lies beyond the screen's
// edge. The window stays sizeable either way.
void LimitToScreen(QWidget* window);

// Puts `window` beside `owner` by the rule of form/viewer_place.h, on the owner's screen:
// made no larger than the screen's free area, and clear of the owner's menu and buttons.
void PlaceBesideOwner(QWidget* window, const QWidget* owner);

}  // namespace gm
