#pragma once

// The client side of gasmeter-sim for its tests: requests, expected replies, a port opened
// the way the tool opens one, and the simulator's count file.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "link/monotonic_clock.h"
#include "meter_model/meter_reply.h"
#include "protocol/read_request.h"
#include "protocol/reply_fields.h"
#include "tests/support/unique_fd.h"

namespace gm::test::sim_client {

using Bytes = std::vector<std::uint8_t>;
using gm::MonotonicMs;
using gm::test::UniqueFd;

inline constexpr int kReplyLimitMs = 5000;

inline Bytes Request() {
  Bytes request(gm::kReadRequestLength);
  gm::BuildReadRequest(request.data());
  return request;
}

inline Bytes ReplyFor(const gm::MeterParams& params) {
  std::uint8_t reply[gm::kParameterReplyLength];
  gm::EncodeReply(params, reply);
  return Bytes(reply, reply + sizeof reply);
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opens a port alias the way a client does: non-blocking, and raw unless `keep_settings`.
inline UniqueFd OpenClient(const std::string& path, bool keep_settings = false) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0 || !isatty(fd.get())) return UniqueFd();
  if (keep_settings) return fd;
  termios raw{};
  if (tcgetattr(fd.get(), &raw) != 0) return UniqueFd();
  cfmakeraw(&raw);
  if (tcsetattr(fd.get(), TCSANOW, &raw) != 0) return UniqueFd();
  return fd;
}

inline bool WriteBytes(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

// Reads until at least `count` bytes came, the line hung up, or `limit_ms` passed. Each
// read takes whatever is there, so more than `count` bytes can come back.
inline Bytes ReadAtLeast(int fd, std::size_t count, int limit_ms) {
  Bytes got;
  const std::int64_t deadline = MonotonicMs() + limit_ms;
  while (got.size() < count) {
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    std::uint8_t buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      got.insert(got.end(), buffer, buffer + n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;  // hung up
    }
  }
  return got;
}

// Whatever arrives within `ms`; empty when the line stays quiet.
inline Bytes ReadFor(int fd, int ms) {
  return ReadAtLeast(fd, SIZE_MAX, ms);
}

struct Counts {
  unsigned long long requests = ~0ULL;
  unsigned long long replies = ~0ULL;
  bool operator==(const Counts&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "requests=" << c.requests << " replies=" << c.replies;
}

inline Counts ReadCounts(const std::string& path) {
  Counts c;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return c;
  if (std::fscanf(file, "requests=%llu replies=%llu", &c.requests, &c.replies) != 2) c = Counts{};
  std::fclose(file);
  return c;
}

// The counts once they reach `wanted`, or the last ones seen when they never do.
inline Counts WaitForCounts(const std::string& path, Counts wanted) {
  const std::int64_t deadline = MonotonicMs() + kReplyLimitMs;
  Counts c = ReadCounts(path);
  while (!(c == wanted) && MonotonicMs() < deadline) {
    usleep(10000);
    c = ReadCounts(path);
  }
  return c;
}

inline const Bytes kDefaultReply = ReplyFor(gm::MeterParams{});

}  // namespace gm::test::sim_client
