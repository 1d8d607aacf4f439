// The window's creation: the remembered port name, the link started on it and the Port menu
// item to mark, with real sys.ini files and a pty or no device behind the name.
#include <optional>

#include "tests/form/form_fixture.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;
using Start = FormOnPty;

// FormStart takes four bytes of the file as the name: "COM10" gives COM1, and a short file leaves
// 0xFF in the places it does not fill.
TEST_F(Start, RememberedName) {
  struct Case {
    const char* what;
    // No value means no file, which differs from an empty one: absent gives COM1 and a running
    // link, empty gives four 0xFF bytes and no item.
    std::optional<std::string> file;
    std::string port_name;
    int item;  // the tag of the item to mark, kNoPortItem for none
    bool link_runs;
  };
  const Case cases[] = {
      {"COM3", std::string("COM3"), "COM3", 2, false},
      {"COM3 with a line break", std::string("COM3\r\n"), "COM3", 2, false},
      {"COM10 reads four characters", std::string("COM10"), "COM1", 0, true},
      {"a blank then COM3", std::string(" COM3"), " COM", kNoPortItem, false},
      {"empty file", std::string(""), "\xFF\xFF\xFF\xFF", kNoPortItem, false},
      {"CO", std::string("CO"), "CO\xFF\xFF", kNoPortItem, false},
      {"lower case", std::string("com3"), "com3", kNoPortItem, false},
      {"COM7", std::string("COM7"), "COM7", 6, false},
      {"COM9, outside the menu", std::string("COM9"), "COM9", kNoPortItem, false},
      {"COM1", std::string("COM1"), "COM1", 0, true},
      {"absent", std::nullopt, "COM1", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The COM1 row leaves its file behind; without this the absent row after it would read that
    // file and pass for the wrong reason.
    std::remove("sys.ini");
    if (c.file) WriteFile("sys.ini", *c.file);
    // The rows share one link, so each pass ends with StopLink: the COM10 row leaves it running,
    // and the row after it expects 0.
    MainForm fresh(link);
    EXPECT_EQ(FormStart(fresh), c.item);
    EXPECT_EQ(link.PortName, c.port_name);
    EXPECT_EQ(link.LinkRunning.load(), c.link_runs ? 1 : 0);
    EXPECT_EQ(ReadFile("sys.ini"), c.file) << "reading never changes or creates the file";
    (void)StopLink(link);
  }
}

TEST_F(Start, PortThatCannotOpenIsReportedAndStillMarked) {
  Unplug("COM1");
  EXPECT_EQ(FormStart(form), 0) << "the mark follows the name, not the link";
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Порт COM1 не обнаружен"});
  EXPECT_EQ(link.LinkRunning.load(), 0);
  EXPECT_FALSE(ReadFile("sys.ini").has_value());
}

TEST_F(Start, NameOutsideTheMenuIsReportedAsItStands) {
  WriteFile("sys.ini", "CO");
  EXPECT_EQ(FormStart(form), kNoPortItem);
  ASSERT_EQ(messages.texts().size(), 1u);
  // The name is CO and two 0xFF bytes, so just its readable part is looked for.
  EXPECT_NE(messages.texts()[0].find("CO"), std::string::npos) << messages.texts()[0];
}

TEST_F(Start, RememberedWorkingPortStartsQuietly) {
  ASSERT_TRUE(peer.Publish("COM2"));
  WriteFile("sys.ini", "COM2");
  EXPECT_EQ(FormStart(form), 1);
  EXPECT_TRUE(messages.texts().empty());
  EXPECT_EQ(link.LinkRunning.load(), 1);
  EXPECT_TRUE(ReadClick(form));
  // The eight request bytes reaching the peer show that the link carries data, beyond its running
  // flag being set.
  EXPECT_EQ(peer.Read(8, 2s), RequestBytes());
}

TEST(PortItemFor, OnlyTheSevenExactNames) {
  // The explicit length 5 keeps the NUL in the string; a plain literal would end before it and
  // match COM1.
  const std::pair<std::string, int> cases[] = {
      {"COM1", 0},           {"COM7", 6},           {"COM0", kNoPortItem},
      {"COM8", kNoPortItem}, {"com1", kNoPortItem}, {"COM1 ", kNoPortItem},
      {"COM", kNoPortItem},  {"", kNoPortItem},     {std::string("COM1\0", 5), kNoPortItem},
      {"COM10", kNoPortItem}};
  for (const auto& [name, item] : cases) EXPECT_EQ(PortItemFor(name), item) << name;
}

}  // namespace
}  // namespace gm::test
