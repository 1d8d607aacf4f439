// Writes bench/RESULTS.md from the figure files of every benchmark run: each figure's median
// over the runs with its smallest and largest value, the bound the benchmark gave it, the
// machine, and the text of bench/RESULTS.md.in around them. Also writes the settings of the
// click-to-texts plot (a gnuplot file) for bench/click_to_texts.gp.
//
// Usage: bench_report RESULTS_DIR TEMPLATE OUT --repeats N --started EPOCH --build-seconds S
// RESULTS_DIR holds NAME-RUN.tsv figure files, click-RUN.csv per-read files, the
// snapshots `before` and `after` (epoch seconds, the cpu line of /proc/stat, /proc/loadavg,
// the shell's `times`), and failures.txt (one failed run a line).
//
// Template placeholders, each {{kind:argument}}:
//   cell:NAME         median unit (min – max)      bare:NAME  the same without the unit
//   value:NAME[:FMT]  the median alone, printf FMT  table:PREFIX  every figure named PREFIX*
//   fact:KEY          the machine and the run       block:KEY  a paragraph, or the line dropped
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_figures.h"

#ifndef GASMETER_BENCH_COMPILER
#define GASMETER_BENCH_COMPILER "?"
#endif

namespace {

namespace fs = std::filesystem;
using gm::bench::Spread;

struct Figure {
  std::string unit, what, bound, limit;
  std::vector<double> values;  // one a run
  Spread spread;
};

struct Figures {
  std::vector<std::string> order;  // names as they first appear
  std::map<std::string, Figure> by_name;
};

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!line.empty() && line.back() == separator) parts.emplace_back();
  return parts;
}

// "link-3.tsv" -> ("link", 3), so that run 10 sorts after run 9.
std::pair<std::string, long> RunOf(const fs::path& file) {
  const std::string stem = file.stem().string();
  const std::size_t dash = stem.rfind('-');
  if (dash == std::string::npos) return {stem, 0};
  return {stem.substr(0, dash), std::strtol(stem.c_str() + dash + 1, nullptr, 10)};
}

std::vector<fs::path> FilesEndingIn(const fs::path& dir, const std::string& extension) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return RunOf(a) < RunOf(b); });
  return files;
}

Figures ReadFigures(const fs::path& dir) {
  Figures figures;
  for (const fs::path& file : FilesEndingIn(dir, ".tsv")) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f = Split(line, '\t');
      if (f.size() < 4) continue;
      f.resize(6);
      auto [it, added] = figures.by_name.try_emplace(f[0]);
      if (added) {
        figures.order.push_back(f[0]);
        it->second = Figure{f[2], f[3], f[4], f[5], {}, {}};
      }
      it->second.values.push_back(std::strtod(f[1].c_str(), nullptr));
    }
  }
  for (auto& [name, figure] : figures.by_name) figure.spread = gm::bench::Summarize(figure.values);
  return figures;
}

// Numbers as a reader wants them: whole numbers whole, others to about four digits.
std::string Format(double v) {
  char text[64];
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else if (std::fabs(v) >= 100) {
    std::snprintf(text, sizeof text, "%.1f", v);
  } else if (std::fabs(v) >= 1) {
    std::snprintf(text, sizeof text, "%.2f", v);
  } else {
    std::snprintf(text, sizeof text, "%.3f", v);
  }
  return text;
}

// A summary as the figure files round their values, so that the report reads the same
// whether it is made from the values or from their printed form.
double Rounded(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return std::strtod(text, nullptr);
}

std::string UnitSuffix(const Figure& f, bool bare) {
  return bare || f.unit == "count" ? "" : " " + f.unit;
}

std::string Cell(const Figures& figures, const std::string& name, bool bare) {
  const auto it = figures.by_name.find(name);
  if (it == figures.by_name.end()) return "not measured";
  const Figure& f = it->second;
  std::string text = Format(Rounded(f.spread.median)) + UnitSuffix(f, bare);
  if (f.spread.count > 1) {
    text += " (" + Format(Rounded(f.spread.min)) + " – " + Format(Rounded(f.spread.max)) + ")";
  }
  return text;
}

std::string Value(const Figures& figures, const std::string& name, const std::string& format) {
  const auto it = figures.by_name.find(name);
  if (it == figures.by_name.end()) return "?";
  const double v = Rounded(it->second.spread.median);
  if (format.empty()) return Format(v);
  char text[64];
  std::snprintf(text, sizeof text, format.c_str(), v);
  return text;
}

std::string Table(const Figures& figures, const std::string& prefix) {
  std::string table =
      "| figure | median | min – max | runs | design bound | physical limit |\n"
      "|---|---:|---:|---:|---|---|\n";
  bool any = false;
  for (const std::string& name : figures.order) {
    if (name.rfind(prefix, 0) != 0) continue;
    const Figure& f = figures.by_name.at(name);
    table += "| " + f.what + "<br>`" + name + "` | " + Format(Rounded(f.spread.median)) +
             UnitSuffix(f, false) + " | " + Format(Rounded(f.spread.min)) + " – " +
             Format(Rounded(f.spread.max)) + " | " + std::to_string(f.spread.count) + " | " +
             f.bound + " | " + f.limit + " |\n";
    any = true;
  }
  if (!any) return "No figures of this kind in these runs.\n";
  return table;
}

// ---------------------------------------------------------------------------------------
// The machine and the run.

std::string FirstLineOf(const std::string& command) {
  std::string line;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, p) != nullptr) line = buffer;
    pclose(p);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

std::string FileValue(const std::string& path, const std::string& key, char separator) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string rest = line.substr(key.size());
    const std::size_t at = rest.find(separator);
    if (at == std::string::npos) continue;
    rest = rest.substr(at + 1);
    rest.erase(0, rest.find_first_not_of(" \t\""));
    while (!rest.empty() && (rest.back() == '"' || rest.back() == ' ')) rest.pop_back();
    return rest;
  }
  return {};
}

// One snapshot of the machine's load, taken by bench/run.sh before and after the runs.
struct Snapshot {
  long epoch = 0;
  double busy_ticks = 0;
  std::string load;
  double children_cpu_s = 0;  // the benchmarks' CPU, from the shell's `times`
};

double MinutesSeconds(const std::string& text) {
  int minutes = 0;
  double seconds = 0;
  if (std::sscanf(text.c_str(), "%dm%lfs", &minutes, &seconds) != 2) return 0;
  return minutes * 60 + seconds;
}

Snapshot ReadSnapshot(const fs::path& path) {
  Snapshot s;
  std::ifstream in(path);
  std::string line;
  if (std::getline(in, line)) s.epoch = std::strtol(line.c_str(), nullptr, 10);
  if (std::getline(in, line)) {
    // cpu user nice system idle iowait irq softirq steal ...: busy is all but idle, iowait
    const std::vector<std::string> f = Split(line, ' ');
    std::vector<double> ticks;
    for (const std::string& part : f) {
      if (!part.empty() && part != "cpu") ticks.push_back(std::strtod(part.c_str(), nullptr));
    }
    for (std::size_t i : {0, 1, 2, 5, 6, 7}) {
      if (i < ticks.size()) s.busy_ticks += ticks[i];
    }
  }
  if (std::getline(in, line)) {
    const std::vector<std::string> f = Split(line, ' ');
    for (std::size_t i = 0; i < 3 && i < f.size(); ++i) s.load += (i > 0 ? " " : "") + f[i];
  }
  std::getline(in, line);  // the shell's own time
  if (std::getline(in, line)) {
    const std::vector<std::string> f = Split(line, ' ');
    for (const std::string& part : f) s.children_cpu_s += MinutesSeconds(part);
  }
  return s;
}

struct Options {
  fs::path results, template_path, out;
  long repeats = 0;
  long started = 0;
  long build_seconds = 0;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  if (argc < 4) return false;
  o.results = argv[1];
  o.template_path = argv[2];
  o.out = argv[3];
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (key == "--repeats") {
      o.repeats = value;
    } else if (key == "--started") {
      o.started = value;
    } else if (key == "--build-seconds") {
      o.build_seconds = value;
    } else {
      return false;
    }
  }
  return o.repeats > 0 && o.started > 0;
}

std::map<std::string, std::string> Facts(const Options& o, double& other_load) {
  std::map<std::string, std::string> facts;
  std::string cpu = FirstLineOf("lscpu 2>/dev/null | sed -n 's/^Model name: *//p'");
  if (cpu.empty()) cpu = FileValue("/proc/cpuinfo", "model name", ':');
  const std::string hypervisor =
      FirstLineOf("lscpu 2>/dev/null | sed -n 's/^Hypervisor vendor: *//p'");
  if (!hypervisor.empty()) cpu += " (virtual machine, " + hypervisor + ")";
  facts["cpu"] = cpu;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  facts["cores"] = std::to_string(cores);
  char memory[32];
  std::snprintf(
      memory, sizeof memory, "%.1f GiB",
      std::strtod(FileValue("/proc/meminfo", "MemTotal", ':').c_str(), nullptr) / 1048576.0);
  facts["memory"] = memory;
  utsname u{};
  uname(&u);
  facts["kernel"] = std::string(u.sysname) + " " + u.release;
  std::string debian = FirstLineOf("cat /etc/debian_version 2>/dev/null");
  facts["system"] =
      FileValue("/etc/os-release", "PRETTY_NAME", '=') + ", " + (debian.empty() ? "?" : debian);
  facts["compiler"] = GASMETER_BENCH_COMPILER;
  std::string qt = FirstLineOf("dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null");
  facts["qt"] = qt.empty() ? "?" : qt;
  std::string source = FirstLineOf("git rev-parse --short HEAD 2>/dev/null");
  if (source.empty()) {
    source = "unknown";
  } else if (std::system("git diff --quiet HEAD -- . ':!bench/RESULTS.md' "
                         "':!bench/click_to_texts.png' 2>/dev/null") != 0) {
    // The report and the plot are being rewritten by this very run; only other changes count.
    source += " with local changes";
  }
  facts["source"] = source;

  const Snapshot before = ReadSnapshot(o.results / "before");
  const Snapshot after = ReadSnapshot(o.results / "after");
  facts["load_before"] = before.load;
  facts["load_after"] = after.load;
  // How busy the machine was with anything but the benchmarks: busy CPU time less the
  // benchmarks' own, as a share of all cores over the runs.
  const double bench_s = static_cast<double>(after.epoch - before.epoch);
  const double other = ((after.busy_ticks - before.busy_ticks) / sysconf(_SC_CLK_TCK) -
                        (after.children_cpu_s - before.children_cpu_s)) /
                       (std::max(bench_s, 1.0) * static_cast<double>(cores)) * 100;
  other_load = std::max(other, 0.0);
  char load[32];
  std::snprintf(load, sizeof load, "%.1f", other_load);
  facts["other_load"] = load;
  facts["bench_s"] = std::to_string(after.epoch - before.epoch);
  facts["build_s"] = std::to_string(o.build_seconds);
  facts["total_s"] = std::to_string(static_cast<long>(std::time(nullptr)) - o.started);
  facts["repeats"] = std::to_string(o.repeats);
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  facts["date"] = date;
  return facts;
}

// The first run whose per-read file has reads; its settings for the plot go to plot.gp.
std::string WritePlotSettings(const Options& o, const Figures& figures) {
  for (const fs::path& csv : FilesEndingIn(o.results, ".csv")) {
    std::ifstream in(csv);
    std::string line;
    long reads = 0;
    long missed = 0;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      ++reads;
      if (line.empty() || line.back() == ',') ++missed;
    }
    if (reads == 0) continue;
    const std::string run = std::to_string(RunOf(csv).second);
    std::ofstream gp(o.results / "plot.gp");
    gp << "csv = \"" << csv.string() << "\"\n"
       << "run = \"" << run << "\"\n"
       << "reads = " << reads << "\n"
       << "missed_note = \""
       << (missed > 0 ? ", " + std::to_string(missed) + " without texts within 5 s not shown" : "")
       << "\"\n"
       << "click_bound = " << Value(figures, "bound.click_to_texts_ms", "") << "\n"
       << "silent_read = " << Value(figures, "bound.silent_read_ms", "") << "\n"
       << "wire = " << Value(figures, "bound.wire_ms", "%.1f") << "\n"
       << "poll = " << Value(figures, "bound.poll_ms", "") << "\n";
    return run;
  }
  return {};
}

std::string Block(const std::string& key, const Options& o, double other_load) {
  if (key == "busy_note") {
    if (other_load < 10) return {};
    char text[400];
    std::snprintf(text, sizeof text,
                  "**The machine was busy with other work during these runs (%.1f %% of all "
                  "cores'\ntime, see below); the figures carry that noise, most of all the "
                  "slowest values and the\nCPU shares.**\n",
                  other_load);
    return text;
  }
  if (key == "failures") {
    std::ifstream in(o.results / "failures.txt");
    std::string line;
    std::string list;
    while (std::getline(in, line)) {
      if (!line.empty()) list += "- " + line + "\n";
    }
    return list.empty() ? "" : "## Runs that failed\n\n" + list;
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fputs(
        "usage: bench_report RESULTS_DIR TEMPLATE OUT --repeats N --started EPOCH "
        "[--build-seconds S]\n",
        stderr);
    return 2;
  }
  const Figures figures = ReadFigures(o.results);
  double other_load = 0;
  std::map<std::string, std::string> facts = Facts(o, other_load);
  const std::string plot_run = WritePlotSettings(o, figures);
  facts["plot_run"] = plot_run.empty() ? "none" : plot_run;

  std::ifstream in(o.template_path);
  if (!in) {
    std::fprintf(stderr, "bench_report: cannot read %s\n", o.template_path.c_str());
    return 1;
  }
  std::string out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("{{block:", 0) == 0 && line.size() > 10 &&
        line.substr(line.size() - 2) == "}}") {
      const std::string text = Block(line.substr(8, line.size() - 10), o, other_load);
      if (!text.empty()) out += text + "\n";
      continue;
    }
    std::string expanded;
    std::size_t at = 0;
    for (;;) {
      const std::size_t open = line.find("{{", at);
      const std::size_t close = open == std::string::npos ? open : line.find("}}", open);
      if (close == std::string::npos) {
        expanded += line.substr(at);
        break;
      }
      expanded += line.substr(at, open - at);
      const std::vector<std::string> p = Split(line.substr(open + 2, close - open - 2), ':');
      const std::string kind = p.empty() ? "" : p[0];
      const std::string arg = p.size() > 1 ? p[1] : "";
      if (kind == "cell" || kind == "bare") {
        expanded += Cell(figures, arg, kind == "bare");
      } else if (kind == "value") {
        expanded += Value(figures, arg, p.size() > 2 ? p[2] : "");
      } else if (kind == "table") {
        std::string table = Table(figures, arg);
        table.pop_back();  // the template's line ends it
        expanded += table;
      } else if (kind == "fact") {
        expanded += facts.count(arg) ? facts[arg] : "?";
      } else {
        expanded += "?";
      }
      at = close + 2;
    }
    out += expanded + "\n";
  }
  std::ofstream result(o.out);
  result << out;
  if (!result) {
    std::fprintf(stderr, "bench_report: cannot write %s\n", o.out.c_str());
    return 1;
  }
  return 0;
}
