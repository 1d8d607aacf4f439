// The clock's local offset, local times and the names of this PC and its user on Windows.
#include <windows.h>

#include <ctime>
#include <string>

#include "record/platform.h"

namespace gm::record {

namespace {

std::string Utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "?";
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int LocalOffsetMinutes(std::int64_t utc_seconds) {
  const std::time_t t = static_cast<std::time_t>(utc_seconds);
  std::tm local{};
  std::tm utc{};
  if (localtime_s(&local, &t) != 0 || gmtime_s(&utc, &t) != 0) return 0;
  // The same moment read as two civil times; their difference is the offset.
  utc.tm_isdst = 0;
  local.tm_isdst = 0;
  const double difference = std::difftime(std::mktime(&local), std::mktime(&utc));
  return static_cast<int>(difference / 60);
}

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "?";
  return Utf8(name, static_cast<int>(size));
}

std::string UserName() {
  wchar_t name[257];
  DWORD size = 257;
  // The size it reports counts the terminating NUL.
  if (!GetUserNameW(name, &size) || size == 0) return "?";
  return Utf8(name, static_cast<int>(size - 1));
}

}  // namespace gm::record
