// Runs the window tests of gui_setting_tests in the setting GASMETER_TEST_SETTING names (see
// setting.h): made before the application object, which reads the fonts and the display
// once, and undone at the end. Programs the cases start inherit it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/gui/setting.h"
#include "tests/gui/window_manager.h"
#include "tests/support/xvfb.h"
#include "ui/designed_fonts.h"

namespace gm::test {

namespace {
TestSetting the_setting;
}  // namespace

const TestSetting& Setting() {
  return the_setting;
}

namespace {

// A fontconfig configuration with the system's usual rules (aliases, fallbacks) but only
// the DejaVu fonts, and a cache of its own; in a new directory, removed again at the end.
std::string WriteDejaVuOnlyConfig() {
  char pattern[] = "/tmp/gui-fonts-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return "";
  const std::string dir = pattern;
  std::ofstream(dir + "/fonts.conf") << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>)" << dir << R"(/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
)";
  return dir;
}

// A fontconfig configuration that sees the fonts of the packages the tool depends on (and the
// DejaVu family's others, which include a mathematical serif), but none of the usual rules:
// a system that asks for "Times New Roman" or "serif" then gets whatever font comes first.
std::string WriteNoAliasesConfig() {
  char pattern[] = "/tmp/gui-fonts-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return "";
  const std::string dir = pattern;
  std::ofstream(dir + "/fonts.conf") << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <dir>/usr/share/fonts/truetype/liberation</dir>
  <cachedir>)" << dir << R"(/cache</cachedir>
</fontconfig>
)";
  return dir;
}

}  // namespace
}  // namespace gm::test

int main(int argc, char** argv) {
  using gm::test::the_setting;
  const char* name = std::getenv("GASMETER_TEST_SETTING");
  the_setting.name = name != nullptr ? name : "designed-fonts";
  std::string fonts_dir;
  std::unique_ptr<gm::test::XvfbDisplay> xvfb;
  std::unique_ptr<gm::test::WindowManager> window_manager;
  // Only running cases need the setting; listing them needs none.
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]) == "--gtest_list_tests";

  if (the_setting.name == "dejavu-only") {
    the_setting.dejavu_only = true;
    if (!std::filesystem::is_directory("/usr/share/fonts/truetype/dejavu")) {
      the_setting.unavailable = "the DejaVu fonts are not installed (fonts-dejavu-core)";
    } else if (!listing) {
      fonts_dir = gm::test::WriteDejaVuOnlyConfig();
      if (fonts_dir.empty()) the_setting.unavailable = "no temporary directory";
      setenv("FONTCONFIG_FILE", (fonts_dir + "/fonts.conf").c_str(), 1);
    }
  } else if (the_setting.name == "no-aliases") {
    the_setting.no_aliases = true;
    if (!std::filesystem::is_directory("/usr/share/fonts/truetype/liberation")) {
      the_setting.unavailable = "the Liberation fonts are not installed (fonts-liberation)";
    } else if (!listing) {
      fonts_dir = gm::test::WriteNoAliasesConfig();
      if (fonts_dir.empty()) the_setting.unavailable = "no temporary directory";
      setenv("FONTCONFIG_FILE", (fonts_dir + "/fonts.conf").c_str(), 1);
    }
  } else if (int used = 0;
             std::sscanf(the_setting.name.c_str(), "screen-%dx%d%n", &the_setting.screen_width,
                         &the_setting.screen_height, &used) == 2) {
    std::string rest = the_setting.name.substr(static_cast<std::size_t>(used));
    if (int scale_used = 0;
        std::sscanf(rest.c_str(), "-scale%lf%n", &the_setting.scale, &scale_used) == 1) {
      rest.erase(0, static_cast<std::size_t>(scale_used));
    }
    the_setting.window_manager = rest == "-openbox";
    if (!rest.empty() && !the_setting.window_manager) {
      std::fprintf(stderr, "unknown GASMETER_TEST_SETTING %s\n", the_setting.name.c_str());
      return 2;
    }
    if (!listing) {
      xvfb = std::make_unique<gm::test::XvfbDisplay>(the_setting.screen_width,
                                                     the_setting.screen_height);
      if (xvfb->display().empty()) {
        the_setting.unavailable = xvfb->why();
      } else {
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The scale Qt works in for a dense display, the same for every screen.
        char factor[32];
        std::snprintf(factor, sizeof factor, "%g", the_setting.scale);
        setenv("QT_SCALE_FACTOR", factor, 1);
      }
      if (the_setting.window_manager && the_setting.unavailable.empty()) {
        window_manager = std::make_unique<gm::test::WindowManager>(xvfb->display());
        the_setting.unavailable = window_manager->why();
      }
    }
  } else if (the_setting.name != "designed-fonts") {
    std::fprintf(stderr, "unknown GASMETER_TEST_SETTING %s\n", the_setting.name.c_str());
    return 2;
  }
  if (the_setting.screen_width == 0 || !the_setting.unavailable.empty()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int result = 0;
  {
    QApplication app(argc, argv);
    gm::LoadDesignedFonts();
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  window_manager.reset();
  xvfb.reset();
  if (!fonts_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(fonts_dir, ignored);
  }
  return result;
}
