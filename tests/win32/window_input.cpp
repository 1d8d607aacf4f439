#include "tests/win32/window_input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "win/gas.h"

namespace gm::test {

using Clock = std::chrono::steady_clock;

namespace {

// A key no window here answers to. Pressed after a test's input, it comes through the
// queue behind that input: by the time it arrives every message the input gave, and every
// message those posted in turn, has been handled. The pump takes it out before any window
// sees it.
constexpr WORD kMarkerKey = VK_F24;
bool marker_seen = false;

}  // namespace

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Runs the windows' messages, through the same keyboard handling as gasmeter.exe's loop.
void PumpOnce() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    if ((msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) && msg.wParam == kMarkerKey) {
      if (msg.message == WM_KEYUP) marker_seen = true;
      continue;
    }
    if (TForm1::PreTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    PumpOnce();
    if (done()) return true;
    if (Clock::now() > end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Runs the messages until the input given so far has been handled (see kMarkerKey).
void AwaitInput() {
  marker_seen = false;
  INPUT marker[2]{};
  marker[0].type = marker[1].type = INPUT_KEYBOARD;
  marker[0].ki.wVk = marker[1].ki.wVk = kMarkerKey;
  marker[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, marker, sizeof(INPUT));
  EXPECT_TRUE(PumpUntil([] { return marker_seen; }, kSettleLimit))
      << "the input was not handled within 5 s";
}

// `window` is in front and active, and holds the focus itself or in one of its controls.
bool ActiveWithFocus(HWND window) {
  HWND focus = GetFocus();
  return GetForegroundWindow() == window && GetActiveWindow() == window && focus != nullptr &&
         (focus == window || IsChild(window, focus));
}

void Activate(HWND window) {
  SetForegroundWindow(window);
  EXPECT_TRUE(PumpUntil([&] { return ActiveWithFocus(window); }, kSettleLimit))
      << "the window was not activated within 5 s";
}

// Input as the user gives it.
void SendKeys(std::initializer_list<std::pair<WORD, bool>> keys) {  // key, released
  std::vector<INPUT> inputs;
  for (const auto& [key, up] : keys) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(in);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  AwaitInput();
}

void Press(WORD key) {
  SendKeys({{key, false}, {key, true}});
}

void ShiftTab() {
  SendKeys({{VK_SHIFT, false}, {VK_TAB, false}, {VK_TAB, true}, {VK_SHIFT, true}});
}

void Type(const std::wstring& text) {
  std::vector<INPUT> inputs;
  for (const wchar_t ch : text) {
    for (const bool up : {false, true}) {
      INPUT in{};
      in.type = INPUT_KEYBOARD;
      in.ki.wScan = ch;
      in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
      inputs.push_back(in);
    }
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  AwaitInput();
}

void ClickAt(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  // Two clicks in a row on one spot would make a double click, which moves no focus:
  // each click lands a little to the side of the last one.
  static int side = 0;
  side = side == 0 ? 12 : 0;
  SetCursorPos((r.left + r.right) / 2 - 6 + side, (r.top + r.bottom) / 2);
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof(INPUT));
  AwaitInput();
}

std::wstring TextOf(HWND control) {
  wchar_t text[512] = L"";
  GetWindowTextW(control, text, 512);
  return text;
}

std::string ClassOf(HWND control) {
  char name[64] = "";
  GetClassNameA(control, name, sizeof name);
  return name;
}

// A control's rectangle in its parent's client coordinates.
RECT PlaceOf(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

LOGFONTW FontOf(HWND control) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font;
}

}  // namespace gm::test
