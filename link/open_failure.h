#pragma once

#include <cstdint>
#include <string>

namespace gm {

// What went wrong when a port was opened. The user sees one fixed text per value
// (OpenFailureText); callers and tests look at the value.
enum class OpenFailure : std::uint8_t {
  kNone,          // open and configured
  kNotFound,      // no such port, or the name maps to no device
  kInUse,         // the port exists but another program holds it
  kAccess,        // opened, but its settings could not be read (not a serial device)
  kLineSettings,  // the device refused the meter's line settings
  kTimeouts,      // the device refused the time-outs
};

// The message for a failure to open the port named `port_name`; empty for kNone. The only
// place these texts are built. A port another program holds reads as not found, as it does
// on Windows.
std::string OpenFailureText(OpenFailure failure, const std::string& port_name);

// The port name as UTF-8 text for a message, from all of its bytes (a NUL byte does not end
// it). The name is in the system's 8-bit encoding: on Windows the ANSI code page is
// converted; elsewhere the bytes already are UTF-8 where they form it. Control characters
// and bytes that are not valid UTF-8 show as \xHH (two upper-case hex digits); everything
// else, a backslash too, shows as it is, so a name that showed before shows the same.
std::string PortNameText(const std::string& port_name);

}  // namespace gm
