// The store on real files: what is kept and found, the file rules, a newer or older schema,
// damage and a full disk.
#include "record/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "record/changes.h"
#include "tests/record/record_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/tmpfs_dir.h"

namespace gm::test {
namespace {

using record::Change;
using record::ListedReading;
using record::Reading;
using record::Store;
using record::StoreFault;

// Readings carry UTC time in milliseconds: 24 * 60 * 60 * 1000 = 86400000. The tests set every
// time as kT0 plus an offset, so the order of readings never depends on when the test runs.
constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kT0 = 1797552000000;  // 2026-12-18 00:00 UTC

// Keeps the listed order, so one comparison with the expected ids checks both which readings came
// back and how they were sorted.
std::vector<std::string> Ids(const std::vector<ListedReading>& listed) {
  std::vector<std::string> ids;
  for (const ListedReading& item : listed) ids.push_back(record::IdText(item.reading.id));
  return ids;
}

class StoreTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on to build its
  // path from an empty directory name.
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  TempWorkDir dir;
  // Has to stay below `dir`: members are initialized in the order they are declared, and this one
  // is built from it.
  std::string path = dir / "record.db";
};

TEST_F(StoreTest, KeepsReadingsWholeAndListsThemNewestFirstWithWhatChanged) {
  Store store;
  ASSERT_TRUE(store.Open(path, Store::Access::kWrite).ok());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions, which must be owner
  // read and write alone from the moment the store is created.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Meter A: first, then only its clock moves (same), then a flow changes (changed); meter B
  // once, in between.
  const Reading a1 = MakeReading({}, kT0, "as found");
  // Day 18 becomes 19 and minute 30 becomes 45. The reply bytes of a2 therefore differ from those
  // of a1, and yet the reading has to count as the same.
  MeterValues clock_moved;
  clock_moved.day = 19;
  clock_moved.minute = 45;
  const Reading a2 = MakeReading(clock_moved, kT0 + kDay);
  MeterValues b;
  b.serial = 777;
  // Five milliseconds after a2, so in time it lies between a2 and a3. The change of a3 must still
  // be worked out against a2, the last reading of its own meter.
  const Reading b1 = MakeReading(b, kT0 + kDay + 5);
  // Starts from the moved clock, so flow 1 going from 100 to -5 is the one difference between a2
  // and a3.
  MeterValues flow_changed = clock_moved;
  flow_changed.flow1 = -5;
  const Reading a3 = MakeReading(flow_changed, kT0 + 2 * kDay, "as left");
  // Added out of time order on purpose. If listing or comparing went by the order of insertion, a3
  // would be the first reading of its meter and a1 would be compared with it.
  for (const Reading& r : {a3, a1, b1, a2}) ASSERT_TRUE(store.Add(r).ok());

  std::vector<ListedReading> listed;
  ASSERT_TRUE(store.List({}, listed).ok());
  ASSERT_EQ(Ids(listed), (std::vector<std::string>{record::IdText(a3.id), record::IdText(b1.id),
                                                   record::IdText(a2.id), record::IdText(a1.id)}));
  // By time, a3 differs from a2 in a flow, b1 is the only reading of meter 777, a2 differs from a1
  // by its clock alone, and a1 has nothing before it.
  EXPECT_EQ(listed[0].change, Change::kChanged);
  EXPECT_EQ(listed[1].change, Change::kFirst);
  EXPECT_EQ(listed[2].change, Change::kSame);
  EXPECT_EQ(listed[3].change, Change::kFirst);
  // Everything kept comes back as it went in.
  const Reading& back = listed[0].reading;
  // `back` refers to an element of `listed`, so these checks have to come before the next List
  // call refills that vector.
  EXPECT_EQ(back.reply, a3.reply);
  EXPECT_EQ(back.serial, 123456u);
  EXPECT_EQ(back.note, "as left");
  EXPECT_EQ(back.utc_ms, a3.utc_ms);
  EXPECT_EQ(back.utc_offset_min, 120);
  EXPECT_EQ(back.port, "COM3");
  EXPECT_EQ(back.device, "/dev/ttyUSB0");
  // The test gives no host or user to NewReading, so the expected values are taken from the
  // reading that went in.
  EXPECT_EQ(back.host, a3.host);
  EXPECT_EQ(back.user, a3.user);

  // A filter keeps the change against readings outside it.
  record::ListFilter filter;
  filter.serial = 123456;
  // Equal to the time of a3, which shows that the lower bound is inclusive. It leaves a2 out of
  // the list, though a2 is what makes a3 changed.
  filter.since_ms = kT0 + 2 * kDay;
  ASSERT_TRUE(store.List(filter, listed).ok());
  ASSERT_EQ(Ids(listed), std::vector<std::string>{record::IdText(a3.id)});
  EXPECT_EQ(listed[0].change, Change::kChanged);
  filter = {};
  // One millisecond past a2 and four before b1, so a2 is in and b1 is out. Resetting the filter
  // first matters: the old since_ms would leave nothing to list.
  filter.until_ms = kT0 + kDay + 1;
  filter.oldest_first = true;
  ASSERT_TRUE(store.List(filter, listed).ok());
  EXPECT_EQ(Ids(listed), (std::vector<std::string>{record::IdText(a1.id), record::IdText(a2.id)}));

  Reading found;
  ASSERT_TRUE(store.Newest(found).ok());
  EXPECT_EQ(found.id, a3.id);
  bool has_previous = false;
  ASSERT_TRUE(store.Previous(a3, found, has_previous).ok());
  ASSERT_TRUE(has_previous);
  EXPECT_EQ(found.id, a2.id);
  // Having no earlier reading is a success, not a fault. The caller must look at has_previous
  // before using `found`.
  ASSERT_TRUE(store.Previous(a1, found, has_previous).ok());
  EXPECT_FALSE(has_previous);
  ASSERT_TRUE(store.Find(record::IdText(b1.id).substr(0, 32), found).ok());
  EXPECT_EQ(found.id, b1.id);
}

TEST_F(StoreTest, FindsByIdPrefixAndSaysWhenOneIsMissingOrAmbiguous) {
  Store store;
  ASSERT_TRUE(store.Open(path, Store::Access::kWrite).ok());
  // Ids abcd00.., abcdff.., abce00..
  const std::uint8_t heads[][3] = {{0xAB, 0xCD, 0x00}, {0xAB, 0xCD, 0xFF}, {0xAB, 0xCE, 0x00}};
  std::vector<Reading> readings;
  for (const auto& head : heads) {
    Reading r = MakeReading({}, kT0 + static_cast<std::int64_t>(readings.size()));
    // Clears the random id so that the three head bytes alone decide which prefixes match.
    r.id.fill(0);
    for (int i = 0; i < 3; ++i) r.id[static_cast<std::size_t>(i)] = head[i];
    ASSERT_TRUE(store.Add(r).ok());
    readings.push_back(r);
  }
  Reading found;
  ASSERT_TRUE(store.Find("abce", found).ok());
  EXPECT_EQ(found.id, readings[2].id);
  // Five hex digits, so half a byte counts: the f separates abcdff from abcd00, which share their
  // first four digits.
  ASSERT_TRUE(store.Find("abcdf", found).ok());
  EXPECT_EQ(found.id, readings[1].id);
  ASSERT_TRUE(store.Find(record::IdText(readings[0].id), found).ok());
  EXPECT_EQ(found.id, readings[0].id);
  // The prefix abcd fits the first two ids, and Find reports that instead of choosing one. The
  // prefix abcf is well formed but fits none, which is a different fault from the malformed ones
  // below.
  EXPECT_EQ(store.Find("abcd", found).fault, StoreFault::kAmbiguous);
  EXPECT_EQ(store.Find("abcf", found).fault, StoreFault::kNotFound);
  EXPECT_EQ(store.Find("abc", found).fault, StoreFault::kInvalid);  // too short to be safe
  // Long enough, but z is not a hex digit, so the text is refused as invalid rather than looked up
  // and not found.
  EXPECT_EQ(store.Find("abcz", found).fault, StoreFault::kInvalid);
  // Adding an id that is there already is refused, never a second copy.
  EXPECT_FALSE(store.Add(readings[0]).ok());
}

TEST_F(StoreTest, ANoteIsTheOnlyThingThatChangesAndRemovingSaysWhatIsGone) {
  Store store;
  ASSERT_TRUE(store.Open(path, Store::Access::kWrite).ok());
  const Reading r = MakeReading({}, kT0);
  ASSERT_TRUE(store.Add(r).ok());
  EXPECT_TRUE(store.SetNote(r.id, "як залишено").ok());
  // One character over the limit of 200. The next call passes exactly 200, and the Cyrillic note
  // further down has 200 characters in 400 bytes, so the limit is counted in characters and not in
  // bytes.
  EXPECT_EQ(store.SetNote(r.id, std::string(201, 'x')).fault, StoreFault::kInvalid);
  EXPECT_TRUE(store.SetNote(r.id, std::string(100, 'x') + std::string(100, 'x')).ok());
  // 200 characters of two bytes each: still one note.
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "ж";
  EXPECT_TRUE(store.SetNote(r.id, cyrillic).ok());
  Reading back;
  ASSERT_TRUE(store.Find(record::IdText(r.id), back).ok());
  EXPECT_EQ(back.note, cyrillic);
  // The note was set three times by now, and the meter's bytes are still those that were added.
  EXPECT_EQ(back.reply, r.reply);
  EXPECT_TRUE(store.Remove(r.id).ok());
  // A second removal is told apart from the first, so a caller learns that the id was no longer
  // there.
  EXPECT_EQ(store.Remove(r.id).fault, StoreFault::kNotFound);
  // The limit on notes holds when a reading is added too, not only when a note is changed later.
  EXPECT_EQ(store.Add(MakeReading({}, kT0, std::string(201, 'x'))).fault, StoreFault::kInvalid);
}

TEST(RecordChanges, TheMeterClockNeverCountsAndTextsDecide) {
  MeterValues before;
  MeterValues after = before;
  after.day = 1;
  after.minute = 0;
  EXPECT_FALSE(record::AnythingChanged(WholeReply(before), WholeReply(after)));
  EXPECT_TRUE(record::ChangedFields(WholeReply(before), WholeReply(after)).empty());
  // Two unknown size classes show the same text: no change.
  before.size_class = 0;
  // The raw bytes 0 and 200 differ, but the comparison goes by the text shown for them, which is
  // the same for both.
  after.size_class = 200;
  EXPECT_FALSE(record::AnythingChanged(WholeReply(before), WholeReply(after)));
  after.size_class = 4;
  after.flow1 = -1;
  const auto changes = record::ChangedFields(WholeReply(before), WholeReply(after));
  // `after` still has the other day and minute, so a count of two also shows that the clock is
  // left out of the list of changes.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_STREQ(kReplyFields[changes[0].field].caption, "Лічильник");
  // Size class 0 is shown as Error and 4 as G6. Flow 1 is shown with its sign, so the bytes FF FF
  // FF FF read as -1.
  EXPECT_EQ(changes[0].before, "Error");
  EXPECT_EQ(changes[0].after, "G6");
  EXPECT_STREQ(kReplyFields[changes[1].field].caption, "Витрата 1");
  EXPECT_EQ(changes[1].before, "100");
  EXPECT_EQ(changes[1].after, "-1");
  EXPECT_TRUE(record::AnythingChanged(WholeReply(before), WholeReply(after)));
}

// What may stand at the store's path, and what opening it must do.
struct FileCase {
  const char* name;
  // Gets the directory as well as the path, because some cases also need a neighbour, such as the
  // target of a link.
  std::function<void(const std::string& dir, const std::string& path)> make;
  StoreFault fault;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of FileCase. A
// failing case is then printed by its name instead of as raw bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

// What stands in `dir`: each file's kind, owner and mode, and a hash of a regular file's
// content (SQLite's side files only when they are not regular files: a reader may leave
// them), to prove a refused path untouched.
std::string Snapshot(const std::string& dir) {
  std::string all;
  for (const char* name :
       {"record.db", "record.db-wal", "record.db-shm", "other.db", "target.db"}) {
    struct stat st {};
    const std::string path = dir + "/" + name;
    // A name that is not there adds no line, so a listed file that appears or vanishes between two
    // snapshots changes the text. lstat describes a link itself and does not follow it.
    if (lstat(path.c_str(), &st) != 0) continue;
    const bool side = std::string(name).find('-') != std::string::npos;
    if (side && S_ISREG(st.st_mode)) continue;
    all += std::string(name) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    // Only regular files are read: opening a fifo for reading would wait for a writer. The hash is
    // good for comparing within one run, which is how the tests use it.
    if (S_ISREG(st.st_mode))
      all += " " + std::to_string(std::hash<std::string>()(ReadFile(path).value_or("")));
    all += "\n";
  }
  return all;
}

// The store goes out of scope before this returns, so callers damage, link or give away a file
// that is no longer in use here.
void MakeStoreAt(const std::string& path) {
  Store store;
  ASSERT_TRUE(store.Open(path, Store::Access::kWrite).ok());
  ASSERT_TRUE(store.Add(MakeReading({}, kT0)).ok());
}

// Used as both user and group id. It has to differ from root's 0, since the tests that use it run
// as root.
uid_t Nobody() {
  return 65534;
}

const FileCase kFileCases[] = {
    {"link_to_a_store",
     [](const std::string& dir, const std::string& path) {
       // The target is a real store with a reading in it, so it is the link that gets refused and
       // not what it leads to.
       MakeStoreAt(dir + "/target.db");
       ASSERT_EQ(symlink("target.db", path.c_str()), 0);
     },
     StoreFault::kNotOurs},
    {"link_to_nowhere",
     [](const std::string& dir, const std::string& path) {
       // Creating a file through this link would make target.db, a name that Snapshot looks for.
       ASSERT_EQ(symlink((dir + "/target.db").c_str(), path.c_str()), 0);
     },
     StoreFault::kNotOurs},
    {"directory",
     [](const std::string&, const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
     StoreFault::kNotOurs},
    {"fifo",
     [](const std::string&, const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     StoreFault::kNotOurs},
    {"text_file",
     [](const std::string&, const std::string& path) { WriteFile(path, "COM3 as found\n"); },
     StoreFault::kNotOurs},
    {"another_sqlite_database",
     [](const std::string&, const std::string& path) {
       // A sound SQLite file, so being readable as a database is not enough to pass as a store.
       ASSERT_TRUE(RunSql(path, "CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
     },
     StoreFault::kNotOurs},
    {"another_users_store",
     [](const std::string&, const std::string& path) {
       MakeStoreAt(path);
       ASSERT_EQ(chown(path.c_str(), Nobody(), Nobody()), 0);
     },
     StoreFault::kOtherUser},
    {"hard_link_of_a_store",
     [](const std::string& dir, const std::string& path) {
       MakeStoreAt(dir + "/target.db");
       // The path is then a regular file of the right owner with the right content. What sets it
       // apart is its second name.
       ASSERT_EQ(link((dir + "/target.db").c_str(), path.c_str()), 0);
     },
     StoreFault::kNotOurs},
    {"wal_file_is_a_link",
     [](const std::string& dir, const std::string& path) {
       MakeStoreAt(path);
       WriteFile(dir + "/other.db", "precious");
       // The store itself is in order, but writing to its -wal file would land in other.db.
       // Snapshot records both the link and the content of other.db.
       ASSERT_EQ(symlink("other.db", (path + "-wal").c_str()), 0);
     },
     StoreFault::kNotOurs},
};

class StoreFileRules : public ::testing::TestWithParam<FileCase> {
 protected:
  TempWorkDir dir;
};

TEST_P(StoreFileRules, RefusesWhatIsNotOurStoreAndLeavesItUntouched) {
  ASSERT_FALSE(dir.path().empty());
  // Has to come before `make`, whose chown would fail without root and turn a case that cannot run
  // here into a failed one.
  if (GetParam().fault == StoreFault::kOtherUser && geteuid() != 0)
    GTEST_SKIP() << "needs root to give a file to another user";
  const std::string path = dir / "record.db";
  GetParam().make(dir.path(), path);
  const std::string before = Snapshot(dir.path());
  // Both ways of opening meet the same file, and the snapshot after the loop covers them together:
  // neither may change anything.
  for (const Store::Access access : {Store::Access::kWrite, Store::Access::kRead}) {
    Store store;
    const record::StoreStatus status = store.Open(path, access);
    EXPECT_EQ(status.fault, GetParam().fault) << status.message;
    EXPECT_NE(status.message.find(path), std::string::npos) << status.message;
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// The case names become parts of test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StoreFileRules, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, MakesTheDefaultDirectoryPrivateAndNeverWritesIntoAnotherUsersDirectory) {
  const std::string deep = dir / "data/gasmeter/record.db";
  {
    Store store;
    // Neither data nor data/gasmeter exists yet; the last argument lets Open make them. The inner
    // block ends the store's life before the directory is inspected.
    ASSERT_TRUE(store.Open(deep, Store::Access::kWrite, true).ok());
  }
  struct stat st {};
  ASSERT_EQ(stat((dir / "data/gasmeter").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Root with another user's home (sudo): nothing is made there.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  ASSERT_EQ(mkdir((dir / "theirs").c_str(), 0755), 0);
  // Root could write here whatever the mode says, so the refusal has to come from comparing
  // owners.
  ASSERT_EQ(chown((dir / "theirs").c_str(), Nobody(), Nobody()), 0);
  Store store;
  const record::StoreStatus status = store.Open(dir / "theirs/record.db", Store::Access::kWrite);
  EXPECT_EQ(status.fault, StoreFault::kOtherUser);
  EXPECT_NE(status.message.find("dialout"), std::string::npos) << status.message;
  EXPECT_NE(access((dir / "theirs/record.db").c_str(), F_OK), 0);
  // Reading never makes a store.
  EXPECT_EQ(store.Open(dir / "none.db", Store::Access::kRead).fault, StoreFault::kMissing);
  EXPECT_NE(access((dir / "none.db").c_str(), F_OK), 0);
}

TEST_F(StoreTest, ANewerSchemaIsReadButNeverWritten) {
  MakeStoreAt(path);
  // user_version is a number in the SQLite file that the store uses as its schema version. The
  // snapshot is taken after this change, so it is the baseline.
  ASSERT_TRUE(RunSql(path, "PRAGMA user_version = 7"));
  const std::string before = Snapshot(dir.path());
  Store store;
  // Opening for writing succeeds here although writing is not possible, so a caller has to ask
  // read_only() as well as look at the status.
  ASSERT_TRUE(store.Open(path, Store::Access::kWrite).ok());
  EXPECT_TRUE(store.read_only());
  EXPECT_NE(store.read_only_reason().find("newer gasmeter"), std::string::npos);
  std::vector<ListedReading> listed;
  ASSERT_TRUE(store.List({}, listed).ok());
  EXPECT_EQ(listed.size(), 1u);
  EXPECT_EQ(store.Add(MakeReading({}, kT0 + 1)).fault, StoreFault::kNewer);
  EXPECT_EQ(store.SetNote(listed[0].reading.id, "x").fault, StoreFault::kNewer);
  // Closed before the comparison, so that whatever closing does to the file is covered too.
  store.Close();
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST_F(StoreTest, AMigrationKeepsACopyFirstAndIsAllOrNothing) {
  MakeStoreAt(path);
  // The number is the version a step starts from: step 1 leads from 1 to 2, step 2 from 2 to 3.
  // The second step creates a table before it fails, so there is work inside it to undo as well.
  const record::Migration steps[] = {
      {1, "ALTER TABLE reading ADD COLUMN seal TEXT NOT NULL DEFAULT '';"},
      {2, "CREATE TABLE seal (x); INSERT INTO no_such_table VALUES (1);"},
  };
  Store store;
  ASSERT_TRUE(store.Open(path, Store::Access::kWrite).ok());
  std::string copy;
  // To 3: the second step fails, so the first is undone as well.
  EXPECT_FALSE(store.Migrate(steps, 2, 3, copy).ok());
  EXPECT_EQ(store.schema_version(), 1);
  EXPECT_TRUE(store.Add(MakeReading({}, kT0 + 1)).ok());  // still the old table
  // To 2: done, after a copy of version 1.
  std::string copy2;
  // Runs step 1 again. Had its column survived the failed attempt, SQLite would refuse to add a
  // second one of the same name.
  ASSERT_TRUE(store.Migrate(steps, 2, 2, copy2).ok());
  EXPECT_EQ(store.schema_version(), 2);
  EXPECT_NE(copy, copy2);
  Store kept;
  ASSERT_TRUE(kept.Open(copy2, Store::Access::kRead).ok());
  EXPECT_EQ(kept.schema_version(), 1);
  std::vector<ListedReading> listed;
  ASSERT_TRUE(kept.List({}, listed).ok());
  // One reading from MakeStoreAt and one added between the two attempts, so this copy was made by
  // the second attempt and holds all that was there just before it.
  EXPECT_EQ(listed.size(), 2u);
  struct stat st {};
  ASSERT_EQ(stat(copy2.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Overwrites `count` bytes at `offset` with `value`.
void Overwrite(const std::string& path, off_t offset, std::size_t count, char value) {
  // Neither creates nor truncates, so the bytes around the damaged range stay as they were.
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string bytes(count, value);
  ASSERT_EQ(pwrite(fd, bytes.data(), count, offset), static_cast<ssize_t>(count));
  close(fd);
}

TEST_F(StoreTest, ADamagedStoreIsNamedDamagedAndLeftAsItIs) {
  {
    Store store;
    ASSERT_TRUE(store.Open(path, Store::Access::kWrite).ok());
    for (int i = 0; i < 200; ++i) {
      MeterValues v;
      v.serial = static_cast<std::uint32_t>(1000 + i % 7);
      ASSERT_TRUE(store.Add(MakeReading(v, kT0 + i)).ok());
    }
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // More than 65536 bytes. The damage below covers bytes 20580 to 20879, which must lie inside the
  // file and leave pages before and after it.
  ASSERT_GT(st.st_size, 16 * 4096);
  // The damages add up: the file is cut to half its first size with the overwritten bytes still in
  // it.
  for (const auto& damage : std::vector<std::function<void()>>{
           [&] { Overwrite(path, 5 * 4096 + 100, 300, '\xFF'); },
           [&] { ASSERT_EQ(truncate(path.c_str(), st.st_size / 2), 0); }}) {
    damage();
    const std::string before = Snapshot(dir.path());
    Store store;
    record::StoreStatus status = store.Open(path, Store::Access::kRead);
    record::CheckReport report;
    // Damage may show at opening or only when the whole file is checked, and both are accepted. A
    // check that ran returns ok even when it found problems; the verdict is in the report.
    if (status.ok()) status = store.Check(report);
    if (status.ok()) {
      EXPECT_FALSE(report.whole);
      EXPECT_FALSE(report.problems.empty());
    } else {
      EXPECT_EQ(status.fault, StoreFault::kDamaged) << status.message;
    }
    store.Close();
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST_F(StoreTest, AFullDiskUndoesTheReadingAndTheNextOneIsKeptOnceThereIsSpace) {
  TmpfsDir small("small", "size=256k");
  if (!small.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const std::string store_path = dir / "small/record.db";
  Store store;
  ASSERT_TRUE(store.Open(store_path, Store::Access::kWrite).ok());
  ASSERT_TRUE(store.Add(MakeReading({}, kT0)).ok());
  // Fill the disk to the last byte.
  const std::string filler = dir / "small/filler";
  const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  // Whole blocks go first for speed, then single bytes fill what is left, so that not even a small
  // write fits.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
  int full = 0;
  // The first few readings may still fit into space the store already has, so the number that
  // succeed is not fixed. The loop ends at the first refusal.
  for (int i = 0; i < 50; ++i) {
    const record::StoreStatus status = store.Add(MakeReading({}, kT0 + 1 + i));
    if (status.ok()) continue;
    EXPECT_EQ(status.fault, StoreFault::kFull) << status.message;
    EXPECT_NE(status.message.find("disk is full"), std::string::npos);
    ++full;
    break;
  }
  ASSERT_EQ(full, 1) << "the disk never filled";
  std::vector<ListedReading> before_space;
  // Listing has to work on a full disk too. Its size is the baseline, since the loop above does
  // not fix how many readings were kept.
  ASSERT_TRUE(store.List({}, before_space).ok());
  ASSERT_EQ(unlink(filler.c_str()), 0);
  // The same open store is used again, so a failed add must not leave it stuck in a half-done
  // transaction.
  ASSERT_TRUE(store.Add(MakeReading({}, kT0 + 100)).ok());
  std::vector<ListedReading> after_space;
  ASSERT_TRUE(store.List({}, after_space).ok());
  // Exactly one more: the refused reading has not turned up later.
  EXPECT_EQ(after_space.size(), before_space.size() + 1);
  record::CheckReport report;
  ASSERT_TRUE(store.Check(report).ok());
  EXPECT_TRUE(report.whole);
}

}  // namespace
}  // namespace gm::test
