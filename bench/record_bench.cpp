// Figures of the service record: adding a reading, the commands of gasmeter-record over a
// store of 100,000 readings, the store's size per reading, and what --record adds to a
// gasmeter-read. Prints figures; passes or fails nothing. With --figures FILE it also writes
// them as lines for bench/report. The store lives in a new directory under the working
// directory (a real disk, so that every commit's flush is paid as on a laptop).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "link/monotonic_clock.h"
#include "record/store.h"
#include "tests/record/record_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"

namespace {

using Clock = gm::MonotonicClock;
using gm::bench::FigureFile;
using gm::bench::Summarize;
using gm::record::Store;

struct Options {
  const char* figures = nullptr;
  const char* fill_only = nullptr;
  // Adds does this many timed adds to one open store, then a quarter as many open, add and close
  // rounds: 1000 gives 250.
  long adds = 1000;
  long readings = 100000;
  // Counts pairs: ReadWithRecord starts gasmeter-read twice per run, so 50 means 100 processes.
  long read_runs = 50;
};

// A floating-point duration keeps the fraction of a millisecond, which a cast to whole
// milliseconds would drop from the short adds.
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Print(const char* what, const gm::bench::Spread& s) {
  std::printf("%-58s median %8.3f ms  slowest %8.3f ms  (%zu)\n", what, s.median, s.max, s.count);
}

// Adding one reading to an open store, and opening, adding and closing as gasmeter-read
// --record does.
void Adds(const std::string& dir, const Options& o, FigureFile& figures) {
  const std::string path = dir + "/adds.db";
  std::vector<double> add_ms;
  std::vector<double> open_add_ms;
  {
    // The block ends this store's life before the second loop opens the same file, so the two
    // never hold it at once.
    Store store;
    if (!store.Open(path, Store::Access::kWrite).ok()) return;
    for (long i = 0; i < o.adds; ++i) {
      // Built before the clock starts, so that only Add is timed. The times lie 1 ms apart.
      const gm::record::Reading r = gm::test::MakeReading({}, 1797552000000 + i);
      const auto start = Clock::now();
      if (!store.Add(r).ok()) return;
      add_ms.push_back(MsSince(start));
    }
  }
  for (long i = 0; i < o.adds / 4; ++i) {
    const gm::record::Reading r = gm::test::MakeReading({}, 1797552000000 + i);
    const auto start = Clock::now();
    Store store;
    if (!store.Open(path, Store::Access::kWrite).ok() || !store.Add(r).ok()) return;
    // Closed explicitly to bring the close inside the timed span; the destructor would run only
    // after MsSince had been taken.
    store.Close();
    open_add_ms.push_back(MsSince(start));
  }
  const auto add = Summarize(add_ms);
  const auto open_add = Summarize(open_add_ms);
  Print("adding one reading to an open store", add);
  Print("opening the store, adding one reading, closing", open_add);
  figures.AddSpread("record.add", add, "ms",
                    "adding one reading (one transaction, synchronous FULL)");
  figures.AddSpread("record.open_add_close", open_add, "ms",
                    "opening the store, adding one reading, closing it");
}

// A store of `o.readings` readings of 2,000 meters, some of them changed between visits.
bool Fill(const std::string& path, const Options& o) {
  Store store;
  if (!store.Open(path, Store::Access::kWrite).ok()) return false;
  // The fixed seed makes every run draw the same sequence, so stores of different runs hold the
  // same flow values.
  std::mt19937 random(7);
  std::vector<gm::record::Reading> batch;
  for (long i = 0; i < o.readings; ++i) {
    gm::test::MeterValues v;
    // Serials run from 100000 to 101999 and then repeat, so readings i and i + 2000 belong to one
    // meter. With 100,000 readings each meter gets 50, taken 2,000 minutes apart.
    v.serial = static_cast<std::uint32_t>(100000 + i % 2000);
    v.flow1 = static_cast<std::int32_t>(random() % 4);
    v.day = static_cast<std::uint8_t>(1 + i % 28);
    // Every tenth reading carries the text; as 2000 is a multiple of 10, it falls to the same 200
    // meters on each round.
    batch.push_back(
        gm::test::MakeReading(v, 1797552000000 + i * 60000, i % 10 == 0 ? "as found" : ""));
    // Bounds the memory held and the size of one AddNew. The second condition writes the
    // remainder: 25,000 readings go in as 10,000, 10,000 and 5,000.
    if (batch.size() == 10000 || i + 1 == o.readings) {
      std::size_t added = 0;
      if (!store.AddNew(batch, added).ok()) return false;
      batch.clear();
    }
  }
  return true;
}

// Fills its own store once, then starts each command as a separate process on it, so the times
// include process start and opening the store. A failed fill ends this part alone; main goes on
// with the next.
void Commands(const std::string& dir, const Options& o, FigureFile& figures) {
  const std::string path = dir + "/big.db";
  const auto fill_start = Clock::now();
  if (!Fill(path, o)) {
    std::fprintf(stderr, "record_bench: cannot fill %s\n", path.c_str());
    return;
  }
  std::printf("filled a store of %ld readings in %.0f ms\n", o.readings, MsSince(fill_start));
  struct stat st {};
  // Fill's store has been destroyed by now, so the size is read after its writer is gone.
  // 40,000,000 bytes over 100,000 readings would give 400.0. If stat fails, only this figure is
  // left out.
  if (stat(path.c_str(), &st) == 0) {
    const double per = static_cast<double>(st.st_size) / static_cast<double>(o.readings);
    std::printf("store size: %lld bytes, %.1f bytes per reading\n",
                static_cast<long long>(st.st_size), per);
    figures.Add("record.bytes_per_reading", per, "bytes",
                "the store's size per reading (100,000 readings)", "aim ≤ 400");
  }
  struct Command {
    // Key of the figure; the CPU time goes under the same key with .cpu appended.
    const char* name;
    std::vector<std::string> args;
    int runs;
    const char* what;
    const char* aim;
  };
  const Command commands[] = {
      {"record.list",
       {"--db", path, "list"},
       5,
       "gasmeter-record list, 100,000 readings",
       "aim ≤ 1000 ms"},
      {"record.export_csv",
       {"--db", path, "export", "--format", "csv"},
       5,
       "gasmeter-record export --format csv, 100,000 readings",
       "aim ≤ 2000 ms"},
      {"record.export_jsonl",
       {"--db", path, "export", "--format", "jsonl"},
       5,
       "gasmeter-record export --format jsonl, 100,000 readings",
       ""},
      {"record.diff",
       {"--db", path, "diff"},
       20,
       "gasmeter-record diff of the newest reading",
       "aim ≤ 50 ms"},
      {"record.check", {"--db", path, "check"}, 3, "gasmeter-record check, 100,000 readings", ""},
  };
  for (const Command& c : commands) {
    std::vector<double> ms;
    std::vector<double> cpu;
    for (int i = 0; i < c.runs; ++i) {
      const gm::test::ProgramResult r = gm::test::RunProgram(GASMETER_RECORD_PATH, c.args, dir);
      if (r.exit_code != 0) {
        std::fprintf(stderr, "record_bench: %s failed: %s\n", c.name, r.err.c_str());
        // Ends this command only. The runs before the failure are still summarised, so a spread
        // can rest on fewer than c.runs values.
        break;
      }
      ms.push_back(r.exit_ms);
      cpu.push_back(r.cpu_ms);
    }
    const auto s = Summarize(ms);
    Print(c.what, s);
    figures.AddSpread(c.name, s, "ms", std::string(c.what) + ": spawn to exit", c.aim);
    // Its CPU time: what it costs on a machine busy with other work as well.
    const auto used = Summarize(cpu);
    Print("  its CPU time", used);
    figures.AddSpread(std::string(c.name) + ".cpu", used, "ms", std::string(c.what) + ": CPU time");
  }
}

// gasmeter-read with and without --record against the simulated meter, alternately.
void ReadWithRecord(const std::string& dir, const Options& o, FigureFile& figures) {
  // Has to outlive the loop, since every gasmeter-read below talks to the meter it simulates on
  // COM5.
  gm::test::SimChild sim;
  if (!sim.StartMeter(GASMETER_SIM_PATH, dir, "COM5")) {
    std::fprintf(stderr, "record_bench: the simulator did not start\n");
    return;
  }
  const std::string path = dir + "/reads.db";
  std::vector<double> plain;
  std::vector<double> recorded;
  for (long i = 0; i < o.read_runs; ++i) {
    const auto a = gm::test::RunProgram(GASMETER_READ_PATH, {"COM5"}, dir);
    const auto b =
        gm::test::RunProgram(GASMETER_READ_PATH, {"--record", "--db", path, "COM5"}, dir);
    // One failed read of a pair drops the whole comparison, so both lists always have equal length
    // when they are summarised.
    if (a.exit_code != 0 || b.exit_code != 0) {
      std::fprintf(stderr, "record_bench: a read failed: %s%s\n", a.err.c_str(), b.err.c_str());
      return;
    }
    plain.push_back(a.exit_ms);
    recorded.push_back(b.exit_ms);
  }
  const auto p = Summarize(plain);
  const auto r = Summarize(recorded);
  Print("gasmeter-read: spawn to exit", p);
  Print("gasmeter-read --record: spawn to exit", r);
  // The difference of two medians, not the median of the pairwise differences: 32.0 ms plain and
  // 38.5 ms recorded give 6.5. Noise can make it negative when the two lie close.
  std::printf("%-58s %8.3f ms\n", "what --record adds, medians", r.median - p.median);
  figures.AddSpread("record.read_plain", p, "ms", "gasmeter-read: spawn to exit");
  figures.AddSpread("record.read_recorded", r, "ms", "gasmeter-read --record: spawn to exit");
  figures.Add("record.read_added", r.median - p.median, "ms",
              "what --record adds to gasmeter-read (difference of the medians)", "aim ≤ 10 ms");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!gm::bench::ParseOptions(argc, argv,
                               {{"--figures", &o.figures, nullptr},
                                {"--fill-only", &o.fill_only, nullptr},
                                {"--adds", nullptr, &o.adds},
                                {"--readings", nullptr, &o.readings},
                                {"--read-runs", nullptr, &o.read_runs}})) {
    std::fputs("usage: record_bench [--figures FILE] [--adds N] [--readings N] [--read-runs N]\n",
               stderr);
    return 2;
  }
  // Leaves before a figure file or directory is made; the store goes to the given path with
  // o.readings readings and stays there.
  if (o.fill_only != nullptr) return Fill(o.fill_only, o) ? 0 : 1;
  FigureFile figures;
  // Opened ahead of the long measurements, so that a failure here ends the run at once.
  if (!figures.Open(o.figures)) return 1;
  std::string dir = (std::filesystem::current_path() / "record-bench-XXXXXX").string();
  // mkdtemp replaces the six X in place, so dir must be a writable string and holds the real name
  // only after this call.
  if (mkdtemp(dir.data()) == nullptr) return 1;
  // The three parts share the directory but use separate database files, so none depends on
  // another's result. Their failures do not reach the exit code.
  Adds(dir, o, figures);
  Commands(dir, o, figures);
  ReadWithRecord(dir, o, figures);
  std::error_code ec;
  // The error_code overload reports a failed removal through ec instead of throwing, so leftovers
  // do not turn a finished run into a failure.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
