#pragma once

#include <sys/types.h>

#include <cstddef>

namespace gm {

// UUCP lock files: LCK..name in the system's lock directory, naming the pid of the program
// that owns a serial device. Programs write the pid as text (ten columns and a newline,
// bare, or followed by words such as the program's name) or, old ones, as a 4-byte binary
// int; every form is read.

// The lock names a device goes by: its path below /dev with '/' as '_' (LCK..ttyUSB0,
// LCK..pts_3), and for a device in a subdirectory also its last component, which some
// programs use.
struct LockNames {
  char full[64] = {};
  char last[64] = {};
};
// From the device's real path (links already resolved); false when it gives no usable name.
bool LockNamesOf(const char* real_path, LockNames& names);

// The pid a lock file's bytes name, 0 when they name none: four bytes whose last is 0 are
// the binary form (no text pid ends in a NUL, and no pid needs the top byte); anything else
// is text, optional blanks, digits, then the end, a blank or a line end.
pid_t LockPidOf(const char* bytes, std::size_t count);

enum class LockVerdict {
  kAbsent,  // no such file
  kStale,   // names no live process, names us, or is older than the process its pid names
  kHeld,    // names another live process, or exists but cannot be read: someone holds it
};
// Judges the lock file at `lock_path` for the device at `device_real_path` (empty: none
// known). A pid reused by an unrelated process does not keep a dead program's lock alive:
// the lock's file is older than that process, and that process has no descriptor of the
// device.
LockVerdict JudgeLock(const char* lock_path, const char* device_real_path);

// Whether any lock file for the device, in any lock directory, is held by another program.
bool AnyLockHeld(const LockNames& names, const char* device_real_path);

enum class LockResult { kTaken, kHeld, kNotPossible };
// Writes our pid into a file of our own and links it to the lock name, which fails when the
// name exists: two programs never both believe they hold it. A stale lock is replaced. On
// kTaken `taken` holds the lock's path until DropLock, and a caught signal removes it too.
LockResult TakeLock(const LockNames& names, const char* device_real_path, char (&taken)[96]);
// Removes our lock file (only while it names us) and then forgets it, so that a signal that
// comes while it is being removed still removes it.
void DropLock(char (&lock)[96]);
// For tests: `hold` (nullptr: none) runs inside DropLock just before the file is removed,
// to hold the drop up there while a signal comes.
void SetLockDropHold(void (*hold)());

// Makes the signals that end a process by default and may be caught (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2) remove the lock files this process holds, and
// the temporary file a lock is made from, before the signal ends it as it would have; a
// signal ignored at start stays ignored. SIGPIPE is ignored (a failed write is reported by
// the write). Call once, early in main.
void RemoveLocksOnSignals();

}  // namespace gm
