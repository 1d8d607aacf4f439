#pragma once

#include <cstdio>

namespace gm {

// gasmeter-read --list: helps a technician find the port a meter hangs on.
//
// POSIX: for COM1..COM7 (the window's Port menu) and every alias ./COMn in the working
// directory, what the name opens and what that is (the link's verdict, the one a read acts
// on): missing, not a terminal, a terminal that stands for others (/dev/tty, /dev/ptmx), a
// serial port without hardware, closed to this user, or a terminal free or held by another
// program; then the serial devices present that no name reaches yet (serial/by-id links,
// ttyUSB*, ttyACM*), each with the one-line command that makes an alias for it under a menu
// name that leads nowhere useful yet. The system's devices are looked for in /dev, or in
// GASMETER_DEVICE_DIR when set, so that tests never reach the machine's own ports. Nothing
// listed is opened: the listing disturbs neither the lines nor a program about to open them.
// Windows: every COM port the system lists, free or held; a port that one of our programs
// holds is told by our own claim, without opening it.
//
// Returns false when `out` could not be written; finding nothing is not a failure.
bool PrintPortList(std::FILE* out);

}  // namespace gm
