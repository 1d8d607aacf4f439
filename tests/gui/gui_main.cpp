// Runs the window tests inside one application object on the offscreen platform, with one
// screen of 1366x768 like the technicians' laptops, and the fonts the window tool loads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ui/designed_fonts.h"

int main(int argc, char** argv) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  std::string config;
  if (platform == nullptr || std::string(platform) == "offscreen") {
    char path[] = "/tmp/gui-tests-screen-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      close(fd);
      config = path;
      std::ofstream(config) << R"({"screens": [{"name": "laptop", "x": 0, "y": 0,
          "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
      setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    } else {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
  }
  QApplication app(argc, argv);
  gm::LoadDesignedFonts();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (!config.empty()) unlink(config.c_str());
  return result;
}
