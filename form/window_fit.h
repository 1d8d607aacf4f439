#pragma once

#include "form/box.h"

// How a window is fitted to the screen, and how a client area smaller than its designed
// layout scrolls: the one rule both front ends follow, so that no control lies beyond the
// screen's edge where the mouse and the keyboard cannot reach it.

namespace gm {

// `frame` (a window's frame on the screen) cut to the width and height of `work_area` (the
// screen's area for windows, without task bars), then moved only as far as needed to lie
// inside it: its right and bottom edges are brought in first, and it never ends up above or
// left of the work area, so that its title bar and menu stay reachable.
Box FitToWorkArea(const Box& work_area, const Box& frame);

// Which scroll bars a client area needs to reach all of a layout `content_width` x
// `content_height` pixels large, and the view left once they are shown. `full_width` x
// `full_height` is the client area without scroll bars; a vertical bar takes `bar_width`
// pixels of its width, a horizontal one `bar_height` of its height, so that one bar can
// make the other needed too.
struct ScrollView {
  bool horizontal = false;
  bool vertical = false;
  int width = 0;
  int height = 0;
  bool operator==(const ScrollView&) const = default;
};
ScrollView ScrollBarsFor(int full_width, int full_height, int content_width, int content_height,
                         int bar_width, int bar_height);

// The scroll offset along one axis that shows the span [`start`, `end`) of the content (in
// content pixels) in a view `view` pixels long over content `content` pixels long, moved
// as little as possible from `offset`; a span longer than the view shows its start. Never
// below 0 nor past the content's end.
int OffsetToShow(int offset, int view, int content, int start, int end);

// `offset` kept within 0 and the last offset at which the view still lies on the content.
int ClampOffset(int offset, int view, int content);

}  // namespace gm
