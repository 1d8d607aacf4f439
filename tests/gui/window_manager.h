#pragma once

#include <sys/types.h>

#include <QMargins>
#include <QRect>
#include <string>

namespace gm::test {

// A real window manager (openbox) on the test's own X display, as a technician's desktop
// has one: it frames, places and activates the windows, and says what frame it drew
// (_NET_FRAME_EXTENTS). With a configuration of its own, so that no user's or system's
// settings change what it does; ended by the destructor.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Empty once it manages the display, else why not.
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string why_;
};

// A top-level window as the X server and the window manager see it, in the screen's device
// pixels: where its client area lies on the screen and the frame around it.
struct XFrame {
  QRect client;
  QMargins extents;
  bool framed = false;  // the window manager has said what frame it drew
  QRect Frame() const { return client.marginsAdded(extents); }
};
XFrame XFrameOf(unsigned long window);

}  // namespace gm::test
