// The texts of open failures and how a port name shows in them. Built for Linux and for
// Windows (run under Wine), where the name comes from the ANSI code page.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>

#include "link/open_failure.h"

namespace gm::test {
namespace {

TEST(OpenFailureText, OneTextPerFailure) {
  struct Case {
    OpenFailure failure;
    const char* text;
  };
  const Case cases[] = {{OpenFailure::kNone, ""},
                        {OpenFailure::kNotFound, "Порт COM5 не обнаружен"},
                        {OpenFailure::kInUse, "Порт COM5 не обнаружен"},
                        {OpenFailure::kAccess, "Can not access COM5"},
                        {OpenFailure::kLineSettings, "Can not set COM5 DCB"},
                        {OpenFailure::kTimeouts, "Can not set COM5 COMMTIMEOUTS"}};
  for (const Case& c : cases) {
    EXPECT_EQ(OpenFailureText(c.failure, "COM5"), c.text) << static_cast<int>(c.failure);
  }
  EXPECT_EQ(OpenFailureText(OpenFailure::kNotFound, ""), "Порт  не обнаружен");
  EXPECT_EQ(OpenFailureText(OpenFailure::kNotFound, std::string(4, '\0')),
            "Порт \\x00\\x00\\x00\\x00 не обнаружен");
}

struct NameCase {
  std::string name;
  std::string text;
};

// What every platform shows the same way: ASCII (backslashes too), control characters.
TEST(PortNameText, ControlBytesAndBackslashAreEscaped) {
  const NameCase cases[] = {
      {"COM3", "COM3"},
      {std::string(4, '\0'), "\\x00\\x00\\x00\\x00"},
      {"CO\tM\r\n\x7F", "CO\\x09M\\x0D\\x0A\\x7F"},
      {"\\\\.\\COM3", "\\\\.\\COM3"},  // backslashes show as they are
      {std::string("CO\0"
                   "3",
                   4),
       "CO\\x003"},
      {"", ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(PortNameText(c.name), c.text) << c.text;
}

#ifdef _WIN32
// The name is in the ANSI code page; the text is UTF-8.
TEST(PortNameText, AnsiCodePageBecomesUtf8) {
  const UINT code_page = GetACP();
  if (code_page == 1252) {
    const NameCase cases[] = {{"\xFF\xFF\xFF\xFF", "ÿÿÿÿ"}, {"COM\xC4", "COMÄ"}, {"\x80", "€"}};
    for (const NameCase& c : cases) EXPECT_EQ(PortNameText(c.name), c.text) << c.text;
  } else if (code_page == 1251) {
    const NameCase cases[] = {{"\xCF\xEE\xF0\xF2", "Порт"}, {"\xFF", "я"}};
    for (const NameCase& c : cases) EXPECT_EQ(PortNameText(c.name), c.text) << c.text;
  } else {
    GTEST_SKIP() << "no cases for the ANSI code page " << code_page;
  }
}
#else
// The name's bytes are UTF-8 where they form it; every other byte is escaped.
TEST(PortNameText, ValidUtf8StaysAndEveryOtherByteIsEscaped) {
  const NameCase cases[] = {
      {"\xFF\xFF\xFF\xFF", "\\xFF\\xFF\\xFF\\xFF"},
      {"COM\xFF", "COM\\xFF"},
      {"\xD0\x9A\xD0\x9E", "КО"},                    // Cyrillic in UTF-8 stays
      {"\xD0\x9A\xD0", "К\\xD0"},                    // a sequence cut short is not UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // four-byte UTF-8
      {"\xC0\x80", "\\xC0\\x80"},                    // overlong NUL
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\x80\xBF", "\\x80\\xBF"},                    // lone continuation bytes
      {"\xC2\x85", "\\xC2\\x85"},                    // a C1 control character
  };
  for (const NameCase& c : cases) EXPECT_EQ(PortNameText(c.name), c.text) << c.text;
}
#endif

}  // namespace
}  // namespace gm::test
