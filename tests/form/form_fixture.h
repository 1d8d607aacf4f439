#pragma once

#include "form/main_form.h"
#include "tests/support/link_fixture.h"

namespace gm::test {

// The window's logic on a fresh link, as the windows' fixture sets it up.
class FormOnPty : public WindowOnPty {
 protected:
  MainForm form{link};
};

}  // namespace gm::test
