/*
 * Blocks the caller until the box is dismissed, while the box's own loop keeps dispatching window
 * messages.
 */
#include "win/show_message.h"

#include <windows.h>

#include "win/gas.h"
#include "win/wide_text.h"

namespace win {

void ShowMessageBox(void*, const std::string& text) {
  HWND owner = Form1 != nullptr && IsWindowVisible(Form1->Handle()) ? Form1->Handle() : nullptr;
  MessageBoxW(owner, Utf8ToWide(text).c_str(), L"gasmeter", MB_OK | MB_APPLMODAL);
}

}  // namespace win
