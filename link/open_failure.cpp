#include "link/open_failure.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstddef>

namespace gm {

namespace {

void AppendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

bool IsControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

#ifdef _WIN32
// One run of bytes without control characters, from the ANSI code page to UTF-8. Every
// byte of a single-byte code page maps to some character; a byte that a multi-byte code
// page cannot map becomes the code page's default character.
void AppendAnsiRun(std::string& out, const char* bytes, int count) {
  if (count <= 0) return;
  const int wide_count = MultiByteToWideChar(CP_ACP, 0, bytes, count, nullptr, 0);
  if (wide_count <= 0) {
    for (int i = 0; i < count; ++i) AppendEscaped(out, static_cast<unsigned char>(bytes[i]));
    return;
  }
  std::wstring wide(static_cast<std::size_t>(wide_count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes, count, wide.data(), wide_count);
  const int utf8_count =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_count, nullptr, 0, nullptr, nullptr);
  if (utf8_count <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(utf8_count));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_count, out.data() + at, utf8_count, nullptr,
                      nullptr);
}
#else
// The length of the well-formed UTF-8 sequence at `s` (no overlong forms, no surrogates,
// nothing past U+10FFFF), or 0 when the bytes there do not form one.
std::size_t Utf8SequenceLength(const unsigned char* s, std::size_t left) {
  const unsigned char b = s[0];
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (s[1] < low || s[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  }
  // C1 control characters (U+0080..U+009F) are as unreadable as the C0 ones.
  if (length == 2 && b == 0xC2 && s[1] <= 0x9F) return 0;
  return length;
}
#endif

}  // namespace

std::string PortNameText(const std::string& port_name) {
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(port_name.data());
  const std::size_t size = port_name.size();
#ifdef _WIN32
  std::size_t run = 0;  // start of the bytes not yet converted
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && !IsControl(bytes[i])) continue;
    AppendAnsiRun(out, port_name.data() + run, static_cast<int>(i - run));
    if (i < size) AppendEscaped(out, bytes[i]);
    run = i + 1;
  }
#else
  for (std::size_t i = 0; i < size;) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      if (IsControl(b)) {
        AppendEscaped(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
    } else if (const std::size_t n = Utf8SequenceLength(bytes + i, size - i); n != 0) {
      out.append(port_name, i, n);
      i += n;
    } else {
      AppendEscaped(out, b);
      ++i;
    }
  }
#endif
  return out;
}

std::string OpenFailureText(OpenFailure failure, const std::string& port_name) {
  const std::string name = PortNameText(port_name);
  switch (failure) {
    case OpenFailure::kNone:
      return {};
    case OpenFailure::kNotFound:
    case OpenFailure::kInUse:
      return "Порт " + name + " не обнаружен";
    case OpenFailure::kAccess:
      return "Can not access " + name;
    case OpenFailure::kLineSettings:
      return "Can not set " + name + " DCB";
    case OpenFailure::kTimeouts:
      return "Can not set " + name + " COMMTIMEOUTS";
  }
  return {};
}

}  // namespace gm
