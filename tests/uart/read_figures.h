#pragma once

#include "link/link_state.h"
#include "probe_report.h"

namespace gm::uart {

// What the meter on the far end is expected to do with one read request.
enum class MeterAnswer {
  kWhole,    // the 150-byte reply
  kSilent,   // nothing
  kPartial,  // the first part of the reply, then nothing for longer than the read waits
};

// Sends the read request on the port that `link` opened and configured, and makes one read
// of a reply exactly as the link thread does (SerialRead under the link's time-outs). A
// second thread follows the driver's count of received bytes (TIOCGICOUNT), so that the read
// can be timed against the moment the last byte came in. Prints the figures and checks them
// against `expected` with loose bounds worked out from the link's own time-outs: a guest on an
// emulated CPU is slow, so only what the rules make certain is checked.
void MeasureRead(LinkState& link, const char* who, MeterAnswer expected, Report& report);

}  // namespace gm::uart
