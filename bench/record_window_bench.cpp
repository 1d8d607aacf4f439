// Figures of the service record in the Qt window: the time from a click on "Зчитати" to the
// texts with the recorder on and off (blocks of reads taken in turn, so that a drift of the
// machine's load falls on both), the record window's opening on a store of 100,000 readings
// (median and slowest of 20, for 1,000 meters of 100 readings and for one meter of 100,000),
// scrolling its lists to the end, and the process's resident memory with the window open;
// the window thread's longest stall while the menu's CSV export writes 100,000 readings on
// its own thread, against the same export written on the window thread.
// Prints figures; passes or fails nothing. With --figures FILE it also writes them as lines
// for bench/report.
#include <signal.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gas.h"
#include "bench/bench_figures.h"
#include "form/csv_export.h"
#include "form/record_form.h"
#include "form/recorder.h"
#include "link/link.h"
#include "link/message_sink.h"
#include "link/monotonic_clock.h"
#include "record/store.h"
#include "tests/support/sim_child.h"
#include "tests/support/temp_work_dir.h"
#include "ui/designed_fonts.h"
#include "ui/unit9.h"

namespace {

using Clock = gm::MonotonicClock;
using gm::Ms;
using gm::bench::FigureFile;
using gm::bench::Spread;
using gm::bench::Summarize;

struct Options {
  const char* figures = nullptr;
  long reads = 60;  // reads per setting, in blocks of 10
  long readings = 100000;
};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

void RunEventLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until nothing is left to do now: posted events, paints.
void Settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents();
}

// Clicks "Зчитати" with MaskEdit4 emptied, and runs the event loop until the tick (or the
// link's notice) has set the texts again. NaN when none came within 5 s.
double ClickToTexts(gm::TForm1& form) {
  form.MaskEdit[4]->clear();
  const auto click = Clock::now();
  form.Button1->click();
  const auto end = click + std::chrono::seconds(5);
  while (form.MaskEdit[4]->text().isEmpty()) {
    if (Clock::now() > end) return NAN;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  return Ms(Clock::now() - click);
}

void PrintSpread(const char* what, const Spread& s, const char* unit) {
  std::printf("  %-44s median %8.2f %s, mean %8.2f, p90 %8.2f, min %8.2f, max %8.2f (%zu)\n", what,
              s.median, unit, s.mean, s.p90, s.min, s.max, s.count);
}

void ClickWithAndWithoutRecording(const Options& options, const std::string& dir,
                                  FigureFile& figures) {
  std::vector<double> on;
  std::vector<double> off;
  const std::string db = dir + "/click.db";
  for (long done = 0; done < options.reads; done += 10) {
    for (const bool recording : {false, true}) {
      gm::LinkState link;
      gm::Recorder recorder(db);
      auto form = std::make_unique<gm::TForm1>(link, recording ? &recorder : nullptr, db);
      form->show();
      RunEventLoop(50);
      for (int i = 0; i < 10; ++i) {
        const double ms = ClickToTexts(*form);
        if (!std::isnan(ms)) (recording ? on : off).push_back(ms);
        RunEventLoop(20);
      }
      (void)gm::StopLink(link);
      form.reset();
      (void)recorder.Finish(5000);
    }
  }
  const Spread s_on = Summarize(on);
  const Spread s_off = Summarize(off);
  std::printf("click to texts, blocks of 10 reads in turn:\n");
  PrintSpread("recording off", s_off, "ms");
  PrintSpread("recording on", s_on, "ms");
  figures.AddSpread("record_window.click_to_texts_off", s_off, "ms",
                    "click to texts, recording off");
  figures.AddSpread("record_window.click_to_texts_on", s_on, "ms", "click to texts, recording on");
  gm::record::Store store;
  std::vector<gm::record::ListedReading> listed;
  if (store.Open(db, gm::record::Store::Access::kRead).ok() && store.List({}, listed).ok())
    std::printf("  (readings recorded while clicking: %zu of %zu)\n", listed.size(), on.size());
}

// A store of `total` readings: `meters` meters with as many readings each.
bool MakeStore(const std::string& path, long total, long meters) {
  gm::record::Store store;
  if (!store.Open(path, gm::record::Store::Access::kWrite).ok()) return false;
  std::vector<gm::record::Reading> batch;
  gm::record::ReplyBytes reply{};
  reply[0] = 0x9C;
  reply[1] = 0xA1;
  const std::int64_t start = 1797552000000;
  for (long i = 0; i < total; ++i) {
    const auto serial = static_cast<std::uint32_t>(1000000 + i % meters);
    reply[11] = static_cast<std::uint8_t>(serial);
    reply[12] = static_cast<std::uint8_t>(serial >> 8);
    reply[13] = static_cast<std::uint8_t>(serial >> 16);
    reply[16] = static_cast<std::uint8_t>(1 + i % 14);
    reply[37] = static_cast<std::uint8_t>(i / meters);  // changes with every visit
    gm::record::Reading r = gm::record::NewReading(reply, gm::record::Source::kImport, "COM3",
                                                   "/dev/ttyUSB0", "bench", "");
    r.utc_ms = start + i * 60000;
    batch.push_back(std::move(r));
    if (batch.size() == 10000) {
      std::size_t added = 0;
      if (!store.AddNew(batch, added).ok()) return false;
      batch.clear();
    }
  }
  std::size_t added = 0;
  return batch.empty() || store.AddNew(batch, added).ok();
}

void OpenRecordWindow(const Options& options, const std::string& dir, long meters, const char* name,
                      FigureFile& figures) {
  const std::string db = dir + "/" + name + ".db";
  const auto made = Clock::now();
  if (!MakeStore(db, options.readings, meters)) {
    std::printf("record window, %s: the store could not be made\n", name);
    return;
  }
  std::printf("record window on %ld readings of %ld meter(s) (store made in %.0f ms):\n",
              options.readings, meters, Ms(Clock::now() - made));
  Settle();
  const long rss_before = ResidentKiB();
  std::vector<double> opens;
  const auto first = Clock::now();
  auto* window = new gm::TForm9(db);
  window->show();
  Settle();
  const double first_ms = Ms(Clock::now() - first);
  // Each time with one reading more, as after a read: the lists are read anew. And as often
  // with nothing new, when they stand as they were.
  std::vector<double> unchanged;
  gm::record::Store writer;
  const bool can_write = writer.Open(db, gm::record::Store::Access::kWrite).ok();
  for (int i = 0; i < 20; ++i) {
    window->hide();
    Settle();
    gm::record::ReplyBytes reply{};
    reply[0] = 0x9C;
    reply[1] = 0xA1;
    reply[11] = 0x40;
    reply[12] = 0x42;
    reply[13] = 0x0F;  // the first meter's serial number, 1000000
    if (can_write)
      (void)writer.Add(
          gm::record::NewReading(reply, gm::record::Source::kWindow, "COM1", "", "", ""));
    auto t0 = Clock::now();
    window->show();
    Settle();
    opens.push_back(Ms(Clock::now() - t0));
    window->hide();
    Settle();
    t0 = Clock::now();
    window->show();
    Settle();
    unchanged.push_back(Ms(Clock::now() - t0));
  }
  // Scrolling: the chosen meter's readings and the meters, to the end and back a page at a
  // time, each step drawn.
  std::vector<double> scrolls;
  for (QTableView* list : {window->MeterList, window->ReadingList}) {
    for (int step = 0; step < 20; ++step) {
      QScrollBar* bar = list->verticalScrollBar();
      const auto t0 = Clock::now();
      bar->setValue(step % 2 == 0 ? bar->maximum() : bar->maximum() / 2);
      list->viewport()->repaint();
      Settle();
      scrolls.push_back(Ms(Clock::now() - t0));
    }
  }
  // Choosing another meter, as a click in the list does.
  std::vector<double> chooses;
  for (int i = 0; i < 20 && window->MeterList->model()->rowCount() > 1; ++i) {
    const auto t0 = Clock::now();
    window->MeterList->setCurrentIndex(window->MeterList->model()->index(i % 2 == 0 ? 1 : 0, 0));
    Settle();
    chooses.push_back(Ms(Clock::now() - t0));
  }
  const long rss_open = ResidentKiB();
  const Spread s_open = Summarize(opens);
  const Spread s_scroll = Summarize(scrolls);
  std::printf("  first open (window made)                     %8.1f ms\n", first_ms);
  PrintSpread("open after a new reading (lists read anew)", s_open, "ms");
  PrintSpread("open again, nothing new", Summarize(unchanged), "ms");
  PrintSpread("scroll a list to its end or middle, drawn", s_scroll, "ms");
  if (!chooses.empty()) PrintSpread("choose another meter", Summarize(chooses), "ms");
  std::printf("  resident memory: %ld KiB before, %ld KiB with the window open (+%ld KiB)\n",
              rss_before, rss_open, rss_open - rss_before);
  const std::string prefix = std::string("record_window.") + name;
  figures.Add(prefix + ".first_open", first_ms, "ms", "record window made and shown");
  figures.AddSpread(prefix + ".open", s_open, "ms",
                    "record window shown after a new reading, lists read anew");
  figures.AddSpread(prefix + ".open_unchanged", Summarize(unchanged), "ms",
                    "record window shown again, nothing new");
  figures.AddSpread(prefix + ".scroll", s_scroll, "ms", "list scrolled and drawn");
  figures.Add(prefix + ".rss_added", static_cast<double>(rss_open - rss_before), "KiB",
              "resident memory the open record window adds");
  delete window;
}

// The menu's export of every reading of `db`, as the window runs it, while the window
// thread turns its event loop: the longest turn is the longest the window stood still.
void ExportWhileTheWindowRuns(const std::string& dir, const char* name, FigureFile& figures) {
  const std::string db = dir + "/" + name + ".db";
  gm::RecordForm form(db);
  form.Refresh();
  Settle();
  gm::CsvExport exporter;
  const long rss_before = ResidentKiB();
  long rss_most = rss_before;
  double longest = 0;
  auto turn = Clock::now();
  const auto start = turn;
  const std::string refused = exporter.Start(form, dir + "/export-thread.csv", false);
  const double start_ms = Ms(Clock::now() - start);
  if (!refused.empty()) {
    std::printf("export: %s\n", refused.c_str());
    return;
  }
  std::optional<std::string> result;
  while (!(result = exporter.TakeResult())) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
    const auto now = Clock::now();
    longest = std::max(longest, Ms(now - turn));
    turn = now;
    rss_most = std::max(rss_most, ResidentKiB());
  }
  const double total_ms = Ms(Clock::now() - start);
  // As it was: the same file written on the window thread, which stands still meanwhile.
  const auto before = Clock::now();
  const std::string inline_result =
      gm::WriteCsvExport(db, std::nullopt, dir + "/export-inline.csv");
  const double inline_ms = Ms(Clock::now() - before);
  std::printf("CSV export of every reading of %s from the menu%s:\n", name,
              result->empty() && inline_result.empty() ? "" : " (FAILED)");
  std::printf("  Start on the window thread                   %8.2f ms\n", start_ms);
  std::printf("  window thread's longest stall meanwhile      %8.1f ms\n", longest);
  std::printf("  export written, start to notice              %8.0f ms\n", total_ms);
  std::printf("  resident memory added at most                %8ld KiB\n", rss_most - rss_before);
  std::printf("  the same export on the window thread (stall) %8.0f ms\n", inline_ms);
  const std::string prefix = std::string("record_window.export.") + name;
  figures.Add(prefix + ".longest_stall", longest, "ms",
              "window thread's longest stall during the menu's CSV export");
  figures.Add(prefix + ".written", total_ms, "ms", "CSV export written, start to its end");
  figures.Add(prefix + ".rss_added", static_cast<double>(rss_most - rss_before), "KiB",
              "resident memory the CSV export adds at most");
  figures.Add(prefix + ".on_window_thread", inline_ms, "ms",
              "the same export written on the window thread");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!gm::bench::ParseOptions(argc, argv,
                               {{"--figures", &options.figures, nullptr},
                                {"--reads", nullptr, &options.reads},
                                {"--readings", nullptr, &options.readings}})) {
    std::fputs("usage: record_window_bench [--figures FILE] [--reads N] [--readings N]\n", stderr);
    return 2;
  }
  FigureFile figures;
  if (!figures.Open(options.figures)) return 1;
  if (std::getenv("DISPLAY") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto dir = std::make_unique<gm::test::TempWorkDir>();
  gm::test::SimChild meter;
  if (!meter.StartMeter(GASMETER_SIM_PATH, dir->path(), "COM1", {})) {
    std::fprintf(stderr, "record_window_bench: the simulator did not start\n");
    return 1;
  }
  QApplication app(argc, argv);
  gm::LoadDesignedFonts();
  gm::SetMessageSink(
      [](void*, const std::string& text) { std::printf("  message: %s\n", text.c_str()); },
      nullptr);
  ClickWithAndWithoutRecording(options, dir->path(), figures);
  OpenRecordWindow(options, dir->path(), 1000, "meters_1000", figures);
  OpenRecordWindow(options, dir->path(), 1, "meter_1", figures);
  ExportWhileTheWindowRuns(dir->path(), "meters_1000", figures);
  std::fflush(stdout);
  int status = 0;
  if (meter.Signal(SIGKILL)) (void)meter.WaitExit(status);
  dir.reset();
  std::_Exit(0);
}
