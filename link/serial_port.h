#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "link/open_failure.h"
#ifndef _WIN32
#include "link/port_claim.h"
#endif
#include "link/port_records.h"
#include "link/serial_line_memo.h"

namespace gm {

// One open serial port. On POSIX the descriptor carries the time-outs that the reads and
// writes emulate; on Windows the driver keeps them and only the handle is needed.
struct SerialHandle {
#ifdef _WIN32
  void* native = reinterpret_cast<void*>(~std::uintptr_t{0});  // INVALID_HANDLE_VALUE
  void* claim = nullptr;  // our named claim on the port, held while it is open
#else
  int fd = -1;
  PortTimeouts timeouts{};
  PortClaim claim{};
#endif
  SerialLineMemo before;  // filled by the first SerialSetState
};

bool SerialIsOpen(const SerialHandle& port);

// Opens the named port for exclusive use; returns a handle that is not open on failure, and
// `failure` says why: kNotFound (no such port, or a name that is no port name) or kInUse
// (another program holds it). All bytes of the name count: one with a NUL byte in it names
// no port. Port names map to devices as the platform's port-name rules say (see
// link/port_names.h).
SerialHandle SerialOpen(std::string_view port_name, OpenFailure& failure);
// The same for callers that only need the handle.
SerialHandle SerialOpen(const char* port_name);
// SerialOpen without its look for other programs' open descriptors of the device, which on
// POSIX costs one readlink per descriptor on the machine: SerialOpenedElsewhere makes it
// later, on a thread that may wait. Where there is no such look, the same as SerialOpen.
SerialHandle SerialOpenLookLater(std::string_view port_name, OpenFailure& failure);
// The look SerialOpenLookLater left out: whether another program has the port open too. It
// ends early, with false, once `keep_looking` (when given) reads 0.
bool SerialOpenedElsewhere(const SerialHandle& port,
                           const std::atomic<std::uint8_t>* keep_looking = nullptr);

#ifdef _WIN32
// Whether a program of ours holds COM`port_number` now, by the claim it takes on the port
// before opening it; nothing is opened. A port another program holds otherwise is seen only
// by an open.
bool SerialClaimedByOurs(int port_number);
#endif

// Reads the port's current settings; fails on anything that is not a serial device.
bool SerialGetState(const SerialHandle& port, PortDcb& dcb);
// Applies the whole record; fails when the device refuses any part the line needs, and
// then leaves the device's settings as they were.
bool SerialSetState(SerialHandle& port, const PortDcb& dcb);
bool SerialSetTimeouts(SerialHandle& port, const PortTimeouts& timeouts);
// Driver queue sizes; a platform without an equivalent accepts them as they are.
bool SerialSetQueues(SerialHandle& port, std::uint32_t rx_bytes, std::uint32_t tx_bytes);
// Drops whatever waits in both directions.
bool SerialPurge(SerialHandle& port);

// Reads up to `count` bytes under the port's read time-outs; `got` is the number stored
// from data[0]. A read whose time is up still takes what the driver holds by then. Never returns
// before the total time-out when it fails or is asked for no bytes, so a caller looping on it
// cannot spin.
bool SerialRead(SerialHandle& port, std::uint8_t* data, std::uint32_t count, std::uint32_t& got);
// Writes `count` bytes under the write time-out; `written` is how many went out.
bool SerialWrite(SerialHandle& port, const std::uint8_t* data, std::uint32_t count,
                 std::uint32_t& written);

// Releases the port (and its exclusive claim) and marks the handle not open.
void SerialClose(SerialHandle& port);

}  // namespace gm
