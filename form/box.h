#pragma once

// A rectangle in pixels: a control in its window's client area, or a window on the screen.
// The right and bottom edges are exclusive.

namespace gm {

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  // Whether the two share at least one pixel; boxes that only touch do not.
  bool Overlaps(const Box& other) const {
    return x < other.Right() && other.x < Right() && y < other.Bottom() && other.y < Bottom();
  }
  bool Holds(const Box& other) const {
    return other.x >= x && other.y >= y && other.Right() <= Right() && other.Bottom() <= Bottom();
  }
  bool operator==(const Box&) const = default;
};

}  // namespace gm
