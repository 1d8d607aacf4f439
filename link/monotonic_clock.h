#pragma once

// The one clock for time-outs, deadlines, traces and measured times outside the link's
// own read: monotonic, so that a change of the wall clock never stretches or cuts a wait.
#include <chrono>
#include <cstdint>

namespace gm {

using MonotonicClock = std::chrono::steady_clock;

// A duration in milliseconds with its fraction, for figures and traces.
inline double Ms(MonotonicClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double MsSince(MonotonicClock::time_point start) {
  return Ms(MonotonicClock::now() - start);
}

// Whole milliseconds left until `deadline`, never below 0: a poll() time-out.
inline int MsUntil(MonotonicClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonotonicClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The clock as one number, for a time kept in an atomic or passed between processes.
inline std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             MonotonicClock::now().time_since_epoch())
      .count();
}
inline std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             MonotonicClock::now().time_since_epoch())
      .count();
}

}  // namespace gm
