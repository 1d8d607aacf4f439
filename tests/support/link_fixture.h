#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "link/port_name_file.h"
#include "tests/support/captured_messages.h"
#include "tests/support/files.h"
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

// A reply whose bytes are three times their offset (byte 149 is 0xFF): values past 127
// and in every column of the viewer, each telling where it landed.
inline std::vector<std::uint8_t> SteppedReply() {
  std::vector<std::uint8_t> reply(150);
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i * 3);
  reply[0] = 0x9C;
  reply[1] = 0xA1;
  reply[149] = 0xFF;
  return reply;
}

// Writes bytes into the receive buffer as a read of the link thread would.
template <typename Bytes>
void StoreRx(LinkState& link, const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(link.RxLock);
  std::copy(bytes.begin(), bytes.end(), link.RxBuffer);
}

// A fresh LinkState in a temporary directory with a pty peer published as `peer_port`,
// and a capture of the messages the link would show. The link is stopped after each test.
class OnPty : public ::testing::Test {
 protected:
  explicit OnPty(std::string peer_port) : peer_port_(std::move(peer_port)) {}
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.Publish(peer_port_));
  }
  void TearDown() override { (void)StopLink(link); }

  TempWorkDir dir;
  PtyPeer peer;
  CapturedMessages messages;
  LinkState link;

 private:
  std::string peer_port_;
};

// The link's tests: the peer as COM3, the port the link is given.
class LinkOnPty : public OnPty {
 protected:
  LinkOnPty() : OnPty("COM3") {}
  void SetUp() override {
    OnPty::SetUp();
    link.PortName = "COM3";
  }
};

// The windows' tests: the peer as COM1, the port a window opens when no choice is
// remembered; every other port the tests name leads nowhere, never to the machine's own
// devices. Port choices still being saved are finished before the next test starts.
class WindowOnPty : public OnPty {
 protected:
  WindowOnPty() : OnPty("COM1") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OnPty::SetUp());
    for (int n = 2; n <= 9; ++n) Unplug("COM" + std::to_string(n));
  }
  void TearDown() override {
    // A save still under way would land in the next test's directory.
    EXPECT_TRUE(FinishPortNameSaves(5000));
    OnPty::TearDown();
  }

  // The sys.ini bytes once every port choice made so far has been saved.
  std::optional<std::string> SavedChoice() {
    EXPECT_TRUE(FinishPortNameSaves(5000)) << "a save still runs after 5 s";
    return ReadFile("sys.ini");
  }

  // Makes ./alias lead nowhere.
  void Unplug(const std::string& alias) {
    std::remove(alias.c_str());
    ASSERT_EQ(symlink("no-such-device", alias.c_str()), 0);
  }
};

}  // namespace gm::test
