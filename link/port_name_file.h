#pragma once

#include <string>

namespace gm {

// The remembered port choice: the file sys.ini in the working directory, holding exactly
// four bytes such as "COM3", without a line end.
inline constexpr const char* kPortNameFile = "sys.ini";

// What a save's temporary files are called: the saved file's name, this marker, the saving
// process's id and a unique tail ("sys.ini.gasmeter-tmp.4711.a8Zq01"). The marker and the
// process id let a later save tell the leftovers of a killed save from anybody else's files.
inline constexpr const char* kSaveTempMarker = ".gasmeter-tmp.";

// The port name stored in sys.ini: its first four characters as they stand, a missing
// character read as the byte 0xFF; "COM1" when the file cannot be read or is not a regular
// file (a FIFO, a device, a directory, a socket). Never waits for anything and never
// creates the file; nothing is checked here, the port mapping decides what a name opens.
std::string LoadPortName();

// Replaces sys.ini with the four-byte name, synchronously. The new content is written to a
// temporary file in the same directory, flushed to the disk and renamed over the old one,
// so a failed or interrupted write keeps the previous choice. Returns false, leaving
// everything on disk as it was, when that is not possible, also when the existing file
// could not be opened for writing (write-protected, or not a regular file). A replaced
// file keeps the old one's mode, and its owner where the process may give it away. When
// sys.ini is a symbolic link, the file it leads to is replaced and the link is kept.
// Temporary files that earlier killed saves left behind are removed first. Saves of one
// process never overlap.
bool SavePortName(const std::string& name);

// The same save on a thread of its own, so that a slow disk never holds up the caller.
// Saves run one after the other in the order asked; a choice that arrives while a save is
// under way replaces any that still waits, so the last choice is what ends up on disk.
void SavePortNameInBackground(const std::string& name);

// Waits until every save asked for by SavePortNameInBackground has finished: true when
// they all have, false when timeout_ms passed first (a negative time-out waits without a
// limit). Call it before the process ends, or a choice may be lost with the process.
bool FinishPortNameSaves(int timeout_ms);

}  // namespace gm
