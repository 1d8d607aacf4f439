// uart_probe: looks at a serial port as the kernel's driver holds it once our link code has
// opened and configured it. Runs inside the real-UART stage's guest (scripts/test-uart.sh),
// where the ports are the 8250 driver's, not pseudo-terminals: those ignore speed, parity and
// modem lines and take another path for TIOCEXCL.
//
//   uart_probe line PORT              open and configure PORT (COMn) as the link does, check
//                                     the line, modem lines, TIOCEXCL and UART registers
//   uart_probe left DEVICE            the line as the last program left it, opened without a
//                                     change (after gasmeter-read)
//   uart_probe hold PORT READY_FILE   open and configure PORT, then create READY_FILE and keep
//                                     the port until killed
//   uart_probe exclusive DEVICE held|free
//                                     TIOCEXCL and an ordinary user's open, from outside
//   uart_probe read PORT whole|silent|partial
//                                     one request and one read as the link makes it, timed
//   uart_probe unopened PORT          a port the link must refuse as no port (a ttyS node
//                                     without a UART): refused, and its node never opened
//
// Prints PASS, FAIL, FIGURE and INFO lines; exit 0 when nothing failed, 1 otherwise, 2 on
// bad usage.
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "exclusive_check.h"
#include "line_report.h"
#include "link/link.h"
#include "link/port_names.h"
#include "link/serial_port.h"
#include "probe_report.h"
#include "read_figures.h"

namespace {

using gm::uart::Report;

constexpr int kExitUsage = 2;

int Usage() {
  std::fputs(
      "usage: uart_probe line PORT | left DEVICE | hold PORT READY_FILE |\n"
      "       exclusive DEVICE held|free | read PORT whole|silent|partial |\n"
      "       unopened PORT\n",
      stderr);
  return kExitUsage;
}

// The device a port name leads to, by the link's own mapping, as the kernel names it
// ("ttyS1"); empty when there is none.
std::string DeviceName(const char* port) {
  char path[PATH_MAX];
  char real[PATH_MAX];
  if (!gm::PortDevicePath(port, path, sizeof path) || realpath(path, real) == nullptr) return "";
  const char* slash = std::strrchr(real, '/');
  return slash != nullptr ? slash + 1 : real;
}

// Opens and configures `port` as the link does before its first read; reports a refusal.
bool OpenAsLink(gm::LinkState& link, const char* port, const std::string& who, Report& report) {
  link.PortName = port;
  const gm::OpenFailure failure = gm::OpenAndConfigurePort(link);
  return report.Check(
      failure == gm::OpenFailure::kNone, "%s: opened and configured by the link%s%s", who.c_str(),
      failure == gm::OpenFailure::kNone ? "" : ": ", gm::OpenFailureText(failure, port).c_str());
}

int Line(const char* port) {
  Report report;
  const std::string name = DeviceName(port);
  const std::string who = name + " held by the link";
  gm::LinkState link;
  if (!OpenAsLink(link, port, who, report)) return report.ExitStatus();
  gm::uart::CheckLineSettings(link.PortHandle.fd, who.c_str(), report);
  gm::uart::CheckHeldPort(link.PortHandle.fd, name.c_str(), who.c_str(), report);
  gm::SerialClose(link.PortHandle);
  return report.ExitStatus();
}

int Left(const char* device) {
  Report report;
  const std::string who = std::string(device) + " as the last program left it";
  // Non-blocking, so that the open waits for no carrier; nothing is set.
  const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!report.Check(fd >= 0, "%s: opened (%s)", who.c_str(),
                    fd >= 0 ? "ok" : std::strerror(errno))) {
    return report.ExitStatus();
  }
  gm::uart::CheckLineSettings(fd, who.c_str(), report);
  close(fd);
  return report.ExitStatus();
}

int Hold(const char* port, const char* ready_file) {
  Report report;
  const std::string who = DeviceName(port) + " holder";
  gm::LinkState link;
  if (!OpenAsLink(link, port, who, report)) return report.ExitStatus();
  const int ready = open(ready_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (!report.Check(ready >= 0, "%s: said it holds the port (%s)", who.c_str(), ready_file)) {
    return report.ExitStatus();
  }
  close(ready);
  // Until the stage kills us: the port must go however a program ends.
  for (;;) pause();
}

int Read(const char* port, std::string_view answer) {
  gm::uart::MeterAnswer expected;
  if (answer == "whole") {
    expected = gm::uart::MeterAnswer::kWhole;
  } else if (answer == "silent") {
    expected = gm::uart::MeterAnswer::kSilent;
  } else if (answer == "partial") {
    expected = gm::uart::MeterAnswer::kPartial;
  } else {
    return Usage();
  }
  Report report;
  const std::string who = DeviceName(port);
  gm::LinkState link;
  if (!OpenAsLink(link, port, who, report)) return report.ExitStatus();
  gm::uart::MeasureRead(link, who.c_str(), expected, report);
  gm::SerialClose(link.PortHandle);
  return report.ExitStatus();
}

// The link's open of a node that is no port: refused as such ("Can not access"), told from
// sysfs without an open, which on a serial port would pulse DTR and RTS; inotify sees every
// open of the node.
int Unopened(const char* port) {
  Report report;
  char path[PATH_MAX];
  if (!report.Check(gm::PortDevicePath(port, path, sizeof path), "%s: leads to a device", port)) {
    return report.ExitStatus();
  }
  const std::string who = DeviceName(port) + " (no UART)";
  const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (!report.Check(events >= 0 && inotify_add_watch(events, path, IN_OPEN) >= 0,
                    "%s: its opens are watched", who.c_str())) {
    return report.ExitStatus();
  }
  gm::LinkState link;
  link.PortName = port;
  const gm::OpenFailure failure = gm::OpenAndConfigurePort(link);
  gm::SerialClose(link.PortHandle);
  report.Check(failure == gm::OpenFailure::kAccess, "%s: refused by the link: %s", who.c_str(),
               gm::OpenFailureText(failure, port).c_str());
  char buffer[1024];
  report.Check(read(events, buffer, sizeof buffer) < 0, "%s: not opened to be refused",
               who.c_str());
  // The watch sees an open when one is made.
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
  report.Check(read(events, buffer, sizeof buffer) > 0, "%s: an open of it is seen", who.c_str());
  close(events);
  return report.ExitStatus();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "line" && argc == 3) return Line(argv[2]);
  if (mode == "left" && argc == 3) return Left(argv[2]);
  if (mode == "hold" && argc == 4) return Hold(argv[2], argv[3]);
  if (mode == "exclusive" && argc == 4) {
    const std::string_view state = argv[3];
    if (state != "held" && state != "free") return Usage();
    Report report;
    gm::uart::CheckExclusive(argv[2], state == "held", report);
    return report.ExitStatus();
  }
  if (mode == "read" && argc == 4) return Read(argv[2], argv[3]);
  if (mode == "unopened" && argc == 3) return Unopened(argv[2]);
  return Usage();
}
