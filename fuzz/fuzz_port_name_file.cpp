// The remembered port choice comes from a file anyone can edit, so its bytes are outside text
// that travels from sys.ini through the port-name rules to an open(). The input becomes
// sys.ini; the name read back must be its first four bytes (0xFF for each missing one), and
// that name, and the input's leading text as a name of its own, must map to a path only
// when they are COM1..COM255, and then to exactly ./COMn or /dev/ttyS(n-1). However large
// the file, the reader takes no more than one stream buffer of it.
//
// The working directory holds an alias of every kind a technician could leave behind, so
// that a name which reaches SerialOpen meets a terminal, a plain file, /dev/null, a FIFO, a
// directory or a broken link. The product opens a port by path and then lets the serial
// settings decide (a plain file behind an alias is reported as "Can not access COMn", the
// same as on Windows), so the property checked is: whatever SerialOpen hands back is a
// terminal or is refused by SerialGetState, a terminal alias always opens, nothing behind
// an alias is created, truncated or written, and every descriptor is released again.
#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "link/port_name_file.h"
#include "link/port_names.h"
#include "link/serial_port.h"

namespace gm::fuzz {
namespace {

// What an alias in the working directory leads to, and so what SerialOpen may do with it.
enum class Behind {
  kTerminal,     // must open
  kNotTerminal,  // may open, but then the settings must refuse it
  kNothing,      // cannot be opened at all
};

struct Setup {
  std::map<int, Behind> aliases;  // port number -> what ./COMn leads to
  int pty_master = -1;
  int pty_slave = -1;  // kept open so that the alias stays a live terminal
};

Setup& Decoys() {
  static Setup setup;
  return setup;
}

constexpr const char kPrecious[] = "precious";
constexpr const char kKeep[] = "keep";
constexpr const char kMissingTarget[] = "missing-target";

void WriteWhole(const char* path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create %s", path);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) Fail("cannot write %s (%zu of %zu bytes)", path, done, size);
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) Fail("cannot close %s", path);
}

void WriteText(const char* path, const char* text) {
  WriteWhole(path, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

bool HoldsExactly(const char* path, const char* text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[64];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  return n == static_cast<ssize_t>(std::strlen(text)) &&
         std::memcmp(buf, text, std::strlen(text)) == 0;
}

void Alias(const char* target, int number, Behind behind) {
  const std::string name = "COM" + std::to_string(number);
  if (symlink(target, name.c_str()) != 0) Fail("cannot link %s to %s", name.c_str(), target);
  Decoys().aliases[number] = behind;
}

void MakeDecoys() {
  Setup& s = Decoys();
  char slave_name[128];
  if (openpty(&s.pty_master, &s.pty_slave, slave_name, nullptr, nullptr) != 0)
    Fail("cannot create a pseudo-terminal");
  WriteText("target.bin", kPrecious);
  // COM1 and COM9x have no alias: their names lead to the system's own devices, which a
  // fuzz loop must never open, so for them only the path is checked.
  Alias("target.bin", 2, Behind::kNotTerminal);
  Alias("/dev/null", 3, Behind::kNotTerminal);
  Alias(slave_name, 4, Behind::kTerminal);
  if (mkdir("COM5", 0700) != 0) Fail("cannot create the directory COM5");
  s.aliases[5] = Behind::kNothing;
  WriteText("COM6", kKeep);
  s.aliases[6] = Behind::kNotTerminal;
  if (mkfifo("COM7", 0600) != 0) Fail("cannot create the FIFO COM7");
  s.aliases[7] = Behind::kNotTerminal;
  Alias(kMissingTarget, 8, Behind::kNothing);
  Alias("COM9", 9, Behind::kNothing);  // a link to itself
  // Names of more than four characters only come from the input's leading text.
  Alias("/dev/null", 12, Behind::kNotTerminal);
  Alias("target.bin", 100, Behind::kNotTerminal);
  Alias(slave_name, 255, Behind::kTerminal);
}

// The number n of "COMn" with n in 1..255 written without leading zeros; 0 otherwise.
// Written apart from the product's own rule on purpose.
int ExpectedNumber(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length < 4 || length > 6 || name[0] != 'C' || name[1] != 'O' || name[2] != 'M') return 0;
  if (name[3] == '0') return 0;
  int n = 0;
  for (std::size_t i = 3; i < length; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n >= 1 && n <= 255 ? n : 0;
}

std::string ExpectedPath(int n) {
  if (Decoys().aliases.count(n) != 0) return "./COM" + std::to_string(n);
  return "/dev/ttyS" + std::to_string(n - 1);
}

// The lowest free descriptor number: it moves when anything stays open that should not.
int LowestFreeDescriptor() {
  const int fd = fcntl(2, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) Fail("cannot duplicate a descriptor");
  close(fd);
  return fd;
}

void CheckName(const char* name, std::size_t small_size) {
  const int n = ExpectedNumber(name);
  if (PortNumber(name) != n) Fail("PortNumber(\"%s\") = %d, not %d", name, PortNumber(name), n);

  char path[64];
  std::memset(path, 'x', sizeof path);
  const bool mapped = PortDevicePath(name, path, sizeof path);
  if (mapped != (n != 0)) Fail("PortDevicePath(\"%s\") = %d for port number %d", name, mapped, n);
  if (!mapped && path[0] != '\0') Fail("PortDevicePath(\"%s\") failed but left a path", name);
  const std::string expected = n != 0 ? ExpectedPath(n) : std::string();
  if (mapped && expected != path)
    Fail("PortDevicePath(\"%s\") = \"%s\", not \"%s\"", name, path, expected.c_str());

  // A buffer exactly `small_size` long on the heap: a path that does not fit must be refused
  // and leave an empty string, and nothing may be written past the end.
  const std::unique_ptr<char[]> small(new char[small_size]);
  std::memset(small.get(), 'x', small_size);
  const bool fits = PortDevicePath(name, small.get(), small_size);
  const bool should_fit = n != 0 && expected.size() < small_size;
  if (fits != should_fit)
    Fail("PortDevicePath(\"%s\", size %zu) = %d, not %d", name, small_size, fits, should_fit);
  if (fits && expected != small.get())
    Fail("PortDevicePath(\"%s\", size %zu) = \"%s\"", name, small_size, small.get());
  if (!fits && small_size > 0 && small[0] != '\0')
    Fail("PortDevicePath(\"%s\", size %zu) failed but left a path", name, small_size);

  if (n == 0 || Decoys().aliases.count(n) == 0) {
    // Only names without a path, and the system devices, are left; a name without a path
    // must not open anything.
    if (n == 0) {
      SerialHandle port = SerialOpen(name);
      if (SerialIsOpen(port)) Fail("SerialOpen(\"%s\") opened a name that is no port", name);
    }
    return;
  }

  const Behind behind = Decoys().aliases[n];
  SerialHandle port = SerialOpen(name);
  const bool open = SerialIsOpen(port);
  if (behind == Behind::kTerminal && !open)
    Fail("SerialOpen(\"%s\") refused a free terminal", name);
  if (behind == Behind::kNothing && open) Fail("SerialOpen(\"%s\") opened %s", name, path);
  if (open && isatty(port.fd) == 0) {
    PortDcb dcb;
    if (SerialGetState(port, dcb))
      Fail("SerialOpen(\"%s\") gave a non-terminal (%s) whose settings were read", name, path);
    if (SerialSetState(port, dcb))
      Fail("SerialOpen(\"%s\") gave a non-terminal (%s) that took settings", name, path);
  }
  SerialClose(port);
  if (SerialIsOpen(port)) Fail("SerialClose left \"%s\" open", name);
}

}  // namespace
}  // namespace gm::fuzz

namespace gm::fuzz {
namespace {

// Bytes this process has read through read() and its kin so far, as the kernel counts them.
long long BytesReadSoFar() {
  const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open /proc/self/io");
  char text[512];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) Fail("cannot read /proc/self/io");
  text[got] = '\0';
  long long count = -1;
  if (std::sscanf(text, "rchar: %lld", &count) != 1) Fail("no rchar in /proc/self/io");
  return count;
}

// Four characters are all the start needs: whatever the file holds, its reader may take one
// stream buffer's worth, never the whole of a large file.
constexpr long long kMostBytesRead = 64 * 1024;

}  // namespace
}  // namespace gm::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gm::fuzz::EnterPrivateWorkDir("gasmeter-fuzz-ports");
  gm::fuzz::MakeDecoys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gm;
  using namespace gm::fuzz;
  const int free_before = LowestFreeDescriptor();

  WriteWhole(kPortNameFile, data, size);
  const long long read_before = BytesReadSoFar();
  const std::string name = LoadPortName();
  const long long read_by_load = BytesReadSoFar() - read_before;
  if (read_by_load > kMostBytesRead) Fail("LoadPortName read %lld bytes", read_by_load);
  if (name.size() != 4) Fail("LoadPortName gave %zu bytes, not 4", name.size());
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned expected = i < size ? data[i] : 0xFFu;
    if (static_cast<unsigned char>(name[i]) != expected)
      Fail("LoadPortName byte %zu is 0x%02X, not 0x%02X", i, static_cast<unsigned char>(name[i]),
           expected);
  }

  // The fifth byte picks the size of a tight path buffer; sizes up to just past the longest
  // path ("/dev/ttyS254") are the interesting ones.
  const std::size_t small_size = size > 4 ? data[4] % 16 : 0;
  // The name as the window passes it on: a C string, so an embedded NUL ends it.
  CheckName(name.c_str(), small_size);

  // The input's leading text as a name of its own reaches the longer names (COM10..COM255,
  // COM256, leading zeros) that four bytes cannot hold.
  std::string text(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
  CheckName(text.c_str(), small_size);

  if (!HoldsExactly("target.bin", kPrecious)) Fail("the file behind COM2 and COM100 changed");
  if (!HoldsExactly("COM6", kKeep)) Fail("the plain file COM6 changed");
  struct stat st;
  if (lstat(kMissingTarget, &st) == 0) Fail("opening COM8 created its missing target");
  if (LowestFreeDescriptor() != free_before) Fail("a descriptor was left open");
  return 0;
}
