#pragma once

#include <windows.h>

#include <string>

namespace win {

// Asks for a file to write with the system's own save dialog, over `owner`: `title` on the
// dialog, files of the one type `filter_name` (its pattern is "*." + `extension`, which a
// name without one is given), `suggested` as the name. The dialog asks before an existing
// file is replaced. False when the user cancelled.
bool AskSavePath(HWND owner, const std::wstring& title, const std::wstring& filter_name,
                 const std::wstring& extension, const std::wstring& suggested, std::wstring& path);

}  // namespace win
