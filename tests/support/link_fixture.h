#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "tests/support/captured_messages.h"
#include "tests/support/pty_peer.h"

namespace gm::test {

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Gives an open port the meter's line and time-outs, as OpenPort does.
inline bool ConfigureMeterLine(SerialHandle& port) {
  PortDcb dcb;
  if (!SerialGetState(port, dcb)) return false;
  SetMeterLine(dcb);
  return SerialSetState(port, dcb) && SerialSetTimeouts(port, MeterTimeouts());
}

inline std::vector<std::uint8_t> RequestBytes() {
  return {0x9C, 0xA0, 0x00, 0x02, 0x01, 0xFC, 0x9C, 0xE1};
}

// A reply whose every byte is distinct enough to show where it landed.
inline std::vector<std::uint8_t> PatternReply() {
  std::vector<std::uint8_t> reply(150);
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i + 1);
  reply[0] = 0x9C;
  reply[1] = 0xA1;
  reply[16] = 3;
  return reply;
}

// A link on a fresh LinkState, a pty peer published as COM3, in a temporary directory.
class LinkOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.Publish("COM3"));
    link.PortName = "COM3";
  }
  void TearDown() override { (void)StopLink(link); }

  TempWorkDir dir;
  PtyPeer peer;
  CapturedMessages messages;
  LinkState link;
};

}  // namespace gm::test
