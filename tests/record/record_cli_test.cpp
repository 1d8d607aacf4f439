// gasmeter-record and gasmeter-read --record as programs: the table of arguments and exit
// codes, what each command prints, and the faults (another user, damage, a newer schema, a
// full disk, writers killed or running at once).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/store.h"
#include "tests/record/record_fixture.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/tmpfs_dir.h"

namespace gm::test {
namespace {

using record::Reading;
using record::Store;

constexpr std::int64_t kT0 = 1797552000000;  // 2026-12-18 00:00 UTC

// Rounds of the long fault cases: few by default, as many as asked for in a soak run.
int Rounds(const char* variable, int usual) {
  // Unset, zero, negative or non-numeric text gives the usual number, since atoi returns 0 when no
  // digits lead the text. A value of 500 gives 500 rounds.
  const char* text = std::getenv(variable);
  const int asked = text != nullptr ? std::atoi(text) : 0;
  return asked > 0 ? asked : usual;
}

uid_t Nobody() {
  // The usual uid of nobody on Linux. Tests that switch user by name compare the file's owner with
  // this number, so the two must mean the same account.
  return 65534;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Lines(const std::string& text) {
  // Counts line breaks, so a last line without one is not counted. Checks for one line therefore
  // also require it to be ended.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Gives each test its own work directory and runs the two programs in it as separate processes.
// Tests normally name the store with --db; a program started without it finds its usual record
// under the same directory through XDG_DATA_HOME, so the record of the person running the tests is
// not touched.
class RecordCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, and returns before the variable is
    // set from an empty path.
    ASSERT_FALSE(dir.path().empty());
    // The usual record of every program started here.
    setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  }
  // The environment belongs to the whole test process, so a value left set would reach the tests
  // that follow.
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  ProgramResult Record(const std::vector<std::string>& args) {
    return RunProgram(GASMETER_RECORD_PATH, args, dir.path());
  }
  ProgramResult Read(const std::vector<std::string>& args) {
    return RunProgram(GASMETER_READ_PATH, args, dir.path());
  }
  // Two readings of one meter: as found (note "=1+2"), then as left with a flow changed
  // and the meter's clock moved on.
  void MakeTwoReadings(const std::string& path) {
    // The store is local, so this process no longer holds it when a test starts a program on the
    // same file. A failed ASSERT here returns only from this helper; the calling test goes on.
    Store store;
    ASSERT_TRUE(store.Open(path, Store::Access::kWrite).ok());
    found = MakeReading({}, kT0, "=1+2");
    // The later reading differs in two ways that must be told apart: the day and minute belong to
    // the meter's clock and do not count as a change, while flow 1 going from 100 to -5 does.
    MeterValues later;
    later.day = 19;
    later.minute = 45;
    later.flow1 = -5;
    left = MakeReading(later, kT0 + 3600000, "as left");
    ASSERT_TRUE(store.Add(found).ok());
    ASSERT_TRUE(store.Add(left).ok());
  }
  std::size_t Count(const std::string& path) {
    // ASSERT macros work only in functions that return nothing, so failures here are recorded with
    // EXPECT and a count is still returned.
    Store store;
    std::vector<record::ListedReading> listed;
    EXPECT_TRUE(store.Open(path, Store::Access::kRead).ok());
    EXPECT_TRUE(store.List({}, listed).ok());
    return listed.size();
  }

  // Must stay declared before db, whose initialiser uses it: members are initialised in the order
  // of their declaration.
  TempWorkDir dir;
  std::string db = dir / "record.db";
  Reading found;
  Reading left;
};

struct ArgumentCase {
  std::vector<std::string> args;  // "DB" stands for the store, "ID" for a reading's id
  int exit_code;
  const char* says;  // on stderr for a failure, on stdout otherwise
};

TEST_F(RecordCli, EveryBadArgumentGetsOneClearLineAndItsExitCode) {
  MakeTwoReadings(db);
  WriteFile(dir / "notes.txt", "not a record\n");
  WriteFile(dir / "taken.csv", "keep me");
  const std::string id = record::IdText(found.id);
  // The exit codes sort the faults: 2 for wrong usage, 3 for a reading that is not there, 1 for a
  // store that cannot be opened and 4 for an output file that already exists. Serial 16777216 is
  // 2^24, one more than the three serial bytes of a reply can hold.
  const ArgumentCase cases[] = {
      {{}, 2, "no command given"},
      {{"frobnicate"}, 2, "unknown command frobnicate"},
      {{"--db", "DB", "list", "extra"}, 2, "list takes no argument: extra"},
      {{"--db", "DB", "list", "--bogus"}, 2, "unknown option --bogus"},
      {{"--db", "DB", "show"}, 2, "show needs an argument"},
      {{"--db", "DB", "diff", "ID", "ID", "ID"}, 2, "diff takes at most 2"},
      {{"--db", "DB", "list", "--serial", "12x"}, 2, "--serial needs a serial number"},
      {{"--db", "DB", "list", "--serial", "16777216"}, 2, "--serial needs a serial number"},
      {{"--db", "DB", "list", "--since", "18.12.2026"}, 2, "--since needs a time"},
      {{"--db", "DB", "export", "--format", "xml"}, 2, "--format is csv or jsonl, not xml"},
      {{"--db", "DB", "show", "--with-pin", "ID"}, 2, "show takes no --with-pin"},
      {{"--db", "DB", "list", "--db", "DB"}, 2, "--db is given twice"},
      {{"list", "--db"}, 2, "--db needs a value"},
      {{"--db", "DB", "note", "ID", std::string(201, 'x')}, 2, "at most 200"},
      {{"--db", "DB", "show", "zz"}, 2, "4 to 32 hexadecimal digits"},
      {{"--db", "DB", "show", "ffffffff"}, 3, "no reading ffffffff"},
      {{"--db", dir / "missing.db", "list"}, 1, "there is no record at"},
      {{"--db", dir / "notes.txt", "list"}, 1, "not a gasmeter record"},
      {{"--db", dir.path(), "list"}, 1, "is a directory"},
      {{"--db", "DB", "export", "-o", dir / "taken.csv"}, 4, "never overwritten"},
      {{"--db", "DB", "show", "ID"}, 0, "Заводський номер: 123456"},
      {{"--db", "DB", "check"}, 0, "integrity: ok"},
      {{"--json", "--db", "DB", "list"}, 0, "\"change\":\"changed\""},
      {{"path"}, 0, "/xdg/gasmeter/record.db\n"},
      {{"--json", "path"}, 0, "{\"path\":"},
      {{"--help"}, 0, "usage: gasmeter-record"},
      {{"--version"}, 0, "gasmeter-record "},
  };
  for (const ArgumentCase& c : cases) {
    std::vector<std::string> args;
    std::string shown;
    for (const std::string& a : c.args) {
      // Only an argument that is exactly DB or ID is replaced. The copy for messages is cut to 20
      // characters, so the 201-character note does not flood a failure report.
      args.push_back(a == "DB" ? db : a == "ID" ? id : a);
      shown += " " + a.substr(0, 20);
    }
    const ProgramResult r = Record(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << shown << "\n" << r.err;
    const std::string& said = c.exit_code == 0 ? r.out : r.err;
    EXPECT_TRUE(Contains(said, c.says)) << shown << ": " << said;
    // A failed command must leave stdout empty, so whatever its output is piped into does not take
    // an error for data.
    if (c.exit_code != 0) {
      EXPECT_EQ(Lines(r.err), 1u) << shown << ": " << r.err;
      EXPECT_TRUE(r.out.empty()) << shown;
    }
  }
  // Both files were named in commands that had to fail, one as output and one as store, and must
  // still hold their old bytes.
  EXPECT_EQ(ReadFile(dir / "taken.csv"), "keep me");
  EXPECT_EQ(ReadFile(dir / "notes.txt"), "not a record\n");
}

TEST_F(RecordCli, ListsShowsComparesAndExportsAsTheWindowShows) {
  MakeTwoReadings(db);
  const std::string found_id = record::IdText(found.id);
  const std::string left_id = record::IdText(left.id);

  const ProgramResult list = Record({"--db", db, "list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // The list runs newest first, and the change column compares each reading with the earlier one
  // of the same meter. The times are the readings' own local times: kT0 is midnight UTC and shows
  // as 02:00:00.
  EXPECT_EQ(list.out,
            left_id + "  2026-12-18 03:00:00  COM3     123456  G4     2.5     changed  as left\n" +
                found_id + "  2026-12-18 02:00:00  COM3     123456  G4     2.5     first  =1+2\n");

  // The start of an id is enough to name a reading; six digits are used here and four are the
  // least accepted.
  const ProgramResult show = Record({"--db", db, "show", found_id.substr(0, 6)});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  EXPECT_TRUE(Contains(show.out, "\nДата: 18:12:26\nЧас: 09:30\nЗаводський номер: 123456\n"));
  EXPECT_TRUE(Contains(show.out, "\nPIN: 12AB34CD\n"));
  EXPECT_TRUE(Contains(show.out, "\nКоефіціент 14: 0\n\n9C A1 00"));
  EXPECT_TRUE(Contains(show.out, "note: =1+2\n"));

  // Without ids the newest reading is compared with the one before it, so flow 1 goes from 100 to
  // -5.
  const ProgramResult diff = Record({"--db", db, "diff"});
  ASSERT_EQ(diff.exit_code, 0) << diff.err;
  EXPECT_TRUE(Contains(diff.out,
                       "meter's clock (never counted as a change): 18:12:26 09:30 -> "
                       "19:12:26 09:45\nВитрата 1: 100 -> -5\n1 field changed\n"))
      << diff.out;
  // With two ids the second is the side compared from and the first the side compared to. Naming
  // the older reading first therefore turns the change round, to -5 -> 100.
  const ProgramResult against = Record({"--db", db, "diff", found_id, left_id});
  EXPECT_TRUE(Contains(against.out, "Витрата 1: -5 -> 100\n")) << against.out;
  // With one id the other side is that meter's previous reading, and the first reading has none.
  const ProgramResult first = Record({"--db", db, "diff", found_id});
  EXPECT_TRUE(Contains(first.out, "nothing to compare with")) << first.out;
  const ProgramResult json = Record({"--db", db, "--json", "diff"});
  EXPECT_TRUE(Contains(json.out,
                       "\"changes\":[{\"control\":\"MaskEdit10\",\"caption\":\"Витрата "
                       "1\",\"before\":\"100\",\"after\":\"-5\"}]"))
      << json.out;

  const ProgramResult csv = Record({"--db", db, "export"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("\xEF\xBB\xBF"
                          "Дата;Час;",
                          0),
            0u);
  // A header and two rows. The notes have no line breaks, so lines and rows agree here.
  EXPECT_EQ(Lines(csv.out), 3u);
  EXPECT_FALSE(Contains(csv.out, "12AB34CD"));
  EXPECT_TRUE(Contains(csv.out, ";'=1+2\r\n"));
  // Oldest first, as a spreadsheet of visits reads.
  EXPECT_LT(csv.out.find(found_id), csv.out.find(left_id));
  // The limit of 00:30 UTC lies between the readings at 00:00 and 01:00, so only the later one is
  // written and the file has two lines with its header.
  const ProgramResult to_file = Record(
      {"--db", db, "export", "--with-pin", "--since", "2026-12-18T00:30Z", "-o", dir / "out.csv"});
  ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
  const std::string written = ReadFile(dir / "out.csv").value_or("");
  EXPECT_TRUE(Contains(written, ";12AB34CD;"));
  EXPECT_EQ(Lines(written), 2u);
  struct stat st {};
  ASSERT_EQ(stat((dir / "out.csv").c_str(), &st), 0);
  // The mask drops the file type bits. The exported file holds a PIN in the open, so only its
  // owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RecordCli, OnlyANoteChangesAndRemovingSaysWhatItRemoves) {
  MakeTwoReadings(db);
  const std::string id = record::IdText(found.id);
  // A note that begins like an option comes after "--".
  EXPECT_EQ(Record({"--db", db, "note", id, "-1 seal"}).exit_code, 2);
  // Everything after the separator is the note, even when it starts with two dashes itself. The id
  // is given by its first eight digits, but the answer prints it whole.
  const ProgramResult note = Record({"--db", db, "note", id.substr(0, 8), "--", "-- як залишено"});
  ASSERT_EQ(note.exit_code, 0) << note.err;
  EXPECT_EQ(note.out, "note of " + id + " set\n");
  EXPECT_TRUE(Contains(Record({"--db", db, "show", id}).out, "\nnote: -- як залишено\n"));
  const ProgramResult removed = Record({"--db", db, "remove", id});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "removed reading " + id + " of meter 123456 taken 2026-12-18 02:00:00 on COM3\n");
  // The same command a second time finds no such reading, which also shows that the first one
  // really removed it.
  EXPECT_EQ(Record({"--db", db, "remove", id}).exit_code, 3);
  EXPECT_EQ(Count(db), 1u);
  // The one left is now its meter's first.
  EXPECT_TRUE(Contains(Record({"--db", db, "list"}).out, "  first  as left\n"));
}

TEST_F(RecordCli, RecordsOfSeveralLaptopsMergeThroughJsonLines) {
  MakeTwoReadings(db);
  const ProgramResult masked = Record({"--db", db, "export", "--format", "jsonl"});
  const ProgramResult whole =
      Record({"--db", db, "export", "--format", "jsonl", "--with-pin", "-o", dir / "mine.jsonl"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const std::string other = dir / "other.db";
  // A masked PIN cannot be merged: nothing is added, and the line is named.
  WriteFile(dir / "masked.jsonl", masked.out);
  const ProgramResult refused = Record({"--db", other, "import", dir / "masked.jsonl"});
  EXPECT_EQ(refused.exit_code, 5);
  EXPECT_TRUE(Contains(refused.err, "masked.jsonl line 1: the PIN is masked")) << refused.err;
  // A bad second line: nothing of the file is added.
  const std::string lines = ReadFile(dir / "mine.jsonl").value_or("");
  // The first line is a good reading and only the second is bad. An import that added lines as it
  // read them would leave one reading behind.
  WriteFile(dir / "bad.jsonl", lines.substr(0, lines.find('\n') + 1) + "{\"id\":1}\n");
  const ProgramResult bad = Record({"--db", other, "import", dir / "bad.jsonl"});
  EXPECT_EQ(bad.exit_code, 5);
  EXPECT_TRUE(Contains(bad.err, "bad.jsonl line 2: ")) << bad.err;
  // Counting opens the store for reading, so this also shows that the refused imports left an
  // empty record that can be opened.
  EXPECT_EQ(Count(other), 0u);

  const ProgramResult merged = Record({"--db", other, "import", dir / "mine.jsonl"});
  ASSERT_EQ(merged.exit_code, 0) << merged.err;
  EXPECT_EQ(merged.out, "imported 2 of 2 readings; 0 were there already\n");
  // Readings are recognised when they come again, so importing a file twice adds nothing and is no
  // error.
  const ProgramResult again = Record({"--db", other, "import", dir / "mine.jsonl"});
  EXPECT_EQ(again.out, "imported 0 of 2 readings; 2 were there already\n");
  // The same readings, bytes and notes; only where they came from says import.
  const ProgramResult theirs = Record({"--db", other, "export", "--format", "jsonl", "--with-pin"});
  // The expected text is the original export with each source changed. The searched text is 14
  // characters long and does not occur in its replacement, so the loop ends once the last one is
  // changed.
  std::string as_imported = lines;
  for (std::size_t at; (at = as_imported.find("\"source\":\"cli\"")) != std::string::npos;)
    as_imported.replace(at, 14, "\"source\":\"import\"");
  EXPECT_EQ(theirs.out, as_imported);
  // A list line starts with the 32-digit id, and the newest reading comes first after a merge too.
  EXPECT_EQ(Record({"--db", other, "list"}).out.substr(0, 32), record::IdText(left.id));
}

TEST_F(RecordCli, ReadRecordAddsTheReadingAndSaysWhyWhenItCannot) {
  SimChild sim;
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM2", {"--set", "serial=4242"}));
  const ProgramResult plain = Read({"COM2"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // Without --record nothing is kept anywhere.
  EXPECT_NE(access((dir / "xdg").c_str(), F_OK), 0);

  const ProgramResult recorded = Read({"--record", "--note", "як знайдено", "COM2"});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  // Recording must not alter what is printed, so scripts that read the output work the same with
  // and without it.
  EXPECT_EQ(recorded.out, plain.out);
  EXPECT_TRUE(recorded.err.empty()) << recorded.err;
  const std::string usual = dir / "xdg/gasmeter/record.db";
  struct stat st {};
  // The program creates the directory and the file itself; neither may be open to other users,
  // since the record holds PINs.
  ASSERT_EQ(stat((dir / "xdg/gasmeter").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(usual.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Store store;
  ASSERT_TRUE(store.Open(usual, Store::Access::kRead).ok());
  Reading kept;
  ASSERT_TRUE(store.Newest(kept).ok());
  EXPECT_EQ(kept.serial, 4242u);
  EXPECT_EQ(kept.note, "як знайдено");
  EXPECT_EQ(kept.port, "COM2");
  // The port keeps the name given on the command line, while the device is what that name leads
  // to. For the simulated meter that is a pseudo-terminal.
  EXPECT_EQ(kept.device.rfind("/dev/pts/", 0), 0u) << kept.device;
  EXPECT_EQ(kept.source, record::Source::kCommandLine);
  store.Close();

  // Not recorded: the reading is still printed whole, exit 5 says the rest.
  const ProgramResult refused = Read({"--record", "--db", dir.path(), "COM2"});
  EXPECT_EQ(refused.exit_code, 5);
  EXPECT_EQ(refused.out, plain.out);
  EXPECT_TRUE(Contains(refused.err, "the reading was printed but not recorded: ")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "is a directory")) << refused.err;

  // Usage: said before the port is touched.
  EXPECT_EQ(Read({"--note", "x", "COM2"}).exit_code, 2);
  EXPECT_EQ(Read({"--record", "--note", std::string(201, 'x'), "COM2"}).exit_code, 2);
  EXPECT_EQ(Read({"--record", "--db", "", "COM2"}).exit_code, 2);
}

TEST_F(RecordCli, SudoWithAnotherUsersHomeRecordsNothingThereAndSaysWhatToDo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as sudo gives it";
  SimChild sim;
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM2"));
  // Sets up the situation of sudo with the user's environment kept: the process is root, but the
  // data directory it is pointed to belongs to somebody else.
  ASSERT_EQ(mkdir((dir / "home").c_str(), 0755), 0);
  ASSERT_EQ(chown((dir / "home").c_str(), Nobody(), Nobody()), 0);
  setenv("XDG_DATA_HOME", (dir / "home").c_str(), 1);
  const ProgramResult r = Read({"--record", "COM2"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_TRUE(Contains(r.out, "Заводський номер: "));
  EXPECT_TRUE(Contains(r.err, "belongs to user nobody")) << r.err;
  // The message has to offer a way without root: on many Linux systems the dialout group gives
  // access to serial ports.
  EXPECT_TRUE(Contains(r.err, "dialout")) << r.err;
  // A directory made here by root would belong to root and could shut the user out of their own
  // record later.
  EXPECT_NE(access((dir / "home/gasmeter").c_str(), F_OK), 0);
}

TEST_F(RecordCli, AnOrdinaryUsersRecordIsTheirsAndRootLeavesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Tries the change of user on a harmless program first, so a system without setpriv or these
  // names skips the test instead of failing it.
  if (RunProgram("/usr/bin/setpriv",
                 {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/true"}, dir.path())
          .exit_code != 0)
    GTEST_SKIP() << "cannot run a program as nobody through setpriv here";
  MakeTwoReadings(db);
  ASSERT_EQ(
      Record({"--db", db, "export", "--format", "jsonl", "--with-pin", "-o", dir / "visits.jsonl"})
          .exit_code,
      0);
  // The other user must be able to pass through the work directory and read the export, which was
  // written for its owner only. Without these two changes the import would fail for reasons this
  // test is not about.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir / "visits.jsonl").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir / "user").c_str(), 0700), 0);
  ASSERT_EQ(chown((dir / "user").c_str(), Nobody(), Nobody()), 0);
  const std::string theirs = dir / "user/record.db";
  const ProgramResult made =
      RunProgram("/usr/bin/setpriv",
                 {"--reuid=nobody", "--regid=nogroup", "--clear-groups", GASMETER_RECORD_PATH,
                  "--db", theirs, "import", dir / "visits.jsonl"},
                 dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  struct stat st {};
  ASSERT_EQ(stat(theirs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, Nobody());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Root's permissions would let it write the file, so the refusal has to come from the program's
  // own check of the owner. Comparing all bytes shows that nothing was written before the refusal.
  const std::string before = ReadFile(theirs).value_or("");
  const ProgramResult root = Record({"--db", theirs, "import", dir / "visits.jsonl"});
  EXPECT_EQ(root.exit_code, 1);
  EXPECT_TRUE(Contains(root.err, "belongs to user nobody")) << root.err;
  EXPECT_EQ(ReadFile(theirs), before);
}

// Overwrites `count` bytes at `offset`.
void Damage(const std::string& path, off_t offset, std::size_t count) {
  // Opened without creating or truncating, so the file must exist already and keeps its other
  // bytes.
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string bytes(count, '\x5A');
  ASSERT_EQ(pwrite(fd, bytes.data(), count, offset), static_cast<ssize_t>(count));
  close(fd);
}

TEST_F(RecordCli, ADamagedRecordIsNamedKeptAndSetAsideOnlyWhenAsked) {
  {
    // The block closes the store before the file is damaged from outside. Two hundred readings
    // make the file long enough to reach past the damaged place.
    Store store;
    ASSERT_TRUE(store.Open(db, Store::Access::kWrite).ok());
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(store.Add(MakeReading({}, kT0 + i)).ok());
  }
  // This is offset 24640, inside the seventh page when pages are 4096 bytes. The header at the
  // start of the file stays whole, so it is still recognised as a record.
  Damage(db, 6 * 4096 + 64, 512);
  const std::string damaged = ReadFile(db).value_or("");
  const ProgramResult check = Record({"--db", db, "check"});
  EXPECT_EQ(check.exit_code, 5);
  EXPECT_TRUE(Contains(check.out, "integrity: damaged\n")) << check.out;
  EXPECT_TRUE(Contains(check.out, "left as it is")) << check.out;
  // A plain check only reports: the damaged file must be the same byte for byte afterwards.
  EXPECT_EQ(ReadFile(db), damaged);

  // Meters are still read.
  SimChild sim;
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM2"));
  const ProgramResult read = Read({"--record", "--db", db, "COM2"});
  // Whether adding a reading meets the damaged part is left open, so both recorded and not
  // recorded are accepted. The printed reading is required either way.
  EXPECT_TRUE(read.exit_code == 0 || read.exit_code == 5) << read.err;
  EXPECT_TRUE(Contains(read.out, "Заводський номер: "));

  const ProgramResult aside = Record({"--db", db, "check", "--set-aside"});
  EXPECT_EQ(aside.exit_code, 5);
  const std::size_t at = aside.out.find("moved to ");
  ASSERT_NE(at, std::string::npos) << aside.out;
  // Takes the path between "moved to ", which is 9 characters, and the next semicolon.
  const std::string kept = aside.out.substr(at + 9, aside.out.find(';', at) - at - 9);
  EXPECT_EQ(kept.rfind(db + ".damaged-", 0), 0u) << kept;
  EXPECT_TRUE(ReadFile(kept).has_value());
  // The old name has to be free again, because the next recording starts a new store there, which
  // then holds just its own reading.
  EXPECT_NE(access(db.c_str(), F_OK), 0);
  const ProgramResult fresh = Read({"--record", "--db", db, "COM2"});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(Count(db), 1u);
}

TEST_F(RecordCli, ANewerRecordIsListedButNeverWritten) {
  MakeTwoReadings(db);
  // SQLite keeps this number in the database file for the application's own use. Here it stands
  // for the schema, and 9 is above what the programs accept for writing.
  ASSERT_TRUE(RunSql(db, "PRAGMA user_version = 9"));
  const ProgramResult list = Record({"--db", db, "list"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(Lines(list.out), 2u);
  // Reading goes on with exit 0 and a warning on stderr, so the list on stdout stays clean; the
  // note below is refused with the same words and exit 1.
  EXPECT_TRUE(Contains(list.err, "made by a newer gasmeter")) << list.err;
  EXPECT_EQ(Record({"--db", db, "export"}).exit_code, 0);
  const ProgramResult note = Record({"--db", db, "note", record::IdText(found.id), "x"});
  EXPECT_EQ(note.exit_code, 1);
  EXPECT_TRUE(Contains(note.err, "made by a newer gasmeter")) << note.err;
}

TEST_F(RecordCli, AFullDiskLeavesTheReadingPrintedAndTheNextOneIsRecorded) {
  SimChild sim;
  ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM2"));
  TmpfsDir small("small", "size=192k");
  if (!small.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const std::string store = dir / "small/record.db";
  // One reading goes in while there is room, so the store exists before the disk fills. It is the
  // 1 that the count of kept readings starts from.
  ASSERT_EQ(Read({"--record", "--db", store, "COM2"}).exit_code, 0);
  const int fd = open((dir / "small/filler").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  // Fills the disk in blocks until a write fails, then byte by byte, so that no remainder is left
  // for the store to grow into.
  while (write(fd, block.data(), block.size()) > 0) {
  }
  while (write(fd, block.data(), 1) > 0) {
  }
  close(fd);
  ProgramResult full;
  std::size_t kept = 1;
  // Space the store already has may take a few more readings on a full disk, so reading is
  // repeated until one fails. Each success before that is counted, because it must be found in the
  // list.
  for (int i = 0; i < 40 && full.exit_code != 5; ++i) {
    full = Read({"--record", "--db", store, "COM2"});
    if (full.exit_code == 0) ++kept;
  }
  ASSERT_EQ(full.exit_code, 5) << full.err;
  EXPECT_TRUE(Contains(full.out, "Заводський номер: "));
  EXPECT_TRUE(Contains(full.err, "disk is full")) << full.err;
  EXPECT_EQ(Lines(full.err), 1u) << full.err;
  // Still whole and readable while the disk is full.
  const ProgramResult listed = Record({"--db", store, "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // The number must match exactly: fewer would mean a reported reading was lost, more that a
  // failed one was half kept.
  EXPECT_EQ(Lines(listed.out), kept);
  EXPECT_TRUE(Contains(listed.err, "is read as it stands")) << listed.err;
  ASSERT_EQ(unlink((dir / "small/filler").c_str()), 0);
  const ProgramResult next = Read({"--record", "--db", store, "COM2"});
  EXPECT_EQ(next.exit_code, 0) << next.err;
  // Only the new reading is added once there is room; the one that failed is not made up for
  // afterwards.
  EXPECT_EQ(Count(store), kept + 1);
  EXPECT_EQ(Record({"--db", store, "check"}).exit_code, 0);
}

TEST_F(RecordCli, AWriterKilledAnywhereLeavesTheRecordWholeWithEveryReportedReading) {
  // A fixed seed repeats the same series of delays, though where each kill lands still depends on
  // scheduling.
  std::mt19937 random(12345);
  const int rounds = Rounds("GASMETER_RECORD_KILLS", 20);
  std::set<std::string> reported;
  for (int round = 0; round < rounds; ++round) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const int null_fd = open("/dev/null", O_WRONLY);
    // The rounds share one store, so each new writer has to go on from whatever the last killed
    // one left behind.
    const pid_t pid = Spawn(RECORD_WRITER_PATH, {db}, dir.path(), out[1], null_fd);
    // The parent must close its copy of the write end. Otherwise the pipe would stay open after
    // the writer is dead, and the last reading loop would wait for ever.
    close(out[1]);
    close(null_fd);
    ASSERT_GT(pid, 0);
    // Killed while it writes: at a random moment after its first reading was reported.
    std::string ids;
    char buffer[4096];
    ssize_t n = 0;
    while (ids.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
      ids.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
    // What the writer sent before it died is still in the pipe. Those ids were reported too, so
    // they must be collected before the store is judged.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
      ids.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    // A report is 32 digits and a line break, 33 bytes. The condition leaves out an incomplete
    // report at the end, which the kill may have cut off.
    for (std::size_t at = 0; at + 33 <= ids.size(); at += 33) reported.insert(ids.substr(at, 32));
  }
  Store store;
  ASSERT_TRUE(store.Open(db, Store::Access::kRead).ok());
  record::CheckReport report;
  ASSERT_TRUE(store.Check(report).ok());
  EXPECT_TRUE(report.whole);
  ASSERT_FALSE(reported.empty());
  for (const std::string& id : reported) {
    Reading r;
    EXPECT_TRUE(store.Find(id, r).ok()) << id;
  }
  // At most one reading per kill can be in the store without having been reported.
  EXPECT_LE(static_cast<std::size_t>(report.readings), reported.size() + rounds);
  // Together the limits allow a small surplus but no loss: with 100 ids reported in 20 rounds, the
  // store may hold 100 to 120 readings.
  EXPECT_GE(static_cast<std::size_t>(report.readings), reported.size());
}

TEST_F(RecordCli, TwoReadersOnEachOfSevenMetersAtOnceRecordEveryWholeReplyOnce) {
  std::vector<SimChild> sims(7);
  for (int m = 0; m < 7; ++m) {
    // Each meter gets its own port and serial: COM1 has 5000 and COM7 has 5006.
    ASSERT_TRUE(sims[static_cast<std::size_t>(m)].StartMeter(
        GASMETER_SIM_PATH, dir.path(), "COM" + std::to_string(m + 1),
        {"--set", "serial=" + std::to_string(5000 + m)}));
  }
  const int rounds = Rounds("GASMETER_RECORD_ROUNDS", 3);
  int recorded = 0;
  for (int round = 0; round < rounds; ++round) {
    struct Child {
      pid_t pid;
      std::string err_path;
    };
    std::vector<Child> children;
    // The remainder gives each port two readers: children 0 and 7 both take COM1, and children 6
    // and 13 both take COM7.
    for (int k = 0; k < 14; ++k) {
      const std::string err_path = dir / ("err-" + std::to_string(k));
      const int out_fd = open("/dev/null", O_WRONLY);
      // Each child has its own error file, so messages do not mix. The names come back in the next
      // round, so the old text is cut off first.
      const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const pid_t pid =
          Spawn(GASMETER_READ_PATH, {"--record", "--db", db, "COM" + std::to_string(k % 7 + 1)},
                dir.path(), out_fd, err_fd);
      close(out_fd);
      close(err_fd);
      ASSERT_GT(pid, 0);
      children.push_back({pid, err_path});
    }
    // All children of a round are waited for before the next starts, so at most two readers
    // compete for one port.
    for (const Child& child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
      ASSERT_TRUE(WIFEXITED(status));
      const std::string err = ReadFile(child.err_path).value_or("");
      // Many programs write to one store here. They have to wait for each other, and the
      // database's lock must not come through as an error to the user.
      EXPECT_FALSE(Contains(err, "locked")) << err;
      EXPECT_FALSE(Contains(err, "stayed busy")) << err;
      // Two readers of one port: the one that finds it held gets the port's message (exit
      // 1); on a loaded machine a reply may come in pieces or late (exit 3 or 1). Never a
      // whole reading left unrecorded (exit 5).
      EXPECT_NE(WEXITSTATUS(status), 5) << err;
      if (WEXITSTATUS(status) == 0) ++recorded;
    }
  }
  // If every reader had failed, the comparison of counts below would hold with 0 on both sides and
  // prove nothing.
  EXPECT_GT(recorded, 0);
  Store store;
  ASSERT_TRUE(store.Open(db, Store::Access::kRead).ok());
  std::vector<record::ListedReading> listed;
  ASSERT_TRUE(store.List({}, listed).ok());
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(recorded));
  // Exactly once: as many readings as readers that said they recorded one, no id twice.
  std::set<std::string> ids;
  for (const auto& item : listed) ids.insert(record::IdText(item.reading.id));
  EXPECT_EQ(ids.size(), listed.size());
}

}  // namespace
}  // namespace gm::test
