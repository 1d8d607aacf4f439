#pragma once

// What the line and the design allow each figure, worked out from the settings the link
// itself uses (its line record and time-outs, the request and reply lengths), so that the
// bounds the benchmarks print follow the code instead of being typed again.
#include <cstdio>
#include <string>

#include "link/link.h"
#include "protocol/read_request.h"
#include "protocol/reply_fields.h"

namespace gm::bench {

// Aims of the design that no code of the tool holds: the share of one core a waiting link
// or window may use, and how long StopLink (or a port change on the window thread) may take.
inline constexpr double kIdleAimPercent = 0.5;
inline constexpr double kStopAimMs = 5;
// gasmeter-read gives up on a reply after this long (its own kReplyWaitMs).
inline constexpr double kReadToolReplyLimitMs = 2000;
// A request goes out at once and the reply is taken up as soon as it is stored: on a pty,
// which has no wire time, the link's whole exchange should take no more than this.
inline constexpr double kExchangeAimMs = 10;
// gasmeter-read waiting out its 2 s on a silent line wakes only for its own reads' ends.
inline constexpr double kSilentReadToolSwitchesAim = 20;
// Under Wine, a click on the read button sends the request at once and the window hears of the
// stored reply at once, so the texts follow the reply's wire time, the read's end and the window's
// notice; the aims leave room for the scheduling around them, more for the slowest read.
inline constexpr double kClickMedianAimMs = 100;
inline constexpr double kClickSlowestAimMs = 300;

struct LineBounds {
  double bits_per_s = 0;
  double bits_per_byte = 0;  // start bit, data bits, parity bit, stop bits
  double request_bytes = 0;
  double reply_bytes = 0;
  double wire_ms = 0;  // request and reply on the wire
  double read_ms_per_byte = 0;
  double read_ms_constant = 0;
  double silent_read_ms = 0;  // a 150-byte read on a silent line: the longest link turn
  double gap_ms = 0;          // a read ends this long after the last byte that came
};

inline LineBounds MeterLineBounds() {
  PortDcb dcb;
  SetMeterLine(dcb);
  const PortTimeouts t = MeterTimeouts();
  LineBounds b;
  b.bits_per_s = dcb.BaudRate;
  b.bits_per_byte = 1.0 + dcb.ByteSize + (dcb.Parity != kNoParity ? 1 : 0) +
                    (dcb.StopBits == kOneStopBit ? 1 : 2);
  b.request_bytes = static_cast<double>(kReadRequestLength);
  b.reply_bytes = static_cast<double>(kParameterReplyLength);
  b.wire_ms = (b.request_bytes + b.reply_bytes) * b.bits_per_byte / b.bits_per_s * 1000.0;
  b.read_ms_per_byte = t.ReadTotalTimeoutMultiplier;
  b.read_ms_constant = t.ReadTotalTimeoutConstant;
  b.silent_read_ms = b.read_ms_per_byte * b.reply_bytes + b.read_ms_constant;
  b.gap_ms = t.ReadIntervalTimeout;
  return b;
}

// printf into a std::string, for the bound texts beside the figures.
template <typename... Args>
std::string Text(const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The texts the report shows beside figures, from the bounds above.
inline std::string ReadTurnBound(const LineBounds& b) {
  return Text("one read turn (≤ %.0f ms) before the request goes out", b.silent_read_ms);
}
inline std::string ExchangeBound() {
  return Text("the request at once, the reply when stored: aim ≤ %.0f ms on a pty", kExchangeAimMs);
}
inline std::string WireLimit(const LineBounds& b) {
  return Text("≥ %.1f ms", b.wire_ms);
}
// A read asks for the whole reply's length, so it ends at the reply's last byte; a shorter
// reply would end it one gap later.
inline std::string ClickToTextsAim(const LineBounds& b) {
  return Text(
      "aim ≤ %.0f ms median / ≤ %.0f ms slowest (%.1f ms on the wire, the read ends at the "
      "reply's last byte, ≤ %.0f ms later for a shorter one, then the window's notice)",
      kClickMedianAimMs, kClickSlowestAimMs, b.wire_ms, b.gap_ms);
}
inline std::string IdleAim() {
  return Text("aim < %.1f %%", kIdleAimPercent);
}

}  // namespace gm::bench
