// Serial ports on Windows through the communications API. The driver keeps the line
// settings and the time-outs, so this layer mostly copies our records into the system's and
// back. It adds two things: a claim of its own on each open port, so that two instances of
// ours never share a line even where the driver allows a second open, and the guarantee that
// a read never returns early when it fails or is asked for nothing: the driver returns those
// at once, and the link thread would spin.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "link/port_names.h"
#include "link/serial_line_memo.h"
#include "link/serial_port.h"
#include "link/serial_wake.h"

namespace gm {

namespace {

constexpr DWORD kNoLimit = MAXDWORD;
// How long a failed read lasts when the port has no read time-outs to go by.
constexpr std::uint64_t kFallbackFailMs = 100;

HANDLE Native(const SerialHandle& port) {
  return static_cast<HANDLE>(port.native);
}

// Microseconds on a clock that only moves forward.
std::uint64_t NowUs() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  const auto per_second = static_cast<std::uint64_t>(frequency);
  return ticks / per_second * 1000000u + ticks % per_second * 1000000u / per_second;
}

// Waits until `deadline`, or until `wake` or `request` (each when not null) is raised.
void SleepUntilUs(std::uint64_t deadline, HANDLE wake, HANDLE request) {
  HANDLE both[2] = {wake, request};
  const DWORD watched = request != nullptr ? 2 : 1;
  for (std::uint64_t now = NowUs(); now < deadline; now = NowUs()) {
    // Rounded up: a sleep may end early by a fraction of a tick, never late by one here.
    const DWORD ms = static_cast<DWORD>((deadline - now + 999u) / 1000u);
    if (wake == nullptr) {
      Sleep(ms);
    } else if (WaitForMultipleObjects(watched, both, FALSE, ms) != WAIT_TIMEOUT) {
      return;
    }
  }
}

// What ended a transfer besides the driver.
enum class CutBy { kNothing, kStop, kRequest };

// One read or write on the port, which is opened for overlapped use so that a pending read
// can be cancelled (a synchronous serial read cannot be, under Wine at least: neither
// CancelIoEx nor CancelSynchronousIo ends it). Without an event the call waits on the
// handle itself. With `wake`, a raised wake cancels the read, and so does a raised
// `request` (when not null); the bytes it had stored still count. A driver's time-out is
// the read's normal end, not a failure (Wine reports it as ERROR_TIMEOUT, Windows as
// success).
bool Transfer(HANDLE port, bool is_read, void* data, DWORD count, DWORD& done, HANDLE io_event,
              HANDLE wake, HANDLE request, CutBy& cut) {
  cut = CutBy::kNothing;
  done = 0;
  OVERLAPPED ov{};
  ov.hEvent = io_event;
  BOOL ok =
      is_read ? ReadFile(port, data, count, &done, &ov) : WriteFile(port, data, count, &done, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    if (wake != nullptr && io_event != nullptr) {
      HANDLE events[3] = {io_event, wake, request};
      const DWORD watched = request != nullptr ? 3 : 2;
      const DWORD which = WaitForMultipleObjects(watched, events, FALSE, INFINITE);
      if (which == WAIT_OBJECT_0 + 1 || which == WAIT_OBJECT_0 + 2) {
        cut = which == WAIT_OBJECT_0 + 1 ? CutBy::kStop : CutBy::kRequest;
        (void)CancelIoEx(port, &ov);
      }
    }
    ok = GetOverlappedResult(port, &ov, &done, TRUE);
    // A read that ended by itself before the cancel reached it was not cut.
    if (ok) cut = CutBy::kNothing;
  }
  if (!ok && cut == CutBy::kNothing && GetLastError() == ERROR_TIMEOUT) ok = TRUE;
  return ok != FALSE;
}

// The least time a read of `count` bytes that cannot wait on the line must still take: its
// total time-out, or the interval time-out, or a fixed pause when the port sets neither (or
// its time-outs cannot be fetched any more).
std::uint64_t FailingReadMs(const COMMTIMEOUTS* t, std::uint32_t count) {
  if (t == nullptr) return kFallbackFailMs;
  if (t->ReadTotalTimeoutMultiplier != 0 || t->ReadTotalTimeoutConstant != 0) {
    return std::uint64_t{t->ReadTotalTimeoutMultiplier} * count + t->ReadTotalTimeoutConstant;
  }
  if (t->ReadIntervalTimeout != 0 && t->ReadIntervalTimeout != kNoLimit) {
    return t->ReadIntervalTimeout;
  }
  return kFallbackFailMs;
}

// Time-outs that ask the driver to return at once with whatever it holds.
bool ReturnsAtOnce(const COMMTIMEOUTS& t) {
  return t.ReadIntervalTimeout == kNoLimit && t.ReadTotalTimeoutMultiplier == 0 &&
         t.ReadTotalTimeoutConstant == 0;
}

// The name of our programs' claim on COMn, valid in this login session.
void ClaimName(int n, char (&name)[40]) {
  std::snprintf(name, sizeof name, "Local\\gasmeter-port-COM%d", n);
}

}  // namespace

bool SerialClaimedByOurs(int port_number) {
  char name[40];
  ClaimName(port_number, name);
  const HANDLE claim = OpenMutexA(SYNCHRONIZE, FALSE, name);
  if (claim == nullptr) return false;
  CloseHandle(claim);
  return true;
}

bool SerialIsOpen(const SerialHandle& port) {
  return Native(port) != INVALID_HANDLE_VALUE && Native(port) != nullptr;
}

SerialHandle SerialOpen(std::string_view port_name, OpenFailure& failure) {
  SerialHandle port;
  failure = OpenFailure::kNotFound;
  // The path is built from the number alone, so no outside text reaches a device name:
  // "COM03", "COM3 " or "COM3:" would all open COM3 if handed to the system as they are, and
  // a name with a NUL byte in it would be cut short.
  char name[kPortNameBufferSize];
  if (!CopyPortName(port_name, name)) return port;
  // The system takes device names in any case ("com3" is COM3), and so does the name here;
  // the number keeps its one spelling.
  for (std::size_t i = 0; i < 3 && name[i] != '\0'; ++i) {
    if (name[i] >= 'a' && name[i] <= 'z') name[i] = static_cast<char>(name[i] - 'a' + 'A');
  }
  const int n = PortNumber(name);
  if (n == 0) return port;
  // A claim of our own comes first, as the lock does on POSIX: a serial driver refuses a
  // second open by itself, but not every one does (virtual port drivers, Wine), and two
  // programs on one line garble each other's replies. The system drops the claim with the
  // last handle, so a program that dies leaves nothing stale behind.
  char claim_name[40];
  ClaimName(n, claim_name);
  SetLastError(ERROR_SUCCESS);
  const HANDLE claim = CreateMutexA(nullptr, FALSE, claim_name);
  if (claim == nullptr) return port;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(claim);
    failure = OpenFailure::kInUse;
    return port;
  }
  char path[16];
  std::snprintf(path, sizeof path, "\\\\.\\COM%d", n);
  // No sharing: a port another program holds fails here (access denied) like a missing one
  // (file not found); the message is the same, the value tells them apart. Overlapped, so
  // that a stop can cancel the read under way (see Transfer).
  const HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      failure = OpenFailure::kInUse;
    }
    CloseHandle(claim);
    return port;
  }
  port.native = handle;
  port.claim = claim;
  failure = OpenFailure::kNone;
  return port;
}

SerialHandle SerialOpen(const char* port_name) {
  OpenFailure failure;
  return SerialOpen(port_name != nullptr ? port_name : "", failure);
}

// The system refuses a second open itself: there is no look to leave for later.
SerialHandle SerialOpenLookLater(std::string_view port_name, OpenFailure& failure) {
  return SerialOpen(port_name, failure);
}

bool SerialOpenedElsewhere(const SerialHandle&, const std::atomic<std::uint8_t>*) {
  return false;
}

namespace {

// The fields our record carries, copied either way: from the driver's DCB into the record,
// or from the record into a DCB fetched from the driver (whose other fields, fDummy2,
// wReserved, ..., keep the driver's values). The flags are masked to their widths, which
// changes nothing read from a driver and keeps a record's stray bits out of one.
template <typename From, typename To>
void CopyDcbFields(const From& from, To& to) {
  to.BaudRate = from.BaudRate;
  to.fBinary = static_cast<decltype(to.fBinary)>(from.fBinary & 1u);
  to.fParity = static_cast<decltype(to.fParity)>(from.fParity & 1u);
  to.fOutxCtsFlow = static_cast<decltype(to.fOutxCtsFlow)>(from.fOutxCtsFlow & 1u);
  to.fOutxDsrFlow = static_cast<decltype(to.fOutxDsrFlow)>(from.fOutxDsrFlow & 1u);
  to.fDtrControl = static_cast<decltype(to.fDtrControl)>(from.fDtrControl & 3u);
  to.fDsrSensitivity = static_cast<decltype(to.fDsrSensitivity)>(from.fDsrSensitivity & 1u);
  to.fTXContinueOnXoff = static_cast<decltype(to.fTXContinueOnXoff)>(from.fTXContinueOnXoff & 1u);
  to.fOutX = static_cast<decltype(to.fOutX)>(from.fOutX & 1u);
  to.fInX = static_cast<decltype(to.fInX)>(from.fInX & 1u);
  to.fErrorChar = static_cast<decltype(to.fErrorChar)>(from.fErrorChar & 1u);
  to.fNull = static_cast<decltype(to.fNull)>(from.fNull & 1u);
  to.fRtsControl = static_cast<decltype(to.fRtsControl)>(from.fRtsControl & 3u);
  to.fAbortOnError = static_cast<decltype(to.fAbortOnError)>(from.fAbortOnError & 1u);
  to.XonLim = static_cast<decltype(to.XonLim)>(from.XonLim);
  to.XoffLim = static_cast<decltype(to.XoffLim)>(from.XoffLim);
  to.ByteSize = static_cast<decltype(to.ByteSize)>(from.ByteSize);
  to.Parity = static_cast<decltype(to.Parity)>(from.Parity);
  to.StopBits = static_cast<decltype(to.StopBits)>(from.StopBits);
  to.XonChar = from.XonChar;
  to.XoffChar = from.XoffChar;
  to.ErrorChar = from.ErrorChar;
  to.EofChar = from.EofChar;
  to.EvtChar = from.EvtChar;
}

bool ApplyState(SerialHandle& port, const PortDcb& dcb) {
  DCB d{};
  d.DCBlength = sizeof d;
  if (!GetCommState(Native(port), &d)) return false;
  CopyDcbFields(dcb, d);
  d.DCBlength = sizeof d;
  return SetCommState(Native(port), &d) != FALSE;
}

}  // namespace

bool SerialGetState(const SerialHandle& port, PortDcb& dcb) {
  if (!SerialIsOpen(port)) return false;
  DCB d{};
  d.DCBlength = sizeof d;
  if (!GetCommState(Native(port), &d)) return false;
  dcb.DCBlength = d.DCBlength;
  CopyDcbFields(d, dcb);
  return true;
}

bool SerialSetState(SerialHandle& port, const PortDcb& dcb) {
  if (!SerialIsOpen(port)) return false;
  if (!port.before.saved) port.before.saved = SerialGetState(port, port.before.dcb);
  if (ApplyState(port, dcb)) return true;
  // A driver that refuses one part may have taken the parts before it (the rate, say).
  (void)SerialRestoreState(port);
  return false;
}

bool SerialRestoreState(SerialHandle& port) {
  if (!SerialIsOpen(port) || !port.before.saved) return true;
  return ApplyState(port, port.before.dcb);
}

bool SerialSetTimeouts(SerialHandle& port, const PortTimeouts& timeouts) {
  if (!SerialIsOpen(port)) return false;
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
  t.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
  t.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  t.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
  t.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
  return SetCommTimeouts(Native(port), &t) != FALSE;
}

bool SerialSetQueues(SerialHandle& port, std::uint32_t rx_bytes, std::uint32_t tx_bytes) {
  return SerialIsOpen(port) && SetupComm(Native(port), rx_bytes, tx_bytes) != FALSE;
}

bool SerialPurge(SerialHandle& port) {
  return SerialIsOpen(port) && PurgeComm(Native(port), PURGE_TXCLEAR | PURGE_RXCLEAR) != FALSE;
}

namespace {

bool ReadUnderTimeouts(SerialHandle& port, std::uint8_t* data, std::uint32_t count,
                       std::uint32_t& got, HANDLE io_event, HANDLE wake, HANDLE request) {
  got = 0;
  const std::uint64_t start = NowUs();
  const bool open = SerialIsOpen(port);
  bool ok = false;
  if (open) {
    DWORD n = 0;
    CutBy cut = CutBy::kNothing;
    ok = Transfer(Native(port), true, data, count, n, io_event, wake, request, cut);
    got = n;
    // A request cut a read that had already begun to receive: the rest of the reply is read
    // on, no longer watching the request, so the reply stays whole.
    while (cut == CutBy::kRequest && got > 0 && got < count) {
      ok = Transfer(Native(port), true, data + got, count - got, n, io_event, wake, nullptr, cut);
      got += n;
      if (!ok || n == 0) break;
    }
    if (cut == CutBy::kRequest && got == 0) return false;  // nothing had come: the request goes
    if (cut == CutBy::kStop) return false;  // cut short by a stop; what arrived is in data[0..got)
  }
  if (ok && got > 0) return true;
  // The driver waits out its time-outs only while it can wait on the line. A read of no
  // bytes, a failure (device gone) or an empty return at once (the other side hung up)
  // comes back immediately; each still lasts the read's time-out, so that the link
  // thread's loop of reads cannot spin. A read that waited its time-out is already past
  // that point and is not delayed further.
  COMMTIMEOUTS t{};
  const bool have_timeouts = open && GetCommTimeouts(Native(port), &t) != FALSE;
  if (ok && count > 0 && have_timeouts && ReturnsAtOnce(t)) return true;  // what was asked for
  SleepUntilUs(start + FailingReadMs(have_timeouts ? &t : nullptr, count) * 1000u, wake, request);
  return ok;
}

}  // namespace

bool SerialRead(SerialHandle& port, std::uint8_t* data, std::uint32_t count, std::uint32_t& got) {
  return ReadUnderTimeouts(port, data, count, got, nullptr, nullptr, nullptr);
}

bool SerialRead(SerialHandle& port, std::uint8_t* data, std::uint32_t count, std::uint32_t& got,
                const SerialWake& wake) {
  return ReadUnderTimeouts(port, data, count, got, static_cast<HANDLE>(wake.io_event),
                           static_cast<HANDLE>(wake.event),
                           static_cast<HANDLE>(wake.request_event));
}

bool SerialWrite(SerialHandle& port, const std::uint8_t* data, std::uint32_t count,
                 std::uint32_t& written) {
  written = 0;
  if (!SerialIsOpen(port)) return false;
  DWORD n = 0;
  CutBy cut = CutBy::kNothing;
  // The system's call takes a pointer to writable bytes for both directions; a write only
  // reads them.
  const bool ok = Transfer(Native(port), false, const_cast<std::uint8_t*>(data), count, n, nullptr,
                           nullptr, nullptr, cut);
  written = n;
  return ok && written == count;
}

bool SerialWakeCreate(SerialWake& wake) {
  wake.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  wake.io_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  wake.request_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (wake.event != nullptr && wake.io_event != nullptr && wake.request_event != nullptr) {
    return true;
  }
  SerialWakeRelease(wake);
  return false;
}

void SerialWakeRaise(SerialWake& wake) {
  // The read watches the event and cancels itself, so a stop that comes before the read
  // has even begun is not missed.
  if (wake.event != nullptr) SetEvent(static_cast<HANDLE>(wake.event));
}

void SerialWakeRaiseRequest(SerialWake& wake) {
  if (wake.request_event != nullptr) SetEvent(static_cast<HANDLE>(wake.request_event));
}

void SerialWakeTakeRequest(SerialWake& wake) {
  if (wake.request_event != nullptr) ResetEvent(static_cast<HANDLE>(wake.request_event));
}

SerialWake WithoutRequest(const SerialWake& wake) {
  SerialWake stop_only = wake;
  stop_only.request_event = nullptr;
  return stop_only;
}

void SerialWakeRelease(SerialWake& wake) {
  if (wake.event != nullptr) CloseHandle(static_cast<HANDLE>(wake.event));
  if (wake.request_event != nullptr) CloseHandle(static_cast<HANDLE>(wake.request_event));
  if (wake.io_event != nullptr) CloseHandle(static_cast<HANDLE>(wake.io_event));
  wake = SerialWake{};
}

void SerialClose(SerialHandle& port) {
  if (SerialIsOpen(port)) CloseHandle(Native(port));
  if (port.claim != nullptr) CloseHandle(static_cast<HANDLE>(port.claim));
  port.native = INVALID_HANDLE_VALUE;
  port.claim = nullptr;
}

}  // namespace gm
