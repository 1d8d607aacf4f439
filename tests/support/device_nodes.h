#pragma once

// The machine's device numbers a test makes nodes of: serial ports as sysfs publishes them,
// and a number no driver answers for.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace gm::test {

// The machine's serial core ports, by name (ttyS0, ...), with their device numbers and
// whether a UART answers behind them, as sysfs publishes it.
struct SerialNode {
  std::string name;
  dev_t device = 0;
  bool uart = false;
};
inline std::vector<SerialNode> MachineSerialPorts() {
  std::vector<SerialNode> nodes;
  DIR* dir = opendir("/sys/class/tty");
  if (dir == nullptr) return nodes;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("ttyS", 0) != 0) continue;
    std::ifstream type("/sys/class/tty/" + name + "/type");
    std::ifstream dev("/sys/class/tty/" + name + "/dev");
    long uart_type = -1;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char colon = 0;
    if (!(type >> uart_type) || !(dev >> major_number >> colon >> minor_number)) continue;
    nodes.push_back({name, makedev(major_number, minor_number), uart_type != 0});
  }
  closedir(dir);
  return nodes;
}

// A character device number no driver of this machine answers for: a major of the range
// kept for local use that /proc/devices does not list.
inline std::optional<dev_t> UnusedDeviceNumber() {
  std::set<unsigned> used;
  std::ifstream devices("/proc/devices");
  for (std::string line; std::getline(devices, line) && line != "Block devices:";) {
    unsigned major_number = 0;
    if (std::sscanf(line.c_str(), "%u", &major_number) == 1) used.insert(major_number);
  }
  for (unsigned major_number = 240; major_number <= 254; ++major_number) {
    struct stat st;
    const std::string sysfs = "/sys/dev/char/" + std::to_string(major_number) + ":0";
    if (used.count(major_number) == 0 && stat(sysfs.c_str(), &st) != 0) {
      return makedev(major_number, 0);
    }
  }
  return std::nullopt;
}

}  // namespace gm::test
