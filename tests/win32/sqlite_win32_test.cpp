// The SQLite compiled into the static Windows programs (cmake/sqlite3_windows.cmake), run
// through the Windows file and lock calls as the store uses them: the settings it was built
// with, a WAL database in a folder with a Cyrillic name (a user's %LOCALAPPDATA% may have
// one), a second connection that waits out a writer with its busy time-out, two threads
// writing at once, and an integrity check of the result.
//
// Run under Wine by CTest in the Windows build.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace gm::test {
namespace {

// A database connection that closes itself; every call is checked by the test using it.
class Db {
 public:
  explicit Db(const std::filesystem::path& file) {
    const std::u8string name = file.u8string();
    rc_ = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  int open_result() const { return rc_; }
  sqlite3* get() const { return db_; }
  int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  // The first column of the first row, as text ("" when there is none).
  std::string Text(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      if (text != nullptr) out = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(statement);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

class SqliteWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    dir_ = std::filesystem::path(temp) /
           (L"gasmeter-sqlite-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64())) /
           L"журнал";
    std::error_code error;
    ASSERT_TRUE(std::filesystem::create_directories(dir_, error)) << error.message();
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(dir_.parent_path(), error);
  }

  std::filesystem::path dir_;
};

TEST(SqliteBuild, HasTheSettingsTheStoreRelies) {
  // Serialized: a connection may be used from any thread.
  EXPECT_EQ(sqlite3_threadsafe(), 1);
  EXPECT_TRUE(sqlite3_compileoption_used("THREADSAFE=1"));
  EXPECT_TRUE(sqlite3_compileoption_used("OMIT_LOAD_EXTENSION"));
  EXPECT_TRUE(sqlite3_compileoption_used("SECURE_DELETE"));
  // The library is the one its header describes: the amalgamation was not mixed up.
  EXPECT_STREQ(sqlite3_libversion(), SQLITE_VERSION);
  EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
}

TEST_F(SqliteWin32, WalDatabaseInACyrillicFolderKeepsItsRows) {
  const std::filesystem::path file = dir_ / L"record.db";
  {
    Db db(file);
    ASSERT_EQ(db.open_result(), SQLITE_OK) << sqlite3_errmsg(db.get());
    EXPECT_EQ(db.Text("PRAGMA journal_mode=WAL"), "wal");
    ASSERT_EQ(db.Exec("CREATE TABLE reading(id INTEGER PRIMARY KEY, note TEXT)"), SQLITE_OK);
    ASSERT_EQ(db.Exec("INSERT INTO reading(note) VALUES('як знайдено')"), SQLITE_OK);
    // The log and its index beside the database while a connection is open.
    EXPECT_TRUE(std::filesystem::exists(dir_ / L"record.db-wal"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / L"record.db-shm"));
  }
  // The last connection's close moved the log into the database.
  EXPECT_FALSE(std::filesystem::exists(dir_ / L"record.db-wal"));
  Db again(file);
  ASSERT_EQ(again.open_result(), SQLITE_OK);
  EXPECT_EQ(again.Text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(again.Text("SELECT note FROM reading"), "як знайдено");
  EXPECT_EQ(again.Text("PRAGMA integrity_check"), "ok");
}

TEST_F(SqliteWin32, BusyTimeoutWaitsOutAnotherWriter) {
  const std::filesystem::path file = dir_ / L"busy.db";
  Db holder(file);
  ASSERT_EQ(holder.open_result(), SQLITE_OK);
  ASSERT_EQ(holder.Text("PRAGMA journal_mode=WAL"), "wal");
  ASSERT_EQ(holder.Exec("CREATE TABLE t(x)"), SQLITE_OK);

  Db waiter(file);
  ASSERT_EQ(waiter.open_result(), SQLITE_OK);
  ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(1)"), SQLITE_OK);
  // Without a time-out the lock is refused at once...
  sqlite3_busy_timeout(waiter.get(), 0);
  EXPECT_EQ(waiter.Exec("INSERT INTO t VALUES(2)"), SQLITE_BUSY);
  // ...with one, the writer is waited for: it commits while the second one waits.
  sqlite3_busy_timeout(waiter.get(), 5000);
  std::thread release([&holder] {
    Sleep(200);
    holder.Exec("COMMIT");
  });
  EXPECT_EQ(waiter.Exec("INSERT INTO t VALUES(2)"), SQLITE_OK) << sqlite3_errmsg(waiter.get());
  release.join();
  EXPECT_EQ(holder.Text("SELECT group_concat(x) FROM (SELECT x FROM t ORDER BY x)"), "1,2");
}

TEST_F(SqliteWin32, TwoThreadsWritingAtOnceLoseNothing) {
  const std::filesystem::path file = dir_ / L"threads.db";
  {
    Db db(file);
    ASSERT_EQ(db.open_result(), SQLITE_OK);
    ASSERT_EQ(db.Text("PRAGMA journal_mode=WAL"), "wal");
    ASSERT_EQ(db.Exec("CREATE TABLE t(writer INTEGER, n INTEGER)"), SQLITE_OK);
  }
  constexpr int kRows = 200;
  std::atomic<int> failures{0};
  auto write = [&](int writer) {
    Db db(file);
    if (db.open_result() != SQLITE_OK) {
      ++failures;
      return;
    }
    sqlite3_busy_timeout(db.get(), 5000);
    for (int n = 0; n < kRows; ++n) {
      const std::string sql =
          "INSERT INTO t VALUES(" + std::to_string(writer) + "," + std::to_string(n) + ")";
      if (db.Exec(sql.c_str()) != SQLITE_OK) ++failures;
    }
  };
  std::thread first(write, 1);
  std::thread second(write, 2);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  Db db(file);
  EXPECT_EQ(db.Text("SELECT count(DISTINCT writer || '/' || n) FROM t"), std::to_string(2 * kRows));
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace gm::test
