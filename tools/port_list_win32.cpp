// gasmeter-read --list on Windows: every COM port that exists, and whether it is free.
#include <windows.h>

#include "tools/port_list.h"

namespace gm {

bool PrintPortList(std::FILE* out) {
  std::fputs("COM ports:\n", out);
  bool any = false;
  for (int n = 1; n <= 255; ++n) {
    char path[16];
    std::snprintf(path, sizeof path, "\\\\.\\COM%d", n);
    // Opened as the tool opens it, for exclusive use, and closed again at once; nothing
    // is read, written or set.
    const HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = port == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;
    any = true;
    if (error == ERROR_SUCCESS) {
      std::fprintf(out, "  COM%-4d free\n", n);
    } else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      std::fprintf(out, "  COM%-4d held by another program\n", n);
    } else {
      std::fprintf(out, "  COM%-4d cannot be opened (error %lu)\n", n,
                   static_cast<unsigned long>(error));
    }
  }
  if (!any) std::fputs("  none\n", out);
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

}  // namespace gm
