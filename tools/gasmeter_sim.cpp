// gasmeter-sim: a gas meter on a pseudo-terminal, for the demo and the tests.
//
// The pty's slave device is published under a port alias (./COM1 by default) that the tool
// maps to a device like any other port. Everything written to the slave arrives here on
// the master; every well-formed read request in that stream is answered with one reply.
// Anything else is line noise to a meter and is dropped without a word.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "gasmeter_version.h"
#include "link/monotonic_clock.h"
#include "link/port_names.h"
#include "meter_model/meter_reply.h"
#include "protocol/read_request.h"
#include "protocol/reply_fields.h"
#include "tools/sim_alias.h"
#include "tools/sim_count_file.h"
#include "tools/standard_descriptors.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The alias name is taken by something this program did not make: a technician's link to a
// real port, a file, a pseudo-terminal in use. Told apart from a usage error, so that a
// script can say what to do about it.
constexpr int kExitAliasTaken = 3;

// How long a hang-up waits for the client to take the last reply. Closing the master
// discards whatever the slave has not read yet, so hanging up at once would usually swallow
// the very reply the hang-up is meant to follow.
constexpr int kHangupDrainLimitMs = 5000;
constexpr int kHangupDrainStepMs = 10;
// A real line never blocks the meter; a pty whose reader has stopped does. Past this the
// rest of a reply is dropped, as it would be lost on a wire nobody listens to.
constexpr int kWriteStallLimitMs = 1000;

constexpr char kUsage[] =
    "usage: gasmeter-sim [options]\n"
    "A simulated gas meter on a pseudo-terminal: answers every read request with a reply.\n"
    "  --port COMn         alias to publish, COM1..COM255 (default COM1)\n"
    "  --dir DIR           directory for the alias (default: the working directory)\n"
    "  --params FILE       meter values as 'key = value' lines, '#' starts a comment;\n"
    "                      a regular file of at most 64 KiB\n"
    "  --set KEY=VALUE     one meter value; repeatable, applied after --params\n"
    "  --delay MS          wait MS milliseconds before each reply\n"
    "  --split N:GAP_MS    send the first N bytes of a reply, wait GAP_MS, then the rest\n"
    "  --silent            read requests but never answer\n"
    "  --hangup-after N    after N replies hang up the line, remove the alias, exit 0\n"
    "  --hangup-mid N      send only the first N bytes of the first reply, then hang up\n"
    "  --garbage SEED      answer with 150 bytes of noise (a fixed sequence per SEED)\n"
    "  --count-file PATH   keep 'requests=R replies=A' in PATH, replaced whole on each\n"
    "                      change; whatever PATH holds is replaced, never written through,\n"
    "                      and when it cannot be written at the start (a directory) exit 1\n"
    "  --log               print requests and replies on stderr with timestamps\n"
    "  --help              print this text\n"
    "  --version           print the version\n"
    "exit: 0 stopped, 1 failure, 2 bad usage, 3 the alias is taken by something else\n"
    "  (only a stale alias of a simulator is replaced: a link to a pseudo-terminal that no\n"
    "  longer exists, or a link of this user to a pseudo-terminal of this user that nobody\n"
    "  has open; a link or a pseudo-terminal of another user is left alone)\n"
    "keys: day month year hour minute serial version_major version_minor size_class\n"
    "      input_frequency hf_frequency lf_frequency qmin qmax pin regulation\n"
    "      flow1..flow14 coef1..coef14 byte0..byte149\n"
    "values: decimal, negative decimal for 32-bit values, or 0x-hex\n";

constexpr std::uint32_t kMaxWaitMs = 600000;

struct Options {
  std::string port = "COM1";
  std::string dir = ".";
  std::string params_file;
  std::vector<std::string> sets;
  std::uint32_t delay_ms = 0;
  std::uint32_t split_at = 0;  // 0: the reply goes out in one write
  std::uint32_t split_gap_ms = 0;
  bool silent = false;
  std::uint32_t hangup_after = 0;  // 0: never
  std::uint32_t hangup_mid = 0;    // 0: replies go out whole
  bool garbage = false;
  std::uint32_t garbage_seed = 0;
  std::string count_file;
  bool log = false;
};

// ---------------------------------------------------------------------------------------
// Stopping. The handler only raises a flag and wakes the poll through a pipe, so a signal
// that lands between two polls is not lost.

volatile sig_atomic_t g_stop = 0;
int g_wake_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  g_stop = 1;
  const char byte = 1;
  if (write(g_wake_pipe[1], &byte, 1) < 0) {
    // The pipe is full, so a wake-up is already pending.
  }
  errno = saved;
}

bool InstallSignals(std::string& error) {
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR and the flag is seen
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGINT, &stop, nullptr) != 0 || sigaction(SIGTERM, &stop, nullptr) != 0 ||
      sigaction(SIGHUP, &stop, nullptr) != 0 || sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    error = std::string("cannot install signal handlers: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Sleeps `ms` but wakes for a stop signal; false when the program is to stop.
bool WaitMs(std::uint32_t ms) {
  const std::int64_t deadline = gm::MonotonicMs() + ms;
  while (!g_stop) {
    const std::int64_t left = deadline - gm::MonotonicMs();
    if (left <= 0) return true;
    pollfd wake{g_wake_pipe[0], POLLIN, 0};
    poll(&wake, 1, static_cast<int>(left));  // EINTR or a wake-up: the loop re-checks
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Logging

bool g_log = false;

__attribute__((format(printf, 1, 2))) void Log(const char* format, ...) {
  if (!g_log) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::fprintf(stderr, "%s.%03ld gasmeter-sim: ", stamp, now.tv_nsec / 1000000);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

std::string Hex(const std::uint8_t* data, std::size_t count) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", data[i]);
    text += pair;
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Command line

bool ParseUnsigned(std::string_view text, std::uint32_t min, std::uint32_t max,
                   std::uint32_t& out) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) return false;
  out = value;
  return true;
}

bool ParseArgs(int argc, char** argv, Options& options, bool& help, std::string& error) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool has_value = false;
    if (const std::size_t eq = arg.find('='); arg.substr(0, 2) == "--" && eq != arg.npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    const auto flag = [&](bool& target) {
      if (has_value) {
        error = std::string(arg) + " takes no value";
        return false;
      }
      target = true;
      return true;
    };
    const auto take = [&]() {
      if (has_value) return true;
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    const auto number = [&](std::uint32_t min, std::uint32_t max, std::uint32_t& target) {
      if (!take()) return false;
      if (ParseUnsigned(value, min, max, target)) return true;
      error = std::string(arg) + ": expected a number from " + std::to_string(min) + " to " +
              std::to_string(max) + ", got '" + std::string(value) + "'";
      return false;
    };

    if (arg == "--help" || arg == "-h") {
      help = true;
      return true;
    } else if (arg == "--version") {
      std::printf("gasmeter-sim %s\n", gm::kVersion);
      std::exit(kExitOk);
    } else if (arg == "--port") {
      if (!take()) return false;
      if (gm::PortNumber(std::string(value).c_str()) == 0) {
        error = "--port: expected COM1..COM255, got '" + std::string(value) + "'";
        return false;
      }
      options.port = value;
    } else if (arg == "--dir") {
      if (!take()) return false;
      if (value.empty()) {
        error = "--dir: empty directory name";
        return false;
      }
      options.dir = value;
    } else if (arg == "--params") {
      if (!take()) return false;
      options.params_file = value;
    } else if (arg == "--set") {
      if (!take()) return false;
      options.sets.emplace_back(value);
    } else if (arg == "--delay") {
      if (!number(0, kMaxWaitMs, options.delay_ms)) return false;
    } else if (arg == "--split") {
      if (!take()) return false;
      const std::size_t colon = value.find(':');
      const std::uint32_t last_split = gm::kParameterReplyLength - 1;
      if (colon == value.npos ||
          !ParseUnsigned(value.substr(0, colon), 1, last_split, options.split_at) ||
          !ParseUnsigned(value.substr(colon + 1), 0, kMaxWaitMs, options.split_gap_ms)) {
        error = "--split: expected N:GAP_MS with N from 1 to " + std::to_string(last_split) +
                ", got '" + std::string(value) + "'";
        return false;
      }
    } else if (arg == "--silent") {
      if (!flag(options.silent)) return false;
    } else if (arg == "--hangup-after") {
      if (!number(1, 0xFFFFFFFF, options.hangup_after)) return false;
    } else if (arg == "--hangup-mid") {
      if (!number(1, gm::kParameterReplyLength - 1, options.hangup_mid)) return false;
    } else if (arg == "--garbage") {
      if (!number(0, 0xFFFFFFFF, options.garbage_seed)) return false;
      options.garbage = true;
    } else if (arg == "--count-file") {
      if (!take()) return false;
      options.count_file = value;
    } else if (arg == "--log") {
      if (!flag(options.log)) return false;
    } else {
      error = "unknown option '" + std::string(argv[i]) + "'";
      return false;
    }
  }
  return true;
}

bool BuildParams(const Options& options, gm::MeterParams& params, std::string& error) {
  if (!options.params_file.empty() &&
      !gm::LoadMeterParams(options.params_file.c_str(), params, error)) {
    return false;
  }
  for (const std::string& set : options.sets) {
    const std::size_t eq = set.find('=');
    if (eq == std::string::npos) {
      error = "--set: expected KEY=VALUE, got '" + set + "'";
      return false;
    }
    std::string why;
    if (!gm::SetMeterParam(params, std::string_view(set).substr(0, eq),
                           std::string_view(set).substr(eq + 1), why)) {
      error = "--set: " + why;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// The meter

// Finds read requests in a byte stream that may hold anything: noise, a request cut short,
// one with a broken CRC. The last 8 bytes are tested after each new byte, so a request is
// found wherever it starts.
class RequestScanner {
 public:
  // True when `byte` completes a request. A byte that can no longer start one is appended
  // to `dropped`.
  bool Push(std::uint8_t byte, std::vector<std::uint8_t>& dropped) {
    window_[filled_++] = byte;
    if (filled_ < gm::kReadRequestLength) return false;
    if (gm::IsReadRequest(window_)) {
      filled_ = 0;
      return true;
    }
    dropped.push_back(window_[0]);
    std::memmove(window_, window_ + 1, gm::kReadRequestLength - 1);
    filled_ = gm::kReadRequestLength - 1;
    return false;
  }

  // The bytes of the request that Push last reported.
  const std::uint8_t* LastRequest() const { return window_; }

 private:
  std::uint8_t window_[gm::kReadRequestLength] = {};
  std::size_t filled_ = 0;
};

class Simulator {
 public:
  explicit Simulator(const Options& options) : options_(options) {}
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  ~Simulator() { Shutdown(); }

  // Creates the pty and its alias; `exit_code` tells how a failure should end the program.
  bool Start(const gm::MeterParams& params, std::string& error, int& exit_code);
  int Serve();

  const std::string& SlaveName() const { return slave_name_; }

 private:
  bool OpenPty(std::string& error);
  bool PublishAlias(std::string& error, int& exit_code);
  bool HandleInput(const std::uint8_t* data, std::size_t count, bool& hung_up);
  bool SendReply();
  void FillNoise();
  bool WriteAll(const std::uint8_t* data, std::size_t count);
  bool ClientHasUnread() const;
  void HangUp();
  bool WriteCounts(std::string& error);
  void UpdateCounts();
  void Shutdown();

  Options options_;
  std::uint8_t reply_[gm::kParameterReplyLength] = {};
  int master_ = -1;
  // Our own hold on the slave: without it the master fails with EIO whenever the client
  // has the port closed, also before its first open and between two opens.
  int own_slave_ = -1;
  std::string slave_name_;
  gm::sim::AliasDir alias_dir_;
  bool alias_published_ = false;
  gm::sim::CountFile counts_;
  RequestScanner scanner_;
  std::uint64_t requests_ = 0;
  std::uint64_t replies_ = 0;
  std::uint32_t noise_state_ = 0;
};

bool Simulator::Start(const gm::MeterParams& params, std::string& error, int& exit_code) {
  gm::EncodeReply(params, reply_);
  exit_code = kExitFailure;
  if (!OpenPty(error)) return false;
  // Before the alias: a count file that cannot be written ends the run before any client
  // can find the meter.
  if (!options_.count_file.empty() && !counts_.Open(options_.count_file, error)) return false;
  if (!WriteCounts(error)) return false;
  return PublishAlias(error, exit_code);
}

bool Simulator::OpenPty(std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  const char* name = nullptr;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || (name = ptsname(master_)) == nullptr) {
    error = std::string("cannot unlock the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  slave_name_ = name;
  const int flags = fcntl(master_, F_GETFL);
  if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(master_, F_SETFD, FD_CLOEXEC) != 0) {
    error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  // Held before the alias exists, so no client can ever be the only holder.
  own_slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (own_slave_ < 0) {
    error = "cannot open " + slave_name_ + ": " + std::strerror(errno);
    return false;
  }
  // Raw from the start: a client that has not configured the line yet must not get its
  // request echoed back or its bytes translated.
  termios raw{};
  if (tcgetattr(own_slave_, &raw) != 0) {
    error = "cannot read the settings of " + slave_name_ + ": " + std::strerror(errno);
    return false;
  }
  cfmakeraw(&raw);
  if (tcsetattr(own_slave_, TCSANOW, &raw) != 0) {
    error = "cannot make " + slave_name_ + " raw: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Simulator::PublishAlias(std::string& error, int& exit_code) {
  if (!alias_dir_.Open(options_.dir, error)) return false;
  switch (alias_dir_.Publish(options_.port, slave_name_, WaitMs, error)) {
    case gm::sim::PublishResult::kPublished:
      alias_published_ = true;
      return true;
    case gm::sim::PublishResult::kTaken:
      exit_code = kExitAliasTaken;
      return false;
    case gm::sim::PublishResult::kFailed:
      break;
  }
  return false;
}

int Simulator::Serve() {
  std::uint8_t buffer[512];
  while (!g_stop) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {g_wake_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "gasmeter-sim: poll failed: %s\n", std::strerror(errno));
      return kExitFailure;
    }
    if (fds[0].revents == 0) continue;  // a wake-up; the loop condition decides
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // With our own slave descriptor held this does not happen; if it does, polling again
      // would only spin.
      std::fprintf(stderr, "gasmeter-sim: reading %s failed: %s\n", slave_name_.c_str(),
                   std::strerror(errno));
      return kExitFailure;
    }
    if (got == 0) {
      std::fprintf(stderr, "gasmeter-sim: %s closed\n", slave_name_.c_str());
      return kExitFailure;
    }
    bool hung_up = false;
    if (!HandleInput(buffer, static_cast<std::size_t>(got), hung_up)) break;
    if (hung_up) return kExitOk;
  }
  return kExitOk;
}

// False when a stop signal cut the work short.
bool Simulator::HandleInput(const std::uint8_t* data, std::size_t count, bool& hung_up) {
  std::vector<std::uint8_t> dropped;
  for (std::size_t i = 0; i < count; ++i) {
    if (!scanner_.Push(data[i], dropped)) continue;
    if (!dropped.empty()) {
      Log("ignored %s", Hex(dropped.data(), dropped.size()).c_str());
      dropped.clear();
    }
    ++requests_;
    Log("request %s", Hex(scanner_.LastRequest(), gm::kReadRequestLength).c_str());
    UpdateCounts();
    if (options_.silent) continue;
    if (options_.hangup_mid != 0) {
      // A meter that loses power or its cable halfway through the answer.
      if (!WriteAll(reply_, options_.hangup_mid)) return false;
      Log("reply cut after %u bytes", options_.hangup_mid);
      HangUp();
      hung_up = true;
      return true;
    }
    if (options_.garbage) FillNoise();
    if (!SendReply()) return false;
    ++replies_;
    Log("reply %s", Hex(reply_, sizeof reply_).c_str());
    UpdateCounts();
    if (options_.hangup_after != 0 && replies_ >= options_.hangup_after) {
      HangUp();
      hung_up = true;
      return true;
    }
  }
  if (!dropped.empty()) Log("ignored %s", Hex(dropped.data(), dropped.size()).c_str());
  return true;
}

// Noise from a small xorshift generator: the same seed gives the same bytes on every run,
// so a failure can be replayed, while byte 0 is sometimes the start byte and sometimes not.
void Simulator::FillNoise() {
  if (noise_state_ == 0) noise_state_ = (options_.garbage_seed * 2654435761u) | 1;
  for (std::uint8_t& byte : reply_) {
    noise_state_ ^= noise_state_ << 13;
    noise_state_ ^= noise_state_ >> 17;
    noise_state_ ^= noise_state_ << 5;
    byte = static_cast<std::uint8_t>(noise_state_ >> 24);
  }
}

bool Simulator::SendReply() {
  if (options_.delay_ms != 0 && !WaitMs(options_.delay_ms)) return false;
  if (options_.split_at == 0) return WriteAll(reply_, sizeof reply_);
  if (!WriteAll(reply_, options_.split_at)) return false;
  if (!WaitMs(options_.split_gap_ms)) return false;
  return WriteAll(reply_ + options_.split_at, sizeof reply_ - options_.split_at);
}

// False only for a stop signal; bytes the pty will not take are dropped with a note.
bool Simulator::WriteAll(const std::uint8_t* data, std::size_t count) {
  std::size_t done = 0;
  std::int64_t stalled_since = -1;
  while (done < count) {
    if (g_stop) return false;
    const ssize_t put = write(master_, data + done, count - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      stalled_since = -1;
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) {
      std::fprintf(stderr, "gasmeter-sim: writing %s failed: %s\n", slave_name_.c_str(),
                   std::strerror(errno));
      return true;
    }
    const std::int64_t now = gm::MonotonicMs();
    if (stalled_since < 0) stalled_since = now;
    const std::int64_t left = stalled_since + kWriteStallLimitMs - now;
    if (left <= 0) {
      std::fprintf(stderr, "gasmeter-sim: nobody reads %s; %zu reply bytes dropped\n",
                   slave_name_.c_str(), count - done);
      return true;
    }
    pollfd fds[2] = {{master_, POLLOUT, 0}, {g_wake_pipe[0], POLLIN, 0}};
    poll(fds, 2, static_cast<int>(left));
  }
  return true;
}

// Whether bytes wait in the slave's input queue. Polling the slave first pushes along
// whatever the kernel still holds between master and slave, which a plain byte count
// (FIONREAD) right after a write can miss.
bool Simulator::ClientHasUnread() const {
  pollfd slave{own_slave_, POLLIN, 0};
  return poll(&slave, 1, 0) > 0 && (slave.revents & POLLIN) != 0;
}

void Simulator::HangUp() {
  const std::int64_t deadline = gm::MonotonicMs() + kHangupDrainLimitMs;
  while (ClientHasUnread() && gm::MonotonicMs() < deadline) {
    if (!WaitMs(kHangupDrainStepMs)) break;
  }
  Log("hanging up after %llu replies", static_cast<unsigned long long>(replies_));
  Shutdown();
}

bool Simulator::WriteCounts(std::string& error) {
  if (options_.count_file.empty()) return true;
  char text[64];
  std::snprintf(text, sizeof text, "requests=%llu replies=%llu\n",
                static_cast<unsigned long long>(requests_),
                static_cast<unsigned long long>(replies_));
  return counts_.Write(text, error);
}

// Once the meter runs, a count that cannot be written is reported and the meter goes on:
// the line is what the client is after.
void Simulator::UpdateCounts() {
  std::string error;
  if (!WriteCounts(error)) std::fprintf(stderr, "gasmeter-sim: %s\n", error.c_str());
}

void Simulator::Shutdown() {
  // The alias goes while our slave is still held: until then nobody judges it stale, and
  // the pseudo-terminal's number cannot pass to another one that the alias would then name.
  if (alias_published_) {
    alias_dir_.Remove(options_.port, slave_name_);
    alias_published_ = false;
  }
  // Then the master: its close is the hang-up the client sees.
  if (master_ >= 0) close(master_);
  master_ = -1;
  if (own_slave_ >= 0) close(own_slave_);
  own_slave_ = -1;
}

}  // namespace

int main(int argc, char** argv) {
  // With stdout closed the pty master would become descriptor 1, and the announcement
  // would go to the client as line noise.
  if (!gm::EnsureStandardDescriptors()) return kExitFailure;
  Options options;
  bool help = false;
  std::string error;
  if (!ParseArgs(argc, argv, options, help, error)) {
    std::fprintf(stderr, "gasmeter-sim: %s\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  gm::MeterParams params;
  if (!BuildParams(options, params, error)) {
    std::fprintf(stderr, "gasmeter-sim: %s\n", error.c_str());
    return kExitUsage;
  }
  g_log = options.log;
  if (!InstallSignals(error)) {
    std::fprintf(stderr, "gasmeter-sim: %s\n", error.c_str());
    return kExitFailure;
  }

  Simulator simulator(options);
  int exit_code = kExitFailure;
  if (!simulator.Start(params, error, exit_code)) {
    std::fprintf(stderr, "gasmeter-sim: %s\n", error.c_str());
    return exit_code;
  }
  std::printf("gasmeter-sim: %s -> %s\n", options.port.c_str(), simulator.SlaveName().c_str());
  std::fflush(stdout);
  const int result = simulator.Serve();
  Log("stopped");
  return result;
}
