/*
 * Converts each wide argument to UTF-8 in strings held by this call, then runs the tool on
 * pointers into them, so its argv is valid only until tool_main returns.
 */
#include "tools/utf8_arguments.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

namespace gm {

int RunWithUtf8Arguments(int argc, wchar_t** argv, int (*tool_main)(int, char**)) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    // A lone surrogate (which no keyboard makes) becomes U+FFFD rather than failing.
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating zero: "ab" gives 3 and a text of 2 characters. A failed
    // conversion gives 0 and leaves an empty argument.
    std::string text(size > 1 ? static_cast<std::size_t>(size - 1) : 0, '\0');
    if (size > 1) {
      WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), size, nullptr, nullptr);
    }
    texts.push_back(std::move(text));
  }
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return tool_main(argc, pointers.data());
}

}  // namespace gm
#endif
