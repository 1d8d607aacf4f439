#include "form/window_fit.h"

#include <algorithm>

namespace gm {

Box FitToWorkArea(const Box& work_area, const Box& frame) {
  Box fitted = frame;
  fitted.width = std::clamp(frame.width, 0, std::max(0, work_area.width));
  fitted.height = std::clamp(frame.height, 0, std::max(0, work_area.height));
  // The far edges first; the near ones win, so that the title bar is never pushed off.
  fitted.x = std::max(work_area.x, std::min(frame.x, work_area.Right() - fitted.width));
  fitted.y = std::max(work_area.y, std::min(frame.y, work_area.Bottom() - fitted.height));
  return fitted;
}

ScrollView ScrollBarsFor(int full_width, int full_height, int content_width, int content_height,
                         int bar_width, int bar_height) {
  ScrollView view;
  view.horizontal = full_width < content_width;
  view.vertical = full_height < content_height;
  // A bar taken by one axis may leave the other too short; at most once each way.
  for (int round = 0; round < 2; ++round) {
    view.width = full_width - (view.vertical ? bar_width : 0);
    view.height = full_height - (view.horizontal ? bar_height : 0);
    view.horizontal = view.horizontal || view.width < content_width;
    view.vertical = view.vertical || view.height < content_height;
  }
  view.width = std::max(0, full_width - (view.vertical ? bar_width : 0));
  view.height = std::max(0, full_height - (view.horizontal ? bar_height : 0));
  return view;
}

int ClampOffset(int offset, int view, int content) {
  return std::clamp(offset, 0, std::max(0, content - view));
}

int OffsetToShow(int offset, int view, int content, int start, int end) {
  if (end - start > view || start < offset) {
    offset = start;
  } else if (end > offset + view) {
    offset = end - view;
  }
  return ClampOffset(offset, view, content);
}

}  // namespace gm
