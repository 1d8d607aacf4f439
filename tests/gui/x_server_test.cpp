// The X server the window tests start for themselves serves every client that comes, while
// others come and go: the tests' windows, xdotool and x_close_window are short-lived clients
// one after another, and a server that started over whenever its last client had gone
// turned away one that came meanwhile ("could not connect to display").
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/xvfb.h"

namespace gm::test {
namespace {

// Connects, asks the server one question and leaves again; whether all of that worked.
bool VisitServer(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool served = xcb_connection_has_error(connection) == 0;
  if (served) {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    served = reply != nullptr;
    std::free(reply);
  }
  xcb_disconnect(connection);
  return served;
}

TEST(XvfbDisplay, ServesEveryClientWhileOthersComeAndGo) {
  XvfbDisplay server(640, 480);
  if (server.display().empty()) GTEST_SKIP() << server.why();
  // Two at a time, as a test and its xdotool are: with a server that starts over, about one
  // visit in five was turned away here.
  constexpr int kVisitors = 2;
  constexpr int kVisitsEach = 200;
  std::atomic<int> turned_away{0};
  std::vector<std::thread> visitors;
  for (int v = 0; v < kVisitors; ++v) {
    visitors.emplace_back([&] {
      for (int i = 0; i < kVisitsEach; ++i) {
        if (!VisitServer(server.display())) ++turned_away;
      }
    });
  }
  for (std::thread& visitor : visitors) visitor.join();
  EXPECT_EQ(turned_away.load(), 0)
      << "of " << kVisitors * kVisitsEach << " visits to " << server.display();
}

}  // namespace
}  // namespace gm::test
