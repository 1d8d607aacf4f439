#pragma once

#include <string>

namespace gm::test {

// The setting gui_setting_tests runs its cases in, named by GASMETER_TEST_SETTING:
//   designed-fonts   the offscreen platform and the system's own fonts
//   dejavu-only      the offscreen platform, with fontconfig seeing only the DejaVu fonts, as
//                    on a clean system without the designed fonts or their metric twins
//   no-aliases       the offscreen platform, with fontconfig seeing the common fonts of the
//                    packages the tool depends on but none of the rules that say what stands
//                    in for a missing font or what "serif" means
//   screen-WxH       an X server of its own (Xvfb) with one screen of W x H, on the xcb
//                    platform, without a window manager; followed by
//                    -scaleN  Qt scaling everything N times (N may be a fraction: 1.5 is
//                             144 dpi), as for a dense display
//                    -openbox with a real window manager on that server
struct TestSetting {
  std::string name;
  bool dejavu_only = false;
  bool no_aliases = false;
  int screen_width = 0;  // 0: the offscreen platform
  int screen_height = 0;
  double scale = 1;
  bool window_manager = false;
  // Why the setting could not be made; its cases then skip with this reason.
  std::string unavailable;
};

const TestSetting& Setting();

// How long a case waits at most for the X server and the window manager to show, frame or
// place a window: they take milliseconds, but a machine busy with other work can hold them
// up for seconds. Only a bound for one that never does.
inline constexpr int kWindowSystemWaitMs = 20000;

}  // namespace gm::test
