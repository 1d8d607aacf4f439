#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/xvfb.h"

namespace gm::test {

// One Xvfb for a whole test program whose windows need a real X server (the keyboard's
// repeats, the accessibility bus); the windows it starts find it through DISPLAY. Empty
// display() where Xvfb or xdotool is missing.
class XDisplay : public ::testing::Environment {
 public:
  static constexpr const char* kXdotool = "/usr/bin/xdotool";

  void SetUp() override {
    if (access(kXdotool, X_OK) != 0) return;
    server_ = std::make_unique<XvfbDisplay>(1366, 768);
    if (server_->display().empty()) return;
    display_ = server_->display();
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  void TearDown() override { server_.reset(); }
  static const std::string& display() { return display_; }

 private:
  std::unique_ptr<XvfbDisplay> server_;
  static inline std::string display_;
};

}  // namespace gm::test
