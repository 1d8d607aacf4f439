#pragma once

#include <sys/types.h>

#include <string>

namespace gm::test {

// An X server of its own for one test program: Xvfb with one screen of the given size, on a
// display number it picks itself, ended by the destructor.
class XvfbDisplay {
 public:
  XvfbDisplay(int width, int height);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", or empty when no server could be started (why() says why).
  const std::string& display() const { return display_; }
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string why_;
};

}  // namespace gm::test
