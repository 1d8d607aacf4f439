// gasmeter-read --list on POSIX: which port names lead where, and which serial devices no
// name reaches yet. Nothing listed is opened (see tools/port_look.h).
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "link/port_names.h"
#include "tools/port_list.h"
#include "tools/port_look.h"

namespace gm {
namespace {

// The names the window's Port menu offers; each is listed even without an alias, and only
// these are offered for a new alias, since the window cannot choose any other.
constexpr int kMenuPorts = 7;

std::string DeviceDir() {
  // The same variable that moves the link's ttyS fallback for tests.
  const char* dir = std::getenv(gm::kDeviceDirVariable);
  return dir != nullptr && dir[0] != '\0' ? dir : "/dev";
}

// The file a path finally leads to, or empty when it leads nowhere.
std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
}

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// A word the shell takes as it is, quoted where it needs to be.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::strchr("_./:+,=@%-", c) != nullptr;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

struct NameRow {
  int number = 0;
  bool alias = false;  // ./COMn exists
  std::string opens;   // what the name opens, as shown
  std::string real;    // the device it finally reaches; empty when none
  PortLook look;
};

std::vector<int> AliasNumbers() {
  std::vector<int> numbers;
  DIR* dir = opendir(".");
  if (dir == nullptr) return numbers;
  while (const dirent* entry = readdir(dir)) {
    const int n = PortNumber(entry->d_name);
    if (n != 0) numbers.push_back(n);
  }
  closedir(dir);
  return numbers;
}

NameRow DescribeName(int number) {
  NameRow row;
  row.number = number;
  const std::string name = "COM" + std::to_string(number);
  char path[PATH_MAX];
  // The link's own mapping, so that the listing always says what the tool would open.
  if (!PortDevicePath(name.c_str(), path, sizeof path)) return row;
  struct stat st;
  row.alias = std::strncmp(path, "./", 2) == 0;
  row.opens = path;
  if (row.alias && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    row.opens += " -> " + LinkTarget(path);
  }
  row.real = RealPath(path);
  row.look = LookAtPort(path);
  return row;
}

struct Device {
  std::string path;  // as found: a serial/by-id link or a ttyUSB/ttyACM node
  std::string real;
};

// ttyUSB3 -> ("ttyUSB", 3); other names give an empty prefix.
std::pair<std::string, long> TtyNumber(const std::string& name) {
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    const std::size_t length = std::strlen(prefix);
    if (name.compare(0, length, prefix) != 0 || name.size() == length) continue;
    if (!std::all_of(name.begin() + static_cast<long>(length), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    return {prefix, std::strtol(name.c_str() + length, nullptr, 10)};
  }
  return {"", 0};
}

std::vector<std::string> Entries(const std::string& dir_path) {
  std::vector<std::string> names;
  DIR* dir = opendir(dir_path.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

// Serial devices present: the stable serial/by-id names first, then the ttyUSB and ttyACM
// nodes none of those names already stands for.
std::vector<Device> SerialDevices() {
  const std::string dev = DeviceDir();
  std::vector<Device> devices;
  std::set<std::string> covered;
  std::vector<std::string> by_id = Entries(dev + "/serial/by-id");
  std::sort(by_id.begin(), by_id.end());
  for (const std::string& name : by_id) {
    Device device{dev + "/serial/by-id/" + name, RealPath(dev + "/serial/by-id/" + name)};
    if (device.real.empty()) continue;  // a stale link left after unplugging
    covered.insert(device.real);
    devices.push_back(device);
  }
  std::vector<std::string> ttys;
  for (const std::string& name : Entries(dev)) {
    if (!TtyNumber(name).first.empty()) ttys.push_back(name);
  }
  std::sort(ttys.begin(), ttys.end(),
            [](const std::string& a, const std::string& b) { return TtyNumber(a) < TtyNumber(b); });
  for (const std::string& name : ttys) {
    Device device{dev + "/" + name, RealPath(dev + "/" + name)};
    if (device.real.empty() || covered.count(device.real) != 0) continue;
    devices.push_back(device);
  }
  return devices;
}

// The next menu name to suggest for an alias: one that is no alias yet and whose own device
// is missing or of no use, so that the alias takes nothing away; 0 when none is left.
int NextFreeName(const std::vector<NameRow>& rows, std::set<int>& taken) {
  for (const NameRow& row : rows) {
    if (row.number > kMenuPorts || row.alias || taken.count(row.number) != 0) continue;
    if (NothingToLose(row.look.state)) {
      taken.insert(row.number);
      return row.number;
    }
  }
  return 0;
}

}  // namespace

bool PrintPortList(std::FILE* out) {
  std::vector<int> numbers = AliasNumbers();
  for (int n = 1; n <= kMenuPorts; ++n) numbers.push_back(n);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  std::vector<NameRow> rows;
  std::set<std::string> reached;
  std::size_t width = 0;
  for (const int n : numbers) {
    rows.push_back(DescribeName(n));
    if (!rows.back().real.empty()) reached.insert(rows.back().real);
    width = std::max(width, rows.back().opens.size());
  }

  char cwd[PATH_MAX];
  std::fprintf(out, "Port names (aliases in %s):\n",
               getcwd(cwd, sizeof cwd) != nullptr ? cwd : "the working directory");
  for (const NameRow& row : rows) {
    const std::string name = "COM" + std::to_string(row.number);
    std::fprintf(out, "  %-6s %-*s  %s\n", name.c_str(), static_cast<int>(width), row.opens.c_str(),
                 PortStateText(row.look).c_str());
  }

  std::fputs("Serial devices no port name reaches yet:\n", out);
  std::set<int> taken;
  const bool menu_alias = std::any_of(rows.begin(), rows.end(), [](const NameRow& row) {
    return row.alias && row.number <= kMenuPorts;
  });
  bool any = false;
  for (const Device& device : SerialDevices()) {
    if (reached.count(device.real) != 0) continue;
    any = true;
    const std::string shown =
        device.real == device.path ? device.path : device.path + " -> " + device.real;
    std::fprintf(out, "  %s  %s\n", shown.c_str(), PortStateText(LookAtPort(device.path)).c_str());
    if (const int n = NextFreeName(rows, taken); n != 0) {
      std::fprintf(out, "    as COM%d:  ln -s %s COM%d\n", n, ShellWord(device.path).c_str(), n);
    } else {
      std::fprintf(out, "    no free name COM1..COM%d left: %s\n", kMenuPorts,
                   menu_alias ? "remove an alias first" : "every one opens a port");
    }
  }
  if (!any) std::fputs("  none\n", out);
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace gm
