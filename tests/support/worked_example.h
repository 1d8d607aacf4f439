/*
 * Holds one reply in three forms that have to agree: raw bytes, KEY=VALUE settings and displayed
 * texts. ReplyWith lays short runs of bytes over a zeroed array to make the first, and the flags
 * function turns the second into command-line arguments. The forms are written out by hand and
 * nothing here derives one from another, so a changed value must be changed in all three. Numbers
 * of several bytes stand low byte first, except the pin, whose bytes stand in the order they are
 * shown.
 */
#pragma once

// The worked example, written once: a meter's reply as bytes, the values gasmeter-sim is
// given to send that reply, and the texts the window shows for it, box by box. The decoder,
// window-logic, Qt window and simulator tests all compare against these tables, so none of
// them restates another or the code it checks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "protocol/reply_fields.h"

namespace gm::test {

// One run of consecutive bytes and where it starts. The list refers to the bytes between the
// braces without owning them, and copying a part does not prolong their life, so parts are best
// written directly in the ReplyWith call.
struct ReplyBytes {
  std::size_t offset;
  std::initializer_list<std::uint8_t> values;
};

// A reply of zeros with `parts` written into it.
inline std::array<std::uint8_t, kParameterReplyLength> ReplyWith(
    std::initializer_list<ReplyBytes> parts) {
  std::array<std::uint8_t, kParameterReplyLength> reply{};
  for (const ReplyBytes& part : parts) {
    std::size_t i = part.offset;
    // Nothing checks the index, so offset plus the number of values must not exceed
    // kParameterReplyLength. Where two parts overlap, the later one wins.
    for (const std::uint8_t v : part.values) reply[i++] = v;
  }
  return reply;
}

// The reply: every byte the decoder reads, the rest zero.
inline std::array<std::uint8_t, kParameterReplyLength> WorkedExampleReply() {
  // Some traced values: 0x40, 0xE2, 0x01 at offset 11 is 0x01E240, the serial 123456; 0x10, 0x27
  // at 21 is 0x2710, or 10000; 0x00, 0x01 at 95 is 256. The fourteen flows take four bytes each
  // from offset 37, so they end at 92 and the two-byte coefficients begin at 93. Flows 3 to 14 and
  // coefficients 3 to 14 are left to the zero fill, as is byte 10.
  return ReplyWith({{0, {0x9C}},
                    {5, {0x18, 0x07, 0x03}},
                    {8, {9, 5}},
                    {11, {0x40, 0xE2, 0x01}},
                    {14, {5, 2, 3}},
                    {17, {0xE8, 0x03, 0x00, 0x00}},
                    {21, {0x10, 0x27}},
                    {23, {0x01, 0x00}},
                    {25, {0x28, 0x00}},
                    {27, {0xFF, 0xFF, 0xFF, 0xFF}},
                    {31, {0xDE, 0xAD, 0x0B, 0xEF}},
                    {35, {0xE8, 0x03}},
                    {37, {0x00, 0x00, 0x00, 0x80}},
                    {41, {0x64, 0x00, 0x00, 0x00}},
                    {93, {0xFF, 0xFF}},
                    {95, {0x00, 0x01}}});
}

// The same reply as gasmeter-sim's values (`--set KEY=VALUE`, or lines of a --params file).
inline const std::vector<std::string>& WorkedExampleSettings() {
  // Zero fields are spelled out too, so the reply does not depend on what the simulator would use
  // for a value left unset. qmax and flow1 are given as unsigned hex here, though their boxes show
  // signed numbers. The vector is built on the first call and lives to the end of the program, so
  // the returned reference stays valid.
  static const std::vector<std::string> settings = {"byte5=0x18",
                                                    "byte6=0x07",
                                                    "byte7=0x03",
                                                    "byte8=0x09",
                                                    "byte9=0x05",
                                                    "byte10=0",
                                                    "serial=123456",
                                                    "version_minor=5",
                                                    "version_major=2",
                                                    "size_class=3",
                                                    "input_frequency=1000",
                                                    "hf_frequency=10000",
                                                    "lf_frequency=1",
                                                    "qmin=40",
                                                    "qmax=0xFFFFFFFF",
                                                    "pin=0xDEAD0BEF",
                                                    "regulation=1000",
                                                    "flow1=0x80000000",
                                                    "flow2=100",
                                                    "flow3=0",
                                                    "flow4=0",
                                                    "flow5=0",
                                                    "flow6=0",
                                                    "flow7=0",
                                                    "flow8=0",
                                                    "flow9=0",
                                                    "flow10=0",
                                                    "flow11=0",
                                                    "flow12=0",
                                                    "flow13=0",
                                                    "flow14=0",
                                                    "coef1=65535",
                                                    "coef2=256",
                                                    "coef3=0",
                                                    "coef4=0",
                                                    "coef5=0",
                                                    "coef6=0",
                                                    "coef7=0",
                                                    "coef8=0",
                                                    "coef9=0",
                                                    "coef10=0",
                                                    "coef11=0",
                                                    "coef12=0",
                                                    "coef13=0",
                                                    "coef14=0"};
  return settings;
}

// The settings as gasmeter-sim's command-line flags.
inline std::vector<std::string> WorkedExampleSimFlags() {
  std::vector<std::string> flags;
  for (const std::string& setting : WorkedExampleSettings()) {
    // The flag and its value are separate arguments, as exec passes them: --set, then byte5=0x18,
    // and so on in the order of the settings.
    flags.push_back("--set");
    flags.push_back(setting);
  }
  return flags;
}

// What each box shows, by control name (also gasmeter-read --json's keys).
inline const std::map<std::string, std::string>& WorkedExampleTexts() {
  // The 32-bit qmax and flow1 are shown as signed, so 0xFFFFFFFF reads -1 and 0x80000000 reads
  // -2147483648, while the 16-bit coef1 stays unsigned at 65535. Bytes 5 to 7 appear in reverse
  // order and in decimal: 0x18, 0x07, 0x03 gives 03:07:24. Flows fill MaskEdit10 to MaskEdit23 and
  // coefficients MaskEdit24 to MaskEdit37. The map sorts its keys as text, with MaskEdit10 before
  // MaskEdit2, so its order is not the order of the fields.
  static const std::map<std::string, std::string> texts = {
      {"MaskEdit38", "03:07:24"},    {"MaskEdit39", "09:05"},
      {"MaskEdit1", "123456"},       {"MaskEdit2", "2.5"},
      {"ComboBox1", "G4"},           {"MaskEdit4", "1000"},
      {"MaskEdit5", "10000"},        {"MaskEdit6", "1"},
      {"MaskEdit7", "40"},           {"MaskEdit8", "-1"},
      {"MaskEdit3", "DEAD0BEF"},     {"MaskEdit9", "1000"},
      {"MaskEdit10", "-2147483648"}, {"MaskEdit11", "100"},
      {"MaskEdit12", "0"},           {"MaskEdit13", "0"},
      {"MaskEdit14", "0"},           {"MaskEdit15", "0"},
      {"MaskEdit16", "0"},           {"MaskEdit17", "0"},
      {"MaskEdit18", "0"},           {"MaskEdit19", "0"},
      {"MaskEdit20", "0"},           {"MaskEdit21", "0"},
      {"MaskEdit22", "0"},           {"MaskEdit23", "0"},
      {"MaskEdit24", "65535"},       {"MaskEdit25", "256"},
      {"MaskEdit26", "0"},           {"MaskEdit27", "0"},
      {"MaskEdit28", "0"},           {"MaskEdit29", "0"},
      {"MaskEdit30", "0"},           {"MaskEdit31", "0"},
      {"MaskEdit32", "0"},           {"MaskEdit33", "0"},
      {"MaskEdit34", "0"},           {"MaskEdit35", "0"},
      {"MaskEdit36", "0"},           {"MaskEdit37", "0"}};
  return texts;
}

}  // namespace gm::test
