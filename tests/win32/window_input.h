#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

// What the Windows window tests do as a user would: keys and clicks as real input
// (SendInput), the windows' messages run through the same keyboard handling as
// gasmeter.exe's loop until the input has been handled, and what the controls show.
namespace gm::test {

using namespace std::chrono_literals;

// However slow the machine, nothing here takes this long unless it is broken.
inline constexpr auto kSettleLimit = 5s;

std::string Env(const char* name);

// Runs the windows' messages, through the same keyboard handling as gasmeter.exe's loop.
void PumpOnce();
// Runs them until `done` or `limit`; false when `limit` came first.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Runs the messages until the input given so far has been handled.
void AwaitInput();

// `window` is in front and active, and holds the focus itself or in one of its controls.
bool ActiveWithFocus(HWND window);
void Activate(HWND window);

// Keys as the user gives them: each a key and whether it is released.
void SendKeys(std::initializer_list<std::pair<WORD, bool>> keys);
void Press(WORD key);
void ShiftTab();
void Type(const std::wstring& text);
// A click on the middle of `control`.
void ClickAt(HWND control);

std::wstring TextOf(HWND control);
std::string ClassOf(HWND control);
// A control's rectangle in its parent's client coordinates.
RECT PlaceOf(HWND control);
LOGFONTW FontOf(HWND control);

}  // namespace gm::test
