/*
 * Decodes parameter replies into texts and compares them with what each field should show. Most
 * cases place a few bytes at a known offset, decode the whole reply and look the text up by
 * control name. The table of fields ties the two together: position i in the decoded texts belongs
 * to entry i of that table, so its order is tested as well.
 */
#include "protocol/reply_decode.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>

#include "tests/support/worked_example.h"

namespace gm {
namespace {

using Bytes = test::ReplyBytes;

// Each part is an offset into the reply followed by the bytes placed from there, so {14, {10, 1}}
// sets bytes 14 and 15.
std::array<std::uint8_t, kParameterReplyLength> Reply(std::initializer_list<Bytes> parts) {
  return test::ReplyWith(parts);
}

std::map<std::string, std::string> TextsByControl(const ReplyTexts& texts) {
  std::map<std::string, std::string> by_control;
  for (std::size_t i = 0; i < kReplyFields.size(); ++i)
    by_control[kReplyFields[i].control] = texts[i];
  return by_control;
}

TEST(ReplyDecode, WorkedExample) {
  const auto reply = test::WorkedExampleReply();
  // With as many distinct names as fields, the map comparison below also fails if two fields share
  // a control name.
  ASSERT_EQ(test::WorkedExampleTexts().size(), kReplyFieldCount);
  EXPECT_EQ(TextsByControl(DecodeReply(reply.data())), test::WorkedExampleTexts());
}

TEST(ReplyDecode, TicksSetTextsInTheirOrder) {
  const char* order[] = {"MaskEdit38", "MaskEdit39", "MaskEdit1", "MaskEdit2",
                         "ComboBox1",  "MaskEdit4",  "MaskEdit5", "MaskEdit6",
                         "MaskEdit7",  "MaskEdit8",  "MaskEdit3", "MaskEdit9"};
  for (std::size_t i = 0; i < std::size(order); ++i)
    EXPECT_STREQ(kReplyFields[i].control, order[i]);
  // From MaskEdit10 on the numbers run in sequence at index n + 2: MaskEdit10 is entry 12 and
  // MaskEdit37 is entry 39, the last of 40.
  for (int n = 10; n <= 37; ++n) {
    EXPECT_EQ(kReplyFields[static_cast<std::size_t>(n + 2)].control,
              "MaskEdit" + std::to_string(n));
  }
}

TEST(ReplyDecode, TextForms) {
  struct Case {
    const char* what;
    const char* control;
    Bytes bytes;
    const char* text;
  };
  // Dates, times and versions are stored last part first, so {26, 123, 15} reads 15:123:26.
  // Numbers are little-endian: 01 02 03 04 is 0x04030201, or 67305985. PIN bytes keep their order.
  const Case cases[] = {
      {"date last part plain", "MaskEdit38", {5, {5, 1, 1}}, "01:01:5"},
      {"date first part zero", "MaskEdit38", {5, {0, 0, 0}}, "00:00:0"},
      {"date middle three digits", "MaskEdit38", {5, {26, 123, 15}}, "15:123:26"},
      {"date all 255", "MaskEdit38", {5, {255, 255, 255}}, "255:255:255"},
      {"time two digits", "MaskEdit39", {8, {0, 7}}, "00:07"},
      {"time wide", "MaskEdit39", {8, {23, 100}}, "23:100"},
      {"version", "MaskEdit2", {14, {10, 1}}, "1.10"},
      {"version zero", "MaskEdit2", {14, {0, 0}}, "0.0"},
      {"serial zero", "MaskEdit1", {11, {0, 0, 0}}, "0"},
      {"serial max, eight digits", "MaskEdit1", {11, {0xFF, 0xFF, 0xFF}}, "16777215"},
      {"16-bit never negative", "MaskEdit5", {21, {0xFF, 0xFF}}, "65535"},
      {"32-bit max positive", "MaskEdit4", {17, {0xFF, 0xFF, 0xFF, 0x7F}}, "2147483647"},
      {"32-bit min", "MaskEdit4", {17, {0x00, 0x00, 0x00, 0x80}}, "-2147483648"},
      {"32-bit minus one", "MaskEdit23", {89, {0xFF, 0xFF, 0xFF, 0xFF}}, "-1"},
      {"flow 14 little-endian", "MaskEdit23", {89, {0x01, 0x02, 0x03, 0x04}}, "67305985"},
      {"coefficient 14", "MaskEdit37", {119, {0x34, 0x12}}, "4660"},
      {"size class 0", "ComboBox1", {16, {0}}, "Error"},
      {"size class 1", "ComboBox1", {16, {1}}, "G1.6"},
      {"size class 14", "ComboBox1", {16, {14}}, "G1000"},
      {"size class 15", "ComboBox1", {16, {15}}, "Error"},
      {"size class 255", "ComboBox1", {16, {255}}, "Error"},
      {"pin zeros", "MaskEdit3", {31, {0, 0, 0, 0}}, "00000000"},
      {"pin letters upper case", "MaskEdit3", {31, {0xAB, 0xCD, 0xEF, 0x0A}}, "ABCDEF0A"},
      {"pin order", "MaskEdit3", {31, {0x12, 0x34, 0x56, 0x78}}, "12345678"},
  };
  for (const Case& c : cases) {
    const auto reply = Reply({c.bytes});
    EXPECT_EQ(TextsByControl(DecodeReply(reply.data()))[c.control], c.text) << c.what;
  }
}

TEST(ReplyDecode, IgnoresUndecodedBytes) {
  auto plain = Reply({{16, {3}}});
  auto noisy = plain;
  // Byte 10 lies between the time (8 and 9) and the serial (11 to 13); the last coefficient ends
  // at byte 120, so 121 starts the undecoded tail.
  for (std::size_t i : {0, 1, 2, 3, 4, 10}) noisy[i] = 0xA5;
  for (std::size_t i = 121; i < kParameterReplyLength; ++i) noisy[i] = 0x5A;
  EXPECT_EQ(DecodeReply(plain.data()), DecodeReply(noisy.data()));
}

TEST(ReplyDecode, SizeClassesMatchTheComboItems) {
  // The table starts at index 0 but the reply counts from 1, so size byte 1 selects G1.6 and 14
  // selects G1000.
  const char* items[] = {"G1.6", "G2.5", "G4",   "G6",   "G10",  "G25",  "G40",
                         "G65",  "G100", "G160", "G250", "G400", "G650", "G1000"};
  for (std::size_t i = 0; i < std::size(items); ++i) EXPECT_STREQ(kSizeClasses[i], items[i]);
}

// One field alone reads as it does among all 40, for every field and every kind of value.
TEST(ReplyDecode, OneFieldAloneAsAmongAll) {
  std::array<std::uint8_t, kParameterReplyLength> noise{};
  // The pattern reaches odd values too: byte 16 becomes 91, which is no size class and reads as
  // Error.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (const auto& reply : {test::WorkedExampleReply(), noise}) {
    const ReplyTexts all = DecodeReply(reply.data());
    for (std::size_t i = 0; i < kReplyFieldCount; ++i)
      EXPECT_EQ(DecodeField(i, reply.data()), all[i]) << kReplyFields[i].control;
  }
}

}  // namespace
}  // namespace gm
