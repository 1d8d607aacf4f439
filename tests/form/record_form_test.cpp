// The record window's state and rules without a window: what is listed and in which order,
// what the find box finds, what a comparison shows and marks red, the note, the messages,
// the export; over a real store in a temporary directory.
#include "form/record_form.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "form/recorder.h"
#include "record/export.h"
#include "record/store.h"
#include "record/time_text.h"
#include "tests/form/export_waiter.h"
#include "tests/record/record_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_work_dir.h"

namespace gm::test {
namespace {

constexpr std::int64_t kDay = 24 * 3600 * 1000;
constexpr std::int64_t kStart = 1797552000000;  // 2026-12-18 00:00 UTC

class RecordWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(store.Open(db, record::Store::Access::kWrite).ok());
  }
  void Add(const MeterValues& v, std::int64_t utc_ms, std::string note = "") {
    ASSERT_TRUE(store.Add(MakeReading(v, utc_ms, std::move(note))).ok());
  }
  std::vector<std::string> Serials(RecordForm& form) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < form.MeterCount(); ++i) out.push_back(form.MeterRow(i).serial);
    return out;
  }
  std::map<std::string, std::pair<std::string, std::string>> RedValues(const RecordForm& form) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const CompareRow& row : form.Compared())
      if (row.red) out[row.caption] = {row.before, row.after};
    return out;
  }

  TempWorkDir dir;
  std::string db = dir / "record.db";
  record::Store store;
};

MeterValues Meter(std::uint32_t serial) {
  MeterValues v;
  v.serial = serial;
  return v;
}

TEST_F(RecordWindow, MetersNewestFirstWithTheirCountsSizeClassAndLastTime) {
  Add(Meter(111), kStart);
  Add(Meter(222), kStart + 1000);
  MeterValues newer = Meter(111);
  newer.size_class = 5;  // G10
  Add(newer, kStart + 2000);
  RecordForm form(db);
  form.Refresh();
  ASSERT_EQ(Serials(form), (std::vector<std::string>{"111", "222"}));
  const RecordMeterRow first = form.MeterRow(0);
  EXPECT_EQ(first.readings, "2");
  EXPECT_EQ(first.size_class, "G10");
  EXPECT_EQ(first.last_time, record::LocalTimeText(kStart + 2000, 120));
  EXPECT_EQ(form.MeterRow(1).size_class, "G4");
  // Without a choice, the newest meter and its newest reading are chosen.
  EXPECT_EQ(form.ChosenMeter(), 0);
  EXPECT_EQ(form.ReadingCount(), 2u);
  EXPECT_EQ(form.ChosenReading(), 0);
}

TEST_F(RecordWindow, FindBoxTakesAnyTextAndFindsDigitsInSerialNumbers) {
  for (std::uint32_t serial : {1234567u, 123u, 7654321u, 45u}) Add(Meter(serial), kStart + serial);
  RecordForm form(db);
  form.Refresh();
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {"7654321", "1234567", "123", "45"}},
      {"123", {"1234567", "123"}},
      {" 123\t", {"1234567", "123"}},
      {"45", {"1234567", "45"}},
      {"7654321", {"7654321"}},
      {"76543210", {}},
      {"12a", {}},
      {"abc", {}},
      {"1 2", {}},
      {"-1", {}},
      {"\xD0\x96", {}},  // a Cyrillic letter
      {std::string("1\0"
                   "2",
                   3),
       {}},                           // a NUL byte pasted
      {std::string(10000, '1'), {}},  // far more than a serial number
      {std::string(10000, 'x'), {}},
  };
  for (const auto& [text, serials] : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    form.SetFindText(text);
    EXPECT_EQ(Serials(form), serials);
    EXPECT_EQ(form.ChosenMeter(), serials.empty() ? -1 : 0);
    EXPECT_EQ(form.ReadingCount(), serials.empty() ? 0u : 1u);
  }
}

TEST_F(RecordWindow, FindKeepsTheChosenMeterWhileItStillMatches) {
  Add(Meter(123), kStart);
  Add(Meter(1234567), kStart + 1);
  Add(Meter(45), kStart + 2);
  RecordForm form(db);
  form.Refresh();
  form.ChooseMeter(2);  // 123, the oldest
  ASSERT_EQ(form.MeterRow(2).serial, "123");
  form.SetFindText("12");
  ASSERT_EQ(Serials(form), (std::vector<std::string>{"1234567", "123"}));
  EXPECT_EQ(form.ChosenMeter(), 1);
}

// Each case changes some values of a meter between two readings; exactly those are red.
struct ChangeCase {
  const char* what;
  std::function<void(MeterValues&)> change;
  std::map<std::string, std::pair<std::string, std::string>> red;
  const char* change_text;
};

TEST_F(RecordWindow, ComparisonMarksExactlyTheChangedValuesNeverTheMetersClock) {
  const std::vector<ChangeCase> cases = {
      {"a flow",
       [](MeterValues& v) { v.flow1 = 250; },
       {{"Витрата 1", {"100", "250"}}},
       kChangeChanged},
      {"the size class",
       [](MeterValues& v) { v.size_class = 5; },
       {{"Лічильник", {"G4", "G10"}}},
       kChangeChanged},
      {"the PIN",
       [](MeterValues& v) { v.pin = 0x00000001; },
       {{"PIN", {"12AB34CD", "00000001"}}},
       kChangeChanged},
      {"a flow and the size class",
       [](MeterValues& v) {
         v.flow1 = -5;
         v.size_class = 1;
       },
       {{"Витрата 1", {"100", "-5"}}, {"Лічильник", {"G4", "G1.6"}}},
       kChangeChanged},
      {"only the meter's clock",
       [](MeterValues& v) {
         v.day = 19;
         v.minute = 45;
       },
       {},
       kChangeSame},
      {"nothing", [](MeterValues&) {}, {}, kChangeSame},
  };
  std::uint32_t serial = 500;
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    MeterValues v = Meter(++serial);
    Add(v, kStart + serial * 10);
    c.change(v);
    Add(v, kStart + serial * 10 + 1);
    RecordForm form(db);
    form.Refresh();
    ASSERT_EQ(form.MeterRow(0).serial, std::to_string(serial));
    ASSERT_EQ(form.ReadingCount(), 2u);
    EXPECT_EQ(form.ChosenReading(), 0);
    EXPECT_EQ(RedValues(form), c.red);
    EXPECT_EQ(form.RedCount(), c.red.size());
    EXPECT_EQ(form.ReadingRow(0).change, c.change_text);
    EXPECT_EQ(form.ReadingRow(1).change, kChangeFirst);
    // The meter's own date and time are shown beside each other all the same.
    const Comparison& compared = form.Compared();
    EXPECT_TRUE(compared[0].clock);
    EXPECT_TRUE(compared[1].clock);
    EXPECT_EQ(compared[0].before.empty(), false);
    EXPECT_EQ(compared[2].caption, std::string("Заводський номер"));
    EXPECT_EQ(compared[2].after, std::to_string(serial));
    // The first reading has nothing before it: nothing red, nothing beside it.
    form.ChooseReading(1);
    EXPECT_EQ(form.RedCount(), 0u);
    for (const CompareRow& row : form.Compared()) EXPECT_TRUE(row.before.empty());
  }
}

TEST_F(RecordWindow, ReadingsOfTheChosenMeterNewestFirstWithPortAndChange) {
  MeterValues v = Meter(77);
  Add(v, kStart);
  Add(v, kStart + kDay);
  v.flow1 = 1;
  Add(v, kStart + 2 * kDay);
  Add(Meter(78), kStart + 3 * kDay);
  RecordForm form(db);
  form.Refresh();
  form.ChooseMeter(1);
  ASSERT_EQ(form.MeterRow(1).serial, "77");
  ASSERT_EQ(form.ReadingCount(), 3u);
  const std::vector<std::string> changes = {kChangeChanged, kChangeSame, kChangeFirst};
  for (std::size_t i = 0; i < 3; ++i) {
    const RecordReadingRow row = form.ReadingRow(i);
    EXPECT_EQ(row.time,
              record::LocalTimeText(kStart + static_cast<std::int64_t>(2 - i) * kDay, 120));
    EXPECT_EQ(row.port, "COM3");
    EXPECT_EQ(row.change, changes[i]);
    EXPECT_EQ(row.changed, i == 0);
  }
  EXPECT_EQ(form.ReadingRow(3).time, "") << "past the end: nothing";
}

TEST_F(RecordWindow, NoteCanBeWrittenAndNothingElse) {
  Add(Meter(9), kStart, "as found");
  RecordForm form(db);
  form.Refresh();
  EXPECT_EQ(form.Note(), "as found");
  EXPECT_TRUE(form.SaveNote("як залишено; as left"));
  EXPECT_EQ(form.Note(), "як залишено; as left");
  RecordForm again(db);
  again.Refresh();
  EXPECT_EQ(again.Note(), "як залишено; as left");
  const std::vector<std::string> refused = {std::string(201, 'x'), std::string("a\x01"),
                                            std::string("\xFF\xFE")};
  for (const std::string& note : refused) {
    EXPECT_FALSE(form.SaveNote(note));
    EXPECT_EQ(form.Note(), "як залишено; as left");
    ASSERT_FALSE(form.Messages().empty());
    EXPECT_NE(form.Messages().back().find("Примітку не збережено"), std::string::npos);
  }
  EXPECT_TRUE(form.SaveNote(std::string(200, 'y'))) << "200 characters fit";
}

TEST_F(RecordWindow, RefreshShowsNewReadingsAndKeepsTheChoice) {
  Add(Meter(1), kStart);
  Add(Meter(2), kStart + 1);
  RecordForm form(db);
  form.Refresh();
  form.ChooseMeter(1);  // meter 1
  ASSERT_EQ(form.MeterRow(1).serial, "1");
  // Another program adds readings meanwhile.
  record::Store other;
  ASSERT_TRUE(other.Open(db, record::Store::Access::kWrite).ok());
  ASSERT_TRUE(other.Add(MakeReading(Meter(3), kStart + 2)).ok());
  ASSERT_TRUE(other.Add(MakeReading(Meter(1), kStart + 3)).ok());
  form.Refresh();
  EXPECT_EQ(Serials(form), (std::vector<std::string>{"1", "3", "2"}));
  EXPECT_EQ(form.ChosenMeter(), 0) << "meter 1 stays chosen where it now stands";
  EXPECT_EQ(form.ReadingCount(), 2u);
}

TEST_F(RecordWindow, ListsStayConsistentWhileAnotherProgramWrites) {
  Add(Meter(1), kStart);
  Add(Meter(2), kStart + 1);
  constexpr int kWrites = 300;
  std::atomic<int> written{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    record::Store other;
    if (other.Open(db, record::Store::Access::kWrite).ok()) {
      for (std::int64_t i = 0; i < kWrites; ++i) {
        MeterValues v = Meter(1 + static_cast<std::uint32_t>(i % 2));
        v.flow1 = static_cast<std::int32_t>(i);
        if (other.Add(MakeReading(v, kStart + 10 + i)).ok()) ++written;
      }
    }
    done = true;
  });
  RecordForm form(db);
  int rounds = 0;
  // For as long as the other program writes: every refresh, every choice of a meter.
  while (!done || rounds < 20) {
    form.Refresh();
    form.ChooseMeter(rounds++ % 2);
    ASSERT_GE(form.ChosenMeter(), 0);
    const std::size_t count = form.ReadingCount();
    EXPECT_EQ(form.MeterRow(static_cast<std::size_t>(form.ChosenMeter())).readings,
              std::to_string(count));
    EXPECT_EQ(form.ReadingRow(count - 1).change, kChangeFirst);
    EXPECT_EQ(form.ReadingRow(0).change, count > 1 ? kChangeChanged : kChangeFirst);
  }
  writer.join();
  EXPECT_EQ(written.load(), kWrites);
  form.Refresh();
  EXPECT_EQ(form.MeterRow(0).readings, std::to_string(1 + kWrites / 2))
      << "the last refresh sees every reading";
}

TEST_F(RecordWindow, ARemovedReadingShowsAsGoneUntilTheNextRefresh) {
  // The oldest of three: not fetched until its row is shown.
  const record::Reading removed = MakeReading(Meter(4), kStart);
  ASSERT_TRUE(store.Add(removed).ok());
  Add(Meter(4), kStart + 1);
  Add(Meter(4), kStart + 2);
  RecordForm form(db);
  form.Refresh();
  ASSERT_EQ(form.ReadingCount(), 3u);
  ASSERT_TRUE(store.Remove(removed.id).ok());
  EXPECT_EQ(form.ReadingRow(2).time, kRowGone);
  EXPECT_EQ(form.ReadingRow(1).change, kRowGone) << "its change cannot be told either";
  form.ChooseReading(2);
  EXPECT_EQ(form.RedCount(), 0u);
  form.Refresh();
  EXPECT_EQ(form.ReadingCount(), 2u);
  EXPECT_EQ(form.ReadingRow(1).change, kChangeFirst);
}

TEST_F(RecordWindow, AMissingStoreIsSaidAndTheWindowStaysEmpty) {
  RecordForm form(dir / "none.db");
  form.Refresh();
  EXPECT_EQ(form.MeterCount(), 0u);
  EXPECT_EQ(form.ReadingCount(), 0u);
  EXPECT_EQ(form.RedCount(), 0u);
  ASSERT_EQ(form.Messages().size(), 1u);
  EXPECT_NE(form.Messages()[0].find("ще не створено"), std::string::npos);
  EXPECT_NE(ExportAndWait(form, dir / "out.csv", false), "");
  EXPECT_FALSE(ReadFile(dir / "out.csv").has_value());
}

TEST_F(RecordWindow, AStoreReplacedWhileTheWindowRunsIsReadAnew) {
  Add(Meter(1), kStart);
  RecordForm form(db);
  form.Refresh();
  ASSERT_EQ(Serials(form), (std::vector<std::string>{"1"}));
  store.Close();
  ASSERT_EQ(std::remove(db.c_str()), 0);
  std::remove((db + "-wal").c_str());
  std::remove((db + "-shm").c_str());
  form.Refresh();
  EXPECT_EQ(form.MeterCount(), 0u);
  ASSERT_EQ(form.Messages().size(), 2u);
  EXPECT_NE(form.Messages()[0].find("видалено або замінено"), std::string::npos);
  EXPECT_NE(form.Messages()[1].find("ще не створено"), std::string::npos);
  // The next reading makes a new one, which the window then shows.
  record::Store fresh;
  ASSERT_TRUE(fresh.Open(db, record::Store::Access::kWrite).ok());
  ASSERT_TRUE(fresh.Add(MakeReading(Meter(2), kStart)).ok());
  form.Refresh();
  EXPECT_EQ(Serials(form), (std::vector<std::string>{"2"}));
  EXPECT_TRUE(form.Messages().empty());
}

TEST_F(RecordWindow, AStoreSwappedForAnotherIsNoticedAndShown) {
  Add(Meter(1), kStart);
  RecordForm form(db);
  form.Refresh();
  ASSERT_EQ(Serials(form), (std::vector<std::string>{"1"}));
  {
    record::Store other;
    ASSERT_TRUE(other.Open(dir / "other.db", record::Store::Access::kWrite).ok());
    ASSERT_TRUE(other.Add(MakeReading(Meter(7), kStart)).ok());
  }
  // As gasmeter-record check --set-aside and a copy brought back would: the old file and its
  // side files go, the other takes its place.
  store.Close();
  ASSERT_EQ(std::rename(db.c_str(), (db + ".aside").c_str()), 0);
  std::remove((db + "-wal").c_str());
  std::remove((db + "-shm").c_str());
  ASSERT_EQ(std::rename((dir / "other.db").c_str(), db.c_str()), 0);
  form.Refresh();
  EXPECT_EQ(Serials(form), (std::vector<std::string>{"7"}));
  ASSERT_FALSE(form.Messages().empty());
  EXPECT_NE(form.Messages()[0].find("видалено або замінено"), std::string::npos);
  form.Refresh();
  EXPECT_TRUE(form.Messages().empty()) << "said once";
}

TEST_F(RecordWindow, ReleasedStoreCanBeMovedAsideAndTheNextRefreshSaysSo) {
  Add(Meter(1), kStart);
  RecordForm form(db);
  form.Refresh();
  form.Release();
  store.Close();
  ASSERT_EQ(std::rename(db.c_str(), (db + ".aside").c_str()), 0);
  std::rename((db + "-wal").c_str(), (db + ".aside-wal").c_str());
  std::rename((db + "-shm").c_str(), (db + ".aside-shm").c_str());
  form.Refresh();
  EXPECT_EQ(form.MeterCount(), 0u);
  ASSERT_FALSE(form.Messages().empty());
  EXPECT_NE(form.Messages()[0].find("ще не створено"), std::string::npos);
}

TEST_F(RecordWindow, TheRecordersFailuresAreListed) {
  TempWorkDir other;
  WriteFile(other / "text.db", "not a store\n");
  Recorder recorder(other / "text.db");
  recorder.Record(WholeReply({}), "COM1");
  recorder.Record(WholeReply({}), "COM1");
  ASSERT_TRUE(recorder.Finish(5000));
  RecordForm form(db, &recorder);
  form.Refresh();
  const auto messages = form.Messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const std::string& line : messages)
    EXPECT_NE(line.find("показання не записано"), std::string::npos) << line;
}

TEST_F(RecordWindow, ExportIsTheCsvOfAllReadingsOrTheChosenMetersOldestFirst) {
  const record::Reading a = MakeReading(Meter(1), kStart, "=SUM(A1)");
  const record::Reading b = MakeReading(Meter(2), kStart + 1);
  const record::Reading c = MakeReading(Meter(1), kStart + 2);
  for (const auto* r : {&a, &b, &c}) ASSERT_TRUE(store.Add(*r).ok());
  RecordForm form(db);
  form.Refresh();
  ASSERT_EQ(form.MeterRow(0).serial, "1");
  const auto row = [](const record::Reading& r) { return record::CsvRow(r, {}); };
  // Whatever was there before is replaced: the person chose it in the save dialog.
  WriteFile(dir / "all.csv", "old");
  EXPECT_EQ(ExportAndWait(form, dir / "all.csv", false), "");
  EXPECT_EQ(ReadFile(dir / "all.csv"), record::CsvHeader() + row(a) + row(b) + row(c));
  EXPECT_EQ(ExportAndWait(form, dir / "one.csv", true), "");
  EXPECT_EQ(ReadFile(dir / "one.csv"), record::CsvHeader() + row(a) + row(c));
  struct stat st {};
  ASSERT_EQ(stat((dir / "one.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A place that cannot take it: said, and nothing left behind.
  const std::string message = ExportAndWait(form, dir / "no-such-dir/x.csv", false);
  EXPECT_NE(message.find("no-such-dir"), std::string::npos) << message;
}

TEST_F(RecordWindow, ExportOfARecordWithoutReadingsIsTheHeaderAlone) {
  RecordForm form(db);
  form.Refresh();
  EXPECT_EQ(ExportAndWait(form, dir / "empty.csv", false), "");
  EXPECT_EQ(ReadFile(dir / "empty.csv"), record::CsvHeader());
}

TEST_F(RecordWindow, ExportNeverWritesThroughALinkPlantedBesideTheFile) {
  Add(Meter(1), kStart);
  RecordForm form(db);
  form.Refresh();
  WriteFile(dir / "victim", "keep");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "out.csv.part0").c_str()), 0);
  EXPECT_EQ(ExportAndWait(form, dir / "out.csv", false), "");
  EXPECT_EQ(ReadFile(dir / "victim"), std::string("keep"));
  EXPECT_TRUE(ReadFile(dir / "out.csv").has_value());
}

}  // namespace
}  // namespace gm::test
