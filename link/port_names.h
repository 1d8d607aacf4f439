#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gm {

// Room for the longest port name, "COM255", and its terminating NUL, with one to spare.
inline constexpr std::size_t kPortNameBufferSize = 8;

// Copies `port_name` into `name` as a C string. False, leaving `name` empty, for a name that
// does not fit or holds a NUL byte (which would cut it short): no such name is a port name.
bool CopyPortName(std::string_view port_name, char (&name)[kPortNameBufferSize]);

// The number n of a port name "COMn" with n from 1 to 255 written without leading zeros;
// 0 for any other name.
int PortNumber(const char* port_name);

// The environment variable that moves the system's serial devices: when set and not empty,
// COMn without an alias maps to $GASMETER_DEVICE_DIR/ttyS(n-1) instead of /dev/ttyS(n-1).
// Tests point it at an empty directory so that no test can reach the machine's own ports.
inline constexpr const char* kDeviceDirVariable = "GASMETER_DEVICE_DIR";

// Where a port name leads on POSIX: the alias ./COMn in the working directory when it
// exists (a link to a device, as a technician or the simulator makes it), otherwise
// ttyS(n-1) in the device directory (/dev, or GASMETER_DEVICE_DIR). Returns false, leaving
// `path` empty, for a name that is not a port name or a path that does not fit, so that no
// outside text ever becomes a path of its own.
bool PortDevicePath(const char* port_name, char* path, std::size_t path_size);

// What a port name leads to, for the service record: the device behind an alias or the
// system's name of the port ("/dev/ttyUSB0", "\\.\COM3"); empty when it leads nowhere.
std::string PortDeviceName(const char* port_name);

}  // namespace gm
