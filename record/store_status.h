#pragma once

#include <cstdint>
#include <string>

namespace gm::record {

// What went wrong with the store; the message says it for a person, in one line.
enum class StoreFault : std::uint8_t {
  kNone,
  kNoPlace,    // no directory for the store can be found (no home directory)
  kMissing,    // there is no store yet (only writing creates one)
  kNotOurs,    // the path holds something else: another database, a text file, a FIFO, a
               // directory, a link, a file with other names (hard links)
  kOtherUser,  // the file or its directory belongs to another user
  kNewer,      // made by a newer gasmeter: read, never written
  kDamaged,    // SQLite found the file damaged
  kFull,       // the disk (or the user's quota) is full
  kBusy,       // another program held the store longer than the busy time-out
  kFailed,     // any other failure of the file or the database
  kNotFound,   // no reading with that id
  kAmbiguous,  // an id prefix that names more than one reading
  kInvalid,    // bad data given: a note too long, a bad line of an import
};

struct StoreStatus {
  StoreFault fault = StoreFault::kNone;
  std::string message;

  bool ok() const { return fault == StoreFault::kNone; }
  static StoreStatus Ok() { return {}; }
  static StoreStatus Fail(StoreFault fault, std::string message) {
    return {fault, std::move(message)};
  }
};

}  // namespace gm::record
