// A separate process that saves the port choice in its working directory, so that a test can
// run a save as another user (through setpriv) or kill one at any point.
//   port_file_helper save NAME   exit 0 when saved, 1 when not
//   port_file_helper save-loop   saves COM1..COM7 in turn until killed
#include <cstdio>
#include <cstring>
#include <string>

#include "link/port_name_file.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "save") == 0) return gm::SavePortName(argv[2]) ? 0 : 1;
  if (argc == 2 && std::strcmp(argv[1], "save-loop") == 0) {
    for (unsigned i = 0;; ++i) (void)gm::SavePortName("COM" + std::to_string(i % 7 + 1));
  }
  std::fputs("usage: port_file_helper save NAME | save-loop\n", stderr);
  return 2;
}
