#pragma once

#include <cstdint>
#include <string>

#include "record/store_status.h"

// The store's file and the rules for it, the same as for sys.ini: created exclusively, never
// opened through a link, never written when another user owns it. A program may run as root
// (sudo) with another user's home: it must neither write that user's file, where the user
// could have planted a link, nor leave a file of root's there that the user cannot write.
// One file per system: store_file_posix.cpp, store_file_win32.cpp.
namespace gm::record {

// The store every program uses unless told otherwise: $XDG_DATA_HOME/gasmeter/record.db
// (default ~/.local/share/gasmeter/record.db) on Linux, %LOCALAPPDATA%\gasmeter\record.db on
// Windows. False, with `why`, when no such directory can be named.
bool DefaultStorePath(std::string& path, std::string& why);

// What the file was when it was checked, to see that SQLite opened that very file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Checks the file at `path` before SQLite opens it. A regular file of the effective user with
// one name, in a directory of that user (or of root with the sticky bit, like /tmp), is
// accepted, and so are its side files (-wal, -shm, -journal) where they exist. When the file
// is missing and `create` is set, it is made exclusively with mode 0600, and with
// `make_directory` its directory too (0700), as for the default store; `created` says so.
StoreStatus PrepareStoreFile(const std::string& path, bool create, bool make_directory,
                             bool& created, FileIdentity& identity);

// Whether `path` still names the file `identity` describes (nothing has been put in its
// place since it was checked).
bool IsSameFile(const std::string& path, const FileIdentity& identity);

// Moves the store and its side files aside under the name `path` + `suffix` (+ "-wal", ...),
// never over an existing file. The old file is kept whole for whoever wants to rescue it.
StoreStatus SetStoreAside(const std::string& path, const std::string& suffix);

// Whether a file stands at `path` and holds at least one byte (a WAL with content beside the
// store). Asked of the system directly: the C++ library's file system part would add most of a
// megabyte to each static Windows program.
bool FileHasContent(const std::string& path);

// The user names the messages use: who owns a file, who we are.
std::string OwnerName(const std::string& path);

}  // namespace gm::record
