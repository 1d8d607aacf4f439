#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gm::record {

// "2026-12-18 06:24:46": the local time of the reading (its stored offset applied).
std::string LocalTimeText(std::int64_t utc_ms, int offset_min);

// "2026-12-18T06:24:46.123+02:00": the exported form, local time and offset together.
std::string IsoTimeText(std::int64_t utc_ms, int offset_min);

// Reads IsoTimeText's form back (the offset may also be "Z").
bool ParseIsoTime(std::string_view text, std::int64_t& utc_ms, int& offset_min);

// A time a person gives on the command line: "2026-12-18", "2026-12-18 06:24",
// "2026-12-18T06:24:46", each optionally followed by "Z" or an offset like "+02:00"; without
// one it is this PC's local time. The result is the span the text names, [begin, end) in UTC
// milliseconds: a day, a minute or a second, so that --until 2026-12-18 takes in that day.
bool ParseUserTime(std::string_view text, std::int64_t& begin_ms, std::int64_t& end_ms);

}  // namespace gm::record
