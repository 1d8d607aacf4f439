#pragma once

#include <string>

namespace gm {

// The remembered port choice: the file sys.ini in the working directory, holding exactly
// four bytes such as "COM3", without a line end.
inline constexpr const char* kPortNameFile = "sys.ini";

// The port name stored in sys.ini: its first four characters as they stand, a missing
// character read as the byte 0xFF; "COM1" when the file cannot be read. Nothing is
// checked here and the file is never created; the port mapping decides what a name opens.
std::string LoadPortName();

// Replaces sys.ini with the four-byte name. The new content is written to a temporary file
// in the same directory and renamed over the old one, so a failed write keeps the previous
// choice. Returns false, leaving everything on disk as it was, when that is not possible.
bool SavePortName(const std::string& name);

}  // namespace gm
