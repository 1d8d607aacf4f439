/*
 * Keeps readings in one SQLite file and gives them back by time, by meter, by id or by row. Open
 * comes first: it has the file prepared, notes its identity, connects, and lets OpenChecked
 * create, recognise, migrate or refuse the store. The other queries and changes share the
 * connection db_; they prepare a Statement, bind values and step it, ReadRow turns rows into
 * readings, and Fault turns SQLite's codes into a StoreStatus. Add, AddNew, SetNote and Remove
 * first refuse a read-only store, giving read_only_reason_ as the message. BeginRead and EndRead
 * bracket several queries that must see the same state.
 */
#include "record/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "record/changes.h"
#include "record/store_file.h"

namespace gm::record {

namespace {

// The limits here repeat those of the code: 16 bytes of id, 150 of reply, the words of
// kSourceTexts and kNoteMostCharacters, so a change there needs a migration here. SQLite's
// length() counts characters of a text, as CountCharacters does. No column is an integer primary
// key, so rows keep SQLite's implicit rowid, which the queries use to break ties between equal
// times.
constexpr const char* kCreateSchema = R"sql(
CREATE TABLE IF NOT EXISTS reading (
  id BLOB NOT NULL UNIQUE CHECK (typeof(id) = 'blob' AND length(id) = 16),
  utc_ms INTEGER NOT NULL,
  utc_offset_min INTEGER NOT NULL,
  port TEXT NOT NULL,
  device TEXT NOT NULL,
  serial INTEGER NOT NULL,
  reply BLOB NOT NULL CHECK (typeof(reply) = 'blob' AND length(reply) = 150),
  source TEXT NOT NULL CHECK (source IN ('window', 'cli', 'import')),
  program_version TEXT NOT NULL,
  host TEXT NOT NULL,
  user_name TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '' CHECK (length(note) <= 200)
);
CREATE INDEX IF NOT EXISTS reading_by_meter ON reading (serial, utc_ms);
CREATE INDEX IF NOT EXISTS reading_by_time ON reading (utc_ms);
)sql";

// The program's own migrations, oldest first. Version 1 is the first schema: none yet.
constexpr Migration* kMigrations = nullptr;
// Must be the number of entries in kMigrations, since Migrate searches that many.
constexpr std::size_t kMigrationCount = 0;

// The order is a contract: ReadRow reads by these offsets and BindReading binds by the same places
// plus one. A new column has to be added to all three, and to the VALUES lists of Add and AddNew.
constexpr const char* kColumns =
    "id, utc_ms, utc_offset_min, port, device, serial, reply, source, program_version, host, "
    "user_name, note";

// One prepared statement, finalized with its scope.
class Statement {
 public:
  // A failed prepare is kept in rc_ rather than thrown, so callers look at prepared() before they
  // step.
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  // Two copies would finalize the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // After a failed prepare stmt_ is null, which sqlite3_finalize accepts and ignores.
  ~Statement() { sqlite3_finalize(stmt_); }
  int prepared() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }
  int Step() { return sqlite3_step(stmt_); }
  // Places for binding count from 1, while the columns read by Int, Text and Blob count from 0.
  void Bind(int at, std::int64_t value) { sqlite3_bind_int64(stmt_, at, value); }
  void Bind(int at, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text need not outlive the
    // call. The length is passed, so no terminating NUL is needed, which a string_view would not
    // promise.
    sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void BindText(int at, std::string_view text) {
    sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int at, const std::uint8_t* bytes, std::size_t count) {
    sqlite3_bind_blob(stmt_, at, bytes, static_cast<int>(count), SQLITE_TRANSIENT);
  }
  std::int64_t Int(int at) const { return sqlite3_column_int64(stmt_, at); }
  std::string Text(int at) const {
    // The text is fetched before its size is asked, so that the size is that of the UTF-8 form.
    // NULL is read as an empty string.
    const auto* text = sqlite3_column_text(stmt_, at);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, at)));
  }
  // Copies a blob column of exactly `count` bytes; false for any other size.
  bool Blob(int at, std::uint8_t* bytes, std::size_t count) const {
    const void* data = sqlite3_column_blob(stmt_, at);
    // SQLite gives a null pointer for NULL and for an empty blob alike; both are refused here,
    // before the copy.
    if (data == nullptr || static_cast<std::size_t>(sqlite3_column_bytes(stmt_, at)) != count)
      return false;
    std::memcpy(bytes, data, count);
    return true;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// Reads the columns of kColumns, from `first` on, into `out`.
bool ReadRow(const Statement& row, int first, Reading& out) {
  // Offsets follow kColumns: id is first + 0, reply first + 6, source first + 7.
  out.utc_ms = row.Int(first + 1);
  out.utc_offset_min = static_cast<int>(row.Int(first + 2));
  out.port = row.Text(first + 3);
  out.device = row.Text(first + 4);
  out.serial = static_cast<std::uint32_t>(row.Int(first + 5));
  out.program_version = row.Text(first + 8);
  out.host = row.Text(first + 9);
  out.user = row.Text(first + 10);
  out.note = row.Text(first + 11);
  // These three decide whether the row is whole: an id of 16 bytes, a reply of the full length and
  // a known source word. On false `out` is already partly overwritten, so callers must not use it.
  return row.Blob(first, out.id.data(), out.id.size()) &&
         row.Blob(first + 6, out.reply.data(), out.reply.size()) &&
         ParseSourceText(row.Text(first + 7), out.source);
}

// The source is a parameter of its own because AddNew stores kImport whatever the reading says,
// while Add passes the reading's own.
void BindReading(Statement& insert, const Reading& r, Source source) {
  insert.BindBlob(1, r.id.data(), r.id.size());
  insert.Bind(2, r.utc_ms);
  insert.Bind(3, std::int64_t{r.utc_offset_min});
  insert.Bind(4, r.port);
  insert.Bind(5, r.device);
  insert.Bind(6, std::int64_t{r.serial});
  insert.BindBlob(7, r.reply.data(), r.reply.size());
  insert.BindText(8, SourceText(source));
  insert.Bind(9, r.program_version);
  insert.Bind(10, r.host);
  insert.Bind(11, r.user);
  insert.Bind(12, r.note);
}

// A free name for the copy kept before a migration: PATH.before-schema-N, then -2, -3, ...
std::string MigrationCopyName(const std::string& path, int version, int attempt) {
  // From version 1 the names run PATH.before-schema-2, then PATH.before-schema-2-2 for attempt 1
  // and PATH.before-schema-2-3 for attempt 2.
  std::string name = path + ".before-schema-" + std::to_string(version + 1);
  if (attempt > 0) name += "-" + std::to_string(attempt + 1);
  return name;
}

// The one number `sql` yields, its statement finished at once (a statement left open keeps
// a read transaction open).
int QueryInt(sqlite3* db, const char* sql, std::int64_t& value) {
  Statement query(db, sql);
  if (query.prepared() != SQLITE_OK) return query.prepared();
  const int rc = query.Step();
  // A query that ends without a row has no error code of its own, so it becomes SQLITE_ERROR;
  // otherwise SQLITE_DONE would reach Fault. `value` is written only on success.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
  value = query.Int(0);
  return SQLITE_OK;
}

// The name SQLite is given for a file: a name beginning "file:" would be read as a URI
// (the library is built to read them), so such a file is named through the directory.
std::string SqliteName(const std::string& path) {
  // Searching backwards from position 0 tests the beginning alone: "file:x" becomes "./file:x",
  // while "a/file:x" stays as it is.
  return path.rfind("file:", 0) == 0 ? "./" + path : path;
}

// Whether a WAL with content stands beside the store.
bool HasWal(const std::string& path) {
  return FileHasContent(path + "-wal");
}

// The store as an SQLite URI that reads the file as it stands, without the WAL's index:
// '%', '?' and '#' escaped, Windows' separators turned.
std::string ImmutableUri(const std::string& path) {
  // On Windows C:\m#1.db becomes file:/C:/m%231.db?immutable=1. The slash before the drive letter
  // makes the path absolute in the URI.
  std::string uri = "file:";
#ifdef _WIN32
  if (path.size() > 1 && path[1] == ':') uri += '/';
#endif
  for (const char c : path) {
    // Unescaped, '?' would begin the URI's parameters, '#' would cut the name short, and '%' with
    // two digits would be read as one other character.
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      uri += '%';
      uri += kDigits[static_cast<unsigned char>(c) >> 4];
      uri += kDigits[c & 15];
#ifdef _WIN32
    } else if (c == '\\') {
      uri += '/';
#endif
    } else {
      uri += c;
    }
  }
  // With immutable=1 SQLite takes no locks and looks for no changes, so this is fit only for a
  // file no one is writing. Open uses it only when HasWal finds nothing.
  return uri + "?immutable=1";
}

}  // namespace

Store::~Store() {
  Close();
}

// Can be called again on a closed store, and Open calls it first so that one object can be
// reopened. path_ is kept, as messages still name it.
void Store::Close() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  schema_version_ = 0;
  read_only_reason_.clear();
}

// Must be called before another SQLite call on db_, since sqlite3_errmsg tells of the latest one
// only. Callers therefore build the status first and roll back or close afterwards.
StoreStatus Store::Fault(int rc, const std::string& doing) const {
  // SQLite puts the detail of an extended code in the higher bits: SQLITE_IOERR_WRITE is 778, and
  // 778 & 0xFF gives 10, SQLITE_IOERR.
  const int primary = rc & 0xFF;
  const std::string detail = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  switch (primary) {
    case SQLITE_FULL:
      return StoreStatus::Fail(StoreFault::kFull, FullMessage(doing));
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StoreStatus::Fail(StoreFault::kDamaged,
                               "the record " + path_ + " is damaged (" + detail + ") while " +
                                   doing +
                                   "; it is left as it is: gasmeter-record check tells more");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreStatus::Fail(StoreFault::kBusy,
                               "the record " + path_ + " stayed busy with another program for " +
                                   std::to_string(kBusyTimeoutMs / 1000) + " s while " + doing);
    // Broken constraints end here, for example an id that Add finds already in the store.
    case SQLITE_CONSTRAINT:
      return StoreStatus::Fail(StoreFault::kInvalid, doing + ": " + detail);
    default:
      break;
  }
  // A full disk that SQLite met as a failed write.
  if (primary == SQLITE_IOERR && sqlite3_system_errno(db_) == 28 /* ENOSPC */)
    return StoreStatus::Fail(StoreFault::kFull, FullMessage(doing));
  return StoreStatus::Fail(StoreFault::kFailed, doing + " in " + path_ + " failed: " + detail);
}

std::string Store::FullMessage(const std::string& doing) const {
  return "the disk is full: " + doing + " failed and was undone; the record " + path_ +
         " is as it was";
}

StoreStatus Store::Exec(const char* sql, const std::string& doing) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? StoreStatus::Ok() : Fault(rc, doing);
}

// The file's identity is noted by PrepareStoreFile before SQLite opens it, then compared after the
// open and once more after OpenChecked. A mismatch at either point closes the store with kNotOurs.
StoreStatus Store::Open(const std::string& path, Access access, bool make_directory) {
  Close();
  path_ = path;
  bool created = false;
  FileIdentity identity;
  StoreStatus prepared =
      PrepareStoreFile(path, access == Access::kWrite, make_directory, created, identity);
  if (!prepared.ok()) return prepared;
  // Never created by SQLite (the file is ours, made above), never through a link.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(SqliteName(path).c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually leaves a handle even when opening fails: Fault takes its message from it, and
    // only then may Close release it.
    StoreStatus status = Fault(rc, "opening");
    Close();
    return status;
  }
  if (!IsSameFile(path, identity)) {
    Close();
    return StoreStatus::Fail(StoreFault::kNotOurs,
                             path + " was replaced while it was opened; it is left as it is");
  }
  StoreStatus status = OpenChecked(false);
  if (status.ok() && access == Access::kRead) status = Exec("PRAGMA query_only = 1", "opening");
  if (status.ok()) {
    // SQLite has opened its side files by now, without following links but not
    // exclusively: in a shared directory (/tmp) another user could have put one there since
    // the first look. Looked at again before anything is written into them.
    bool made_again = false;
    FileIdentity again;
    status = PrepareStoreFile(path, false, false, made_again, again);
    // Both device and inode must agree, since an inode number is unique only within its device.
    if (status.ok() && (again.device != identity.device || again.inode != identity.inode))
      status = StoreStatus::Fail(StoreFault::kNotOurs,
                                 path + " was replaced while it was opened; it is left as it is");
  }
  if (!status.ok()) Close();
  // A full disk leaves no room for the WAL's index a reader needs. When no WAL is left, the
  // file holds every reading as the last program closed it, and is read as it stands.
  if (status.fault == StoreFault::kFull && access == Access::kRead && !HasWal(path)) {
    rc = sqlite3_open_v2(
        ImmutableUri(path).c_str(), &db_,
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
        nullptr);
    // The order matters: the identity is compared before OpenChecked reads anything. If any of the
    // three fails, the caller gets the first status, the full disk, and not this attempt's error.
    if (rc == SQLITE_OK && IsSameFile(path, identity) && OpenChecked(true).ok()) {
      // OpenChecked may already have given a reason, that of a newer schema, which then stays.
      if (read_only_reason_.empty())
        read_only_reason_ = "the disk is full: the record " + path + " is read as it stands";
      return StoreStatus::Ok();
    }
    Close();
  }
  return status;
}

// Settles what the opened file is, in a fixed order: settings, empty or not, application mark,
// schema version, migration, WAL. Nothing is written to a file with content until its mark has
// been recognised. With `read_only_file` it writes nothing at all.
StoreStatus Store::OpenChecked(bool read_only_file) {
  // A locked store is waited for this long before SQLITE_BUSY comes back; Fault names the same
  // time in its message.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // A file that is not ours may carry a schema of its own: nothing in it may run code of
  // any kind (triggers, views calling functions), nor may SQL write the schema itself.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);

  // An empty file is a store whose making was cut short before anything was written (or the
  // one made just now): there is nothing in it to lose.
  std::int64_t page_count = 0;
  // SQLite opens lazily and reads the header only when first asked, so a file that is no database
  // shows up here rather than at sqlite3_open_v2.
  int rc = QueryInt(db_, "PRAGMA page_count", page_count);
  if ((rc & 0xFF) == SQLITE_NOTADB)
    return StoreStatus::Fail(StoreFault::kNotOurs,
                             path_ +
                                 " is not a gasmeter record (not an SQLite database); it is "
                                 "left as it is");
  if (rc != SQLITE_OK) return Fault(rc, "opening");
  const bool empty = page_count == 0;
  if (empty && !read_only_file) {
    // Rollback journal for this one transaction: the header's mark and the tables appear
    // together or not at all. WAL is switched on afterwards.
    const std::string make =
        "BEGIN IMMEDIATE; PRAGMA application_id = " + std::to_string(kApplicationId) +
        "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";" + kCreateSchema +
        "COMMIT;";
    // Two programs may both find the file empty. BEGIN IMMEDIATE makes the second wait for the
    // first, and as the script uses IF NOT EXISTS and sets the same marks, running it again
    // changes nothing.
    if (StoreStatus made = Exec(make.c_str(), "making the record"); !made.ok()) {
      // `made` already holds the message. When BEGIN itself failed there is nothing to roll back,
      // and the error of this call is ignored.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return made;
    }
  } else if (empty) {
    return StoreStatus::Fail(StoreFault::kMissing, "the record " + path_ + " is empty");
  }

  // Also read back after the tables were just made, so a new store passes through the same checks
  // as an old one.
  std::int64_t mark = 0;
  if ((rc = QueryInt(db_, "PRAGMA application_id", mark)) != SQLITE_OK) return Fault(rc, "opening");
  if (mark != kApplicationId)
    return StoreStatus::Fail(StoreFault::kNotOurs,
                             path_ +
                                 " is another SQLite database, not a gasmeter record; it is "
                                 "left as it is");
  std::int64_t version = 0;
  if ((rc = QueryInt(db_, "PRAGMA user_version", version)) != SQLITE_OK)
    return Fault(rc, "opening");
  schema_version_ = static_cast<int>(version);

  // A newer schema is no failure: the store opens, and the reason set here is what the changing
  // methods answer with. It returns before migration and WAL, so the file is left unchanged.
  if (schema_version_ > kSchemaVersion) {
    read_only_reason_ = "the record " + path_ + " was made by a newer gasmeter (schema " +
                        std::to_string(schema_version_) + "; this one knows " +
                        std::to_string(kSchemaVersion) + "): it is read, never written";
    if (!read_only_file) {
      // Opened again read-only, so that nothing of ours can write it by mistake.
      const std::string kept_reason = read_only_reason_;
      const int kept_version = schema_version_;
      // Closed directly rather than through Close(), which would also clear the version and the
      // reason.
      sqlite3_close_v2(db_);
      db_ = nullptr;
      rc = sqlite3_open_v2(SqliteName(path_).c_str(), &db_,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                           nullptr);
      if (rc != SQLITE_OK) return Fault(rc, "opening read-only");
      // Settings belong to a connection, not to the file, so the new handle needs them again.
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
      sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
      read_only_reason_ = kept_reason;
      schema_version_ = kept_version;
    }
    return StoreStatus::Ok();
  }
  // A file opened to be read as it stands is neither migrated nor switched to WAL.
  if (read_only_file) return StoreStatus::Ok();
  // Migration comes before the switch to WAL, so a store that cannot be migrated is refused with
  // its journal mode untouched.
  if (schema_version_ < kSchemaVersion) {
    std::string copy;
    if (StoreStatus migrated = Migrate(kMigrations, kMigrationCount, kSchemaVersion, copy);
        !migrated.ok())
      return migrated;
  }
  // WAL lets readers and one writer work at once; FULL makes a reading that was reported
  // recorded survive a power cut, not only a crash of the program.
  if (StoreStatus wal = Exec("PRAGMA journal_mode = WAL", "switching to WAL"); !wal.ok())
    return wal;
  // WAL mode is remembered in the file, but this setting holds for the connection only and is made
  // at each opening.
  return Exec("PRAGMA synchronous = FULL", "opening");
}

// Copies the store to a file of its own, then runs the steps from the present version to `target`
// in one transaction. A failed step rolls everything back; the copy stays in either case, and
// `copy_path` tells where.
StoreStatus Store::Migrate(const Migration* migrations, std::size_t count, int target,
                           std::string& copy_path) {
  const int from = schema_version_;
  // The copy first, a file of its own made by the same rules, through SQLite's backup so
  // that it is a consistent store even while others write.
  for (int attempt = 0; attempt < 100; ++attempt) {
    copy_path = MigrationCopyName(path_, from, attempt);
    bool created = false;
    FileIdentity identity;
    StoreStatus made = PrepareStoreFile(copy_path, true, false, created, identity);
    // Only a file made by this very call is used: ok without `created` means that the name already
    // existed, perhaps as an earlier copy, which must not be overwritten.
    if (made.ok() && created) break;
    if (made.ok() || made.fault == StoreFault::kNotOurs || made.fault == StoreFault::kOtherUser)
      continue;  // that name is taken: the next one
    return made;
  }
  sqlite3* copy = nullptr;
  int rc =
      sqlite3_open_v2(SqliteName(copy_path).c_str(), &copy,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
    if (backup == nullptr) {
      // Errors of starting a backup are kept in the destination's handle, not in db_.
      rc = sqlite3_errcode(copy);
    } else {
      // -1 copies all pages in one step.
      rc = sqlite3_backup_step(backup, -1);
      // Finish is called whatever the step gave, as it also frees the backup. The copy counts only
      // when the step reached SQLITE_DONE and finish returned SQLITE_OK.
      rc = sqlite3_backup_finish(backup) == SQLITE_OK && rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
  }
  // Closed on failure too, since a failed open can leave a handle; a null one is ignored. The
  // message below therefore uses sqlite3_errstr, which needs no connection.
  sqlite3_close_v2(copy);
  if (rc != SQLITE_OK)
    return StoreStatus::Fail(StoreFault::kFailed, "the copy " + copy_path +
                                                      " kept before the record's migration could "
                                                      "not be written: " +
                                                      sqlite3_errstr(rc) +
                                                      "; the record is as it was");

  // Takes the write lock at once, so no other program can write between the steps.
  if (StoreStatus begun = Exec("BEGIN IMMEDIATE", "migrating"); !begun.ok()) return begun;
  // Each step raises the schema by one: from 1 to 3 it runs the entry with from_version 1, then
  // the one with 2. A gap in the list fails and undoes the steps before it.
  for (int version = from; version < target; ++version) {
    const Migration* step = nullptr;
    for (std::size_t i = 0; i < count; ++i)
      if (migrations[i].from_version == version) step = &migrations[i];
    StoreStatus done =
        step == nullptr
            ? StoreStatus::Fail(StoreFault::kFailed,
                                "no way from schema " + std::to_string(version) + " is known")
            : Exec(step->sql, "migrating from schema " + std::to_string(version));
    if (!done.ok()) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return done;
    }
  }
  const std::string mark = "PRAGMA user_version = " + std::to_string(target);
  StoreStatus marked = Exec(mark.c_str(), "migrating");
  if (marked.ok()) marked = Exec("COMMIT", "migrating");
  if (!marked.ok()) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return marked;
  }
  schema_version_ = target;
  return StoreStatus::Ok();
}

// One INSERT outside an explicit transaction commits by itself, so Ok means that the reading is
// committed. An id already present is an error here, while AddNew passes over it.
StoreStatus Store::Add(const Reading& reading) {
  if (read_only()) return StoreStatus::Fail(StoreFault::kNewer, read_only_reason_);
  if (const std::string problem = NoteProblem(reading.note); !problem.empty())
    return StoreStatus::Fail(StoreFault::kInvalid, problem);
  const std::string sql = std::string("INSERT INTO reading (") + kColumns +
                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
  Statement insert(db_, sql.c_str());
  if (insert.prepared() != SQLITE_OK) return Fault(insert.prepared(), "adding the reading");
  BindReading(insert, reading, reading.source);
  const int rc = insert.Step();
  return rc == SQLITE_DONE ? StoreStatus::Ok() : Fault(rc, "adding the reading");
}

// Adds the whole batch or none of it. Readings whose id is already stored are skipped, so
// importing the same file twice adds nothing the second time.
StoreStatus Store::AddNew(const std::vector<Reading>& readings, std::size_t& added) {
  added = 0;
  if (read_only()) return StoreStatus::Fail(StoreFault::kNewer, read_only_reason_);
  // Waiting for another writer happens here, before the first row, and not in the middle of the
  // batch.
  if (StoreStatus begun = Exec("BEGIN IMMEDIATE", "importing"); !begun.ok()) return begun;
  const std::string sql = std::string("INSERT OR IGNORE INTO reading (") + kColumns +
                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
  StoreStatus status;
  {
    // The inner scope finalizes the statement before COMMIT or ROLLBACK runs.
    Statement insert(db_, sql.c_str());
    if (insert.prepared() != SQLITE_OK) status = Fault(insert.prepared(), "importing");
    for (std::size_t i = 0; status.ok() && i < readings.size(); ++i) {
      // A stepped statement must be reset before it takes new values. The old ones remain bound,
      // but BindReading replaces all twelve.
      sqlite3_reset(insert.get());
      BindReading(insert, readings[i], Source::kImport);
      const int rc = insert.Step();
      if (rc != SQLITE_DONE) status = Fault(rc, "importing");
      // 1 for a row added, 0 for one that was ignored: five readings of which two are known give
      // 3.
      added += static_cast<std::size_t>(sqlite3_changes(db_));
    }
  }
  if (status.ok()) status = Exec("COMMIT", "importing");
  if (!status.ok()) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // The rows counted so far were rolled back with the rest.
    added = 0;
  }
  return status;
}

// Each always goes oldest first, as the comparison with the previous reading needs it, so the
// newest-first order is made by reversing the finished list. After a failure `out` may hold the
// readings taken so far.
StoreStatus Store::List(const ListFilter& filter, std::vector<ListedReading>& out) {
  out.clear();
  const StoreStatus status = Each(filter, [&out](const ListedReading& listed) {
    out.push_back(listed);
    return true;
  });
  if (!status.ok()) return status;
  if (!filter.oldest_first) std::reverse(out.begin(), out.end());
  return StoreStatus::Ok();
}

// Hands over readings one at a time, so a long history need not fit in memory. The statement stays
// open while `take` runs, and when `take` returns false the listing ends as kFailed with
// `stop_reason`.
StoreStatus Store::Each(const ListFilter& filter,
                        const std::function<bool(const ListedReading&)>& take,
                        const std::string& stop_reason) {
  // Oldest first through the time index, so that each meter's previous reading has been
  // seen when its next one comes, also where it lies before --since. One statement: it sees
  // the store as it stood when it began, whatever other writers add meanwhile.
  const std::string sql = std::string("SELECT ") + kColumns +
                          " FROM reading WHERE (?1 IS NULL OR serial = ?1) AND (?3 IS NULL OR "
                          "utc_ms < ?3) ORDER BY utc_ms, rowid";
  Statement select(db_, sql.c_str());
  if (select.prepared() != SQLITE_OK) return Fault(select.prepared(), "listing");
  // A parameter left unbound is NULL, which switches its condition off in the SQL. since_ms is not
  // bound at all; the loop applies it.
  if (filter.serial) select.Bind(1, std::int64_t{*filter.serial});
  if (filter.until_ms) select.Bind(3, *filter.until_ms);
  // The latest reply seen of each meter, keyed by serial, so mixed meters are each compared with
  // their own history.
  std::unordered_map<std::uint32_t, ReplyBytes> previous;
  // Reused for each row, so `take` must copy what it wants to keep, as List does.
  ListedReading listed;
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    listed.change = Change::kFirst;
    if (!ReadRow(select, 0, listed.reading))
      return StoreStatus::Fail(StoreFault::kDamaged,
                               "the record " + path_ + " holds a reading that is not whole");
    const Reading& r = listed.reading;
    // try_emplace inserts only for a serial not seen yet; otherwise `last` points to that meter's
    // earlier reply, which is compared first and then replaced.
    const auto [last, first] = previous.try_emplace(r.serial, r.reply);
    if (!first) {
      listed.change = AnythingChanged(last->second, r.reply) ? Change::kChanged : Change::kSame;
      last->second = r.reply;
    }
    // Skipped only after `previous` was updated: with since_ms 1000 and one meter read at 900 and
    // 1100, the first is not handed over, but the second is compared with it instead of being
    // marked kFirst.
    if (filter.since_ms && r.utc_ms < *filter.since_ms) continue;
    if (!take(listed)) return StoreStatus::Fail(StoreFault::kFailed, stop_reason);
  }
  if (rc != SQLITE_DONE) return Fault(rc, "listing");
  return StoreStatus::Ok();
}

StoreStatus Store::Find(std::string_view id_text, Reading& out) {
  // A prefix stands for the range of ids that begin with it.
  if (id_text.size() < 4 || id_text.size() > 32)
    return StoreStatus::Fail(
        StoreFault::kInvalid,
        "a reading's id has 4 to 32 hexadecimal digits: " + std::string(id_text));
  // "9f3a" becomes the range from 9f3a000... to 9f3afff..., both ends included. SQLite compares
  // blobs byte by byte, so the unique index on id can serve the search. An odd number of digits
  // works as well, as the filling is done in the text.
  std::string low(id_text);
  std::string high(id_text);
  low.append(32 - id_text.size(), '0');
  high.append(32 - id_text.size(), 'f');
  ReadingId low_id{};
  ReadingId high_id{};
  // Also catches characters that are no hex digits, which the length test lets through. Capital
  // digits are accepted.
  if (!ParseIdText(low, low_id) || !ParseIdText(high, high_id))
    return StoreStatus::Fail(
        StoreFault::kInvalid,
        "a reading's id has 4 to 32 hexadecimal digits: " + std::string(id_text));
  const std::string sql =
      std::string("SELECT ") + kColumns + " FROM reading WHERE id BETWEEN ?1 AND ?2 LIMIT 2";
  Statement select(db_, sql.c_str());
  if (select.prepared() != SQLITE_OK) return Fault(select.prepared(), "looking up the reading");
  select.BindBlob(1, low_id.data(), low_id.size());
  select.BindBlob(2, high_id.data(), high_id.size());
  int rc = select.Step();
  if (rc == SQLITE_DONE)
    return StoreStatus::Fail(StoreFault::kNotFound,
                             "no reading " + std::string(id_text) + " in " + path_);
  if (rc != SQLITE_ROW) return Fault(rc, "looking up the reading");
  if (!ReadRow(select, 0, out))
    return StoreStatus::Fail(StoreFault::kDamaged,
                             "the record " + path_ + " holds a reading that is not whole");
  // LIMIT 2 allows one row more than wanted, only to learn whether the prefix is ambiguous. `out`
  // is then already filled, so it counts only when the status is ok.
  rc = select.Step();
  if (rc == SQLITE_ROW)
    return StoreStatus::Fail(
        StoreFault::kAmbiguous,
        "more than one reading begins with " + std::string(id_text) + ": give more digits");
  return rc == SQLITE_DONE ? StoreStatus::Ok() : Fault(rc, "looking up the reading");
}

// Of several readings with the same millisecond the one with the highest rowid wins, the reverse
// of the order in Each.
StoreStatus Store::Newest(Reading& out) {
  const std::string sql =
      std::string("SELECT ") + kColumns + " FROM reading ORDER BY utc_ms DESC, rowid DESC LIMIT 1";
  Statement select(db_, sql.c_str());
  if (select.prepared() != SQLITE_OK)
    return Fault(select.prepared(), "looking up the newest reading");
  const int rc = select.Step();
  if (rc == SQLITE_DONE)
    return StoreStatus::Fail(StoreFault::kNotFound, "the record " + path_ + " holds no reading");
  if (rc != SQLITE_ROW) return Fault(rc, "looking up the newest reading");
  if (!ReadRow(select, 0, out))
    return StoreStatus::Fail(StoreFault::kDamaged,
                             "the record " + path_ + " holds a reading that is not whole");
  return StoreStatus::Ok();
}

// Having no earlier reading is not an error: the status is ok and `found` stays false.
StoreStatus Store::Previous(const Reading& reading, Reading& out, bool& found) {
  found = false;
  // Compares time and rowid as a pair, so a reading of the same millisecond counts as earlier when
  // its rowid is lower. If the given id is not stored, the inner SELECT is NULL and only readings
  // with a strictly smaller time match.
  const std::string sql =
      std::string("SELECT ") + kColumns +
      " FROM reading WHERE serial = ?1 AND (utc_ms, rowid) < (?2, (SELECT rowid FROM reading "
      "WHERE id = ?3)) ORDER BY utc_ms DESC, rowid DESC LIMIT 1";
  Statement select(db_, sql.c_str());
  if (select.prepared() != SQLITE_OK)
    return Fault(select.prepared(), "looking up the previous reading");
  select.Bind(1, std::int64_t{reading.serial});
  select.Bind(2, reading.utc_ms);
  select.BindBlob(3, reading.id.data(), reading.id.size());
  const int rc = select.Step();
  if (rc == SQLITE_DONE) return StoreStatus::Ok();
  if (rc != SQLITE_ROW) return Fault(rc, "looking up the previous reading");
  if (!ReadRow(select, 0, out))
    return StoreStatus::Fail(StoreFault::kDamaged,
                             "the record " + path_ + " holds a reading that is not whole");
  found = true;
  return StoreStatus::Ok();
}

// Checks the note by the same rule as Add, so text refused there cannot come in through a later
// change.
StoreStatus Store::SetNote(const ReadingId& id, std::string_view note) {
  if (read_only()) return StoreStatus::Fail(StoreFault::kNewer, read_only_reason_);
  if (const std::string problem = NoteProblem(note); !problem.empty())
    return StoreStatus::Fail(StoreFault::kInvalid, problem);
  Statement update(db_, "UPDATE reading SET note = ?2 WHERE id = ?1");
  if (update.prepared() != SQLITE_OK) return Fault(update.prepared(), "changing the note");
  update.BindBlob(1, id.data(), id.size());
  update.BindText(2, note);
  const int rc = update.Step();
  if (rc != SQLITE_DONE) return Fault(rc, "changing the note");
  // SQLite counts the rows matched, not those that differ, so writing the same note again still
  // gives 1 and 0 means that the id is unknown.
  if (sqlite3_changes(db_) == 0)
    return StoreStatus::Fail(StoreFault::kNotFound, "no reading " + IdText(id) + " in " + path_);
  return StoreStatus::Ok();
}

StoreStatus Store::Remove(const ReadingId& id) {
  if (read_only()) return StoreStatus::Fail(StoreFault::kNewer, read_only_reason_);
  Statement remove(db_, "DELETE FROM reading WHERE id = ?1");
  if (remove.prepared() != SQLITE_OK) return Fault(remove.prepared(), "removing the reading");
  remove.BindBlob(1, id.data(), id.size());
  const int rc = remove.Step();
  if (rc != SQLITE_DONE) return Fault(rc, "removing the reading");
  // A DELETE that matches nothing succeeds in SQLite; the count is what tells an unknown id.
  if (sqlite3_changes(db_) == 0)
    return StoreStatus::Fail(StoreFault::kNotFound, "no reading " + IdText(id) + " in " + path_);
  return StoreStatus::Ok();
}

// Damage is collected in the report and not returned as a fault: the status is ok even then, and
// the verdict is report.whole. One failed query does not stop the ones after it.
StoreStatus Store::Check(CheckReport& report) {
  report = CheckReport{};
  report.schema_version = schema_version_;
  {
    Statement check(db_, "PRAGMA integrity_check");
    int rc = check.prepared();
    if (rc == SQLITE_OK) {
      while ((rc = check.Step()) == SQLITE_ROW) {
        const std::string line = check.Text(0);
        // A sound database yields the single row "ok"; otherwise each row describes one problem.
        if (line != "ok") report.problems.push_back(line);
      }
    }
    if (rc != SQLITE_DONE && rc != SQLITE_OK) report.problems.push_back(sqlite3_errmsg(db_));
  }
  {
    // Information only: if the mode cannot be read, the field keeps its default and no problem is
    // noted.
    Statement mode(db_, "PRAGMA journal_mode");
    if (mode.prepared() == SQLITE_OK && mode.Step() == SQLITE_ROW)
      report.journal_mode = mode.Text(0);
  }
  Statement counts(db_, "SELECT count(*), count(DISTINCT serial) FROM reading");
  int rc = counts.prepared();
  if (rc == SQLITE_OK && (rc = counts.Step()) == SQLITE_ROW) {
    report.readings = counts.Int(0);
    report.meters = counts.Int(1);
  } else {
    report.problems.push_back(std::string("the readings cannot be counted: ") +
                              sqlite3_errmsg(db_));
  }
  report.whole = report.problems.empty();
  return StoreStatus::Ok();
}

// One summary per serial, the most recently read meter first; equal times are ordered by the
// higher row.
StoreStatus Store::Meters(std::vector<MeterSummary>& out) {
  out.clear();
  // One pass over the meter index; the bare rowid is the row of the newest reading, as
  // SQLite gives it with max().
  Statement select(db_, "SELECT serial, count(*), max(utc_ms), rowid FROM reading GROUP BY serial");
  if (select.prepared() != SQLITE_OK) return Fault(select.prepared(), "listing the meters");
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    out.push_back(
        {static_cast<std::uint32_t>(select.Int(0)), select.Int(1), select.Int(2), select.Int(3)});
  }
  if (rc != SQLITE_DONE) return Fault(rc, "listing the meters");
  std::sort(out.begin(), out.end(), [](const MeterSummary& a, const MeterSummary& b) {
    return a.last_utc_ms != b.last_utc_ms ? a.last_utc_ms > b.last_utc_ms : a.last_row > b.last_row;
  });
  return StoreStatus::Ok();
}

// Gives row numbers only, newest first, so that a caller can fetch single readings later through
// ReadingAtRow without loading a meter's whole history.
StoreStatus Store::MeterRows(std::uint32_t serial, std::vector<std::int64_t>& rows) {
  rows.clear();
  Statement select(db_,
                   "SELECT rowid FROM reading WHERE serial = ?1 ORDER BY utc_ms DESC, rowid DESC");
  if (select.prepared() != SQLITE_OK)
    return Fault(select.prepared(), "listing the meter's readings");
  select.Bind(1, std::int64_t{serial});
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) rows.push_back(select.Int(0));
  return rc == SQLITE_DONE ? StoreStatus::Ok() : Fault(rc, "listing the meter's readings");
}

StoreStatus Store::ReadingAtRow(std::int64_t row, Reading& out) {
  const std::string sql = std::string("SELECT ") + kColumns + " FROM reading WHERE rowid = ?1";
  Statement select(db_, sql.c_str());
  if (select.prepared() != SQLITE_OK) return Fault(select.prepared(), "reading the record");
  select.Bind(1, row);
  const int rc = select.Step();
  // The row may have been removed since its number was listed, so a missing one is answered with
  // kNotFound and not treated as damage.
  if (rc == SQLITE_DONE)
    return StoreStatus::Fail(StoreFault::kNotFound, "the reading is no longer in " + path_);
  if (rc != SQLITE_ROW) return Fault(rc, "reading the record");
  if (!ReadRow(select, 0, out))
    return StoreStatus::Fail(StoreFault::kDamaged,
                             "the record " + path_ + " holds a reading that is not whole");
  return StoreStatus::Ok();
}

// A plain BEGIN takes no lock and fixes no state yet: under WAL the first query after it does, and
// later ones see that same state until EndRead. To be paired with EndRead, as an open read
// transaction keeps the WAL from being fully reset.
StoreStatus Store::BeginRead() {
  return Exec("BEGIN", "reading the record");
}

void Store::EndRead() {
  (void)sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

// The number changes when another connection has committed to the store, not for this connection's
// own changes. Only a comparison with a value read earlier on the same connection means anything.
StoreStatus Store::DataVersion(std::int64_t& version) {
  const int rc = QueryInt(db_, "PRAGMA data_version", version);
  return rc == SQLITE_OK ? StoreStatus::Ok() : Fault(rc, "looking at the record");
}

}  // namespace gm::record
