#pragma once

#include <cstddef>

namespace gm {

// The number n of a port name "COMn" with n from 1 to 255 written without leading zeros;
// 0 for any other name.
int PortNumber(const char* port_name);

// Where a port name leads on POSIX: the alias ./COMn in the working directory when it
// exists (a link to a device, as a technician or the simulator makes it), otherwise
// /dev/ttyS(n-1). Returns false, leaving `path` empty, for a name that is not a port name,
// so that no outside text ever becomes a path of its own.
bool PortDevicePath(const char* port_name, char* path, std::size_t path_size);

}  // namespace gm
