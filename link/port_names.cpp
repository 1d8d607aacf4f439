/*
 * Checks port names and finds the devices they lead to. On POSIX PortDeviceName goes through
 * PortDevicePath, which takes only the number from PortNumber and builds the path from that, so
 * the caller's text does not enter it. CopyPortName makes the bounded C string that the others can
 * read.
 */
#include "link/port_names.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace gm {

bool CopyPortName(std::string_view port_name, char (&name)[kPortNameBufferSize]) {
  name[0] = '\0';
  if (port_name.size() >= kPortNameBufferSize || port_name.find('\0') != std::string_view::npos) {
    return false;
  }
  port_name.copy(name, port_name.size());
  name[port_name.size()] = '\0';
  return true;
}

int PortNumber(const char* port_name) {
  if (port_name == nullptr || std::strncmp(port_name, "COM", 3) != 0) return 0;
  const char* digits = port_name + 3;
  if (digits[0] < '1' || digits[0] > '9') return 0;  // no empty number, no leading zero
  int n = 0;
  for (const char* p = digits; *p != '\0'; ++p) {
    // A fourth digit is refused, so n stays at most 999 and cannot overflow; COM255 gives 255 and
    // COM256 gives 0.
    if (*p < '0' || *p > '9' || p - digits >= 3) return 0;
    n = n * 10 + (*p - '0');
  }
  return n <= 255 ? n : 0;
}

#ifndef _WIN32
// Windows opens ports by name (\\.\COMn); only POSIX needs a device path.
bool PortDevicePath(const char* port_name, char* path, std::size_t path_size) {
  if (path_size > 0) path[0] = '\0';
  const int n = PortNumber(port_name);
  if (n == 0 || path_size == 0) return false;
  char alias[16];
  std::snprintf(alias, sizeof alias, "./COM%d", n);
  struct stat st;
  int written;
  // lstat does not follow the link, so an alias whose device is gone still counts, and COMn does
  // not fall back to a system port.
  if (lstat(alias, &st) == 0) {
    written = std::snprintf(path, path_size, "%s", alias);
  } else {
    const char* dir = std::getenv(kDeviceDirVariable);
    if (dir == nullptr || dir[0] == '\0') dir = "/dev";
    written = std::snprintf(path, path_size, "%s/ttyS%d", dir, n - 1);
  }
  // snprintf returns the length it needed, so a cut path shows here; it could name another device
  // and is dropped.
  if (written < 0 || static_cast<std::size_t>(written) >= path_size) {
    path[0] = '\0';
    return false;
  }
  return true;
}
#endif

std::string PortDeviceName(const char* port_name) {
#ifdef _WIN32
  return std::string("\\\\.\\") + port_name;
#else
  char path[PATH_MAX];
  if (!PortDevicePath(port_name, path, sizeof path)) return {};
  char resolved[PATH_MAX];
  // realpath fails when nothing exists at the path; the unresolved path is returned then.
  if (realpath(path, resolved) != nullptr) return resolved;
  return path;
#endif
}

}  // namespace gm
