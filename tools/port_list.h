#pragma once

#include <cstdio>

namespace gm {

// gasmeter-read --list: helps a technician find the port a meter hangs on.
//
// POSIX: for COM1..COM7 (the window's Port menu) and every alias ./COMn in the working
// directory, what the name opens and whether that exists, is a terminal, and is free or held
// by another program; then the serial devices present that no name reaches yet
// (serial/by-id links, ttyUSB*, ttyACM*), each with the one-line command that makes an
// alias for it. The system's devices are looked for in /dev, or in GASMETER_DEVICE_DIR when
// set, so that tests never reach the machine's own ports.
// Windows: every COM1..COM255 that exists, free or held.
//
// Looking is harmless to whoever uses a port: a device is opened without waiting and
// without becoming our controlling terminal, its line settings are never read into
// anything or changed, nothing is written, and the probe's lock is given back at once.
// Returns false when `out` could not be written; finding nothing is not a failure.
bool PrintPortList(std::FILE* out);

}  // namespace gm
