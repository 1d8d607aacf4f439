#pragma once

#include <windows.h>

namespace win {

// MaskEdit1's edit mask on a subclassed EDIT control: its keys, its clipboard and texts set
// from code all go through the seven-digit rules, so the text always has its seven
// positions. Called from the control's subclass procedure; returns false for a message the
// edit control handles itself, true with `result` set for one it has handled.
bool SerialNumberEditMessage(HWND edit, UINT message, WPARAM wparam, LPARAM lparam,
                             LRESULT& result);

}  // namespace win
