#include "win/serial_number_edit.h"

#include <commctrl.h>

#include <string>
#include <string_view>

#include "form/seven_digit_mask.h"
#include "win/wide_text.h"

namespace win {

namespace {

// The mask's rules know digits and blanks only: any character beyond ASCII stands there as
// one that is neither, so that it is refused or dropped as itself would be.
std::string Narrow(std::wstring_view text) {
  std::string narrow;
  for (const wchar_t ch : text) narrow += ch < 0x80 ? static_cast<char>(ch) : '\x7f';
  return narrow;
}

// The mask's texts are digits and blanks, the same in every encoding.
std::wstring Widen(std::string_view text) {
  return {text.begin(), text.end()};
}

// MaskEdit1's text and selection as the mask rules see them.
gm::MaskState ReadMask(HWND edit) {
  DWORD start = 0;
  DWORD end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  return {Narrow(WindowText(edit)), static_cast<int>(start), static_cast<int>(end)};
}

void WriteMask(HWND edit, const gm::MaskState& state) {
  const std::wstring text = Widen(state.text);
  DefSubclassProc(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(state.selection_start),
               static_cast<LPARAM>(state.selection_end));
}

}  // namespace

bool SerialNumberEditMessage(HWND edit, UINT message, WPARAM wparam, LPARAM lparam,
                             LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_CHAR:
    case WM_KEYDOWN:
    case WM_CUT:
    case WM_CLEAR:
    case WM_PASTE:
    case WM_SETTEXT:
    case WM_UNDO:
    case EM_UNDO:
    case EM_REPLACESEL:
      break;
    default:
      return false;
  }
  gm::MaskState state = ReadMask(edit);
  switch (message) {
    case WM_CHAR:
      if (wparam == VK_BACK) {
        gm::MaskBackspace(state);
      } else if (wparam < L' ') {
        return false;  // Ctrl+C, Ctrl+V, Ctrl+X come back as WM_COPY, WM_PASTE, WM_CUT
      } else if (!gm::MaskType(state, static_cast<char32_t>(wparam))) {
        MessageBeep(MB_OK);
        return true;
      }
      break;
    case WM_KEYDOWN:
      if (wparam != VK_DELETE) return false;
      gm::MaskDelete(state);
      break;
    case WM_CUT:
      DefSubclassProc(edit, WM_COPY, 0, 0);
      gm::MaskDelete(state);
      break;
    case WM_CLEAR:
      gm::MaskDelete(state);
      break;
    case WM_PASTE: {
      if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(edit)) return true;
      std::wstring pasted;
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
          pasted = text;
          GlobalUnlock(data);
        }
      }
      CloseClipboard();
      gm::MaskPaste(state, Narrow(pasted));
      break;
    }
    case WM_SETTEXT: {
      const std::wstring text = Widen(
          gm::MaskedText(Narrow(lparam != 0 ? reinterpret_cast<const wchar_t*>(lparam) : L"")));
      result = DefSubclassProc(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
      return true;
    }
    case WM_UNDO:
    case EM_UNDO:
    case EM_REPLACESEL:
      return true;  // the edit's own undo buffer knows nothing of the mask
    default:
      return false;
  }
  WriteMask(edit, state);
  return true;
}

}  // namespace win
