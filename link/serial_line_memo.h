#pragma once

#ifdef _WIN32
#include "link/port_records.h"
#else
#include <termios.h>
#endif

namespace gm {

// A device's own settings as they were before a handle first applied the meter's line.
// A configuration judged a failure puts them back, so a refused port (a terminal reached
// by mistake, say) is left as it was found.
struct SerialLineMemo {
  bool saved = false;
#ifdef _WIN32
  PortDcb dcb{};
#else
  termios line{};
#endif
};

struct SerialHandle;

// Puts the settings of the memo back on the device, when there are any; true when nothing
// was to be done or the device took them.
bool SerialRestoreState(SerialHandle& port);

}  // namespace gm
