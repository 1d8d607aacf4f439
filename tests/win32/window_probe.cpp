// Reads a running gasmeter.exe's main window from outside, as any other program on the same
// desktop can: finds the window of the class TForm1 and asks each value control for its text
// with WM_GETTEXT. Prints "NAME=TEXT" lines in UTF-8, in the order the poll tick sets them.
// Exit 1 when no such window exists.
#include <windows.h>

#include <cstdio>
#include <string>

#include "form/main_form.h"
#include "win/control_ids.h"

int main() {
  HWND form = FindWindowW(L"TForm1", nullptr);
  if (form == nullptr) return 1;
  for (std::size_t i = 0; i < gm::kReplyFieldCount; ++i) {
    const char* name = gm::TickTarget(i);
    HWND control = GetDlgItem(form, win::ControlId(name));
    wchar_t text[256] = L"";
    DWORD_PTR copied = 0;
    if (control != nullptr) {
      SendMessageTimeoutW(control, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_BLOCK,
                          2000, &copied);
    }
    char utf8[1024] = "";
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    std::printf("%s=%s\n", name, utf8);
  }
  return 0;
}
