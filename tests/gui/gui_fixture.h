#pragma once

#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/gas.h"
#include "link/port_name_file.h"
#include "tests/support/files.h"
#include "tests/support/link_fixture.h"
#include "ui/unit8.h"

namespace gm::test {

// Writes bytes into the receive buffer as a read of the link thread would.
template <typename Bytes>
void StoreRx(LinkState& link, const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(link.RxLock);
  std::copy(bytes.begin(), bytes.end(), link.RxBuffer);
}

// Both windows on a fresh link, in a temporary directory with a pty peer as COM1 (so that
// no test ever reaches the machine's own serial ports).
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.Publish("COM1"));
    // Every other port the tests name leads nowhere, never to the machine's own devices.
    for (int n = 2; n <= 9; ++n) {
      const std::string alias = "COM" + std::to_string(n);
      ASSERT_EQ(symlink("no-such-device", alias.c_str()), 0);
    }
  }
  void TearDown() override {
    // A save still under way would land in the next test's directory.
    EXPECT_TRUE(gm::FinishPortNameSaves(5000));
    viewer.reset();
    form.reset();
    (void)StopLink(link);
  }

  // The tool's start: the main window (whose creation opens the remembered port), then the
  // hidden viewer it owns. The test holds the viewer too, and lets it go first.
  void Start() {
    form = std::make_unique<TForm1>(link);
    viewer = std::make_unique<TForm8>(link, form.get());
  }
  // The sys.ini bytes once every port choice made so far has been saved.
  std::optional<std::string> SavedChoice() {
    EXPECT_TRUE(gm::FinishPortNameSaves(5000)) << "a save still runs after 5 s";
    return ReadFile("sys.ini");
  }
  // Shows the main window and makes it the active one, as a technician sees it.
  void ShowActive() {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  TempWorkDir dir;
  PtyPeer peer;
  CapturedMessages messages;
  LinkState link;
  std::unique_ptr<TForm1> form;
  std::unique_ptr<TForm8> viewer;
};

}  // namespace gm::test
