#pragma once

#include "link/serial_port.h"

namespace gm {

// Lets the window thread cut short a read that the link thread has under way, so that a
// stop takes milliseconds instead of the rest of a 302 ms read. Made before the link
// thread starts and released after it ended; nothing is allocated while the link runs.
// Once raised it stays raised: every read that watches it (the one under way and any that
// a turn still starts) ends at once with the bytes it already got and those the driver
// already holds.
//
// Beside the stop there is the request: a new request to send must not wait behind a read
// of a silent line. Raising it ends a read that has received nothing yet (a read that has
// begun to receive a reply is left to finish, so a reply is never cut) and stays raised
// until the link thread takes it, just before it takes the request itself.
struct SerialWake {
#ifdef _WIN32
  void* event = nullptr;          // manual-reset: raised by the stop
  void* io_event = nullptr;       // signals the end of the link thread's overlapped read
  void* request_event = nullptr;  // manual-reset: raised by a request, reset when taken
#else
  int wait_fd = -1;  // the read end of a pipe, in each read's poll set
  int raise_fd = -1;
  int request_wait_fd = -1;  // the same for the request, emptied when it is taken
  int request_raise_fd = -1;
#endif
};

bool SerialWakeCreate(SerialWake& wake);
// Ends the read under way, and the pause a failed read takes, at once.
void SerialWakeRaise(SerialWake& wake);
// Ends the read under way if it has received nothing yet, and a failed read's pause.
void SerialWakeRaiseRequest(SerialWake& wake);
// Lowers the request raised so far; one raised after this call ends the next read.
void SerialWakeTakeRequest(SerialWake& wake);
void SerialWakeRelease(SerialWake& wake);
// The same wake without its request: a read given it ends by its time-outs or a stop only.
// It owns nothing; `wake` stays the one to release.
SerialWake WithoutRequest(const SerialWake& wake);

// SerialRead that a raised `wake` ends at once; the result is then false and `got` counts
// the bytes stored so far, what the driver held at that moment included. A raised request ends it
// the same way, with `got` 0, as long as no byte has come; after the first byte the read runs to
// its own end.
bool SerialRead(SerialHandle& port, std::uint8_t* data, std::uint32_t count, std::uint32_t& got,
                const SerialWake& wake);

}  // namespace gm
