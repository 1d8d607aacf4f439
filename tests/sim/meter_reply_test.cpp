// The simulated meter's values and reply: what goes on the wire, checked through the same
// decoder the tool uses, and how values are named and parsed.

#include "meter_model/meter_reply.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/reply_decode.h"
#include "protocol/reply_fields.h"
#include "tests/support/worked_example.h"

namespace {

using Reply = std::uint8_t[gm::kParameterReplyLength];

// One row of an expected-text table: the name of the control that shows a field, and the exact
// string the decoder must give for it.
struct ExpectedText {
  const char* control;
  const char* text;
};

// Compares a whole decoded reply with a table that must list each field once, in the order of
// kReplyFields. A failed ASSERT returns from this helper only, so the calling test carries on
// after it.
void ExpectTexts(const std::uint8_t* reply, const std::vector<ExpectedText>& expected) {
  const gm::ReplyTexts texts = gm::DecodeReply(reply);
  // Checked first because the loop indexes expected up to kReplyFieldCount; a shorter table would
  // be read past its end.
  ASSERT_EQ(expected.size(), gm::kReplyFieldCount);
  for (std::size_t i = 0; i < gm::kReplyFieldCount; ++i) {
    SCOPED_TRACE(expected[i].control);
    // The table is written in the decoder's order; a mismatch here is a table error.
    ASSERT_STREQ(gm::kReplyFields[i].control, expected[i].control);
    // EXPECT rather than ASSERT, so one run reports all the wrong texts and not just the first.
    EXPECT_EQ(texts[i], expected[i].text);
  }
}

// Every value distinct, with no two bytes of a multi-byte value equal, so that a wrong
// offset or byte order shows up as a wrong text.
gm::MeterParams DistinctParams() {
  gm::MeterParams p;
  p.day = 28;
  p.month = 2;
  p.year = 7;
  p.hour = 23;
  p.minute = 4;
  p.serial = 0xABCDEF;
  p.version_major = 3;
  p.version_minor = 14;
  p.size_class = 14;
  p.input_frequency = 0x89ABCDEF;
  p.hf_frequency = 0x1234;
  p.lf_frequency = 0xFEDC;
  p.qmin = 0x0102;
  p.qmax = 0x7FFFFFFF;
  p.pin = 0xC0FFEE09;
  p.regulation = 0xBEEF;
  // Each byte of a flow is its own small multiple of n, with no carry between bytes up to n = 14.
  // For n = 1 the flow is 0x01030501, shown as 16975105, and the coefficient is 0x0121, shown as
  // 289; for n = 2 they are 0x02060A02 and 0x0222. A swapped pair of points or bytes therefore
  // changes the text.
  for (std::uint32_t n = 1; n <= gm::kFlowPointCount; ++n) {
    p.flows[n - 1] = 0x01000000 * n + 0x00030000 * n + 0x0500 * n + n;
    p.coefficients[n - 1] = static_cast<std::uint16_t>(0x0100 * n + 0x20 + n);
  }
  // The last point replaces the loop's values with ones that have the top bit set, to tell signed
  // from unsigned: the flow 0xFFFFFF00 must read as -256, while the coefficient 0xFFFF must read
  // as 65535.
  p.flows[13] = 0xFFFFFF00;
  p.coefficients[13] = 0xFFFF;
  return p;
}

TEST(SimModel, DistinctValuesDecodeToTheirTexts) {
  Reply reply;
  gm::EncodeReply(DistinctParams(), reply);
  // The texts pin down how each width is read. The 32-bit 0x89ABCDEF comes out signed, as
  // -1985229329, but the 16-bit 0xFEDC stays unsigned, as 65244. The pin is shown as eight hex
  // digits without a prefix. Day and month are padded to two digits and the year is not, hence
  // 28:02:7.
  ExpectTexts(
      reply,
      {
          {"MaskEdit38", "28:02:7"},   {"MaskEdit39", "23:04"},     {"MaskEdit1", "11259375"},
          {"MaskEdit2", "3.14"},       {"ComboBox1", "G1000"},      {"MaskEdit4", "-1985229329"},
          {"MaskEdit5", "4660"},       {"MaskEdit6", "65244"},      {"MaskEdit7", "258"},
          {"MaskEdit8", "2147483647"}, {"MaskEdit3", "C0FFEE09"},   {"MaskEdit9", "48879"},
          {"MaskEdit10", "16975105"},  {"MaskEdit11", "33950210"},  {"MaskEdit12", "50925315"},
          {"MaskEdit13", "67900420"},  {"MaskEdit14", "84875525"},  {"MaskEdit15", "101850630"},
          {"MaskEdit16", "118825735"}, {"MaskEdit17", "135800840"}, {"MaskEdit18", "152775945"},
          {"MaskEdit19", "169751050"}, {"MaskEdit20", "186726155"}, {"MaskEdit21", "203701260"},
          {"MaskEdit22", "220676365"}, {"MaskEdit23", "-256"},      {"MaskEdit24", "289"},
          {"MaskEdit25", "546"},       {"MaskEdit26", "803"},       {"MaskEdit27", "1060"},
          {"MaskEdit28", "1317"},      {"MaskEdit29", "1574"},      {"MaskEdit30", "1831"},
          {"MaskEdit31", "2088"},      {"MaskEdit32", "2345"},      {"MaskEdit33", "2602"},
          {"MaskEdit34", "2859"},      {"MaskEdit35", "3116"},      {"MaskEdit36", "3373"},
          {"MaskEdit37", "65535"},
      });
}

// The reply array starts uninitialised, so these checks also need EncodeReply to write the unused
// bytes itself and not leave them as they were.
TEST(SimModel, BytesThatCarryNoValueAreFixed) {
  Reply reply;
  gm::EncodeReply(DistinctParams(), reply);
  EXPECT_EQ(reply[0], 0x9C);
  EXPECT_EQ(reply[1], 0xA1);
  for (std::size_t i : {2u, 3u, 4u, 10u}) EXPECT_EQ(reply[i], 0) << "byte " << i;
  // Byte 120 is the high byte of the last coefficient, which starts at 119; from 121 to the end of
  // the reply no field is stored.
  for (std::size_t i = 121; i < gm::kParameterReplyLength; ++i) {
    EXPECT_EQ(reply[i], 0) << "byte " << i;
  }
}

TEST(SimModel, DefaultsAreAPlausibleG4Meter) {
  Reply reply;
  gm::EncodeReply(gm::MeterParams{}, reply);
  const gm::ReplyTexts texts = gm::DecodeReply(reply);
  // Only some of the fields are listed, so ExpectTexts, which wants the full table, can't be used
  // here. The first and last flow points match the limits: MaskEdit10 equals MaskEdit7 at 40, and
  // MaskEdit23 equals MaskEdit8 at 6000.
  const ExpectedText expected[] = {
      {"MaskEdit38", "15:12:26"}, {"MaskEdit39", "09:30"},   {"MaskEdit1", "1234567"},
      {"MaskEdit2", "2.5"},       {"ComboBox1", "G4"},       {"MaskEdit7", "40"},
      {"MaskEdit8", "6000"},      {"MaskEdit3", "1A2B3C4D"}, {"MaskEdit10", "40"},
      {"MaskEdit23", "6000"},
  };
  for (const ExpectedText& e : expected) {
    SCOPED_TRACE(e.control);
    std::size_t i = 0;
    // Finds the field by control name, since this table need not follow the decoder's order.
    // strcmp is needed because both names are plain char pointers.
    while (i < gm::kReplyFieldCount && std::strcmp(gm::kReplyFields[i].control, e.control) != 0) {
      ++i;
    }
    // A name that matches no field leaves i at kReplyFieldCount; stopping here keeps texts[i]
    // below within bounds.
    ASSERT_LT(i, gm::kReplyFieldCount);
    EXPECT_EQ(texts[i], e.text);
  }
}

// The reference reply given with the reply layout, built from raw bytes alone.
TEST(SimModel, RawBytesReproduceTheReferenceReply) {
  gm::MeterParams params;
  std::string error;
  // Overrides each byte with 0 first, so that neither the default values nor the encoder's fixed
  // bytes can show through. The list below then needs only the bytes that are not zero.
  for (std::size_t i = 0; i < gm::kParameterReplyLength; ++i) {
    ASSERT_TRUE(gm::SetMeterParam(params, "byte" + std::to_string(i), "0", error)) << error;
  }
  // Multi-byte numbers here have the low byte first: 0x40, 0xE2, 0x01 at 11 to 13 make 0x01E240,
  // the serial 123456. Byte 40 is the top byte of the first flow, so 0x80 there gives -2147483648,
  // and byte 96 is the high byte of the second coefficient, giving 256.
  const std::vector<std::pair<int, const char*>> bytes = {
      {0, "0x9C"},  {5, "0x18"},  {6, "0x07"},  {7, "0x03"},  {8, "0x09"},  {9, "0x05"},
      {11, "0x40"}, {12, "0xE2"}, {13, "0x01"}, {14, "0x05"}, {15, "0x02"}, {16, "0x03"},
      {17, "0xE8"}, {18, "0x03"}, {21, "0x10"}, {22, "0x27"}, {23, "0x01"}, {25, "0x28"},
      {27, "0xFF"}, {28, "0xFF"}, {29, "0xFF"}, {30, "0xFF"}, {35, "0xE8"}, {36, "0x03"},
      {40, "0x80"}, {41, "0x64"}, {93, "0xFF"}, {94, "0xFF"}, {96, "0x01"},
  };
  // Sets the same keys a second time; the later override of a byte has to replace the earlier 0.
  for (const auto& [offset, value] : bytes) {
    ASSERT_TRUE(gm::SetMeterParam(params, "byte" + std::to_string(offset), value, error)) << error;
  }
  Reply reply;
  gm::EncodeReply(params, reply);
  ExpectTexts(reply,
              {
                  {"MaskEdit38", "03:07:24"},    {"MaskEdit39", "09:05"},   {"MaskEdit1", "123456"},
                  {"MaskEdit2", "2.5"},          {"ComboBox1", "G4"},       {"MaskEdit4", "1000"},
                  {"MaskEdit5", "10000"},        {"MaskEdit6", "1"},        {"MaskEdit7", "40"},
                  {"MaskEdit8", "-1"},           {"MaskEdit3", "00000000"}, {"MaskEdit9", "1000"},
                  {"MaskEdit10", "-2147483648"}, {"MaskEdit11", "100"},     {"MaskEdit12", "0"},
                  {"MaskEdit13", "0"},           {"MaskEdit14", "0"},       {"MaskEdit15", "0"},
                  {"MaskEdit16", "0"},           {"MaskEdit17", "0"},       {"MaskEdit18", "0"},
                  {"MaskEdit19", "0"},           {"MaskEdit20", "0"},       {"MaskEdit21", "0"},
                  {"MaskEdit22", "0"},           {"MaskEdit23", "0"},       {"MaskEdit24", "65535"},
                  {"MaskEdit25", "256"},         {"MaskEdit26", "0"},       {"MaskEdit27", "0"},
                  {"MaskEdit28", "0"},           {"MaskEdit29", "0"},       {"MaskEdit30", "0"},
                  {"MaskEdit31", "0"},           {"MaskEdit32", "0"},       {"MaskEdit33", "0"},
                  {"MaskEdit34", "0"},           {"MaskEdit35", "0"},       {"MaskEdit36", "0"},
                  {"MaskEdit37", "0"},
              });
  // Without an override this byte would be 0xA1, so 0 shows that raw bytes win over the fixed ones
  // as well as over the fields.
  EXPECT_EQ(reply[1], 0) << "byte 1 was overridden too";
}

// The meter of the worked example, from its table of settings.
gm::MeterParams WorkedExampleParams() {
  gm::MeterParams params;
  std::string error;
  for (const std::string& setting : gm::test::WorkedExampleSettings()) {
    const std::size_t eq = setting.find('=');
    // EXPECT is used because the ASSERT macros return without a value and so don't compile in a
    // function that returns one. A refused setting is reported and the rest are still applied.
    EXPECT_TRUE(gm::SetMeterParam(params, setting.substr(0, eq), setting.substr(eq + 1), error))
        << error;
  }
  return params;
}

// The values the window and tool tests give the simulator put the worked example's reply on
// the wire: every byte the decoder reads is the table's.
TEST(SimModel, WorkedExampleSettingsSendTheWorkedExampleReply) {
  Reply reply;
  gm::EncodeReply(WorkedExampleParams(), reply);
  const auto expected = gm::test::WorkedExampleReply();
  EXPECT_EQ(reply[0], expected[0]);
  // Bytes 1 to 4 and those after 120 are left out of the comparison, so the table may differ from
  // the encoder there.
  for (std::size_t i = 5; i <= 120; ++i) EXPECT_EQ(reply[i], expected[i]) << "byte " << i;
}

// The worked example's files, for the scripts and the Windows window's tests, hold the same
// meter and the same texts as the tables.
TEST(SimModel, WorkedExampleFilesMatchTheTables) {
  const std::string dir = std::string(GASMETER_SOURCE_DIR) + "/tests/support/";
  gm::MeterParams from_file;
  std::string error;
  ASSERT_TRUE(gm::LoadMeterParams((dir + "worked_example.params").c_str(), from_file, error))
      << error;
  Reply file_reply;
  Reply table_reply;
  gm::EncodeReply(from_file, file_reply);
  gm::EncodeReply(WorkedExampleParams(), table_reply);
  // Both replies come from the encoder, so they can be compared over the full length, unlike the
  // check against the raw table above.
  for (std::size_t i = 0; i < gm::kParameterReplyLength; ++i)
    EXPECT_EQ(file_reply[i], table_reply[i]) << "byte " << i;

  std::ifstream in(dir + "worked_example.texts");
  ASSERT_TRUE(in);
  std::map<std::string, std::string> shown;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    // The serial number's box shows its six digits in seven places: the text is without
    // the blank.
    std::string text = line.substr(eq + 1);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    shown[line.substr(0, eq)] = text;
  }
  // Comparing whole maps catches a control missing from either side as well as a wrong text.
  EXPECT_EQ(shown, gm::test::WorkedExampleTexts());
}

// ---------------------------------------------------------------------------------------
// Setting values by name

struct SetCase {
  const char* key;
  const char* value;
  std::size_t offset;
  std::vector<std::uint8_t> bytes;  // expected at offset, little-endian as sent
};

// GoogleTest finds this by argument type and uses it to print the parameter; without it a failing
// case would be shown as a dump of the struct's bytes.
void PrintTo(const SetCase& c, std::ostream* out) {
  *out << c.key << "=" << c.value;
}

class SimModelSet : public testing::TestWithParam<SetCase> {};

TEST_P(SimModelSet, PutsTheValueOnTheWire) {
  const SetCase& c = GetParam();
  // The byte31 case depends on this starting point: it replaces the first byte of the pin
  // 0xC0FFEE09 and expects the other three, FF EE 09, to stay.
  gm::MeterParams params = DistinctParams();
  std::string error;
  ASSERT_TRUE(gm::SetMeterParam(params, c.key, c.value, error)) << error;
  Reply reply;
  gm::EncodeReply(params, reply);
  // Only the bytes listed in the case are cut out and compared, so offset plus their count must
  // stay within the reply; byte149 uses the very last one.
  const std::vector<std::uint8_t> got(reply + c.offset, reply + c.offset + c.bytes.size());
  EXPECT_EQ(got, c.bytes);
}

// Numbers may be decimal or hex, with x and the digits in either case. A 32-bit value may be given
// signed or unsigned: -1 and 4294967295 both send four 0xFF bytes. The serial takes three bytes,
// low first: 7654321 is 0x74CBB1, sent as B1 CB 74. The pin is the exception to that order and
// goes out high byte first, so 0x1A2B3C4D is sent as 1A 2B 3C 4D.
INSTANTIATE_TEST_SUITE_P(
    Keys, SimModelSet,
    testing::Values(
        SetCase{"day", "31", 7, {31}}, SetCase{"month", "0xC", 6, {12}},
        SetCase{"year", "255", 5, {255}}, SetCase{"hour", "0", 8, {0}},
        SetCase{"minute", "59", 9, {59}}, SetCase{"serial", "0xFFFFFF", 11, {0xFF, 0xFF, 0xFF}},
        SetCase{"serial", "7654321", 11, {0xB1, 0xCB, 0x74}},
        SetCase{"version_major", "1", 15, {1}}, SetCase{"version_minor", "10", 14, {10}},
        SetCase{"size_class", "0", 16, {0}},
        SetCase{"input_frequency", "-2147483648", 17, {0x00, 0x00, 0x00, 0x80}},
        SetCase{"hf_frequency", "0XFFFF", 21, {0xFF, 0xFF}},
        SetCase{"lf_frequency", "513", 23, {0x01, 0x02}},
        SetCase{"qmin", "0x0028", 25, {0x28, 0x00}},
        SetCase{"qmax", "-1", 27, {0xFF, 0xFF, 0xFF, 0xFF}},
        SetCase{"qmax", "4294967295", 27, {0xFF, 0xFF, 0xFF, 0xFF}},
        SetCase{"pin", "0x1A2B3C4D", 31, {0x1A, 0x2B, 0x3C, 0x4D}},
        SetCase{"pin", "0", 31, {0, 0, 0, 0}}, SetCase{"regulation", "1000", 35, {0xE8, 0x03}},
        SetCase{"flow1", "100", 37, {0x64, 0, 0, 0}},
        SetCase{"flow14", "-256", 89, {0x00, 0xFF, 0xFF, 0xFF}},
        SetCase{"coef1", "0x0100", 93, {0x00, 0x01}}, SetCase{"coef14", "258", 119, {0x02, 0x01}},
        SetCase{"byte0", "0", 0, {0}}, SetCase{"byte149", "0xff", 149, {0xFF}},
        SetCase{"byte31", "7", 31, {7, 0xFF, 0xEE, 0x09}}));

struct ErrorCase {
  const char* key;
  const char* value;
  const char* message;  // a part the error must contain
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.key << "=" << c.value;
}

class SimModelSetError : public testing::TestWithParam<ErrorCase> {};

// "Changes nothing" is judged on the wire: the parameters are encoded before and after the refused
// call and the two replies must be identical.
TEST_P(SimModelSetError, IsRefusedAndChangesNothing) {
  const ErrorCase& c = GetParam();
  gm::MeterParams params = DistinctParams();
  Reply before;
  gm::EncodeReply(params, before);
  std::string error;
  EXPECT_FALSE(gm::SetMeterParam(params, c.key, c.value, error));
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
  EXPECT_NE(error.find(c.key), std::string::npos) << "the error names the key: " << error;
  Reply after;
  gm::EncodeReply(params, after);
  // sizeof gives the full reply length because Reply is an array type; with a pointer in its place
  // only the first few bytes would be compared.
  EXPECT_EQ(0, std::memcmp(before, after, sizeof before));
}

// Many range cases sit one step past a limit: 256 for one byte, 16777216 for the three-byte
// serial, -2147483649 and 4294967296 for 32 bits. The 23-digit pin must be reported as out of
// range and not wrap to something that fits. Keys are case-sensitive, points run from 1 to 14, and
// byte numbers take no leading zero. A plus sign, a negative hex number and hex without 0x are not
// numbers.
INSTANTIATE_TEST_SUITE_P(
    Values, SimModelSetError,
    testing::Values(
        ErrorCase{"speed", "1", "unknown key"}, ErrorCase{"flow0", "1", "unknown key"},
        ErrorCase{"flow15", "1", "unknown key"}, ErrorCase{"coef15", "1", "unknown key"},
        ErrorCase{"byte07", "1", "unknown key"}, ErrorCase{"DAY", "1", "unknown key"},
        ErrorCase{"byte150", "1", "no such byte"}, ErrorCase{"byte1000", "1", "no such byte"},
        ErrorCase{"day", "256", "out of range"}, ErrorCase{"qmin", "65536", "out of range"},
        ErrorCase{"qmin", "-1", "out of range"}, ErrorCase{"coef3", "-1", "out of range"},
        ErrorCase{"serial", "16777216", "out of range"}, ErrorCase{"serial", "-1", "out of range"},
        ErrorCase{"qmax", "-2147483649", "out of range"},
        ErrorCase{"qmax", "4294967296", "out of range"},
        ErrorCase{"flow2", "0x100000000", "out of range"},
        ErrorCase{"pin", "99999999999999999999999", "out of range"},
        ErrorCase{"byte5", "0x100", "out of range"}, ErrorCase{"qmin", "abc", "not a number"},
        ErrorCase{"qmin", "", "not a number"}, ErrorCase{"qmin", "0x", "not a number"},
        ErrorCase{"qmin", "12abc", "not a number"}, ErrorCase{"qmin", "+5", "not a number"},
        ErrorCase{"qmax", "-0x5", "not a number"}, ErrorCase{"qmin", "1.5", "not a number"},
        ErrorCase{"pin", "1A2B3C4D", "not a number"}));

// ---------------------------------------------------------------------------------------
// Parameter files

class SimModelFile : public testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array, since mkstemp puts the real name over the X's; path_ is therefore
    // copied only after the call.
    char pattern[] = "/tmp/gasmeter-params.XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // mkstemp has already created the file, and only its name is needed from here on, as Write
    // opens it again by path.
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { unlink(path_.c_str()); }
  void Write(const std::string& text) {
    // Binary mode keeps line ends exactly as the test wrote them, and trunc drops what an earlier
    // Write left.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
  }
  std::string path_;
};

TEST_F(SimModelFile, ReadsValuesCommentsAndBlankLines) {
  // The text mixes the forms the loader must accept: a carriage return before the newline, spaces
  // or tabs around key and value, a comment after a value, a raw byte override and a key given
  // twice.
  Write(
      "# a G6 on the test bench\n"
      "\n"
      "size_class = 4\r\n"
      "  serial=7654321   # on the plate\n"
      "\tqmax\t=\t-1\n"
      "pin = 0xDEADBEEF\n"
      "byte121 = 0x5A\n"
      "qmin = 50\n"
      "qmin = 60\n");
  gm::MeterParams params;
  std::string error;
  ASSERT_TRUE(gm::LoadMeterParams(path_.c_str(), params, error)) << error;
  EXPECT_EQ(params.size_class, 4);
  EXPECT_EQ(params.serial, 7654321u);
  EXPECT_EQ(params.qmax, 0xFFFFFFFFu);
  EXPECT_EQ(params.pin, 0xDEADBEEFu);
  EXPECT_EQ(params.qmin, 60) << "a later line wins";
  Reply reply;
  gm::EncodeReply(params, reply);
  // Byte 121 holds no field and is otherwise sent as 0, so 0x5A can only have come from the
  // override in the file.
  EXPECT_EQ(reply[121], 0x5A);
  EXPECT_EQ(params.hour, gm::MeterParams{}.hour) << "keys not in the file keep their value";
}

struct FileErrorCase {
  const char* text;
  int line;
  const char* message;
};

void PrintTo(const FileErrorCase& c, std::ostream* out) {
  *out << "line " << c.line;
}

// Takes the parameter through WithParamInterface because SimModelFile already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class SimModelFileError : public SimModelFile, public testing::WithParamInterface<FileErrorCase> {};

TEST_P(SimModelFileError, NamesTheLineAndChangesNothing) {
  const FileErrorCase& c = GetParam();
  Write(c.text);
  gm::MeterParams params;
  std::string error;
  EXPECT_FALSE(gm::LoadMeterParams(path_.c_str(), params, error));
  const std::string where = path_ + ":" + std::to_string(c.line) + ": ";
  // rfind with position 0 can match only at the start, so the message has to begin with path, line
  // number and colon.
  EXPECT_EQ(error.rfind(where, 0), 0u) << error;
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
  // Six of the seven files set qmin to 41 on a good first line. Finding the default 40 afterwards
  // shows that the loader applies a file as a whole or not at all.
  EXPECT_EQ(params.qmin, gm::MeterParams{}.qmin) << "lines before the bad one are not applied";
}

// An empty key is reported as unknown, with nothing between the quotes, while an empty value
// counts as not a number.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimModelFileError,
    testing::Values(FileErrorCase{"qmin = 41\nspeed = 1\n", 2, "unknown key 'speed'"},
                    FileErrorCase{"# header\n\nqmin 41\n", 3, "expected 'key = value'"},
                    FileErrorCase{"qmin = 41\n = 5\n", 2, "unknown key ''"},
                    FileErrorCase{"qmin = 41\nqmax = -2147483649\n", 2, "out of range"},
                    FileErrorCase{"qmin = 41\nbyte150 = 1\n", 2, "no such byte"},
                    FileErrorCase{"qmin = 41\n\n\nday = twelve\n", 4, "not a number"},
                    FileErrorCase{"qmin = 41\nhour =\n", 2, "not a number"}));

// A file that can't be opened has no line to name, so the message gives the path alone.
TEST(SimModelFileMissing, IsAnError) {
  gm::MeterParams params;
  std::string error;
  EXPECT_FALSE(gm::LoadMeterParams("/nonexistent/gasmeter.params", params, error));
  EXPECT_NE(error.find("cannot open /nonexistent/gasmeter.params"), std::string::npos) << error;
}

}  // namespace
