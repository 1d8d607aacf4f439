#pragma once

#include "probe_report.h"

namespace gm::uart {

// The meter's line as the driver holds it on the open terminal `fd`, read back with
// tcgetattr: 57600 bit/s, 8 data bits, space parity, 1 stop bit, no flag that changes or
// drops a received byte, no flow control, raw. `who` starts each line ("ttyS1 held by the
// link").
void CheckLineSettings(int fd, const char* who, Report& report);

// What only a holder of the port can see: DTR and RTS raised (TIOCMGET), TIOCEXCL set
// (TIOCGEXCL), and the UART's own line and modem control registers, read through /dev/port
// when the device `name` (ttyS1) is a UART on I/O ports.
void CheckHeldPort(int fd, const char* name, const char* who, Report& report);

}  // namespace gm::uart
