#include "tests/gui/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "link/monotonic_clock.h"
#include "tests/support/spawn.h"

namespace gm::test {

namespace {

// Only bounds a window manager that never comes up; it takes well under a second.
constexpr int kStartLimitMs = 15000;
constexpr int kAttempts = 3;
constexpr int kProbeLimitMs = 2000;

// The window manager's own settings: new windows take the focus (as on a desktop), and it
// reads nothing of the user's (no menu, no autostart, no session).
constexpr const char* kConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
</openbox_config>
)";

// The root window's property `name` as a list of 32-bit values; empty when it is missing.
std::vector<long> Cardinals(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* longs = reinterpret_cast<const long*>(data);
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

// Whether a window manager runs on the display and already frames the windows mapped there:
// one that has only taken the display over may still be loading its settings, and a window
// mapped then was seen to stay unmapped for good now and then. So a small window of our own
// is mapped, and looked at until it is framed.
bool Managed(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  const Window root = DefaultRootWindow(display);
  bool managed = !Cardinals(display, root, "_NET_SUPPORTING_WM_CHECK").empty();
  if (managed) {
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 8, 8, 0, 0, 0);
    XMapWindow(display, probe);
    XSync(display, False);
    managed = false;
    const auto end = MonotonicMs() + kProbeLimitMs;
    while (!managed && MonotonicMs() < end) {
      managed = Cardinals(display, probe, "_NET_FRAME_EXTENTS").size() == 4;
      if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
  }
  XCloseDisplay(display);
  return managed;
}

std::string FindOpenbox() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/openbox";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

WindowManager::WindowManager(const std::string& display) {
  const std::string program = FindOpenbox();
  if (program.empty()) {
    why_ = "openbox is not installed (Debian package openbox)";
    return;
  }
  char pattern[] = "/tmp/gui-wm-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    why_ = "no temporary directory";
    return;
  }
  dir_ = pattern;
  std::ofstream(dir_ + "/rc.xml") << kConfig;
  // The child inherits the environment: the display it manages is named there.
  setenv("DISPLAY", display.c_str(), 1);
  // Now and then a display that this test reaches is refused to openbox just after the
  // server came up (on a machine starting many X servers side by side); it is tried again.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int log =
        open((dir_ + "/openbox.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = Spawn(program, {"--sm-disable", "--config-file", dir_ + "/rc.xml"}, dir_, log, log);
    if (log >= 0) close(log);
    if (pid_ <= 0) break;
    const auto end = MonotonicMs() + kStartLimitMs;
    bool ended = false;
    while (!Managed(display) && !ended && MonotonicMs() < end) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended && Managed(display)) return;
    if (!ended) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  std::ifstream said_file(dir_ + "/openbox.log");
  const std::string said((std::istreambuf_iterator<char>(said_file)), {});
  Display* check = XOpenDisplay(display.c_str());
  why_ = "openbox did not start managing the display " + display + " (" +
         (check != nullptr ? "which this test reaches" : "which this test cannot reach either") +
         "): " + said;
  if (check != nullptr) XCloseDisplay(check);
}

WindowManager::~WindowManager() {
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
    // Ended while the cases ran, which leaves windows unmapped: said, for whoever looks into
    // a failed case.
    std::ifstream said_file(dir_ + "/openbox.log");
    const std::string said((std::istreambuf_iterator<char>(said_file)), {});
    std::fprintf(stderr, "openbox ended before the cases did (status %d): %s\n", status,
                 said.c_str());
  } else if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

XFrame XFrameOf(unsigned long window) {
  XFrame result;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return result;
  XWindowAttributes attributes{};
  Window child = 0;
  int x = 0;
  int y = 0;
  if (XGetWindowAttributes(display, window, &attributes) != 0 &&
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) !=
          0) {
    result.client = QRect(x, y, attributes.width, attributes.height);
  }
  // left, right, top, bottom
  const std::vector<long> extents = Cardinals(display, window, "_NET_FRAME_EXTENTS");
  if (extents.size() == 4) {
    result.extents = QMargins(static_cast<int>(extents[0]), static_cast<int>(extents[2]),
                              static_cast<int>(extents[1]), static_cast<int>(extents[3]));
    result.framed = true;
  }
  XCloseDisplay(display);
  return result;
}

}  // namespace gm::test
