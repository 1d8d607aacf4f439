/*
 * Moves a save from stage to stage, and makes and parses the names of its temporary files.
 * TempTail writes the end of a name and TempOwnerPid later takes such a name apart to find the
 * process that made it, so the two must agree on the format. Reach changes the stage atomically,
 * since a save may be abandoned at any moment.
 */
#include "link/port_name_save_steps.h"

#include <chrono>
#include <climits>
#include <cstdio>

#include "link/port_name_file.h"

#ifndef _WIN32
#include <sys/random.h>
#include <sys/types.h>
#endif

namespace gm::port_file {

namespace {

#ifdef _WIN32
constexpr std::uint64_t kLargestPid = 0xFFFFFFFFu;  // a DWORD
#else
constexpr std::uint64_t kLargestPid = INT_MAX;  // a pid_t
#endif

std::uint64_t Mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

bool Reach(std::atomic<int>* stage, Stage next) {
  if (stage == nullptr) return true;
  int now = stage->load();
  do {
    // A failed exchange reloads now, so an abandonment that lands between the load and the
    // exchange is seen on the next round.
    if (now == kAbandoned) return false;
  } while (!stage->compare_exchange_weak(now, next));
  return true;
}

std::uint64_t TempOwnerPid(std::string_view tail) {
  std::uint64_t pid = 0;
  std::size_t i = 0;
  // Ten digits are enough for 4294967295 and cannot overflow 64 bits; an eleventh fails the check
  // for the dot.
  while (i < tail.size() && i < 10 && tail[i] >= '0' && tail[i] <= '9') {
    pid = pid * 10 + static_cast<std::uint64_t>(tail[i] - '0');
    ++i;
  }
  if (i == 0 || tail[0] == '0' || pid > kLargestPid) return 0;
  if (tail.size() != i + 1 + kSaveTempTailLength || tail[i] != '.') return 0;
  for (const char c : tail.substr(i + 1)) {
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'f')) return 0;
  }
  return pid;
}

std::string TempTail() {
  std::uint64_t bits = 0;
  bool random = false;
#ifndef _WIN32
  random = getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits);
#endif
  if (!random) {
    static std::atomic<std::uint64_t> count{0};
    // The count keeps two calls within one clock tick from mixing the same input.
    bits = Mix(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        Mix(count.fetch_add(1)));
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, "%012llx",
                static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFu));
  return tail;
}

}  // namespace gm::port_file
