#pragma once

#include <cstddef>
#include <string>

namespace gm {

// The remembered port choice: the file sys.ini in the working directory, holding exactly
// four bytes such as "COM3", without a line end.
inline constexpr const char* kPortNameFile = "sys.ini";

// What a save's temporary files are called: the saved file's name, this marker, the saving
// process's id (decimal, no leading zero), a dot and a unique tail of kSaveTempTailLength
// lowercase hexadecimal digits ("sys.ini.gasmeter-tmp.4711.3f9a0c1d7e22"). A later save
// removes a leftover of a killed save only when its name has exactly this form, so a name
// somebody chose ("sys.ini.gasmeter-tmp.4711.backup") is never taken for one.
inline constexpr const char* kSaveTempMarker = ".gasmeter-tmp.";
inline constexpr std::size_t kSaveTempTailLength = 12;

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
// file keeps the old one's mode, and its owner where the process may give it away.
//
// When sys.ini is a symbolic link, the file it leads to is replaced and the link is kept,
// but only when every link on the way (at most 8, each one as a whole name or as a
// directory on the way) belongs to the process's effective user: a link somebody else made
// is never written through, so a process run as root in an ordinary user's directory
// cannot be made to replace a file of root's. Such a save fails. Another name of the same
// file (a hard link) is replaced by the rename; the file it shared is never written.
//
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

// What AbandonPortNameSaves found.
enum class AbandonedSave {
  kNone,     // no background save was left: every choice asked for had been saved or failed
  kStopped,  // the save left will not change sys.ini, which keeps its previous content
  kLanding,  // the save left was already renaming its file into place: sys.ini holds the
             // previous or the new choice, whole, whichever the disk finishes
};

// Gives up on the background saves that have not finished, for a process that has to end
// now: the choice still waiting is dropped, and the save under way stops before it
// replaces anything (a temporary file it leaves is removed by the next save, of this
// process or another). Returns at once; `held_up_by` says in a few English words what the
// save was waiting for. Saves asked for afterwards run as usual.
AbandonedSave AbandonPortNameSaves(std::string& held_up_by);

}  // namespace gm
