#pragma once

class QWidget;

namespace gm {

// A window keeps its designed size when it is shown, unless the screen's free area cannot
// hold it with its frame; then it is made as large as fits and moved into view, so that
// nothing (the viewer's scroll arrow, the main window's buttons) lies beyond the screen's
// edge. The window stays sizeable either way.
void LimitToScreen(QWidget* window);

}  // namespace gm
