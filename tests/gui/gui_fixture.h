#pragma once

#include <QApplication>
#include <QTest>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/gas.h"
#include "tests/support/link_fixture.h"
#include "ui/unit8.h"

namespace gm::test {

// Both windows on a fresh link, as the windows' fixture sets it up.
class Windows : public WindowOnPty {
 protected:
  void TearDown() override {
    viewer.reset();
    form.reset();
    WindowOnPty::TearDown();
  }

  // The tool's start: the main window (whose creation opens the remembered port), then the
  // hidden viewer it owns. The test holds the viewer too, and lets it go first.
  void Start() {
    form = std::make_unique<TForm1>(link);
    viewer = std::make_unique<TForm8>(link, form.get());
  }
  // Shows the main window and makes it the active one, as a technician sees it.
  void ShowActive() {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  std::unique_ptr<TForm1> form;
  std::unique_ptr<TForm8> viewer;
};

}  // namespace gm::test
