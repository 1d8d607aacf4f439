// Serial ports on POSIX through termios. Reads and writes follow the driver time-out rules
// of port_records.h exactly, measured with poll() against the monotonic clock; VTIME is
// never used because its tenths of a second and its per-call clock cannot express them.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include "link/port_names.h"
#include "link/pty_device.h"
#include "link/serial_line_memo.h"
#include "link/serial_port.h"
#include "link/serial_wake.h"

namespace gm {

namespace {

constexpr std::uint32_t kNoLimit = 0xFFFFFFFFu;

timespec Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

timespec AddMs(timespec t, std::uint64_t ms) {
  t.tv_sec += static_cast<time_t>(ms / 1000);
  t.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
  if (t.tv_nsec >= 1000000000) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000;
  }
  return t;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec Until(const timespec& deadline) {
  const timespec now = Now();
  if (!Before(now, deadline)) return timespec{0, 0};
  timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += 1000000000;
  }
  return left;
}

bool Raised(const pollfd& wake) {
  return wake.fd >= 0 && (wake.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

// Waits until `deadline`, or until one of the wake descriptors (-1: none) is raised.
void SleepUntil(const timespec& deadline, int wake_fd, int request_fd) {
  for (;;) {
    const timespec left = Until(deadline);
    if (left.tv_sec == 0 && left.tv_nsec == 0) return;
    pollfd wake[2] = {{wake_fd, POLLIN, 0}, {request_fd, POLLIN, 0}};
    const int ready = ppoll(wake, 2, &left, nullptr);
    if (ready > 0 && (Raised(wake[0]) || Raised(wake[1]))) return;
    if (ready < 0 && errno != EINTR) return;
  }
}

struct BaudEntry {
  std::uint32_t rate;
  speed_t speed;
};
constexpr BaudEntry kBauds[] = {{1200, B1200},   {2400, B2400},     {4800, B4800},
                                {9600, B9600},   {19200, B19200},   {38400, B38400},
                                {57600, B57600}, {115200, B115200}, {230400, B230400}};

bool SpeedOf(std::uint32_t rate, speed_t& speed) {
  for (const BaudEntry& b : kBauds) {
    if (b.rate == rate) {
      speed = b.speed;
      return true;
    }
  }
  return false;
}

std::uint32_t RateOf(speed_t speed) {
  for (const BaudEntry& b : kBauds) {
    if (b.speed == speed) return b.rate;
  }
  return 0;
}

tcflag_t ParityFlags(std::uint8_t parity) {
  switch (parity) {
    case kOddParity:
      return PARENB | PARODD;
    case kEvenParity:
      return PARENB;
    case kMarkParity:
      return PARENB | CMSPAR | PARODD;
    case kSpaceParity:
      return PARENB | CMSPAR;
    default:
      return 0;
  }
}

// A pseudo-terminal has no line and drops PARENB by itself; that is not a refusal.
bool IsPseudoTerminal(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && IsPtySlaveDevice(st.st_rdev);
}

bool BuildTermios(const PortDcb& dcb, termios& t) {
  speed_t speed;
  if (!SpeedOf(dcb.BaudRate, speed)) return false;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
  if (dcb.StopBits != kOneStopBit && dcb.StopBits != kTwoStopBits) return false;
  if (dcb.Parity > kSpaceParity || dcb.fOutxDsrFlow != 0) return false;

  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | IGNPAR | INPCK);
  // No INPCK, whatever fParity says: with it the line discipline hands a byte that came
  // with a parity or framing error to the reader as 0x00 (IGNPAR would drop it), while the
  // meter's reply must reach us as it came, like any other byte, as with fErrorChar 0 on
  // Windows. PARMRK would keep the byte but wrap it in marks and double every 0xFF, which
  // the read would have to take out again across reads and time-outs for nothing: the link
  // never looks at line errors. The parity bit is still sent (PARENB | CMSPAR).
  if (dcb.fOutX) t.c_iflag |= IXON;
  if (dcb.fInX) t.c_iflag |= IXOFF;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= CREAD | CLOCAL | kSizes[dcb.ByteSize - 5] | ParityFlags(dcb.Parity);
  if (dcb.StopBits == kTwoStopBits) t.c_cflag |= CSTOPB;
  if (dcb.fOutxCtsFlow) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (dcb.XonChar != 0) t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  if (dcb.XoffChar != 0) t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  return cfsetispeed(&t, speed) == 0 && cfsetospeed(&t, speed) == 0;
}

// Whether the device took what the line needs. tcsetattr() alone cannot tell: it succeeds
// when only part was taken, and fails when a device (a pty) silently keeps its own value
// for a flag that was already applied before.
bool SettingsTook(int fd, const termios& wanted) {
  termios got;
  if (tcgetattr(fd, &got) != 0) return false;
  if (cfgetospeed(&got) != cfgetospeed(&wanted)) return false;
  constexpr tcflag_t kLine = CSIZE | CSTOPB | CRTSCTS;
  if ((got.c_cflag & kLine) != (wanted.c_cflag & kLine)) return false;
  constexpr tcflag_t kRaw = ICANON | ECHO | ISIG;
  if ((got.c_lflag & kRaw) != (wanted.c_lflag & kRaw)) return false;
  constexpr tcflag_t kParity = PARENB | PARODD | CMSPAR;
  if ((got.c_cflag & kParity) == (wanted.c_cflag & kParity)) return true;
  return (got.c_cflag & PARENB) == 0 && IsPseudoTerminal(fd);
}

void SetModemLine(int fd, int line, bool raised) {
  // A device without modem lines (a pty) refuses this; that is not an error.
  (void)ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line);
}

}  // namespace

bool SerialIsOpen(const SerialHandle& port) {
  return port.fd >= 0;
}

namespace {

SerialHandle OpenNamed(std::string_view port_name, OpenFailure& failure, OpenerLook look) {
  SerialHandle port;
  char name[kPortNameBufferSize];
  char path[PATH_MAX];
  failure = OpenFailure::kNotFound;
  if (!CopyPortName(port_name, name) || !PortDevicePath(name, path, sizeof path)) return port;
  failure = OpenClaimed(path, port.fd, port.claim, look);
  return port;
}

}  // namespace

SerialHandle SerialOpen(std::string_view port_name, OpenFailure& failure) {
  return OpenNamed(port_name, failure, OpenerLook::kNow);
}

SerialHandle SerialOpenLookLater(std::string_view port_name, OpenFailure& failure) {
  return OpenNamed(port_name, failure, OpenerLook::kLater);
}

bool SerialOpenedElsewhere(const SerialHandle& port,
                           const std::atomic<std::uint8_t>* keep_looking) {
  return port.fd >= 0 && OpenedElsewhere(port.fd, port.claim, keep_looking);
}

SerialHandle SerialOpen(const char* port_name) {
  OpenFailure failure;
  return SerialOpen(port_name != nullptr ? port_name : "", failure);
}

bool SerialGetState(const SerialHandle& port, PortDcb& dcb) {
  termios t;
  if (port.fd < 0 || tcgetattr(port.fd, &t) != 0) return false;
  dcb.DCBlength = 28;
  dcb.BaudRate = RateOf(cfgetospeed(&t));
  dcb.fBinary = 1;
  // Parity errors are never acted on here (see BuildTermios); the line carries parity when
  // the device sends a parity bit.
  dcb.fParity = (t.c_cflag & PARENB) ? 1 : 0;
  dcb.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fOutX = (t.c_iflag & IXON) ? 1 : 0;
  dcb.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      dcb.ByteSize = 5;
      break;
    case CS6:
      dcb.ByteSize = 6;
      break;
    case CS7:
      dcb.ByteSize = 7;
      break;
    default:
      dcb.ByteSize = 8;
      break;
  }
  dcb.Parity = kNoParity;
  for (std::uint8_t p = kOddParity; p <= kSpaceParity; ++p) {
    if ((t.c_cflag & (PARENB | PARODD | CMSPAR)) == ParityFlags(p)) dcb.Parity = p;
  }
  dcb.StopBits = (t.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
  dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  return true;
}

bool SerialSetState(SerialHandle& port, const PortDcb& dcb) {
  termios t;
  if (port.fd < 0 || tcgetattr(port.fd, &t) != 0) return false;
  if (!port.before.saved) {
    port.before.line = t;
    port.before.saved = true;
  }
  if (!BuildTermios(dcb, t)) return false;
  // A refusal may still have changed part of the settings (the kernel takes what it can).
  if ((tcsetattr(port.fd, TCSANOW, &t) != 0 && errno != EINVAL) || !SettingsTook(port.fd, t)) {
    (void)SerialRestoreState(port);
    return false;
  }
  SetModemLine(port.fd, TIOCM_DTR, dcb.fDtrControl == kDtrControlEnable);
  SetModemLine(port.fd, TIOCM_RTS, dcb.fRtsControl == kRtsControlEnable);
  return true;
}

bool SerialRestoreState(SerialHandle& port) {
  if (port.fd < 0 || !port.before.saved) return true;
  // The same EINVAL as in SerialSetState when the device already holds them; what counts
  // is what it holds afterwards.
  (void)tcsetattr(port.fd, TCSANOW, &port.before.line);
  termios now;
  if (tcgetattr(port.fd, &now) != 0) return false;
  const termios& was = port.before.line;
  return now.c_iflag == was.c_iflag && now.c_oflag == was.c_oflag && now.c_cflag == was.c_cflag &&
         now.c_lflag == was.c_lflag;
}

bool SerialSetTimeouts(SerialHandle& port, const PortTimeouts& timeouts) {
  if (port.fd < 0) return false;
  port.timeouts = timeouts;
  return true;
}

bool SerialSetQueues(SerialHandle& port, std::uint32_t, std::uint32_t) {
  // The tty layer sizes its own buffers; there is nothing to set.
  return port.fd >= 0;
}

bool SerialPurge(SerialHandle& port) {
  return port.fd >= 0 && tcflush(port.fd, TCIOFLUSH) == 0;
}

namespace {

// Adds what the driver already holds, up to `count` bytes in all, without waiting: a read
// whose time is up, or that a stop ends, still returns what has arrived by then, as a
// Windows read does when its total time-out ends. A process that was stopped (SIGSTOP, a
// suspend, a machine too busy to run it) finds its time up the moment it runs again, with
// the reply that came meanwhile waiting in the driver.
void TakeWaiting(int fd, std::uint8_t* data, std::uint32_t count, std::uint32_t& got) {
  while (got < count) {
    const ssize_t n = read(fd, data + got, count - got);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // nothing more (EAGAIN, or 0 with VMIN 0), a hang-up or an error
    }
  }
}

// The read of SerialRead; a raised `wake_fd` (-1: none) ends it, and the pause of a failed
// read, at once; so does a raised `request_fd` (-1: none) until the first byte has come.
bool ReadUnderTimeouts(SerialHandle& port, std::uint8_t* data, std::uint32_t count,
                       std::uint32_t& got, int wake_fd, int request_fd) {
  got = 0;
  const PortTimeouts& t = port.timeouts;
  const timespec start = Now();
  const bool has_total = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
  const timespec total_end = AddMs(
      start, std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant);
  const bool has_interval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kNoLimit;
  // A read that cannot wait on the line still lasts its total time-out, so that a loop of
  // reads on an idle, closed or hung-up port does not spin.
  const auto fail_after_total = [&](bool ok) {
    SleepUntil(has_total ? total_end : AddMs(start, has_interval ? t.ReadIntervalTimeout : 100),
               wake_fd, request_fd);
    return ok;
  };
  if (port.fd < 0) return fail_after_total(false);
  if (count == 0) return fail_after_total(true);
  const bool return_at_once = t.ReadIntervalTimeout == kNoLimit && !has_total;

  timespec last_byte{};
  for (;;) {
    timespec limit = total_end;
    bool limited = has_total;
    if (got > 0 && has_interval) {
      const timespec interval_end = AddMs(last_byte, t.ReadIntervalTimeout);
      if (!limited || Before(interval_end, limit)) limit = interval_end;
      limited = true;
    }
    timespec wait = limited ? Until(limit) : timespec{-1, 0};
    if (return_at_once) wait = timespec{0, 0};
    const bool expired = limited && wait.tv_sec == 0 && wait.tv_nsec == 0;
    if (expired && !return_at_once) {
      // Bytes that wait now came since the last look. At the total time-out they are the
      // read's last; at the interval's end they are new bytes, and the interval starts
      // again from them.
      const std::uint32_t before = got;
      TakeWaiting(port.fd, data, count, got);
      if (got == count || got == before || (has_total && !Before(Now(), total_end))) return true;
      last_byte = Now();
      continue;
    }

    // The wake descriptors sit beside the port (poll skips one that is -1): a stop ends
    // the wait at once, and the bytes stored so far, with what the driver holds by then,
    // are the read's result; a request ends it only while nothing has come, and is no
    // longer watched once a reply has begun.
    pollfd p[3] = {
        {port.fd, POLLIN, 0}, {wake_fd, POLLIN, 0}, {got == 0 ? request_fd : -1, POLLIN, 0}};
    const int ready = ppoll(p, 3, wait.tv_sec < 0 ? nullptr : &wait, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail_after_total(false);
    }
    if (Raised(p[1])) {
      TakeWaiting(port.fd, data, count, got);
      return false;
    }
    if (Raised(p[2])) return false;
    if (ready == 0) {
      if (return_at_once) return true;
      continue;  // the limits above decide at the top of the loop
    }
    const ssize_t n = read(port.fd, data + got, count - got);
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
      last_byte = Now();
      if (got == count || return_at_once) return true;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // End of file (the other side hung up) or a device error.
    return fail_after_total(false);
  }
}

}  // namespace

bool SerialRead(SerialHandle& port, std::uint8_t* data, std::uint32_t count, std::uint32_t& got) {
  return ReadUnderTimeouts(port, data, count, got, -1, -1);
}

bool SerialRead(SerialHandle& port, std::uint8_t* data, std::uint32_t count, std::uint32_t& got,
                const SerialWake& wake) {
  return ReadUnderTimeouts(port, data, count, got, wake.wait_fd, wake.request_wait_fd);
}

bool SerialWakeCreate(SerialWake& wake) {
  int stop[2];
  int request[2];
  if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  if (pipe2(request, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(stop[0]);
    close(stop[1]);
    return false;
  }
  wake.wait_fd = stop[0];
  wake.raise_fd = stop[1];
  wake.request_wait_fd = request[0];
  wake.request_raise_fd = request[1];
  return true;
}

void SerialWakeRaise(SerialWake& wake) {
  // One byte that nobody reads keeps the pipe readable until the wake is released. A full
  // pipe (raised many times over) is raised already.
  const char byte = 1;
  while (wake.raise_fd >= 0 && write(wake.raise_fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

void SerialWakeRaiseRequest(SerialWake& wake) {
  // As the stop's: a full pipe is raised already.
  const char byte = 1;
  while (wake.request_raise_fd >= 0 && write(wake.request_raise_fd, &byte, 1) < 0 &&
         errno == EINTR) {
  }
}

void SerialWakeTakeRequest(SerialWake& wake) {
  if (wake.request_wait_fd < 0) return;
  char bytes[64];
  for (;;) {
    const ssize_t n = read(wake.request_wait_fd, bytes, sizeof bytes);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;  // empty (EAGAIN)
  }
}

SerialWake WithoutRequest(const SerialWake& wake) {
  SerialWake stop_only = wake;
  stop_only.request_wait_fd = -1;
  stop_only.request_raise_fd = -1;
  return stop_only;
}

void SerialWakeRelease(SerialWake& wake) {
  if (wake.wait_fd >= 0) close(wake.wait_fd);
  if (wake.raise_fd >= 0) close(wake.raise_fd);
  if (wake.request_wait_fd >= 0) close(wake.request_wait_fd);
  if (wake.request_raise_fd >= 0) close(wake.request_raise_fd);
  wake = SerialWake{};
}

bool SerialWrite(SerialHandle& port, const std::uint8_t* data, std::uint32_t count,
                 std::uint32_t& written) {
  written = 0;
  if (port.fd < 0) return false;
  const PortTimeouts& t = port.timeouts;
  const bool has_total = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
  const timespec end = AddMs(
      Now(), std::uint64_t{t.WriteTotalTimeoutMultiplier} * count + t.WriteTotalTimeoutConstant);
  while (written < count) {
    const ssize_t n = write(port.fd, data + written, count - written);
    if (n > 0) {
      written += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    timespec wait = has_total ? Until(end) : timespec{-1, 0};
    if (has_total && wait.tv_sec == 0 && wait.tv_nsec == 0) return false;
    pollfd p{port.fd, POLLOUT, 0};
    const int ready = ppoll(&p, 1, wait.tv_sec < 0 ? nullptr : &wait, nullptr);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  }
  return true;
}

void SerialClose(SerialHandle& port) {
  if (port.fd < 0) return;
  // Gives back only what we took: a TIOCEXCL that another program set stays.
  ReleaseClaim(port.fd, port.claim);
  close(port.fd);
  port.fd = -1;
  port.timeouts = PortTimeouts{};
}

}  // namespace gm
