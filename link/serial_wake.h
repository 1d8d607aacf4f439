#pragma once

#include "link/serial_port.h"

namespace gm {

// Lets the window thread cut short a read that the link thread has under way, so that a
// stop takes milliseconds instead of the rest of a 302 ms read. Made before the link
// thread starts and released after it ended; nothing is allocated while the link runs.
// Once raised it stays raised: every read that watches it (the one under way and any that
// a turn still starts) ends at once with the bytes it already got.
struct SerialWake {
#ifdef _WIN32
  void* event = nullptr;     // manual-reset: raised by the stop
  void* io_event = nullptr;  // signals the end of the link thread's overlapped read
#else
  int wait_fd = -1;  // the read end of a pipe, in each read's poll set
  int raise_fd = -1;
#endif
};

bool SerialWakeCreate(SerialWake& wake);
// Ends the read under way, and the pause a failed read takes, at once.
void SerialWakeRaise(SerialWake& wake);
void SerialWakeRelease(SerialWake& wake);

// SerialRead that a raised `wake` ends at once; the result is then false and `got` counts
// the bytes stored so far.
bool SerialRead(SerialHandle& port, std::uint8_t* data, std::uint32_t count, std::uint32_t& got,
                const SerialWake& wake);

}  // namespace gm
