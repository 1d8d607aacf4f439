#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/reading.h"
#include "record/store_status.h"

struct sqlite3;

namespace gm::record {

// The mark of our stores in the SQLite header ("GasR"), and the schema this program writes.
inline constexpr std::int32_t kApplicationId = 0x47617352;
inline constexpr int kSchemaVersion = 1;

// How long a write waits for another writer before it gives up.
inline constexpr int kBusyTimeoutMs = 2000;

struct ListFilter {
  std::optional<std::uint32_t> serial;
  std::optional<std::int64_t> since_ms;  // from this moment on (UTC ms)
  std::optional<std::int64_t> until_ms;  // before this moment
  bool oldest_first = false;
};

// How a reading stands against the same meter's previous one.
enum class Change : std::uint8_t { kFirst, kSame, kChanged };

struct ListedReading {
  Reading reading;
  Change change = Change::kFirst;
};

// One meter of the record, for lists that fetch only the rows they show.
struct MeterSummary {
  std::uint32_t serial = 0;
  std::int64_t readings = 0;
  std::int64_t last_utc_ms = 0;
  std::int64_t last_row = 0;  // the newest reading's row (ReadingAtRow)
};

struct CheckReport {
  bool whole = false;                 // SQLite's integrity check found nothing
  std::vector<std::string> problems;  // what it found otherwise
  int schema_version = 0;
  std::int64_t readings = 0;
  std::int64_t meters = 0;
  std::string journal_mode;
};

// One migration step: from `from_version` to the next, as SQL run in the migration's
// transaction.
struct Migration {
  int from_version;
  const char* sql;
};

// The service record: one SQLite database file. Each object is used by one thread at a time;
// several objects, threads and processes may use one file at once (WAL, a busy time-out).
// Writes are single short transactions.
class Store {
 public:
  enum class Access : std::uint8_t {
    kRead,   // the store must exist; nothing is written (an older schema is still migrated)
    kWrite,  // made when missing, exclusively, with the file rules of store_file.h
  };

  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Opens the store at `path`. `make_directory` makes the missing directories (0700): only
  // for the default store, never for a path a person named. A store of a newer schema is
  // opened read-only and says so in read_only_reason().
  StoreStatus Open(const std::string& path, Access access, bool make_directory = false);
  void Close();

  const std::string& path() const { return path_; }
  int schema_version() const { return schema_version_; }
  bool read_only() const { return !read_only_reason_.empty(); }
  const std::string& read_only_reason() const { return read_only_reason_; }

  // Adds one reading in one transaction.
  StoreStatus Add(const Reading& reading);
  // Adds the readings whose ids are not there yet, all in one transaction; `added` counts
  // them.
  StoreStatus AddNew(const std::vector<Reading>& readings, std::size_t& added);

  // Every reading that passes `filter`, newest first (or oldest first), each with how it
  // stands against its meter's previous reading (which may lie outside the filter).
  StoreStatus List(const ListFilter& filter, std::vector<ListedReading>& out);
  // The same readings oldest first (filter.oldest_first is not looked at), handed to `take`
  // one at a time and never held together: an export of any size in little memory. `take`
  // returns false to stop; Each then returns kFailed with `stop_reason`.
  StoreStatus Each(const ListFilter& filter, const std::function<bool(const ListedReading&)>& take,
                   const std::string& stop_reason = "stopped");

  // The reading whose id is or begins with `id_text` (at least 4 hex digits).
  StoreStatus Find(std::string_view id_text, Reading& out);
  // The newest reading of all; kNotFound when there is none.
  StoreStatus Newest(Reading& out);
  // The same meter's reading just before `reading`; `found` false when it is the first.
  StoreStatus Previous(const Reading& reading, Reading& out, bool& found);

  StoreStatus SetNote(const ReadingId& id, std::string_view note);
  StoreStatus Remove(const ReadingId& id);

  StoreStatus Check(CheckReport& report);

  // For windows that show long lists a screenful at a time. Every meter, newest reading
  // first (a meter's place is its newest reading's time).
  StoreStatus Meters(std::vector<MeterSummary>& out);
  // The rows of one meter's readings, newest first, in the order Previous follows.
  StoreStatus MeterRows(std::uint32_t serial, std::vector<std::int64_t>& rows);
  // The reading in row `row`; kNotFound when it was removed meanwhile.
  StoreStatus ReadingAtRow(std::int64_t row, Reading& out);
  // One consistent view for several reads: what BeginRead and EndRead enclose sees the
  // store as it stood at the first of them, whatever other writers add meanwhile.
  StoreStatus BeginRead();
  void EndRead();
  // Changes whenever another connection (thread or program) has written the file since
  // this one last looked (SQLite's data_version).
  StoreStatus DataVersion(std::int64_t& version);

  // Runs `migrations` from the store's version up to `target`, after a copy of the file is
  // kept beside it (`copy_path` says where); all steps in one transaction. Open does this
  // with the program's own steps; tests give steps of their own.
  StoreStatus Migrate(const Migration* migrations, std::size_t count, int target,
                      std::string& copy_path);

 private:
  StoreStatus OpenChecked(bool read_only_file);
  StoreStatus Fault(int rc, const std::string& doing) const;
  std::string FullMessage(const std::string& doing) const;
  StoreStatus Exec(const char* sql, const std::string& doing);

  sqlite3* db_ = nullptr;
  std::string path_;
  int schema_version_ = 0;
  std::string read_only_reason_;
};

}  // namespace gm::record
