#include "form/viewer_place.h"

#include <algorithm>

#include "form/layout.h"

namespace gm {

Box PlaceViewer(const Box& work_area, const Box& main_frame, int viewer_width, int viewer_height) {
  Box viewer;
  viewer.width = std::clamp(viewer_width, 0, work_area.width);
  viewer.height = std::clamp(viewer_height, 0, work_area.height);
  viewer.y = std::clamp(main_frame.y, work_area.y, work_area.Bottom() - viewer.height);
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
