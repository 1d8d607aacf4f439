// The POSIX serial read emulates the driver's read time-outs with poll() and the monotonic
// clock. This target plays a meter on a real pseudo-terminal: the input decides how many
// bytes one read asks for and a short script of pieces (k bytes after a gap of g ms) that a
// peer thread writes into the master while the read waits on the slave, opened and set up
// the way the link does it. With the meter's time-outs a read of n bytes ends when n bytes
// arrived, when more than the interval time-out passes after a byte, or at the latest at
// multiplier * n + constant after it began.
//
// What is checked after each read, from timestamps the peer takes around every write:
//   - it succeeded and stored no more than n bytes, exactly the first bytes written;
//   - the guard bytes after data[n] are untouched;
//   - it never lasted longer than its total time-out plus scheduling slack;
//   - a short read did not end before its total time-out unless the interval time-out had
//     passed since the piece holding its last byte was written;
//   - a short read did not leave behind a byte that was written well before it could end.
// The slack only ever widens what is accepted; nothing here measures speed. A timing fault
// counts when it shows in every one of three plays of the same script: the time-out logic
// is deterministic for a script, a stall of this shared machine is not (see RunScript).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/link.h"
#include "link/serial_port.h"

namespace gm::fuzz {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t kMaxCount = 150;  // one reply
constexpr std::size_t kMaxPieces = 8;
// Gaps up to 80 ms reach past the 50 ms interval time-out while a run stays under the
// longest total time-out (302 ms) plus a little.
constexpr std::uint32_t kMaxGapMs = 80;
constexpr std::uint32_t kMaxPieceBytes = 96;
constexpr std::size_t kGuardBytes = 16;
// What a loaded machine may add to any wake-up (this runs beside compilers on two cores).
constexpr Clock::duration kSlack = milliseconds(40);
// Both sides read the same monotonic clock; this only absorbs rounding.
constexpr Clock::duration kClockTolerance = std::chrono::microseconds(500);

struct Piece {
  std::uint32_t gap_ms;  // silence before the piece, counted from the end of the previous one
  std::uint32_t bytes;   // 0: only the gap
};

struct Script {
  std::uint32_t count = 1;
  std::vector<Piece> pieces;
  std::vector<std::uint8_t> bytes;  // everything the pieces carry, in order
};

Script DecodeScript(const std::uint8_t* data, std::size_t size) {
  Script s;
  s.count = 1 + (size > 0 ? data[0] % kMaxCount : 0);
  const std::uint8_t seed = size > 1 ? data[1] : 0;
  for (std::size_t i = 2; i + 1 < size && s.pieces.size() < kMaxPieces; i += 2) {
    s.pieces.push_back({data[i] % (kMaxGapMs + 1), data[i + 1] % (kMaxPieceBytes + 1)});
  }
  std::size_t total = 0;
  for (const Piece& p : s.pieces) total += p.bytes;
  // An odd step walks through all 256 values, so line-control bytes (XON, XOFF, CR, NUL,
  // DEL, the interrupt character) all come by in longer scripts.
  s.bytes.resize(total);
  for (std::size_t j = 0; j < total; ++j) s.bytes[j] = static_cast<std::uint8_t>(seed + j * 151);
  return s;
}

// One write of the peer: when it started and ended, and how many bytes were out after it.
struct Written {
  Clock::time_point before;
  Clock::time_point after;
  std::size_t end;
};

class Peer {
 public:
  Peer(int master, const Script& script) : master_(master), script_(script) {
    written_.reserve(script.pieces.size());
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Ends the script where it stands; the read is over, later pieces do not matter.
  void StopAndJoin() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Only after StopAndJoin.
  const std::vector<Written>& written() const { return written_; }

 private:
  bool Stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  void Run() {
    std::size_t sent = 0;
    for (const Piece& piece : script_.pieces) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, milliseconds(piece.gap_ms), [this] { return stop_; })) return;
      }
      if (piece.bytes == 0) continue;
      Written w;
      w.before = Clock::now();
      std::size_t done = 0;
      while (done < piece.bytes) {
        const ssize_t n = write(master_, script_.bytes.data() + sent + done, piece.bytes - done);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          if (Stopped()) break;
          pollfd p{master_, POLLOUT, 0};
          (void)poll(&p, 1, 5);
        } else {
          Fail("the peer cannot write to the pty master (errno %d)", errno);
        }
      }
      w.after = Clock::now();
      sent += done;
      w.end = sent;
      written_.push_back(w);
      if (done < piece.bytes) return;
    }
  }

  const int master_;
  const Script& script_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<Written> written_;
};

struct Line {
  int master = -1;
  SerialHandle port;
};

Line& TheLine() {
  static Line line;
  return line;
}

void OpenLine() {
  Line& line = TheLine();
  line.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0 ||
      ptsname_r(line.master, name, sizeof name) != 0)
    Fail("cannot create a pseudo-terminal");
  if (fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK) != 0)
    Fail("cannot make the pty master non-blocking");
  if (symlink(name, "COM1") != 0) Fail("cannot publish %s as COM1", name);
  // Opened once and kept: the runs are about the read, and an open per run would cost more
  // than most reads.
  line.port = SerialOpen("COM1");
  if (!SerialIsOpen(line.port)) Fail("SerialOpen(\"COM1\") refused the pty slave %s", name);
  PortDcb dcb;
  if (!SerialGetState(line.port, dcb)) Fail("cannot read the pty's settings");
  SetMeterLine(dcb);
  if (!SerialSetState(line.port, dcb)) Fail("the pty refused the meter's line settings");
  if (!SerialSetTimeouts(line.port, MeterTimeouts())) Fail("cannot set the time-outs");
  const PortTimeouts t = MeterTimeouts();
  if (t.ReadIntervalTimeout == 0 || t.ReadTotalTimeoutMultiplier == 0)
    Fail("the checks here assume an interval and a per-byte total time-out");
  if (!SerialPurge(line.port)) Fail("cannot purge the pty");
}

// Leaves both directions empty so that no run sees bytes of the one before. The peer has
// finished writing by now, and a purge of the slave also drops input the tty layer has
// accepted but not yet handed on.
void Drain() {
  Line& line = TheLine();
  std::uint8_t sink[256];
  while (read(line.master, sink, sizeof sink) > 0) {
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!SerialPurge(line.port)) Fail("SerialPurge failed on a live pty");
    pollfd p{line.port.fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return;
  }
  Fail("input still waits on the pty after three purges");
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The write that carried byte `index` (0-based), or nullptr when it was never written.
const Written* WriteOf(const std::vector<Written>& written, std::size_t index) {
  for (const Written& w : written) {
    if (w.end > index) return &w;
  }
  return nullptr;
}

// The bytes a read stored and where: any fault here is a fault at once.
void CheckContent(const Script& script, const std::vector<Written>& written, bool ok,
                  std::uint32_t got, const std::uint8_t* buf) {
  const std::uint32_t n = script.count;
  const std::size_t sent = written.empty() ? 0 : written.back().end;
  if (!ok) Fail("SerialRead of %u bytes failed on a live pty (got %u)", n, got);
  if (got > n) Fail("SerialRead stored %u bytes when asked for %u", got, n);
  if (got > sent) Fail("SerialRead stored %u bytes but only %zu were written", got, sent);
  for (std::uint32_t i = 0; i < got; ++i) {
    if (buf[i] != script.bytes[i])
      Fail("byte %u read as 0x%02X, written as 0x%02X", i, buf[i], script.bytes[i]);
  }
  // The count says how many were stored; the rest of the buffer is not the read's to touch.
  for (std::uint32_t i = got; i < n; ++i) {
    if (buf[i] != 0x5A) Fail("byte %u beyond the %u stored was overwritten", i, got);
  }
  for (std::size_t i = 0; i < kGuardBytes; ++i) {
    if (buf[n + i] != static_cast<std::uint8_t>(0xA5 ^ i))
      Fail("guard byte %zu after a read of %u bytes was overwritten", i, n);
  }
}

// When the read ended, against the time-outs. Returns what was wrong, or an empty string.
std::string TimingFault(const Script& script, const std::vector<Written>& written,
                        std::uint32_t got, Clock::time_point t0, Clock::time_point t1) {
  const std::uint32_t n = script.count;
  const PortTimeouts t = MeterTimeouts();
  const Clock::duration total =
      milliseconds(std::uint64_t{t.ReadTotalTimeoutMultiplier} * n + t.ReadTotalTimeoutConstant);
  const Clock::duration interval = milliseconds(t.ReadIntervalTimeout);
  const Clock::duration elapsed = t1 - t0;
  char text[256];

  if (elapsed > total + kSlack) {
    std::snprintf(text, sizeof text,
                  "a read of %u bytes took %.1f ms; its total time-out is %.0f ms", n, Ms(elapsed),
                  Ms(total));
    return text;
  }
  if (got == n) return {};

  // A short read: the earliest it may end is its total time-out, or, once a byte came, the
  // interval time-out after the write that brought its last byte began (the byte cannot have
  // arrived before that).
  Clock::time_point earliest_end = t0 + total;
  if (got > 0) {
    const Written* last = WriteOf(written, got - 1);
    earliest_end = std::min(earliest_end, last->before + interval);
  }
  if (t1 + kClockTolerance < earliest_end) {
    std::snprintf(text, sizeof text,
                  "a read of %u bytes ended with %u after %.1f ms, %.1f ms before any time-out "
                  "allowed",
                  n, got, Ms(elapsed), Ms(earliest_end - t1));
    return text;
  }
  // The first byte it did not take must not have been waiting long before that moment.
  if (const Written* next = WriteOf(written, got); next != nullptr) {
    if (next->after + kSlack < earliest_end) {
      std::snprintf(text, sizeof text,
                    "a read of %u bytes ended with %u, but byte %u was written %.1f ms before "
                    "the read could end",
                    n, got, got, Ms(earliest_end - next->after));
      return text;
    }
  }
  return {};
}

// One run of the script against one read; the line is empty again afterwards.
std::string RunScript(const Script& script) {
  const std::uint32_t n = script.count;
  // Exactly n + guard bytes on the heap: ASan sees a write past the guard, the guard check
  // sees one into it.
  const std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[n + kGuardBytes]);
  std::memset(buf.get(), 0x5A, n);
  for (std::size_t i = 0; i < kGuardBytes; ++i) buf[n + i] = static_cast<std::uint8_t>(0xA5 ^ i);

  Line& line = TheLine();
  Peer peer(line.master, script);
  peer.Start();
  std::uint32_t got = 0;
  const Clock::time_point t0 = Clock::now();
  const bool ok = SerialRead(line.port, buf.get(), n, got);
  const Clock::time_point t1 = Clock::now();
  peer.StopAndJoin();

  CheckContent(script, peer.written(), ok, got, buf.get());
  std::string fault = TimingFault(script, peer.written(), got, t0, t1);
  Drain();
  return fault;
}

// A fault in the time-out logic shows again when the same script is played again; a stall
// of the whole machine (other builds share these two cores, and their disk bursts stall us
// too) almost never hits the same moment twice. So a timing fault counts only when it shows
// in every attempt; an outlier that goes away is counted and reported at exit.
constexpr int kTimingAttempts = 3;
constexpr milliseconds kPauseBeforeRepeat{100};

struct Outliers {
  unsigned runs = 0;
  unsigned cleared = 0;  // runs whose timing fault went away when the script was played again
};

Outliers& TheOutliers() {
  static Outliers outliers;
  return outliers;
}

void ReportOutliers() {
  const Outliers& o = TheOutliers();
  std::fprintf(stderr, "fuzz_serial_read: %u timing outliers in %u runs went away when repeated\n",
               o.cleared, o.runs);
}

}  // namespace
}  // namespace gm::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gm::fuzz::EnterPrivateWorkDir("gasmeter-fuzz-serial");
  gm::fuzz::OpenLine();
  std::atexit(&gm::fuzz::ReportOutliers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gm::fuzz;
  const Script script = DecodeScript(data, size);
  ++TheOutliers().runs;
  for (int attempt = 1;; ++attempt) {
    const std::string fault = RunScript(script);
    if (fault.empty()) {
      if (attempt > 1) ++TheOutliers().cleared;
      return 0;
    }
    if (attempt == kTimingAttempts)
      Fail("%s (in each of %d attempts)", fault.c_str(), kTimingAttempts);
    std::fprintf(stderr, "timing outlier, repeating the script: %s\n", fault.c_str());
    std::this_thread::sleep_for(kPauseBeforeRepeat);
  }
}
