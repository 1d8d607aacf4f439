// Figures of the native window under Wine, measured from a second Windows program on the
// same desktop: start to window shown, working set after start, click to texts over 20
// reads, and the marks of two idle stretches (before and after the reads). Prints "figure NAME
// VALUE UNIT" lines; asserts nothing. Run by bench/wine_window_bench.sh, which provides the
// display, the prefix and the simulated meter on COM1. Usage: wine_window_bench.exe
// PATH\TO\gasmeter.exe
#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "link/monotonic_clock.h"
#include "win/control_ids.h"

namespace {

constexpr int kReads = 20;
constexpr int kPollMs = 1000;
constexpr DWORD kIdleMs = 10000;

double NowMs() {
  return gm::Ms(gm::MonotonicClock::now().time_since_epoch());
}

void Figure(const char* name, double value, const char* unit) {
  std::printf("figure %s %.2f %s\n", name, value, unit);
  std::fflush(stdout);
}

std::wstring TextOf(HWND control) {
  wchar_t text[64] = L"";
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(control, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000,
                      &copied);
  return text;
}

// An idle stretch of the window, bracketed by marks: Wine reports no CPU times of another
// process, so the script that runs this reads them from the Linux side at the marks.
void Idle(const char* name) {
  std::printf("@idle-begin %s\n", name);
  std::fflush(stdout);
  Sleep(kIdleMs);
  std::printf("@idle-end %s\n", name);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wine_window_bench.exe GASMETER_EXE\n");
    return 2;
  }
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const double spawned = NowMs();
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "cannot start %ls\n", argv[1]);
    return 1;
  }
  HWND form = nullptr;
  while (NowMs() - spawned < 30000) {
    form = FindWindowW(L"TForm1", nullptr);
    if (form != nullptr && IsWindowVisible(form)) break;
    form = nullptr;
    Sleep(1);
  }
  if (form == nullptr) {
    std::fprintf(stderr, "the window did not show (is COM1 mapped to the meter?)\n");
    TerminateProcess(process.hProcess, 1);
    return 1;
  }
  Figure("start_to_window_shown", NowMs() - spawned, "ms");
  Sleep(1000);
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
    Figure("working_set_after_start", static_cast<double>(memory.WorkingSetSize) / 1048576.0,
           "MiB");
  }
  Idle("before_a_read");

  HWND button = GetDlgItem(form, win::kButton1Id);
  HWND date = GetDlgItem(form, win::MaskEditId(38));
  std::vector<double> times;
  for (int i = 0; i < kReads; ++i) {
    // A mark the decode replaces: the meter sends the same values every time.
    SendMessageTimeoutW(date, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"-"), SMTO_BLOCK, 2000,
                        nullptr);
    // Clicks fall at every phase of the poll timer.
    Sleep(static_cast<DWORD>(kPollMs * i / kReads));
    const double clicked = NowMs();
    PostMessageW(button, BM_CLICK, 0, 0);
    while (TextOf(date) == L"-" && NowMs() - clicked < 5000) Sleep(1);
    times.push_back(NowMs() - clicked);
  }
  std::sort(times.begin(), times.end());
  Figure("click_to_texts_median_of_20", (times[kReads / 2 - 1] + times[kReads / 2]) / 2, "ms");
  Figure("click_to_texts_fastest_of_20", times.front(), "ms");
  Figure("click_to_texts_slowest_of_20", times.back(), "ms");
  Sleep(1500);
  Idle("after_reads");

  PostMessageW(form, WM_CLOSE, 0, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
