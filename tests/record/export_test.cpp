// The record's texts for others: CSV cells, JSON lines and their reading back, times.
#include "record/export.h"

#include <gtest/gtest.h>

#include <string>

#include "record/time_text.h"
#include "tests/record/record_fixture.h"

namespace gm::test {
namespace {

using record::Reading;

constexpr std::int64_t kT0 = 1797552000000;  // 2026-12-18 00:00 UTC

struct CsvCase {
  const char* text;
  const char* cell;
};

// Text that a spreadsheet could take for a formula gets a leading apostrophe, while plain numbers
// such as -5 and +12.5 do not. Quoting is a separate step for cells with a semicolon, a quote or a
// line break, so 3,75 stays bare because the separator is a semicolon.
TEST(RecordCsv, FreeTextStaysTextAndNumbersStayNumbers) {
  const CsvCase cases[] = {
      {"as found", "as found"},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tlead", "'\tlead"},
      {"\rlead", "\"'\rlead\""},
      {"-5", "-5"},
      {"+12.5", "+12.5"},
      {"3,75", "3,75"},
      {"a;b", "\"a;b\""},
      {"two\nlines", "\"two\nlines\""},
      {"він сказав \"так\"", "\"він сказав \"\"так\"\"\""},
      {"", ""},
  };
  for (const CsvCase& c : cases) EXPECT_EQ(record::CsvText(c.text), c.cell) << c.text;
}

TEST(RecordCsv, HeaderHasTheBomAndTheWindowsCaptionsAndRowsMaskThePin) {
  const std::string header = record::CsvHeader();
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // header begins with the BOM and the captions.
  ASSERT_EQ(header.rfind("\xEF\xBB\xBF"
                         "Дата;Час;Заводський номер;",
                         0),
            0u);
  EXPECT_NE(header.find(";Коефіціент 14;id;time;port;reply;note\r\n"), std::string::npos);

  const Reading r = MakeReading({}, kT0, "=1+2");
  // The PIN stands in a row twice, as decoded text and as four raw bytes within the reply's hex.
  // Masking only one of them would still give it away, so both are looked for.
  const std::string masked = record::CsvRow(r, {});
  EXPECT_EQ(masked.find("12AB34CD"), std::string::npos);
  EXPECT_NE(masked.find(";********;"), std::string::npos);  // the PIN's text
  EXPECT_NE(masked.find("9CA1"), std::string::npos);
  EXPECT_NE(masked.find("00********00"), std::string::npos);  // and its bytes
  EXPECT_NE(masked.find(";123456;"), std::string::npos);
  EXPECT_NE(masked.find(";'=1+2\r\n"), std::string::npos);
  const std::string open = record::CsvRow(r, {true});
  EXPECT_NE(open.find(";12AB34CD;"), std::string::npos);
  // 40 texts and five more fields: 44 separators in each row and in the header.
  const auto count = [](const std::string& s) { return std::count(s.begin(), s.end(), ';'); };
  EXPECT_EQ(count(masked), 44);
  EXPECT_EQ(count(header), 44);
}

TEST(RecordJsonLines, ReadBackWholeAndRefuseWhatCannotBeMerged) {
  Reading r = MakeReading({}, kT0 + 123, "сказав \"так\"\nі пішов\t\\");
  // At -330 minutes, kT0 + 123 is written as 2026-12-17T18:30:00.123, on the previous day. The bad
  // hour case below searches for that very text.
  r.utc_offset_min = -330;
  const std::string line = record::JsonLine(r, {true});
  // The note holds a line break, which must be escaped, because one reading has to stay on one
  // line.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  Reading back;
  std::string why;
  ASSERT_TRUE(record::ParseJsonLine(line, back, why)) << why;
  EXPECT_EQ(back.id, r.id);
  EXPECT_EQ(back.utc_ms, r.utc_ms);
  EXPECT_EQ(back.utc_offset_min, -330);
  EXPECT_EQ(back.reply, r.reply);
  EXPECT_EQ(back.note, r.note);
  EXPECT_EQ(back.host, r.host);
  EXPECT_EQ(back.user, r.user);
  EXPECT_EQ(back.device, r.device);
  EXPECT_EQ(back.serial, r.serial);

  const std::string masked = record::JsonLine(r, {});
  EXPECT_EQ(masked.find("12AB34CD"), std::string::npos);
  EXPECT_FALSE(record::ParseJsonLine(masked, back, why));
  EXPECT_NE(why.find("masked"), std::string::npos) << why;

  // Makes a line with one thing wrong by changing the first match. A search text that is no longer
  // in the line fails here, instead of leaving a bad case that was never made bad.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string changed = line;
    const std::size_t at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? changed : changed.replace(at, from.size(), to);
  };
  // Serial 123457 is a valid number by itself, so it can be refused only by comparing it with the
  // rest of the line. The note already has text, so 200 more characters take it over its limit of
  // 200.
  const std::string bad_lines[] = {
      "not json",
      line + "x",
      replaced("\"id\":\"", "\"id\":\"zz"),
      replaced("\"serial\":123456", "\"serial\":123457"),
      replaced("\"reply\":\"9CA1", "\"reply\":\"9CA0"),
      replaced("T18:30:00.123", "T25:30:00.123"),
      replaced("\"source\":\"cli\"", "\"source\":\"robot\""),
      replaced("\"note\":\"", "\"note\":\"" + std::string(200, 'x')),
      replaced("\"host\":", "\"hast\":"),
  };
  for (const std::string& bad : bad_lines) {
    // Cleared each time so that a message left by the previous line cannot pass for this one's.
    why.clear();
    EXPECT_FALSE(record::ParseJsonLine(bad, back, why)) << bad;
    EXPECT_FALSE(why.empty());
  }
}

TEST(RecordTimes, ExportedAndGivenTimesReadRight) {
  EXPECT_EQ(record::IsoTimeText(kT0 + 123, 120), "2026-12-18T02:00:00.123+02:00");
  EXPECT_EQ(record::IsoTimeText(kT0, -330), "2026-12-17T18:30:00.000-05:30");
  // One millisecond before midnight shows as 23:59:59: the fraction is cut off, not rounded up to
  // the next day.
  EXPECT_EQ(record::LocalTimeText(kT0 - 1, 0), "2026-12-17 23:59:59");
  std::int64_t ms = 0;
  int offset = 0;
  ASSERT_TRUE(record::ParseIsoTime("2026-12-17T18:30:00.000-05:30", ms, offset));
  EXPECT_EQ(ms, kT0);
  EXPECT_EQ(offset, -330);

  struct Given {
    const char* text;
    std::int64_t begin;
    std::int64_t span;
  };
  // The precision of the text sets the length of the range: a date covers a day, a time to the
  // minute 60000 ms, a time to the second 1000 ms. An offset is taken off to reach UTC, so
  // 06:24:46+02:00 begins at 04:24:46. The last case is a leap day, 438 days after kT0.
  const Given given[] = {
      {"2026-12-18Z", kT0, 86400000},
      {"2026-12-18T06:24Z", kT0 + (6 * 60 + 24) * 60000, 60000},
      {"2026-12-18 06:24:46+02:00", kT0 + ((4 * 60 + 24) * 60 + 46) * 1000, 1000},
      {"2028-02-29Z", kT0 + 438 * 86400000LL, 86400000},
  };
  for (const Given& g : given) {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    ASSERT_TRUE(record::ParseUserTime(g.text, begin, end)) << g.text;
    EXPECT_EQ(begin, g.begin) << g.text;
    EXPECT_EQ(end - begin, g.span) << g.text;
  }
  // 2027 has no 29 February, an hour needs its minutes, and +2 is too short for an offset.
  for (const char* bad : {"2026-13-01", "2027-02-29", "18.12.2026", "2026-12-18 25:00",
                          "2026-12-18 06", "2026-12-18T06:24+2", "yesterday", ""}) {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    EXPECT_FALSE(record::ParseUserTime(bad, begin, end)) << bad;
  }
  // Without a zone: this PC's local time, whatever its zone is.
  std::int64_t begin = 0;
  std::int64_t end = 0;
  ASSERT_TRUE(record::ParseUserTime("2026-12-18", begin, end));
  // Local midnight differs from UTC midnight by the zone's offset, and no zone in use is more than
  // 14 hours from UTC.
  EXPECT_LE(std::abs(begin - kT0), 14 * 3600000LL);
}

}  // namespace
}  // namespace gm::test
