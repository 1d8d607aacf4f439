/*
 * Converts between UTF-16 and a narrow code page by calling the system converter twice, first
 * without a buffer to learn the length, then to fill a string of that length. The public
 * converters only choose the code page for a shared helper.
 */
#include "win/wide_text.h"

#include <windows.h>

#include <climits>

namespace win {

namespace {

// Every byte of the string counts, an embedded zero byte too: the length is passed, never
// -1, so nothing is cut at the first zero.
std::wstring ToWide(UINT code_page, std::string_view text) {
  // The system call takes an int length and rejects zero, so empty text and text longer than
  // INT_MAX both give an empty result.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring result(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, result.data(), wide);
  return result;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  return ToWide(CP_UTF8, text);
}

std::wstring AnsiToWide(std::string_view text) {
  return ToWide(CP_ACP, text);
}

namespace {

std::string FromWide(UINT code_page, std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int narrow =
      WideCharToMultiByte(code_page, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return {};
  std::string result(static_cast<std::size_t>(narrow), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), size, result.data(), narrow, nullptr, nullptr);
  return result;
}

}  // namespace

std::string WideToAnsi(std::wstring_view text) {
  return FromWide(CP_ACP, text);
}

std::string WideToUtf8(std::wstring_view text) {
  return FromWide(CP_UTF8, text);
}

std::wstring WindowText(HWND control) {
  // The extra unit is for the terminating zero GetWindowTextW writes. The resize to the count it
  // returns drops that again: "abc" is read into 4 units and returned as 3.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace win
