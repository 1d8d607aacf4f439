#pragma once

#include "probe_report.h"

namespace gm::uart {

// Looks at the terminal `device` from outside, as another program would: whether TIOCEXCL is
// set (root opens it anyway, so the flag can be read), and whether a program without root's
// rights (uid and gid 65534) is refused with EBUSY. `held` says which the stage expects: a
// holder of ours alive, or gone.
void CheckExclusive(const char* device, bool held, Report& report);

}  // namespace gm::uart
