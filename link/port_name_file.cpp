#include "link/port_name_file.h"

#include <cstdio>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gm {

std::string LoadPortName() {
  std::ifstream file(kPortNameFile);
  if (!file.is_open()) return "COM1";
  std::string name;
  // A name that opens but cannot be read from (a directory, on systems that let one be
  // opened) counts as no file at all, as it does where such an open already fails.
  if (file.peek() == std::char_traits<char>::eof() && file.bad()) return "COM1";
  for (int i = 0; i < 4; ++i) {
    // At the end of the file every further read meets the end too; its value narrowed to
    // a byte is 0xFF.
    const int c = file.get();
    name.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  }
  return name;
}

#ifdef _WIN32

bool SavePortName(const std::string& name) {
  char temp[MAX_PATH];
  if (GetTempFileNameA(".", "sys", 0, temp) == 0) return false;
  std::FILE* file = std::fopen(temp, "wb");
  bool ok = file != nullptr && std::fwrite(name.data(), 1, name.size(), file) == name.size();
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  ok = ok && MoveFileExA(temp, kPortNameFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileA(temp);
  return ok;
}

#else

bool SavePortName(const std::string& name) {
  char temp[] = "sys.ini.XXXXXX";
  const int fd = mkstemp(temp);
  if (fd < 0) return false;
  bool ok = write(fd, name.data(), name.size()) == static_cast<ssize_t>(name.size());
  ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp, kPortNameFile) == 0;
  if (!ok) unlink(temp);
  return ok;
}

#endif

}  // namespace gm
