#pragma once

#include <cstdint>
#include <string>

// What the record needs from the operating system, with a file per system
// (platform_posix.cpp, platform_win32.cpp); local times through the C library on both
// (local_time.cpp).
namespace gm::record {

// The local offset from UTC, in minutes, at the moment `utc_seconds`.
int LocalOffsetMinutes(std::int64_t utc_seconds);

// The UTC seconds of a local civil time (DST as the system's rules say), false when the
// system cannot tell.
bool LocalToUtcSeconds(int year, int month, int day, int hour, int minute, int second,
                       std::int64_t& utc_seconds);

// This PC's name and the effective user's name, UTF-8; "?" when the system does not say.
std::string HostName();
std::string UserName();

}  // namespace gm::record
