#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace win {

// The window's controls hold UTF-16; the link's messages come as UTF-8; PortName and the
// saved texts are narrow strings in the system's ANSI code page. These convert between
// them with the system's own conversions; a character the ANSI code page cannot hold
// becomes its default character, and nothing here fails.
std::wstring Utf8ToWide(std::string_view text);
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);
// A lone surrogate becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// The text a control shows, as the control holds it.
std::wstring WindowText(HWND control);

}  // namespace win
