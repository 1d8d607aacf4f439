#include "form/viewer_place.h"

#include <algorithm>

#include "form/layout.h"
#include "form/window_fit.h"

namespace gm {

Box PlaceViewer(const Box& work_area, const Box& main_frame, int viewer_width, int viewer_height) {
  // Cut to the work area at the main window's top, like any window shown; then beside it.
  Box viewer = FitToWorkArea(work_area, {work_area.x, main_frame.y, viewer_width, viewer_height});
  for (const int left : {main_frame.Right(), main_frame.x - viewer.width}) {
    viewer.x = left;
    if (work_area.Holds(viewer)) return viewer;
  }
  viewer.x = work_area.Right() - viewer.width;
  return viewer;
}

int ViewerGridHeight(int client_height, int dpi) {
  return std::max(ScaleToDpi(kGridRowHeight, dpi),
                  client_height - ScaleToDpi(kGridY, dpi) - ScaleToDpi(kGridBottomMargin, dpi));
}

}  // namespace gm
