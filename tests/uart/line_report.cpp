#include "line_report.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gm::uart {

namespace {

struct Flag {
  unsigned long bit;
  const char* name;
};

// The names of the flags of `table` that `bits` holds, or "none".
template <std::size_t N>
std::string Names(unsigned long bits, const Flag (&table)[N]) {
  std::string names;
  for (const Flag& flag : table) {
    if ((bits & flag.bit) == 0) continue;
    if (!names.empty()) names += '|';
    names += flag.name;
  }
  return names.empty() ? "none" : names;
}

// The UART's registers as offsets from its base.
constexpr unsigned kLineControl = 3;
constexpr unsigned kModemControl = 4;
// Line control for 8 data bits, 1 stop bit, parity on, stick parity, even select: the
// parity bit always 0 (space). The break and divisor-latch bits clear.
constexpr unsigned kSpaceParity8N1 = 0x3B;
constexpr unsigned kMcrDtr = 0x01;
constexpr unsigned kMcrRts = 0x02;

// A short sysfs attribute of the tty `name`; empty when it cannot be read.
std::string TtyAttribute(const char* name, const char* attribute) {
  const std::string path = std::string("/sys/class/tty/") + name + "/" + attribute;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return "";
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, file) != nullptr;
  std::fclose(file);
  if (!read) return "";
  std::string value = text;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

// Reads one register through /dev/port; -1 when it cannot. Reading the line and modem control
// registers changes nothing in the UART (unlike its data or status registers).
int ReadRegister(int port_fd, unsigned long base, unsigned offset) {
  unsigned char value = 0;
  if (pread(port_fd, &value, 1, static_cast<off_t>(base + offset)) != 1) return -1;
  return value;
}

void CheckRegisters(const char* name, const char* who, Report& report) {
  // io_type 0: registers in I/O port space, where /dev/port reaches them.
  const std::string io_type = TtyAttribute(name, "io_type");
  const std::string port = TtyAttribute(name, "port");
  const unsigned long base = std::strtoul(port.c_str(), nullptr, 16);
  if (io_type != "0" || base == 0) {
    report.Info("%s: the UART's registers are not in I/O port space (io_type '%s'); not read", who,
                io_type.c_str());
    return;
  }
  const int port_fd = open("/dev/port", O_RDONLY | O_CLOEXEC);
  const int lcr = port_fd < 0 ? -1 : ReadRegister(port_fd, base, kLineControl);
  const int mcr = port_fd < 0 ? -1 : ReadRegister(port_fd, base, kModemControl);
  if (port_fd >= 0) close(port_fd);
  if (!report.Check(lcr >= 0 && mcr >= 0, "%s: UART registers at 0x%lX read through /dev/port", who,
                    base)) {
    return;
  }
  report.Check(static_cast<unsigned>(lcr) == kSpaceParity8N1,
               "%s: line control register 0x%02X (0x%02X: 8 data bits, stick parity 0, 1 stop "
               "bit)",
               who, static_cast<unsigned>(lcr), kSpaceParity8N1);
  report.Check((static_cast<unsigned>(mcr) & (kMcrDtr | kMcrRts)) == (kMcrDtr | kMcrRts),
               "%s: modem control register 0x%02X drives DTR and RTS", who,
               static_cast<unsigned>(mcr));
}

}  // namespace

void CheckLineSettings(int fd, const char* who, Report& report) {
  termios t{};
  if (!report.Check(tcgetattr(fd, &t) == 0, "%s: line settings read back (tcgetattr)", who)) {
    return;
  }
  const speed_t in = cfgetispeed(&t);
  const speed_t out = cfgetospeed(&t);
  report.Check(in == B57600 && out == B57600, "%s: 57600 bit/s in and out (speed codes %u, %u)",
               who, static_cast<unsigned>(in), static_cast<unsigned>(out));
  report.Check((t.c_cflag & CSIZE) == CS8 && (t.c_cflag & CSTOPB) == 0,
               "%s: 8 data bits, 1 stop bit", who);

  static constexpr Flag kParity[] = {{PARENB, "PARENB"}, {PARODD, "PARODD"}, {CMSPAR, "CMSPAR"}};
  report.Check((t.c_cflag & (PARENB | PARODD | CMSPAR)) == (PARENB | CMSPAR),
               "%s: space parity, PARENB|CMSPAR without PARODD (holds %s)", who,
               Names(t.c_cflag & (PARENB | PARODD | CMSPAR), kParity).c_str());

  // Each would hand the reader something else than the byte that came: 0x00 for a byte with
  // a parity error, nothing at all, a byte wrapped in marks, or one without its top bit.
  static constexpr Flag kByteChanging[] = {
      {INPCK, "INPCK"}, {IGNPAR, "IGNPAR"}, {PARMRK, "PARMRK"}, {ISTRIP, "ISTRIP"}};
  report.Check((t.c_iflag & (INPCK | IGNPAR | PARMRK | ISTRIP)) == 0,
               "%s: no INPCK, IGNPAR, PARMRK, ISTRIP (holds %s)", who,
               Names(t.c_iflag & (INPCK | IGNPAR | PARMRK | ISTRIP), kByteChanging).c_str());

  static constexpr Flag kFlow[] = {{CRTSCTS, "CRTSCTS"}, {IXON, "IXON"}, {IXOFF, "IXOFF"}};
  const unsigned long flow = (t.c_cflag & CRTSCTS) | (t.c_iflag & (IXON | IXOFF));
  report.Check(flow == 0, "%s: no flow control, no CRTSCTS, IXON, IXOFF (holds %s)", who,
               Names(flow, kFlow).c_str());

  static constexpr Flag kCooked[] = {
      {ICANON, "ICANON"}, {ECHO, "ECHO"}, {ISIG, "ISIG"}, {IEXTEN, "IEXTEN"}};
  const bool raw = (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_oflag & OPOST) == 0;
  report.Check(raw, "%s: raw, no ICANON, ECHO, ISIG, OPOST (holds %s%s)", who,
               Names(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), kCooked).c_str(),
               (t.c_oflag & OPOST) != 0 ? "|OPOST" : "");
  report.Check(t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0,
               "%s: VMIN 0, VTIME 0: a read returns what has come (holds %u, %u)", who,
               static_cast<unsigned>(t.c_cc[VMIN]), static_cast<unsigned>(t.c_cc[VTIME]));
  report.Check((t.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL),
               "%s: receiver on and carrier ignored, CREAD|CLOCAL", who);
}

void CheckHeldPort(int fd, const char* name, const char* who, Report& report) {
  int lines = 0;
  static constexpr Flag kLines[] = {{TIOCM_DTR, "DTR"}, {TIOCM_RTS, "RTS"}, {TIOCM_CTS, "CTS"},
                                    {TIOCM_DSR, "DSR"}, {TIOCM_CAR, "DCD"}, {TIOCM_RI, "RI"}};
  if (report.Check(ioctl(fd, TIOCMGET, &lines) == 0, "%s: modem lines read (TIOCMGET)", who)) {
    report.Check((lines & (TIOCM_DTR | TIOCM_RTS)) == (TIOCM_DTR | TIOCM_RTS),
                 "%s: DTR and RTS raised (lines %s)", who,
                 Names(static_cast<unsigned long>(lines), kLines).c_str());
  }
  int exclusive = 0;
  if (report.Check(ioctl(fd, TIOCGEXCL, &exclusive) == 0, "%s: TIOCGEXCL answered", who)) {
    report.Check(exclusive != 0, "%s: TIOCEXCL set while the port is held", who);
  }
  CheckRegisters(name, who, report);
}

}  // namespace gm::uart
