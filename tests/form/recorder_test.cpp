// The window's automatic record: every whole reply a tick shows is kept (source "window"),
// nothing else is; the store is written off the window thread; the run's first failure is
// said once in a message box, later ones only in the record window; the end waits, bounded.
#include "form/recorder.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>

#include "form/record_texts.h"
#include "record/store.h"
#include "tests/form/form_fixture.h"
#include "tests/record/record_fixture.h"
#include "tests/support/tmpfs_dir.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

std::vector<record::ListedReading> Listed(const std::string& path) {
  record::Store store;
  std::vector<record::ListedReading> out;
  if (!store.Open(path, record::Store::Access::kRead).ok()) return out;
  (void)store.List({}, out);
  return out;
}

class RecordedTick : public FormOnPty {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FormOnPty::SetUp());
    db = dir / "record.db";
    recorder = std::make_unique<Recorder>(db);
    form.recorder = recorder.get();
  }
  void TearDown() override {
    EXPECT_TRUE(recorder->Finish(5000));
    FormOnPty::TearDown();
  }
  // The meter answers the next request with `bytes`; the tick takes what the link stored.
  bool Answer(const std::vector<std::uint8_t>& bytes, ReplyTexts& texts) {
    (void)ReadClick(form);
    if (peer.Read(8, 2s).size() != 8 || !peer.Write(bytes)) return false;
    return WaitFor([&] { return PollTick(form, texts); }, 2s);
  }
  std::string db;
  std::unique_ptr<Recorder> recorder;
};

TEST_F(RecordedTick, EveryWholeReplyShownIsRecordedAndNothingElse) {
  ASSERT_EQ(FormStart(form), 0);
  const record::ReplyBytes whole = WholeReply({});
  const std::vector<std::uint8_t> whole_bytes(whole.begin(), whole.end());
  ReplyTexts texts;
  ASSERT_TRUE(Answer(whole_bytes, texts));
  ASSERT_TRUE(Answer(whole_bytes, texts));
  // Shown as every tick shows a start byte, but not whole: 60 bytes of one read.
  ASSERT_TRUE(
      Answer(std::vector<std::uint8_t>(whole_bytes.begin(), whole_bytes.begin() + 60), texts));
  // A whole length, but not a reply's beginning.
  std::vector<std::uint8_t> not_reply = whole_bytes;
  not_reply[1] = 0xA2;
  ASSERT_TRUE(Answer(not_reply, texts));
  ASSERT_TRUE(recorder->Finish(5000));
  const auto listed = Listed(db);
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& item : listed) {
    EXPECT_EQ(item.reading.reply, whole);
    EXPECT_EQ(item.reading.source, record::Source::kWindow);
    EXPECT_EQ(item.reading.port, "COM1");
    EXPECT_EQ(item.reading.device, peer.device());
    EXPECT_EQ(item.reading.serial, 123456u);
  }
  EXPECT_EQ(listed[1].change, record::Change::kFirst);
  EXPECT_EQ(listed[0].change, record::Change::kSame);
}

TEST_F(RecordedTick, WithoutARecorderTheTickRecordsNothing) {
  form.recorder = nullptr;
  ASSERT_EQ(FormStart(form), 0);
  const record::ReplyBytes whole = WholeReply({});
  ReplyTexts texts;
  ASSERT_TRUE(Answer(std::vector<std::uint8_t>(whole.begin(), whole.end()), texts));
  ASSERT_TRUE(recorder->Finish(5000));
  EXPECT_FALSE(record::Store().Open(db, record::Store::Access::kRead).ok());
}

// Notices come from the recorder's thread; the news is taken on "the window thread".
struct NoticeCount {
  std::atomic<int> count{0};
  std::atomic<bool> on_caller{false};
  std::thread::id caller = std::this_thread::get_id();
  static void Notice(void* self) {
    auto* me = static_cast<NoticeCount*>(self);
    if (std::this_thread::get_id() == me->caller) me->on_caller = true;
    ++me->count;
  }
};

TEST(Recorder, WritesOffTheCallersThreadAndTellsOnceEachReading) {
  TempWorkDir dir;
  Recorder recorder(dir / "record.db");
  NoticeCount notices;
  recorder.SetNotice(&NoticeCount::Notice, &notices);
  for (std::uint32_t serial : {1u, 2u, 3u}) {
    MeterValues values;
    values.serial = serial;
    recorder.Record(WholeReply(values), "COM2");
  }
  ASSERT_TRUE(WaitFor([&] { return notices.count == 3; }, 10s));
  EXPECT_FALSE(notices.on_caller);
  const RecorderNews news = recorder.TakeNews();
  EXPECT_EQ(news.recorded, 3u);
  EXPECT_EQ(news.failed, 0u);
  EXPECT_TRUE(news.message_box.empty());
  EXPECT_EQ(recorder.TakeNews().recorded, 0u) << "news is taken once";
  EXPECT_EQ(Listed(dir / "record.db").size(), 3u);
  EXPECT_EQ(recorder.StorePath(), dir / "record.db");
}

// Stores the recorder cannot write, each made by `make` in a fresh directory.
struct Unwritable {
  const char* what;
  record::StoreFault fault;
  std::function<bool(const std::string& path)> make;
};

TEST(Recorder, FirstFailureIsSaidOnceInABoxLaterOnesInTheWindowOnly) {
  const std::vector<Unwritable> cases = {
      {"a text file", record::StoreFault::kNotOurs,
       [](const std::string& p) {
         WriteFile(p, "not a store\n");
         return true;
       }},
      {"another SQLite database", record::StoreFault::kNotOurs,
       [](const std::string& p) { return RunSql(p, "CREATE TABLE t (x);"); }},
      {"a directory", record::StoreFault::kNotOurs,
       [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
      {"a link", record::StoreFault::kNotOurs,
       [](const std::string& p) { return symlink("elsewhere.db", p.c_str()) == 0; }},
      {"a newer schema", record::StoreFault::kNewer,
       [](const std::string& p) {
         record::Store store;
         return store.Open(p, record::Store::Access::kWrite).ok() &&
                RunSql(p, "PRAGMA user_version = 99;");
       }},
  };
  for (const Unwritable& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkDir dir;
    const std::string path = dir / "record.db";
    ASSERT_TRUE(c.make(path));
    Recorder recorder(path);
    NoticeCount notices;
    recorder.SetNotice(&NoticeCount::Notice, &notices);
    recorder.Record(WholeReply({}), "COM1");
    ASSERT_TRUE(WaitFor([&] { return notices.count == 1; }, 10s));
    RecorderNews news = recorder.TakeNews();
    EXPECT_EQ(news.failed, 1u);
    EXPECT_EQ(news.recorded, 0u);
    EXPECT_NE(news.message_box.find("Показання не записано"), std::string::npos);
    EXPECT_NE(news.message_box.find(RecordAdvice(c.fault)), std::string::npos) << news.message_box;
    recorder.Record(WholeReply({}), "COM1");
    ASSERT_TRUE(WaitFor([&] { return notices.count == 2; }, 10s));
    news = recorder.TakeNews();
    EXPECT_EQ(news.failed, 1u);
    EXPECT_TRUE(news.message_box.empty()) << "the box is shown once a run";
    EXPECT_EQ(recorder.Failures().size(), 2u);
  }
}

TEST(Recorder, AFullDiskIsSaidAndTheNextReadingAfterSpaceIsFreedIsRecorded) {
  TempWorkDir dir;
  TmpfsDir small("small", "size=96k");
  if (!small.ok()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root in a namespace)";
  {
    // Fills the disk to its last block; the write that finds it full ends the filling.
    std::ofstream filler("filler", std::ios::binary);
    filler << std::string(200 * 1024, 'x');
  }
  Recorder recorder("record.db");
  NoticeCount notices;
  recorder.SetNotice(&NoticeCount::Notice, &notices);
  recorder.Record(WholeReply({}), "COM1");
  ASSERT_TRUE(WaitFor([&] { return notices.count == 1; }, 10s));
  RecorderNews news = recorder.TakeNews();
  ASSERT_EQ(news.failed, 1u);
  EXPECT_NE(news.message_box.find(RecordAdvice(record::StoreFault::kFull)), std::string::npos)
      << news.message_box;
  ASSERT_EQ(std::remove("filler"), 0);
  recorder.Record(WholeReply({}), "COM1");
  ASSERT_TRUE(WaitFor([&] { return notices.count == 2; }, 10s));
  news = recorder.TakeNews();
  EXPECT_EQ(news.recorded, 1u);
  EXPECT_TRUE(news.message_box.empty());
  EXPECT_TRUE(recorder.Finish(5000));
  EXPECT_EQ(Listed("record.db").size(), 1u);
}

TEST(Recorder, TheEndWaitsBoundedAndSaysWhatWasNotRecorded) {
  TempWorkDir dir;
  const std::string path = dir / "record.db";
  ASSERT_TRUE(record::Store().Open(path, record::Store::Access::kWrite).ok());
  // Another program holds the store's write lock for longer than the end may wait.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto recorder = std::make_unique<Recorder>(path);
  for (int i = 0; i < 3; ++i) recorder->Record(WholeReply({}), "COM1");
  EXPECT_FALSE(recorder->Finish(100)) << "three readings cannot be written while it is held";
  // The object may go while its given-up write still waits for the lock.
  recorder.reset();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_LE(Listed(path).size(), 1u) << "only the write under way may still land";
}

TEST(Recorder, NothingIsTakenAfterTheEnd) {
  TempWorkDir dir;
  Recorder recorder(dir / "record.db");
  ASSERT_TRUE(recorder.Finish(1000));
  recorder.Record(WholeReply({}), "COM1");
  EXPECT_EQ(recorder.Pending(), 0u);
}

}  // namespace
}  // namespace gm::test
