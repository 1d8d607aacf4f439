// gasmeter-read --list on Windows: every COM port the tool could open, and whether it is
// free or held by another program.
#include <windows.h>

#include "tools/port_list.h"

namespace gm {

bool PrintPortList(std::FILE* out) {
  std::fputs("COM ports:\n", out);
  bool any = false;
  for (int n = 1; n <= 255; ++n) {
    char path[16];
    std::snprintf(path, sizeof path, "\\\\.\\COM%d", n);
    // Opened as the tool opens it, for exclusive use, and closed again at once; its line
    // settings are read, never set, and nothing is read from or written to the line.
    const HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        std::fprintf(out, "  COM%-4d held by another program\n", n);
        any = true;
      }
      continue;  // no such port
    }
    // A name that opens but has no line settings is no serial port the tool could use
    // (Wine, for one, defines every COMn it was told of, even those mapped to nothing).
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const bool serial = GetCommState(port, &dcb) != 0;
    CloseHandle(port);
    if (serial) {
      std::fprintf(out, "  COM%-4d free\n", n);
      any = true;
    }
  }
  if (!any) std::fputs("  none\n", out);
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace gm
