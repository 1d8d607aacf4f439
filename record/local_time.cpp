// Local civil time to UTC: the C library's own rules on every system.
#include <ctime>

#include "record/platform.h"

namespace gm::record {

bool LocalToUtcSeconds(int year, int month, int day, int hour, int minute, int second,
                       std::int64_t& utc_seconds) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return false;
  utc_seconds = static_cast<std::int64_t>(t);
  return true;
}

}  // namespace gm::record
