#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "link/open_failure.h"
#include "protocol/reply_decode.h"

namespace gm {

// Opens the port that link.PortName names, applies the meter's line settings, time-outs
// and queue sizes and empties both directions. Returns what failed (kNone when the port is
// open and configured) and shows nothing; a port that was opened but could not be
// configured is closed again.
OpenFailure OpenAndConfigurePort(LinkState& link);
// OpenAndConfigurePort, with a failure shown through the message sink in its fixed text.
bool OpenPort(LinkState& link);

// Where the checks that may take long are made: the look for other programs' descriptors
// of the device (one readlink per descriptor on the machine) and the configuration.
enum class PortChecks {
  kBeforeStart,  // in StartLink, which shows a refusal before it returns
  kOnLinkThread  // first thing on the link thread, so that the caller is never held up
};

// Opens the port and starts the link thread: 1 when it runs, 0 otherwise. With the checks on
// the link thread, a port that they refuse is not used: the thread stores the refusal and
// tells the listener (SetLinkNotice), and the window thread then calls ReportStartFailure.
std::int32_t StartLink(LinkState& link, PortChecks checks = PortChecks::kBeforeStart);
// Window thread: when the link thread's checks refused the port, stops the link (which lets
// the port go) and shows the refusal in the text a failed open shows; returns whether it did.
bool ReportStartFailure(LinkState& link);
// Ends the link thread, cutting short the read under way (what it got is stored), and then
// closes the port: 1 when a running link was stopped, 0 when none ran, or when the thread's
// end could not be fetched (the port then stays open rather than closed under it).
std::int32_t StopLink(LinkState& link);
// The link thread: a read of RxExpected bytes each turn, then the pending request if any.
std::uint32_t LinkThreadProc(void* link_state);

// The read command: puts the read request into TxBuffer, sets the lengths and raises
// TxPending. Starting the poll timer is the window's part.
void RaiseReadRequest(LinkState& link);

// Takes the reply out of RxBuffer: when byte 0 holds the start byte, clears it and copies
// the 150 bytes as they stood at that moment (byte 0 with its start byte) into `reply`.
bool TakeReply(LinkState& link, std::uint8_t (&reply)[kParameterReplyLength]);
// The same, and how many bytes the read that stored them delivered (`stored`), so that a
// reply pieced together from a short read over an older one can be told from a whole one.
bool TakeReply(LinkState& link, std::uint8_t (&reply)[kParameterReplyLength],
               std::uint32_t& stored);

// The poll tick's step: when byte 0 of RxBuffer holds the start byte, clears it and decodes
// the 150 bytes as they stood at that moment. Returns whether it decoded.
bool PollReply(LinkState& link, ReplyTexts& texts);

// Time-outs the link applies to every port.
PortTimeouts MeterTimeouts();
// The meter's line: 57600 bit/s, 8 data bits, space parity checked, 1 stop bit, no flow
// control, DTR and RTS raised. Every other field keeps what it holds.
void SetMeterLine(PortDcb& dcb);

}  // namespace gm
