#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/reply_decode.h"

namespace gm::record {

// A reading's id: 128 random bits, so that records of several laptops merge without clashes.
using ReadingId = std::array<std::uint8_t, 16>;
using ReplyBytes = std::array<std::uint8_t, kParameterReplyLength>;

// Where a reading was taken; stored as these words.
enum class Source : std::uint8_t { kWindow, kCommandLine, kImport };

// A note is the one part of a reading that may change later; this long at most (characters).
inline constexpr std::size_t kNoteMostCharacters = 200;

// One whole reply of a meter as it is kept. Texts are never kept: protocol/ derives them from
// `reply` whenever they are shown, so a mended decoder mends the history too.
struct Reading {
  ReadingId id{};
  std::int64_t utc_ms = 0;   // the PC's clock, UTC, milliseconds since 1970
  int utc_offset_min = 0;    // the PC's local offset from UTC at that moment
  std::string port;          // the port name as given ("COM3")
  std::string device;        // what it led to ("/dev/ttyUSB0", "\\.\COM3")
  std::uint32_t serial = 0;  // the meter's serial number as decoded
  ReplyBytes reply{};
  Source source = Source::kCommandLine;
  std::string program_version;
  std::string host;
  std::string user;
  std::string note;
};

// Whether `count` bytes from one read are a whole reply: 150 bytes beginning 9C A1, the rule
// of gasmeter-read's exit 0. Nothing else is ever recorded.
bool IsWholeReply(const std::uint8_t* bytes, std::size_t count);

// A new reading of `reply` (a whole reply) taken now on this PC: a fresh id, the clock, the
// host and user names and the decoded serial number filled in.
Reading NewReading(const ReplyBytes& reply, Source source, std::string port, std::string device,
                   std::string program_version, std::string note);

// The serial number the window shows for these bytes.
std::uint32_t SerialOf(const ReplyBytes& reply);

// A fresh random id from the system's source of randomness.
ReadingId NewReadingId();

// 32 lowercase hexadecimal digits, and back (false for anything else).
std::string IdText(const ReadingId& id);
bool ParseIdText(std::string_view text, ReadingId& id);

const char* SourceText(Source source);
bool ParseSourceText(std::string_view text, Source& source);

// Characters of UTF-8 text (code points); false when it is not valid UTF-8.
bool CountCharacters(std::string_view text, std::size_t& count);

// Why a note cannot be kept, or empty when it can: valid UTF-8, at most 200 characters, no
// control characters other than tab and line breaks.
std::string NoteProblem(std::string_view note);

// Uppercase hex of bytes without separators, and back.
std::string HexText(const std::uint8_t* bytes, std::size_t count);
bool ParseHex(std::string_view text, std::uint8_t* bytes, std::size_t count);

}  // namespace gm::record
