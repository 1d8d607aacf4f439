// Figures of gasmeter.exe's record window (TForm9) under Wine with a record of 100,000
// readings: opening it (the store read, the lists filled, the window drawn), 20 times, median
// and slowest; the chosen meter's readings scrolled in 200 jumps, each drawn; and
// the process's working set with the window open against before it was first opened. The
// record: one meter with 50,000 readings (the newest, so the window opens on it) and 50,000
// more over 1,000 meters. Prints "figure NAME VALUE UNIT" lines; asserts nothing. Run by
// bench/wine_window_bench.sh on its display. Usage: wine_record_window_bench.exe [DIRECTORY]
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "form/recorder.h"
#include "link/monotonic_clock.h"
#include "record/reading.h"
#include "record/store.h"
#include "win/dpi.h"
#include "win/unit9.h"
#include "win/wide_text.h"

namespace {

constexpr int kOpenings = 20;
constexpr int kPages = 200;
constexpr int kReadings = 100000;
constexpr int kBigMeterReadings = 50000;
constexpr int kOtherMeters = 1000;

double NowMs() {
  return gm::Ms(gm::MonotonicClock::now().time_since_epoch());
}

void Figure(const char* name, double value, const char* unit, const char* aim = nullptr) {
  if (aim == nullptr) {
    std::printf("figure %s %.2f %s\n", name, value, unit);
  } else {
    std::printf("figure %s %.2f %s   [%s]\n", name, value, unit, aim);
  }
  std::fflush(stdout);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double WorkingSetMiB() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The record, made once: readings a minute apart, the big meter's last.
bool MakeRecord(const std::string& path) {
  gm::record::Store store;
  gm::record::StoreStatus status = store.Open(path, gm::record::Store::Access::kWrite);
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.message.c_str());
    return false;
  }
  gm::record::ReplyBytes reply{};
  reply[0] = 0x9C;
  reply[1] = 0xA1;
  reply[16] = 3;
  const gm::record::Reading model = gm::record::NewReading(reply, gm::record::Source::kCommandLine,
                                                           "COM1", "\\\\.\\COM1", "bench", "");
  std::vector<gm::record::Reading> readings;
  readings.reserve(kReadings);
  for (int i = 0; i < kReadings; ++i) {
    gm::record::Reading r = model;
    r.id = gm::record::NewReadingId();
    r.utc_ms = model.utc_ms - 60000LL * (kReadings - i);
    const bool big = i >= kReadings - kBigMeterReadings;
    r.serial = big ? 1234567u : 1000000u + static_cast<std::uint32_t>(i % kOtherMeters);
    r.reply[11] = static_cast<std::uint8_t>(r.serial);
    r.reply[12] = static_cast<std::uint8_t>(r.serial >> 8);
    r.reply[13] = static_cast<std::uint8_t>(r.serial >> 16);
    r.reply[41] = static_cast<std::uint8_t>(i % 3);  // some readings change, some do not
    readings.push_back(r);
  }
  std::size_t added = 0;
  status = store.AddNew(readings, added);
  if (!status.ok()) std::fprintf(stderr, "%s\n", status.message.c_str());
  return status.ok() && added == readings.size();
}

// Opens, measures and scrolls the record window on the record at `path`; `before` is the
// working set before the window existed.
void Measure(const std::string& path, double before);

}  // namespace

int wmain(int argc, wchar_t** argv) {
  win::EnableDpiAwareness();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = argc > 1 ? argv[1] : std::wstring(temp);
  std::replace(dir.begin(), dir.end(), L'/', L'\\');
  const std::wstring file =
      dir + L"\\record-bench-" + std::to_wstring(GetCurrentProcessId()) + L".db";
  const std::string path = win::WideToUtf8(file);

  const auto remove_record = [&file] {
    for (const wchar_t* suffix : {L"", L"-wal", L"-shm"}) DeleteFileW((file + suffix).c_str());
  };
  remove_record();
  const double made_at = NowMs();
  if (!MakeRecord(path)) return 1;
  Figure("record_made_100000_readings", NowMs() - made_at, "ms");

  const double before = WorkingSetMiB();
  Measure(path, before);
  remove_record();
  return 0;
}

namespace {

void Measure(const std::string& path, double before) {
  gm::Recorder recorder(path);
  TForm9 form(nullptr, path, &recorder);
  std::vector<double> openings;
  for (int i = 0; i < kOpenings; ++i) {
    const double t0 = NowMs();
    form.Show();
    UpdateWindow(form.Handle());
    openings.push_back(NowMs() - t0);
    Pump();
    if (i + 1 < kOpenings) ShowWindow(form.Handle(), SW_HIDE);
    Pump();
  }
  if (form.Logic().ReadingCount() != kBigMeterReadings) {
    std::fprintf(stderr, "the window opened on %zu readings of %zu meters\n",
                 form.Logic().ReadingCount(), form.Logic().MeterCount());
  }
  Figure("record_window_first_opening_100000_readings", openings.front(), "ms", "aim <= 100 ms");
  Figure("record_window_opening_100000_readings_median_of_20", Median(openings), "ms",
         "aim <= 100 ms");
  Figure("record_window_opening_100000_readings_slowest_of_20",
         *std::max_element(openings.begin(), openings.end()), "ms", "aim <= 100 ms");
  // What showing any window of this size costs here, for comparison: the record window
  // with an empty record (a store that does not exist), shown as often.
  {
    TForm9 empty(nullptr, path + "-none");
    std::vector<double> shows;
    for (int i = 0; i < kOpenings; ++i) {
      const double t0 = NowMs();
      empty.Show();
      UpdateWindow(empty.Handle());
      shows.push_back(NowMs() - t0);
      Pump();
      ShowWindow(empty.Handle(), SW_HIDE);
      Pump();
    }
    Figure("record_window_opening_empty_record_median_of_20", Median(shows), "ms");
  }
  // The part of an opening that reads the store (form/record_form.h), apart from drawing.
  std::vector<double> refreshes;
  for (int i = 0; i < kOpenings; ++i) {
    const double t0 = NowMs();
    form.Logic().Refresh();
    refreshes.push_back(NowMs() - t0);
  }
  Figure("record_form_refresh_100000_readings_median_of_20", Median(refreshes), "ms");
  Figure("record_window_working_set_more_than_before_opening", WorkingSetMiB() - before, "MiB",
         "aim <= 20 MiB");

  // Down the chosen meter's 50,000 readings in 200 jumps, each drawn.
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(form.ReadingList, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  const int jump = (row.bottom - row.top) * (kBigMeterReadings / kPages);
  double slowest = 0;
  std::vector<double> pages;
  for (int i = 0; i < kPages; ++i) {
    const double t0 = NowMs();
    SendMessageW(form.ReadingList, LVM_SCROLL, 0, jump);
    UpdateWindow(form.ReadingList);
    pages.push_back(NowMs() - t0);
    slowest = std::max(slowest, pages.back());
  }
  Figure("record_window_jump_scrolled_median_of_200", Median(pages), "ms");
  Figure("record_window_jump_scrolled_slowest_of_200", slowest, "ms");
  (void)recorder.Finish(1000);
}

}  // namespace
