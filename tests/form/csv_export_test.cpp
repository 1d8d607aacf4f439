// The window's CSV export off the window thread: a large record written on the export's own
// thread while the caller goes on, the result handed back as a notice, one export at a
// time, the end of the window stopping an export that is still being written; the file the
// same as gasmeter-record export's. Real stores and files in a temporary directory.
#include "form/csv_export.h"

#include <gtest/gtest.h>

#include <vector>

#include "form/record_form.h"
#include "record/store.h"
#include "tests/form/export_waiter.h"
#include "tests/record/record_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_work_dir.h"

namespace gm::test {
namespace {

constexpr std::int64_t kStart = 1797552000000;  // 2026-12-18 00:00 UTC
// Enough that writing them takes the export's thread a while longer than starting it.
constexpr std::size_t kLargeRecord = 20000;

class LargeExport : public ::testing::Test {
 protected:
  // The record is made once for the suite: both tests only read it.
  static void SetUpTestSuite() {
    dir = new TempWorkDir;
    db = new std::string(*dir / "record.db");
    record::Store store;
    ASSERT_TRUE(store.Open(*db, record::Store::Access::kWrite).ok());
    // Fifty meters, each read again and again with a value that moves now and then.
    std::vector<record::Reading> readings;
    readings.reserve(kLargeRecord);
    for (std::size_t i = 0; i < kLargeRecord; ++i) {
      MeterValues v;
      v.serial = static_cast<std::uint32_t>(1000 + i % 50);
      v.size_class = static_cast<int>(i / 50 % 3);
      readings.push_back(MakeReading(v, kStart + static_cast<std::int64_t>(i) * 1000));
    }
    std::size_t added = 0;
    ASSERT_TRUE(store.AddNew(readings, added).ok());
    ASSERT_EQ(added, kLargeRecord);
  }
  static void TearDownTestSuite() {
    delete db;
    delete dir;
  }
  void SetUp() override {
    ASSERT_FALSE(dir->path().empty());
    form.Refresh();
    ASSERT_EQ(form.MeterCount(), 50u);
  }
  // What gasmeter-record export writes for the same store.
  std::string ToolExport(const std::string& name, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--db", *db, "export", "-o", *dir / name};
    args.insert(args.end(), more.begin(), more.end());
    const ProgramResult run = RunProgram(GASMETER_RECORD_PATH, args, dir->path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return ReadFile(*dir / name).value_or("none");
  }

  static TempWorkDir* dir;
  static std::string* db;
  RecordForm form{*db};
};

TempWorkDir* LargeExport::dir = nullptr;
std::string* LargeExport::db = nullptr;

TEST_F(LargeExport, RunsOnItsOwnThreadAndItsEndComesAsANotice) {
  CsvExport exporter;
  ExportWaiter waiter(exporter);
  ASSERT_EQ(exporter.Start(form, *dir / "all.csv", false), "");
  // Back at once: nothing written yet, nothing said yet.
  EXPECT_FALSE(ReadFile(*dir / "all.csv").has_value());
  EXPECT_TRUE(exporter.Running());
  EXPECT_FALSE(exporter.TakeResult().has_value());
  // A second export meanwhile is refused, and says why; the first goes on.
  EXPECT_EQ(exporter.Start(form, *dir / "second.csv", false), kExportBusy);
  // The caller's thread is free: the record window reads the store meanwhile.
  form.Refresh();
  EXPECT_EQ(form.MeterCount(), 50u);
  EXPECT_EQ(waiter.WaitForResult(), "");
  EXPECT_EQ(waiter.Notices(), 1);
  EXPECT_FALSE(exporter.Running());
  EXPECT_FALSE(exporter.TakeResult().has_value());  // taken once
  EXPECT_FALSE(ReadFile(*dir / "second.csv").has_value());
  EXPECT_EQ(ReadFile(*dir / "all.csv"), ToolExport("tool-all.csv"));
  // Once one has ended, the next may start.
  form.ChooseMeter(0);
  const std::string serial = form.MeterRow(0).serial;
  ASSERT_EQ(exporter.Start(form, *dir / "one.csv", true), "");
  EXPECT_EQ(waiter.WaitForResult(), "");
  EXPECT_EQ(waiter.Notices(), 2);
  EXPECT_EQ(ReadFile(*dir / "one.csv"), ToolExport("tool-one.csv", {"--serial", serial}));
}

TEST_F(LargeExport, TheEndOfTheWindowStopsAnExportStillBeingWrittenLeavingNothing) {
  const std::string out = *dir / "kept.csv";
  WriteFile(out, "before");
  CsvExport exporter;
  ExportWaiter waiter(exporter);
  ASSERT_EQ(exporter.Start(form, out, false), "");
  EXPECT_FALSE(exporter.Finish(0));
  // The file that was there stays; no part file is left beside it.
  EXPECT_EQ(ReadFile(out), std::string("before"));
  EXPECT_FALSE(ReadFile(out + ".part0").has_value());
  EXPECT_EQ(waiter.Notices(), 0);
}

}  // namespace
}  // namespace gm::test
