#include "read_figures.h"

#include <linux/serial.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>

#include <atomic>
#include <cstdint>

#include "link/link.h"
#include "link/monotonic_clock.h"
#include "link/serial_port.h"
#include "meter_model/meter_reply.h"
#include "protocol/read_request.h"

namespace gm::uart {

namespace {

// How often the driver's count is looked at: far below every figure, so that the time a
// change is seen is the time it happened, give or take a scheduling delay of the guest.
constexpr long kWatchStepNs = 100000;
// The gap rule may show a little below its limit: the change of the count can be seen late
// when the guest is slow to schedule the watching thread. Below this it did not wait at all.
constexpr double kGapSlackMs = 10.0;
// A silent read that took longer than this waited for something else than its time-out.
constexpr double kLooseReadLimitMs = 1000.0;

// Follows the driver's count of received bytes on `fd` until told to stop. Written by the
// watching thread only, and read once it has been joined.
struct ReceiveWatch {
  int fd = -1;
  std::atomic<bool> stop{false};
  bool counted = true;  // false: the driver keeps no counts
  std::uint32_t start = 0;
  std::uint32_t received = 0;
  std::int64_t first_ns = -1;
  std::int64_t last_ns = -1;
};

bool ReceivedCount(int fd, std::uint32_t& count) {
  serial_icounter_struct counts{};
  if (ioctl(fd, TIOCGICOUNT, &counts) != 0) return false;
  count = static_cast<std::uint32_t>(counts.rx);
  return true;
}

void* Watch(void* arg) {
  ReceiveWatch& watch = *static_cast<ReceiveWatch*>(arg);
  while (!watch.stop.load(std::memory_order_acquire)) {
    std::uint32_t count = 0;
    if (!ReceivedCount(watch.fd, count)) {
      watch.counted = false;
      break;
    }
    if (count != watch.start + watch.received) {
      const std::int64_t now = MonotonicNs();
      if (watch.first_ns < 0) watch.first_ns = now;
      watch.last_ns = now;
      watch.received = count - watch.start;
    }
    const timespec step{0, kWatchStepNs};
    nanosleep(&step, nullptr);
  }
  return nullptr;
}

double MsBetween(std::int64_t from_ns, std::int64_t to_ns) {
  return static_cast<double>(to_ns - from_ns) / 1e6;
}

// How long `bytes` take on the line as `dcb` sets it: a start bit, the data bits, the parity
// bit when there is one, the stop bits.
double WireMs(const PortDcb& dcb, std::uint32_t bytes) {
  const unsigned bits =
      1 + dcb.ByteSize + (dcb.Parity != kNoParity ? 1 : 0) + (dcb.StopBits == kTwoStopBits ? 2 : 1);
  return 1000.0 * bits * bytes / dcb.BaudRate;
}

}  // namespace

void MeasureRead(LinkState& link, const char* who, MeterAnswer expected, Report& report) {
  SerialHandle& port = link.PortHandle;
  const PortTimeouts limits = MeterTimeouts();
  const std::uint32_t want = kParameterReplyLength;
  const double total_ms = static_cast<double>(limits.ReadTotalTimeoutMultiplier) * want +
                          limits.ReadTotalTimeoutConstant;
  const double gap_ms = limits.ReadIntervalTimeout;

  ReceiveWatch watch;
  watch.fd = port.fd;
  if (!report.Check(ReceivedCount(port.fd, watch.start),
                    "%s: the driver counts received bytes (TIOCGICOUNT)", who)) {
    return;
  }
  pthread_t watcher;
  if (!report.Check(pthread_create(&watcher, nullptr, &Watch, &watch) == 0,
                    "%s: a thread follows the count", who)) {
    return;
  }

  std::uint8_t request[kReadRequestLength];
  BuildReadRequest(request);
  std::uint8_t reply[kRxBufferSize] = {};
  std::uint32_t written = 0;
  std::uint32_t got = 0;
  const std::int64_t asked_ns = MonotonicNs();
  const bool sent =
      SerialWrite(port, request, sizeof request, written) && written == sizeof request;
  const std::int64_t read_ns = MonotonicNs();
  if (sent) (void)SerialRead(port, reply, want, got);
  const std::int64_t ended_ns = MonotonicNs();
  // A last look once the read is over, so that a count the thread had not seen yet is in.
  const timespec settle{0, 10 * kWatchStepNs};
  nanosleep(&settle, nullptr);
  watch.stop.store(true, std::memory_order_release);
  pthread_join(watcher, nullptr);

  if (!report.Check(sent, "%s: read request written (%u of %zu bytes)", who, written,
                    sizeof request) ||
      !report.Check(watch.counted, "%s: the count was followed to the end", who)) {
    return;
  }
  const double read_ms = MsBetween(read_ns, ended_ns);
  switch (expected) {
    case MeterAnswer::kWhole: {
      const double after_last = MsBetween(watch.last_ns, ended_ns);
      report.Figure(
          "%s whole reply: %u bytes; driver counted the first %.1f ms and the last %.1f ms after "
          "the request (%u bytes take %.1f ms on the wire); the read ended %.1f ms after the "
          "last (the count is looked at every %.1f ms, and seen late when the guest is slow to "
          "run the look)",
          who, got, MsBetween(asked_ns, watch.first_ns), MsBetween(asked_ns, watch.last_ns), got,
          WireMs(link.PortDcb, got), after_last, kWatchStepNs / 1e6);
      report.Check(got == want && reply[0] == kStartByte && reply[1] == kReplyTypeByte,
                   "%s: one read delivered the whole reply, %u of %u bytes beginning %02X %02X",
                   who, got, want, reply[0], reply[1]);
      report.Check(watch.received == got, "%s: the driver counted %u bytes received", who,
                   watch.received);
      report.Check(watch.last_ns >= 0 && after_last < gap_ms,
                   "%s: the read ended with its last byte, without waiting out the %.0f ms gap",
                   who, gap_ms);
      return;
    }
    case MeterAnswer::kSilent:
      report.Figure(
          "%s silent read: %u bytes, ended after %.1f ms (limit %.0f ms = %u ms x %u + %u ms)", who,
          got, read_ms, total_ms, limits.ReadTotalTimeoutMultiplier, want,
          limits.ReadTotalTimeoutConstant);
      report.Check(got == 0 && watch.received == 0, "%s: nothing came (the driver counted %u)", who,
                   watch.received);
      report.Check(read_ms >= total_ms && read_ms < kLooseReadLimitMs,
                   "%s: the silent read lasted its limit: %.0f ms <= %.1f ms < %.0f ms", who,
                   total_ms, read_ms, kLooseReadLimitMs);
      return;
    case MeterAnswer::kPartial: {
      const double after_last = MsBetween(watch.last_ns, ended_ns);
      report.Figure(
          "%s partial reply: %u of %u bytes; the last counted %.1f ms after the request; the "
          "read ended %.1f ms after it (gap limit %.0f ms), %.1f ms after it began",
          who, got, want, MsBetween(asked_ns, watch.last_ns), after_last, gap_ms, read_ms);
      report.Check(got > 0 && got < want && watch.received == got,
                   "%s: part of a reply came, %u bytes (the driver counted %u)", who, got,
                   watch.received);
      report.Check(watch.last_ns >= 0 && after_last >= gap_ms - kGapSlackMs,
                   "%s: the read waited out the gap after the last byte: %.1f ms >= %.0f ms", who,
                   after_last, gap_ms - kGapSlackMs);
      report.Check(read_ms < total_ms,
                   "%s: the gap, not the total limit, ended the read: %.1f ms < %.0f ms", who,
                   read_ms, total_ms);
      return;
    }
  }
}

}  // namespace gm::uart
