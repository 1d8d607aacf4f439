// Figures of the native window under Wine, measured from a second Windows program on the
// same desktop: start to window shown, set against a program that shows one plain window
// (the two started in turn, several times each), working set after start, click to texts over
// 20 reads, and the marks of three idle stretches (before and after the reads, then the plain
// window's, for what Wine costs any waiting window). Prints "figure
// NAME VALUE UNIT" lines, with the design's bound beside a figure that has one; asserts
// nothing. Run by bench/wine_window_bench.sh, which provides the display, the prefix and the
// simulated meters on COM1 to COM5, one for each start. Usage: wine_window_bench.exe
// PATH\TO\gasmeter.exe PATH\TO\minimal_window.exe
#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/design_bounds.h"
#include "form/layout.h"
#include "link/monotonic_clock.h"
#include "win/control_ids.h"

namespace {

constexpr int kReads = 20;
constexpr int kStarts = 5;
constexpr DWORD kIdleMs = 10000;
constexpr double kShowLimitMs = 30000;

double NowMs() {
  return gm::Ms(gm::MonotonicClock::now().time_since_epoch());
}

void Figure(const char* name, double value, const char* unit, const std::string& bound = {}) {
  if (bound.empty()) {
    std::printf("figure %s %.2f %s\n", name, value, unit);
  } else {
    std::printf("figure %s %.2f %s   [%s]\n", name, value, unit, bound.c_str());
  }
  std::fflush(stdout);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::wstring TextOf(HWND control) {
  wchar_t text[64] = L"";
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(control, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000,
                      &copied);
  return text;
}

// A visible top-level window of one process: what "shown" means for every program started
// here, so that gasmeter.exe and the plain window are timed alike.
struct WindowSearch {
  DWORD process_id = 0;
  HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != search->process_id || !IsWindowVisible(hwnd)) return TRUE;
  search->found = hwnd;
  return FALSE;
}

HWND VisibleWindowOf(DWORD process_id) {
  WindowSearch search{process_id, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct Started {
  PROCESS_INFORMATION process{};
  HWND window = nullptr;
  double ms = 0;
};

// Starts a program and waits for its first visible top-level window; the time runs from the
// call that creates the process, so Wine's own process start is in it.
bool StartShown(const wchar_t* exe, Started& started) {
  std::wstring command = L"\"" + std::wstring(exe) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const double spawned = NowMs();
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &started.process)) {
    std::fprintf(stderr, "cannot start %ls\n", exe);
    return false;
  }
  while (NowMs() - spawned < kShowLimitMs) {
    started.window = VisibleWindowOf(started.process.dwProcessId);
    if (started.window != nullptr) break;
    Sleep(1);
  }
  started.ms = NowMs() - spawned;
  if (started.window == nullptr) {
    std::fprintf(stderr, "%ls did not show a window (is COM1 mapped to the meter?)\n", exe);
    TerminateProcess(started.process.hProcess, 1);
  }
  CloseHandle(started.process.hThread);
  return started.window != nullptr;
}

void Close(Started& started) {
  PostMessageW(started.window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(started.process.hProcess, 10000) != WAIT_OBJECT_0) {
    TerminateProcess(started.process.hProcess, 1);
    WaitForSingleObject(started.process.hProcess, 10000);
  }
  CloseHandle(started.process.hProcess);
}

double WorkingSetMiB(HANDLE process) {
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (!GetProcessMemoryInfo(process, &memory, sizeof memory)) return -1;
  return static_cast<double>(memory.WorkingSetSize) / 1048576.0;
}

// Names COMn in sys.ini, in the working directory, for the next start of gasmeter.exe.
bool ChoosePort(int n) {
  FILE* file = std::fopen("sys.ini", "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot write sys.ini\n");
    return false;
  }
  std::fprintf(file, "COM%d", n);
  return std::fclose(file) == 0;
}

void PrintEach(const char* name, const std::vector<double>& values) {
  std::printf("start to window shown, each start, %s:", name);
  for (const double v : values) std::printf(" %.1f", v);
  std::printf(" ms\n");
}

// An idle stretch of a program's window, bracketed by marks: Wine reports no CPU times of
// another process, so the script that runs this reads them from the Linux side at the marks,
// for the program whose file name the begin mark carries. The end mark carries the aim the
// script prints beside the figures.
void Idle(const char* name, const wchar_t* exe) {
  const wchar_t* file = std::wcsrchr(exe, L'\\');
  std::printf("@idle-begin %s %ls\n", name, file != nullptr ? file + 1 : exe);
  std::fflush(stdout);
  Sleep(kIdleMs);
  std::printf("@idle-end %s %s\n", name, gm::bench::IdleAim().c_str());
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wine_window_bench.exe GASMETER_EXE MINIMAL_WINDOW_EXE\n");
    return 2;
  }
  // The two programs start in turn, so that whatever else the machine does falls on both
  // alike; the last gasmeter.exe stays open for the figures after it.
  std::vector<double> gasmeter_ms;
  std::vector<double> minimal_ms;
  double minimal_working_set = -1;
  Started form;
  for (int i = 0; i < kStarts; ++i) {
    // Each start of gasmeter.exe on a meter of its own (see the script).
    if (!ChoosePort(i + 1)) return 1;
    Started minimal;
    if (!StartShown(argv[2], minimal)) return 1;
    minimal_ms.push_back(minimal.ms);
    if (i == kStarts - 1) {
      Sleep(1000);
      minimal_working_set = WorkingSetMiB(minimal.process.hProcess);
    }
    Close(minimal);
    Sleep(500);
    if (!StartShown(argv[1], form)) return 1;
    gasmeter_ms.push_back(form.ms);
    if (i == kStarts - 1) break;
    Close(form);
    Sleep(500);
  }
  PrintEach("gasmeter.exe", gasmeter_ms);
  PrintEach("minimal window", minimal_ms);
  const double gasmeter_median = Median(gasmeter_ms);
  const double minimal_median = Median(minimal_ms);
  Figure("start_to_window_shown_median_of_5", gasmeter_median, "ms");
  Figure("minimal_window_start_to_window_shown_median_of_5", minimal_median, "ms");
  Figure("start_to_window_shown_ratio_to_minimal_window", gasmeter_median / minimal_median,
         "times");

  Sleep(1000);
  Figure("working_set_after_start", WorkingSetMiB(form.process.hProcess), "MiB");
  Figure("minimal_window_working_set_after_start", minimal_working_set, "MiB");
  Idle("before_a_read", argv[1]);

  HWND button = GetDlgItem(form.window, win::kButton1Id);
  HWND date = GetDlgItem(form.window, win::MaskEditId(38));
  if (button == nullptr || date == nullptr) {
    std::fprintf(stderr, "the window shown is not the main window\n");
    Close(form);
    return 1;
  }
  std::vector<double> times;
  for (int i = 0; i < kReads; ++i) {
    // A mark the decode replaces: the meter sends the same values every time.
    SendMessageTimeoutW(date, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"-"), SMTO_BLOCK, 2000,
                        nullptr);
    // Clicks fall at every phase of the poll timer.
    Sleep(static_cast<DWORD>(gm::kPollIntervalMs * i / kReads));
    const double clicked = NowMs();
    PostMessageW(button, BM_CLICK, 0, 0);
    while (TextOf(date) == L"-" && NowMs() - clicked < 5000) Sleep(1);
    times.push_back(NowMs() - clicked);
  }
  std::sort(times.begin(), times.end());
  const gm::bench::LineBounds line = gm::bench::MeterLineBounds();
  // The simulator writes a reply to its pty at once, so the wire time is a limit of a real
  // line only.
  const std::string bound = gm::bench::ClickToTextsAim(line) + "; on a real line " +
                            gm::bench::WireLimit(line) + ", the pty carries a reply at once";
  Figure("click_to_texts_median_of_20", Median(times), "ms", bound);
  Figure("click_to_texts_fastest_of_20", times.front(), "ms", bound);
  Figure("click_to_texts_slowest_of_20", times.back(), "ms", bound);
  Sleep(1500);
  Idle("after_reads", argv[1]);
  Close(form);

  // The plain window idle in the same way, for what Wine itself costs a window that waits.
  Started minimal;
  if (!StartShown(argv[2], minimal)) return 1;
  Sleep(1500);
  Idle("minimal", argv[2]);
  Close(minimal);
  return 0;
}
