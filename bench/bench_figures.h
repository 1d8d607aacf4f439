#pragma once

// What the benchmarks share: summaries of repeated measurements, the figure file that
// bench/report collects from each run, and the CPU and wake-up counters of threads and
// processes.
#include <dirent.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace gm::bench {

// One set of repeated measurements. Every field is NaN when there were none, so that an
// empty set can never pass for a measured zero.
struct Spread {
  std::size_t count = 0;
  double median = NAN;
  double mean = NAN;
  double p90 = NAN;
  double min = NAN;
  double max = NAN;
};

inline Spread Summarize(std::vector<double> values) {
  Spread s;
  s.count = values.size();
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  double sum = 0;
  for (const double v : values) sum += v;
  s.mean = sum / static_cast<double>(n);
  // Nearest rank: the smallest value that at least 90 % of the runs do not exceed.
  const std::size_t rank = static_cast<std::size_t>(std::ceil(0.9 * static_cast<double>(n)));
  s.p90 = values[rank == 0 ? 0 : rank - 1];
  s.min = values.front();
  s.max = values.back();
  return s;
}

// Lines of `name<TAB>value<TAB>unit<TAB>what it is<TAB>design bound<TAB>physical limit` for
// the report, beside the text a person reads on stdout; the last two may be empty. Without
// a path nothing is written.
class FigureFile {
 public:
  FigureFile() = default;
  FigureFile(const FigureFile&) = delete;
  FigureFile& operator=(const FigureFile&) = delete;
  ~FigureFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool Open(const char* path) {
    if (path == nullptr) return true;
    file_ = std::fopen(path, "w");
    return file_ != nullptr;
  }

  // A value that was not measured (NaN) is left out rather than written as a number.
  void Add(std::string_view name, double value, std::string_view unit, std::string_view what,
           std::string_view bound = {}, std::string_view limit = {}) {
    if (file_ == nullptr || std::isnan(value)) return;
    std::fprintf(file_, "%.*s\t%.6g\t%.*s\t%.*s\t%.*s\t%.*s\n", static_cast<int>(name.size()),
                 name.data(), value, static_cast<int>(unit.size()), unit.data(),
                 static_cast<int>(what.size()), what.data(), static_cast<int>(bound.size()),
                 bound.data(), static_cast<int>(limit.size()), limit.data());
    std::fflush(file_);
  }

  // The usual summary of repeated timings: median, 90th percentile, min and max.
  void AddSpread(const std::string& name, const Spread& s, std::string_view unit,
                 const std::string& what, std::string_view bound = {},
                 std::string_view limit = {}) {
    Add(name + ".median", s.median, unit, what + ", median", bound, limit);
    Add(name + ".p90", s.p90, unit, what + ", 90th percentile", bound, limit);
    Add(name + ".min", s.min, unit, what + ", fastest", bound, limit);
    Add(name + ".max", s.max, unit, what + ", slowest", bound, limit);
  }

 private:
  std::FILE* file_ = nullptr;
};

// A whole positive number from the command line; false for anything else.
inline bool ParseCount(const char* text, long& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value <= 0) return false;
  out = value;
  return true;
}

// One `--name VALUE` option of a benchmark: a path (into `path`) or a whole positive
// number (into `count`).
struct Option {
  std::string_view name;
  const char** path = nullptr;
  long* count = nullptr;
};

// Fills the options from the command line; false on anything it does not know.
inline bool ParseOptions(int argc, char** argv, std::initializer_list<Option> options) {
  for (int i = 1; i < argc; i += 2) {
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    const Option* match = nullptr;
    for (const Option& option : options) {
      if (option.name == argv[i]) match = &option;
    }
    if (match == nullptr || value == nullptr) return false;
    if (match->path != nullptr) {
      *match->path = value;
    } else if (!ParseCount(value, *match->count)) {
      return false;
    }
  }
  return true;
}

inline double ToMs(const timespec& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// CPU time a thread has used so far, in ms; NaN when the thread cannot be asked.
inline double ThreadCpuMs(pthread_t thread) {
  clockid_t clock;
  timespec t;
  if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0) return NAN;
  return ToMs(t);
}

// CPU time the whole process (every thread, no children) has used so far, in ms.
inline double ProcessCpuMs() {
  timespec t;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return NAN;
  return ToMs(t);
}

// Context switches of one thread of this process so far: each one is a wake-up after a
// wait, or a preemption. Negative when /proc cannot tell.
inline long TaskSwitches(long tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/status";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long total = 0;
  int found = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long n = 0;
    if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1 ||
        std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1) {
      total += n;
      ++found;
    }
  }
  std::fclose(f);
  return found == 2 ? total : -1;
}

// The ids of this process's threads as /proc lists them now.
inline std::vector<long> TaskIds() {
  std::vector<long> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0') ids.push_back(id);
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The one thread in `after` that is not in `before`; 0 when there is not exactly one.
inline long NewTask(const std::vector<long>& before, const std::vector<long>& after) {
  long found = 0;
  for (const long id : after) {
    if (std::binary_search(before.begin(), before.end(), id)) continue;
    if (found != 0) return 0;
    found = id;
  }
  return found;
}

// Context switches of every thread of this process so far.
inline long ProcessSwitches() {
  long total = 0;
  for (const long id : TaskIds()) {
    const long n = TaskSwitches(id);
    if (n >= 0) total += n;
  }
  return total;
}

}  // namespace gm::bench
