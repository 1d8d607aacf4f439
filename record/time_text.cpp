/*
 * Turns UTC milliseconds plus an offset in minutes into text, and text back into UTC milliseconds.
 * Output shifts the instant by the offset and splits it into calendar fields with integer
 * arithmetic. Input runs the other way: small readers move a shared position `at` through the
 * text, the fields are range-checked, and the offset is subtracted. The system's time zone is
 * consulted in one case, a user's time given without an offset.
 */
#include "record/time_text.h"

#include <cstdio>

#include "record/platform.h"

namespace gm::record {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0; 153 days span five months from March. For 2026-12-18 this
  // is 292, doe is 9788, and the result is 20805.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so that dividing by 365 gives the year of the era. The last
  // term acts on day 146096 alone, the era's final leap day, which would otherwise give year 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// Rounds down where plain division rounds toward zero. One millisecond before 1970 is thus day -1
// with 86399999 ms left in it, not day 0 with a negative time.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct Civil {
  std::int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
};

Civil ToCivil(std::int64_t utc_ms, int offset_min) {
  // Shifted before the split so that the date moves too: 23:30 UTC with offset 120 is 01:30 on the
  // next day.
  const std::int64_t local_ms = utc_ms + std::int64_t{offset_min} * 60000;
  const std::int64_t days = FloorDiv(local_ms, 86400000);
  const std::int64_t in_day = local_ms - days * 86400000;
  Civil c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(in_day / 3600000);
  c.minute = static_cast<int>(in_day / 60000 % 60);
  c.second = static_cast<int>(in_day / 1000 % 60);
  c.ms = static_cast<int>(in_day % 1000);
  return c;
}

// Reads exactly `width` digits at `at`.
bool Digits(std::string_view text, std::size_t& at, int width, int& value) {
  if (at + static_cast<std::size_t>(width) > text.size()) return false;
  value = 0;
  for (int i = 0; i < width; ++i) {
    const char c = text[at + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += static_cast<std::size_t>(width);
  return true;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "Z" or "+HH:MM"/"-HH:MM" at `at`, to the end of the text.
bool ParseOffset(std::string_view text, std::size_t& at, int& offset_min) {
  if (at < text.size() && text[at] == 'Z') {
    offset_min = 0;
    return ++at == text.size();
  }
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return false;
  const int sign = text[at++] == '-' ? -1 : 1;
  int hours = 0, minutes = 0;
  if (!Digits(text, at, 2, hours) || !Expect(text, at, ':') || !Digits(text, at, 2, minutes) ||
      hours > 23 || minutes > 59)
    return false;
  // The sign covers hours and minutes alike: "-05:30" is -330.
  offset_min = sign * (hours * 60 + minutes);
  return at == text.size();
}

bool ValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table. February has 29 there; the leap rule below
  // then refuses the 29th in common years.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month != 2 || day <= 28 || leap;
}

}  // namespace

std::string LocalTimeText(std::int64_t utc_ms, int offset_min) {
  const Civil c = ToCivil(utc_ms, offset_min);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  return text;
}

std::string IsoTimeText(std::int64_t utc_ms, int offset_min) {
  const Civil c = ToCivil(utc_ms, offset_min);
  // Split without its sign, or -330 would print a minus in both parts instead of "-05:30".
  const int magnitude = offset_min < 0 ? -offset_min : offset_min;
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second, c.ms,
                offset_min < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

bool ParseIsoTime(std::string_view text, std::int64_t& utc_ms, int& offset_min) {
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) ||
      !Expect(text, at, '-') || !Digits(text, at, 2, day) || !Expect(text, at, 'T') ||
      !Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute) ||
      !Expect(text, at, ':') || !Digits(text, at, 2, second) || !Expect(text, at, '.') ||
      !Digits(text, at, 3, ms) || !ParseOffset(text, at, offset_min))
    return false;
  if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return false;
  // DaysFromCivil returns 64 bits, which keeps the whole product from overflowing int. For
  // 2026-12-18T06:24:46.123+02:00, local_ms is 1797575086123, and taking off 7200000 gives
  // 1797567886123.
  const std::int64_t local_ms =
      ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000 + second * 1000 + ms;
  utc_ms = local_ms - std::int64_t{offset_min} * 60000;
  return true;
}

bool ParseUserTime(std::string_view text, std::int64_t& begin_ms, std::int64_t& end_ms) {
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) ||
      !Expect(text, at, '-') || !Digits(text, at, 2, day) || !ValidDate(year, month, day))
    return false;
  // The span shrinks as the text gets more precise: a day, then a minute, then a second. After a
  // space or "T" the minutes are required, so "2026-12-18 06" is refused.
  std::int64_t span_ms = 86400000;
  if (at < text.size() && (text[at] == ' ' || text[at] == 'T')) {
    ++at;
    if (!Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute) ||
        hour > 23 || minute > 59)
      return false;
    span_ms = 60000;
    if (at < text.size() && text[at] == ':') {
      ++at;
      if (!Digits(text, at, 2, second) || second > 59) return false;
      span_ms = 1000;
    }
  }
  // Nothing left means no offset was given, so the platform converts the local time and may refuse
  // it. Anything left must be a complete offset. The outputs are written only once the text is
  // accepted.
  if (at == text.size()) {
    std::int64_t seconds = 0;
    if (!LocalToUtcSeconds(year, month, day, hour, minute, second, seconds)) return false;
    begin_ms = seconds * 1000;
  } else {
    int offset_min = 0;
    if (!ParseOffset(text, at, offset_min)) return false;
    const std::int64_t local_ms =
        ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000 + second * 1000;
    begin_ms = local_ms - std::int64_t{offset_min} * 60000;
  }
  end_ms = begin_ms + span_ms;
  return true;
}

}  // namespace gm::record
