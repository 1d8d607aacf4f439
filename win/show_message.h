#pragma once

#include <string>

namespace win {

// The link's message sink for the window: a modal message box over the main window (or
// on its own while the main window is not yet shown). The text comes as UTF-8.
void ShowMessageBox(void* context, const std::string& text);

}  // namespace win
