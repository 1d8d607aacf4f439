// The service record in the Qt window: the Журнал menu after Port, every whole reading the
// window shows recorded, the record window finding the meter and marking exactly the values
// that changed, the export from the menu equal to gasmeter-record's, failures said once.
#include <QAction>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <set>

#include "form/record_menu.h"
#include "form/recorder.h"
#include "record/store.h"
#include "tests/gui/gui_fixture.h"
#include "tests/record/record_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"
#include "ui/mark_if_changed.h"
#include "ui/unit9.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

// Opens the store afresh on each call, so it counts what is in the file and not what the recorder
// holds in memory. A store that cannot be opened or listed counts as 0, which lets a caller poll
// before the first reading has created the file.
std::size_t ReadingsIn(const std::string& db) {
  record::Store store;
  std::vector<record::ListedReading> listed;
  if (!store.Open(db, record::Store::Access::kRead).ok() || !store.List({}, listed).ok()) return 0;
  return listed.size();
}

// Tests `done` before the clock, so a condition that already holds returns without running the
// event loop, and it is tried at least once even with a limit of zero.
bool WaitInLoop(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Waiting through Qt processes events, so queued calls from other threads reach the windows
    // between two checks; a plain sleep would hold them back.
    QTest::qWait(5);
  }
  return true;
}

// Callers append lines of their own straight to this text, so the file has to end in a newline.
std::string Base() {
  return ReadFile(std::string(GASMETER_SOURCE_DIR) + "/tests/support/worked_example.params")
      .value_or("");
}

class RecordInWindow : public Windows {
 protected:
  void SetUp() override {
    // A fatal assertion in the base only leaves the base's SetUp; the wrapper stops here too,
    // before `dir` is used.
    ASSERT_NO_FATAL_FAILURE(Windows::SetUp());
    db = dir / "record.db";
    recorder = std::make_unique<Recorder>(db);
  }
  void TearDown() override {
    // Form9 lives outside the fixture, so a record window left by one case would still be there
    // for the next.
    if (Form9 != nullptr) delete Form9;
    Windows::TearDown();
    // Finished only after the base's teardown, because the main window was given a bare pointer to
    // this recorder.
    EXPECT_TRUE(recorder->Finish(5000));
  }
  void StartWindow() {
    // Needs SetUp's recorder and path. The form is made first because the viewer takes a pointer
    // to it.
    form = std::make_unique<TForm1>(link, recorder.get(), db);
    viewer = std::make_unique<TForm8>(link, form.get());
  }
  // A meter on COM2 with the values of `params`; the window chooses it and reads it.
  void ReadMeter(SimChild& sim, const std::string& params, std::size_t readings_after) {
    WriteFile(dir / "meter.params", params);
    // Clears the name an earlier meter may have left, so that this one can take it.
    std::remove("COM2");
    ASSERT_TRUE(
        sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM2", {"--params", dir / "meter.params"}));
    // The items count from zero, so COM[1] is COM2. Choosing it again for a second meter reopens
    // the port on the new one.
    form->COM11Click(form->COM[1]);
    form->Button1Click();
    // `readings_after` is the total in the store, not the number added: a second call in the same
    // case passes 2. The test is for equality, so a count that stays beyond it ends in the
    // time-out.
    ASSERT_TRUE(WaitInLoop([&] { return ReadingsIn(db) == readings_after; }, 10s))
        << ReadingsIn(db) << " readings recorded";
  }
  std::string db;
  std::unique_ptr<Recorder> recorder;
};

TEST_F(RecordInWindow, JournalMenuFollowsPortWithItsTwoItems) {
  StartWindow();
  const QList<QAction*> menus = form->menuBar()->actions();
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus[0]->menu(), form->Port1);
  EXPECT_EQ(menus[1]->menu(), form->Journal1);
  EXPECT_EQ(form->Journal1->title(), QString::fromUtf8("Журнал"));
  const QList<QAction*> items = form->Journal1->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), QString::fromUtf8("Показання…"));
  EXPECT_EQ(items[1]->text(), QString::fromUtf8("Експорт у CSV…"));
  EXPECT_EQ(form->Port1->actions().size(), 7) << "the Port menu as it was";
  // One line: both titles side by side.
  EXPECT_EQ(form->menuBar()->actionGeometry(menus[0]).top(),
            form->menuBar()->actionGeometry(menus[1]).top());
}

TEST_F(RecordInWindow, AltAndTheArrowsReachTheJournalMenu) {
  StartWindow();
  ShowActive();
  // Alt pressed and released alone moves the keyboard to the menu bar at its first title; Right
  // then goes to the second and Down opens it.
  QTest::keyPress(form.get(), Qt::Key_Alt);
  QTest::keyRelease(form.get(), Qt::Key_Alt);
  QTest::keyClick(form->menuBar(), Qt::Key_Right);
  QTest::keyClick(form->menuBar(), Qt::Key_Down);
  // Return is sent to the popup itself, so the popup has to be open first. Its first item is then
  // the current one.
  ASSERT_TRUE(WaitInLoop([&] { return QApplication::activePopupWidget() == form->Journal1; }, 2s));
  QTest::keyClick(form->Journal1, Qt::Key_Return);
  ASSERT_TRUE(WaitInLoop([] { return Form9 != nullptr && Form9->isVisible(); }, 2s))
      << "Показання… opens the record window";
}

TEST_F(RecordInWindow, ChangedValuesAreRedBesideThePreviousReadingAndExportEqualsTheTools) {
  StartWindow();
  ShowActive();
  SimChild first;
  ASSERT_NO_FATAL_FAILURE(ReadMeter(first, Base(), 1));
  // The first meter must be gone before the second takes over COM2; how it exited does not matter
  // here.
  ASSERT_TRUE(first.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(first.WaitExit(status));
  // The technician adjusts two values; the meter's clock has moved on meanwhile.
  SimChild second;
  ASSERT_NO_FATAL_FAILURE(ReadMeter(second, Base() + "flow2 = 250\nqmin = 41\nbyte9 = 0x07\n", 2));
  EXPECT_EQ(form->MaskEdit[7]->text(), "41") << "the window shows the new reading";

  form->Readings1->trigger();
  ASSERT_NE(Form9, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form9));
  // "2345" lies in the middle of 123456, so this also shows that the search matches inside a
  // serial number.
  QTest::keyClicks(Form9->FindEdit, "2345");
  ASSERT_EQ(Form9->MeterList->model()->rowCount(), 1);
  EXPECT_EQ(Form9->MeterList->model()->index(0, 0).data().toString(), "123456");
  EXPECT_EQ(Form9->MeterList->model()->index(0, 2).data().toString(), "2");
  ASSERT_EQ(Form9->ReadingList->model()->rowCount(), 2);
  // Row 0 is the newer reading, and it is already the current row, so the comparison below is
  // filled without a click.
  EXPECT_EQ(Form9->ReadingList->model()->index(0, 2).data().toString(),
            QString::fromUtf8("змінено"));
  EXPECT_EQ(Form9->ReadingList->currentIndex().row(), 0);

  // Two collections keep "differs" apart from "is red": Qmin going from 40 to 41 lands in both,
  // while the clock's row lands only in `differing`.
  std::map<std::string, std::pair<std::string, std::string>> red;
  std::set<std::string> differing;
  QTableWidget* grid = Form9->CompareGrid;
  for (int row = 0; row < grid->rowCount(); ++row) {
    const std::string caption = grid->item(row, 0)->text().toStdString();
    const QString before = grid->item(row, 1)->text();
    const QString after = grid->item(row, 2)->text();
    if (before != after) differing.insert(caption);
    const bool before_red = grid->item(row, 1)->foreground().color() == ChangedTextColor();
    const bool after_red = grid->item(row, 2)->foreground().color() == ChangedTextColor();
    EXPECT_EQ(before_red, after_red) << caption;
    if (after_red) red[caption] = {before.toStdString(), after.toStdString()};
  }
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"Мінімальна витрата Qmin", {"40", "41"}}, {"Витрата 2", {"100", "250"}}};
  EXPECT_EQ(red, expected);
  EXPECT_EQ(differing, (std::set<std::string>{"Мінімальна витрата Qmin", "Витрата 2", "Час"}))
      << "the meter's clock differs but is not red";

  // Export from the menu through the save dialog, the record window showing this meter.
  const std::string chosen = dir / "from-window.csv";
  // The save dialog is modal and keeps `trigger()` from returning, so the answer is scheduled
  // beforehand and runs in the dialog's own event loop. The captured locals outlive it for the
  // same reason.
  QTimer::singleShot(0, [&] {
    WaitInLoop([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }, 5s);
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    dialog->selectFile(QString::fromStdString(chosen));
    // QFileDialog declares `accept` protected, but it is public and virtual in QDialog, so the
    // call through the base still runs the file dialog's version.
    static_cast<QDialog*>(dialog)->accept();
  });
  form->ExportCsv1->trigger();
  // Written on the export's own thread while the window goes on; put in place whole.
  WaitInLoop([&] { return ReadFile(chosen).has_value(); }, 10s);
  // The tool exports the same meter from the same store, so the two files can be compared byte for
  // byte.
  const ProgramResult tool =
      RunProgram(GASMETER_RECORD_PATH,
                 {"--db", db, "export", "--serial", "123456", "-o", dir / "tool.csv"}, dir.path());
  ASSERT_EQ(tool.exit_code, 0) << tool.err;
  const auto exported = ReadFile(chosen);
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(exported, ReadFile(dir / "tool.csv"));
  EXPECT_TRUE(messages.texts().empty());
}

TEST_F(RecordInWindow, AReadingRecordedWhileTheRecordWindowIsOpenAppearsAtOnce) {
  StartWindow();
  ShowActive();
  form->Readings1->trigger();
  ASSERT_NE(Form9, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form9));
  // Nothing has been recorded yet, so the window opens on a missing store and has to fill itself
  // later.
  EXPECT_EQ(Form9->MeterList->model()->rowCount(), 0);
  EXPECT_FALSE(Form9->MessageLine->text().isEmpty()) << "a store not made yet is said";
  SimChild sim;
  ASSERT_NO_FATAL_FAILURE(ReadMeter(sim, Base(), 1));
  // No timer: the recorder's notice brings it.
  ASSERT_TRUE(WaitInLoop([] { return Form9->MeterList->model()->rowCount() == 1; }, 5s));
  EXPECT_EQ(Form9->ReadingList->model()->rowCount(), 1);
  EXPECT_TRUE(Form9->MessageLine->text().isEmpty());
}

TEST_F(RecordInWindow, FirstFailureInABoxOnceLaterOnesInTheRecordWindow) {
  WriteFile(db, "not a store\n");
  StartWindow();
  ShowActive();
  SimChild sim;
  // The meter is started by hand because ReadMeter waits for a count of recorded readings, which
  // stays 0 with this file.
  WriteFile(dir / "meter.params", Base());
  std::remove("COM2");
  ASSERT_TRUE(
      sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM2", {"--params", dir / "meter.params"}));
  form->COM11Click(form->COM[1]);
  for (int read = 0; read < 3; ++read) {
    form->Button1Click();
    // Each click waits for its own failure, 1, 2 and then 3, so the three reads cannot merge into
    // one.
    ASSERT_TRUE(
        WaitInLoop([&] { return recorder->Failures().size() == std::size_t(read + 1); }, 10s));
    QTest::qWait(20);  // the queued news
  }
  ASSERT_EQ(messages.texts().size(), 1u);
  EXPECT_NE(messages.texts()[0].find("Показання не записано"), std::string::npos);
  EXPECT_EQ(form->MaskEdit[1]->text(), "123456") << "reading goes on";
  form->Readings1->trigger();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Form9));
  EXPECT_NE(Form9->MessageLine->text().indexOf(QString::fromUtf8("показання не записано")), -1)
      << Form9->MessageLine->text().toStdString();
  EXPECT_EQ(ReadFile(db), std::string("not a store\n")) << "a file not ours stays untouched";
}

TEST_F(RecordInWindow, TheRecordWindowWorksWithTheKeyboardAlone) {
  {
    // The inner scope closes this store before the window opens the same file.
    record::Store store;
    ASSERT_TRUE(store.Open(db, record::Store::Access::kWrite).ok());
    MeterValues older;
    older.serial = 111;
    MeterValues newer;
    newer.serial = 222;
    ASSERT_TRUE(store.Add(MakeReading(older, 1797552000000)).ok());
    // The time is 60000 later than the other's, so serial 222 lists first, in row 0, and 111 in
    // row 1.
    ASSERT_TRUE(store.Add(MakeReading(newer, 1797552060000)).ok());
  }
  TForm9 window(db);
  window.show();
  window.activateWindow();
  // Key focus is only given in an active window, so the focus checks have to wait for this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_EQ(QApplication::focusWidget(), window.FindEdit);
  // Tab goes to whichever widget has the focus, not to a named one, so the window's real tab order
  // is followed.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), window.MeterList);
  // Down moves from row 0 (222) to row 1 (111), which the next two checks confirm.
  QTest::keyClick(window.MeterList, Qt::Key_Down);
  EXPECT_EQ(window.Logic().ChosenMeter(), 1);
  EXPECT_EQ(window.CompareGrid->item(2, 2)->text(), "111") << "the comparison follows";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window.ReadingList);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), window.NoteEdit);
  QTest::keyClicks(window.NoteEdit, "as left");
  QTest::keyClick(window.NoteEdit, Qt::Key_Return);
  // A second store reads the file while the window is still open, which shows that Return alone
  // has saved the note.
  record::Store store;
  ASSERT_TRUE(store.Open(db, record::Store::Access::kRead).ok());
  std::vector<record::ListedReading> listed;
  ASSERT_TRUE(store.List({}, listed).ok());
  ASSERT_EQ(listed.size(), 2u);
  // The list runs from newest to oldest, so index 1 is the meter chosen above, 111, and index 0 is
  // 222, whose note must stay empty.
  EXPECT_EQ(listed[1].reading.note, "as left") << "the chosen meter's reading has its note";
  EXPECT_EQ(listed[0].reading.note, "");
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace gm::test
