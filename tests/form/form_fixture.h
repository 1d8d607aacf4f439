#pragma once

#include <unistd.h>

#include <string>

#include "form/main_form.h"
#include "tests/support/files.h"
#include "tests/support/link_fixture.h"

namespace gm::test {

// Writes bytes into the receive buffer as a read of the link thread would.
template <typename Bytes>
void StoreRx(LinkState& link, const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(link.RxLock);
  std::copy(bytes.begin(), bytes.end(), link.RxBuffer);
}

// The window's logic on a fresh link, in a temporary directory with a pty peer as COM1;
// every other port the tests name leads nowhere, never to the machine's own devices.
class FormOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.Publish("COM1"));
    for (int n = 2; n <= 9; ++n) {
      const std::string alias = "COM" + std::to_string(n);
      ASSERT_EQ(symlink("no-such-device", alias.c_str()), 0);
    }
  }
  void TearDown() override { (void)StopLink(link); }

  // Makes ./COMn lead nowhere again, or to the peer.
  void Unplug(const std::string& alias) {
    std::remove(alias.c_str());
    ASSERT_EQ(symlink("no-such-device", alias.c_str()), 0);
  }

  TempWorkDir dir;
  PtyPeer peer;
  CapturedMessages messages;
  LinkState link;
  MainForm form{link};
};

}  // namespace gm::test
