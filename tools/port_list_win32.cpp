// gasmeter-read --list on Windows: the COM ports the system lists, and whether each is free
// or held by another program.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "link/port_names.h"
#include "link/serial_port.h"
#include "tools/port_list.h"

namespace gm {
namespace {

void AddPortName(const char* name, std::set<int>& numbers) {
  if (const int n = PortNumber(name); n != 0) numbers.insert(n);
}

// The COM ports the system lists, found without opening any: the serial ports their drivers
// publish in the registry, and the DOS device names, which some virtual port drivers make
// alone. Wine lists there every COMn it was told of, even one mapped to nothing.
std::set<int> ListedPorts() {
  std::set<int> numbers;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                    &key) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD name_size = sizeof name;
      char port[16];
      DWORD port_size = sizeof port - 1;
      DWORD type = 0;
      const LONG result = RegEnumValueA(key, i, name, &name_size, nullptr, &type,
                                        reinterpret_cast<BYTE*>(port), &port_size);
      if (result == ERROR_NO_MORE_ITEMS) break;
      // A value too long for a port name, or not text, names no port.
      if (result != ERROR_SUCCESS || type != REG_SZ) continue;
      port[port_size] = '\0';
      AddPortName(port, numbers);
    }
    RegCloseKey(key);
  }
  std::vector<char> names(64 * 1024);
  for (;;) {
    const DWORD length = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    if (length != 0) {
      for (const char* name = names.data(); name < names.data() + length && *name != '\0';
           name += std::strlen(name) + 1) {
        AddPortName(name, numbers);
      }
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || names.size() >= 16 * 1024 * 1024) break;
    names.resize(names.size() * 2);
  }
  return numbers;
}

enum class Seen { kNotAPort, kFree, kHeld };

Seen LookAtPort(int n) {
  // Our own claim, asked as one of our readers asks it: another of our programs holds the
  // port, whether or not the driver would refuse a second open (Wine's does not), and the
  // port is not touched.
  if (SerialClaimedByOurs(n)) return Seen::kHeld;
  // Whether any other program holds it, and under Wine whether a listed name leads to a
  // port at all, only an open tells: made as the tool makes it, for exclusive use, and
  // closed again at once; its line settings are read, never set, and nothing crosses the line.
  char path[16];
  std::snprintf(path, sizeof path, "\\\\.\\COM%d", n);
  const HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? Seen::kHeld
                                                                            : Seen::kNotAPort;
  }
  // A name that opens but has no line settings is no serial port the tool could use.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  const bool serial = GetCommState(port, &dcb) != 0;
  CloseHandle(port);
  return serial ? Seen::kFree : Seen::kNotAPort;
}

}  // namespace

bool PrintPortList(std::FILE* out) {
  std::fputs("COM ports:\n", out);
  bool any = false;
  for (const int n : ListedPorts()) {
    const Seen seen = LookAtPort(n);
    if (seen == Seen::kNotAPort) continue;
    std::fprintf(out, "  COM%-4d %s\n", n,
                 seen == Seen::kHeld ? "held by another program" : "free");
    any = true;
  }
  if (!any) std::fputs("  none\n", out);
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace gm
