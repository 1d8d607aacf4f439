#include "link/link.h"

#include <chrono>
#include <cstring>
#include <mutex>

#include "link/message_sink.h"
#include "link/serial_wake.h"
#include "protocol/read_request.h"

namespace gm {

namespace {

constexpr std::uint8_t kOpenTxLength = 150;
constexpr std::uint8_t kReplyLength = static_cast<std::uint8_t>(kParameterReplyLength);
constexpr std::uint32_t kQueueBytes = 256;

// A port that was opened but cannot serve is released at once, so that choosing it again
// can succeed, and with the settings it had before we touched it (a refused terminal is
// not left raw). Every way out of a failed start goes through here.
OpenFailure FailConfigured(LinkState& link, OpenFailure failure) {
  (void)SerialRestoreState(link.PortHandle);
  SerialClose(link.PortHandle);
  return failure;
}

// Wakes the link thread out of its idle wait. The lock is taken so that the wake cannot
// fall between the thread's look at the flags and the start of its wait.
void WakeLink(LinkState& link) {
  { std::lock_guard<std::mutex> lock(link.IdleLock); }
  link.IdleWake.notify_all();
}

// What the link thread does instead of a read of no bytes: such a read returns at once and
// would make the loop spin. It waits for a request or a stop, and for nothing else: an idle
// link wakes nobody.
void WaitIdle(LinkState& link) {
  std::unique_lock<std::mutex> lock(link.IdleLock);
  link.IdleWake.wait(lock, [&] {
    return link.TxPending.load(std::memory_order_acquire) != 0 ||
           link.LinkRunning.load(std::memory_order_acquire) == 0;
  });
}

// Where the port's checks were left to the link thread and refused it: the line is touched no
// more, and the thread only waits for the stop that the window thread makes once it has
// taken the news.
void WaitForStop(LinkState& link) {
  std::unique_lock<std::mutex> lock(link.IdleLock);
  link.IdleWake.wait(lock, [&] { return link.LinkRunning.load(std::memory_order_acquire) == 0; });
}

void TellListener(LinkState& link) {
  std::lock_guard<std::mutex> lock(link.NoticeLock);
  if (link.Notice != nullptr) link.Notice(link.NoticeContext);
}

void StoreRead(LinkState& link, std::uint32_t got) {
  std::lock_guard<std::mutex> lock(link.RxLock);
  std::memcpy(link.RxBuffer, link.RxStaging, got);
  link.RxStored = got;
}

}  // namespace

PortTimeouts MeterTimeouts() {
  PortTimeouts t;
  t.ReadIntervalTimeout = 50;
  t.ReadTotalTimeoutMultiplier = 2;
  t.ReadTotalTimeoutConstant = 2;
  t.WriteTotalTimeoutMultiplier = 1;
  t.WriteTotalTimeoutConstant = 10;
  return t;
}

void SetMeterLine(PortDcb& dcb) {
  dcb.DCBlength = 28;
  dcb.BaudRate = 57600;
  dcb.fParity = 1;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = kDtrControlEnable;
  dcb.fDsrSensitivity = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = kRtsControlEnable;
  dcb.fAbortOnError = 0;
  dcb.ByteSize = 8;
  dcb.Parity = kSpaceParity;
  dcb.StopBits = kOneStopBit;
}

namespace {

// A request still waiting from before the port opened keeps its own length; padding it with
// zeros would send the meter 142 bytes it never asked for.
void SetOpenTxLength(LinkState& link) {
  if (link.TxPending.load(std::memory_order_acquire) == 0) {
    link.TxLength.store(kOpenTxLength, std::memory_order_relaxed);
  }
}

// Applies the meter's line, time-outs and queue sizes to the open port and empties it.
OpenFailure ConfigureOpenPort(LinkState& link) {
  if (!SerialGetState(link.PortHandle, link.PortDcb)) return OpenFailure::kAccess;
  SetMeterLine(link.PortDcb);
  link.PortTimeouts = MeterTimeouts();
  if (!SerialSetState(link.PortHandle, link.PortDcb)) return OpenFailure::kLineSettings;
  if (!SerialSetTimeouts(link.PortHandle, link.PortTimeouts)) return OpenFailure::kTimeouts;
  (void)SerialSetQueues(link.PortHandle, kQueueBytes, kQueueBytes);
  (void)SerialPurge(link.PortHandle);
  return OpenFailure::kNone;
}

// The link thread's part of a start that left the checks to it: another program's open
// descriptor refuses the port before its settings are touched; then the configuration.
bool PassChecksOnLinkThread(LinkState& link) {
  // A stop cuts the look short: a second port change never waits for the first one's look.
  const bool held = SerialOpenedElsewhere(link.PortHandle, &link.LinkRunning);
  if (link.LinkRunning.load(std::memory_order_acquire) == 0) return false;
  const OpenFailure failure = held ? OpenFailure::kInUse : ConfigureOpenPort(link);
  if (failure == OpenFailure::kNone) return true;
  (void)SerialRestoreState(link.PortHandle);  // a refused terminal is not left raw
  link.StartFailure.store(static_cast<std::uint8_t>(failure), std::memory_order_release);
  TellListener(link);
  return false;
}

}  // namespace

OpenFailure OpenAndConfigurePort(LinkState& link) {
  SetOpenTxLength(link);
  OpenFailure failure = OpenFailure::kNone;
  link.PortHandle = SerialOpen(link.PortName, failure);
  if (!SerialIsOpen(link.PortHandle)) return failure;
  failure = ConfigureOpenPort(link);
  return failure == OpenFailure::kNone ? failure : FailConfigured(link, failure);
}

bool OpenPort(LinkState& link) {
  const OpenFailure failure = OpenAndConfigurePort(link);
  if (failure == OpenFailure::kNone) return true;
  ShowMessage(OpenFailureText(failure, link.PortName));
  return false;
}

std::int32_t StartLink(LinkState& link, PortChecks checks) {
  link.StartFailure.store(0, std::memory_order_relaxed);
#ifdef _WIN32
  // Nothing there takes long: the system itself refuses a port that another program has
  // open, and the configuration is a few driver calls.
  checks = PortChecks::kBeforeStart;
#endif
  link.CheckOnLinkThread = checks == PortChecks::kOnLinkThread;
  if (link.CheckOnLinkThread) {
    // Only what is quick happens here: the open and the claims that need no look through
    // the whole machine. A port that is missing or plainly held is still refused at once.
    SetOpenTxLength(link);
    OpenFailure failure = OpenFailure::kNone;
    link.PortHandle = SerialOpenLookLater(link.PortName, failure);
    if (!SerialIsOpen(link.PortHandle)) {
      ShowMessage(OpenFailureText(failure, link.PortName));
      return 0;
    }
  } else if (!OpenPort(link)) {
    return 0;
  }
  // The thread sees PortHandle, ReadWake and LinkRunning as they are now: all are stored
  // before it is created. The wake is made here, never inside the loop.
  if (!SerialWakeCreate(link.ReadWake)) {
    (void)FailConfigured(link, OpenFailure::kNone);
    return 0;
  }
  // A request raised while no link ran goes out at once as well.
  if (link.TxPending.load(std::memory_order_acquire) != 0) SerialWakeRaiseRequest(link.ReadWake);
  link.LinkRunning.store(1, std::memory_order_release);
  if (!StartThread(link.LinkThread, &LinkThreadProc, &link)) {
    link.LinkRunning.store(0, std::memory_order_release);
    SerialWakeRelease(link.ReadWake);
    (void)FailConfigured(link, OpenFailure::kNone);
    return 0;
  }
  return 1;
}

std::int32_t StopLink(LinkState& link) {
  if (link.LinkRunning.load(std::memory_order_acquire) == 0) return 0;
  link.LinkRunning.store(0, std::memory_order_release);
  // Out of the idle wait, and out of the read under way with what it already got: the
  // thread's turn ends at once instead of after the rest of a 302 ms read.
  WakeLink(link);
  SerialWakeRaise(link.ReadWake);
  // A thread whose end cannot be fetched may still be using the port and the wake: both
  // are left as they are, and the failure is reported, rather than closed under it.
  if (!JoinThread(link.LinkThread)) return 0;
  // Closed only now, so no read or write of the ended thread ever used a closed port.
  SerialClose(link.PortHandle);
  SerialWakeRelease(link.ReadWake);
  return 1;
}

bool ReportStartFailure(LinkState& link) {
  const auto failure =
      static_cast<OpenFailure>(link.StartFailure.exchange(0, std::memory_order_acquire));
  if (failure == OpenFailure::kNone) return false;
  // The port is let go before the box is shown: a box waits for the technician.
  (void)StopLink(link);
  ShowMessage(OpenFailureText(failure, link.PortName));
  return true;
}

std::uint32_t LinkThreadProc(void* link_state) {
  LinkState& link = *static_cast<LinkState*>(link_state);
  if (link.CheckOnLinkThread && !PassChecksOnLinkThread(link)) {
    WaitForStop(link);
    return 0;
  }
  // The read right after a request waits for its reply: a second request sent into it would
  // reach the meter while it answers the first, and on a two-wire line collide with its
  // reply. That read ends only by its time-outs or a stop; a click meanwhile goes out once
  // it has ended, merged with any others, as before. Every other read that has received
  // nothing yet gives way to a request at once.
  const SerialWake stop_only = WithoutRequest(link.ReadWake);
  bool awaiting_reply = false;
  while (link.LinkRunning.load(std::memory_order_acquire) != 0) {
    // Read into a buffer of our own, so that no lock is held while the port waits.
    const std::uint32_t expected = link.RxExpected.load(std::memory_order_relaxed);
    link.Turns.fetch_add(1, std::memory_order_release);
    std::uint32_t got = 0;
    if (expected == 0) {
      WaitIdle(link);
    } else {
      (void)SerialRead(link.PortHandle, link.RxStaging, expected, got,
                       awaiting_reply ? stop_only : link.ReadWake);
    }
    awaiting_reply = false;
    if (got > 0) StoreRead(link, got);
    link.RxCount = got == expected ? got : 0;
    if (link.Trace != nullptr) link.Trace(false, expected, got, link.RxStaging);
    // The window takes up what was stored now, not at its next poll tick.
    if (got > 0) TellListener(link);

    // The request's wake is lowered before the flag is taken: a request raised after this
    // point either is the one taken below or leaves the wake raised for the next turn.
    SerialWakeTakeRequest(link.ReadWake);
    // One exchange takes the request: the flag is cleared first, and the acquire half makes
    // the request that the window thread stored before raising it visible to the reads below.
    if (link.TxPending.exchange(0, std::memory_order_acq_rel) != 0) {
      const std::uint32_t length = link.TxLength.load(std::memory_order_relaxed);
      for (std::uint32_t i = 0; i < length; ++i) {
        link.TxStaging[i] = link.TxBuffer[i].load(std::memory_order_relaxed);
      }
      std::uint32_t written = 0;
      (void)SerialWrite(link.PortHandle, link.TxStaging, length, written);
      link.TxWritten = written;
      awaiting_reply = written > 0;
      if (link.Trace != nullptr) link.Trace(true, length, written, link.TxStaging);
    }
  }
  return 0;
}

void RaiseReadRequest(LinkState& link) {
  std::uint8_t frame[kReadRequestLength];
  BuildReadRequest(frame);
  for (std::size_t i = 0; i < kReadRequestLength; ++i) {
    link.TxBuffer[i].store(frame[i], std::memory_order_relaxed);
  }
  link.TxLength.store(static_cast<std::uint8_t>(kReadRequestLength), std::memory_order_relaxed);
  link.RxExpected.store(kReplyLength, std::memory_order_relaxed);
  link.TxPending.store(1, std::memory_order_release);
  // Out of the idle wait, and out of a read that has received nothing yet (unless it waits
  // for the reply to the request before): the request goes on the wire now, not after the
  // rest of a silent 302 ms read.
  WakeLink(link);
  SerialWakeRaiseRequest(link.ReadWake);
}

bool TakeReply(LinkState& link, std::uint8_t (&reply)[kParameterReplyLength]) {
  std::uint32_t stored = 0;
  return TakeReply(link, reply, stored);
}

bool TakeReply(LinkState& link, std::uint8_t (&reply)[kParameterReplyLength],
               std::uint32_t& stored) {
  // Test, clear and copy under the lock the link thread stores under, so the copy is one
  // read's state and no store can slip between the test and the clearing.
  std::lock_guard<std::mutex> lock(link.RxLock);
  if (link.RxBuffer[0] != kStartByte) return false;
  std::memcpy(reply, link.RxBuffer, sizeof reply);
  stored = link.RxStored;
  link.RxBuffer[0] = 0;
  return true;
}

bool PollReply(LinkState& link, ReplyTexts& texts) {
  std::uint8_t reply[kParameterReplyLength];
  if (!TakeReply(link, reply)) return false;
  texts = DecodeReply(reply);
  return true;
}

}  // namespace gm
