#pragma once

// The pieces every save of sys.ini shares, whichever system it runs on: where a background
// save stands, and the names of temporary files. Used only inside link/.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace gm::port_file {

// A temporary file of a save that is still under way is never this old: a save writes four
// bytes and flushes them, which takes milliseconds, seconds on a very slow disk. An older
// one is a leftover even when its process id has meanwhile gone to another program.
inline constexpr std::time_t kTempStaleAfterSeconds = 10 * 60;

// Tries to make a new name this many times before a save gives up.
inline constexpr int kTempNameTries = 64;

// Where a background save stands, for AbandonPortNameSaves: what it waits for, and whether
// it may still be stopped. A save moves on only by a compare-exchange from a stage other
// than kAbandoned, so once abandoned it cannot reach kReplacing and rename anything.
enum Stage : int {
  kIdle,         // no background save under way
  kStarting,     // finding the file and looking at it
  kHeldByOther,  // another program holds the file and has been asked to let go
  kWriting,      // making, writing and flushing the temporary file
  kReplacing,    // renaming it over the old file and flushing the directory
  kAbandoned,    // given up: it stops at its next step
};

// Moves a background save on to `next`; false when it has been abandoned and must stop. A
// synchronous save has no stage and is never abandoned.
bool Reach(std::atomic<int>* stage, Stage next);

// The process id in a temporary file's name, given what follows "<file><marker>", when the
// rest is exactly what a save makes: a decimal id without a leading zero, a dot and
// kSaveTempTailLength lowercase hexadecimal digits. 0 for any other name.
std::uint64_t TempOwnerPid(std::string_view tail);

// A fresh unique tail for a temporary file's name. Unpredictable where the system gives
// random bytes, so nobody can plant a file under the next name; the exclusive creation
// makes any clash a retry, never a shared file.
std::string TempTail();

// One save of `name` on this system, with the process's save lock held: finds the file,
// writes the temporary, renames it into place. Moves `stage` on as it goes.
bool SaveLocked(const std::string& name, std::atomic<int>* stage);

}  // namespace gm::port_file
