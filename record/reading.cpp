/*
 * Makes, checks and converts the parts of a reading: its random id, its serial number, its source
 * word, its note and the hex forms of its bytes. NewReading ties these together, stamping a reply
 * with an id, the clock, the host and the user, and deriving the serial from the reply itself. The
 * parsers return false on bad input instead of throwing, and ParseIdText rests on ParseHex, as
 * NoteProblem rests on CountCharacters. No state is shared between calls.
 */
#include "record/reading.h"

#include <chrono>
#include <random>

#include "record/platform.h"

namespace gm::record {

namespace {

constexpr std::uint8_t kStartByte = 0x9C;
constexpr std::uint8_t kReplyCommand = 0xA1;
// The serial number's place among the window's fields.
constexpr std::size_t kSerialField = 2;

// Indexed by the value of Source, so the order must follow the enum. The store's CHECK on its
// source column lists the same words.
constexpr const char* kSourceTexts[] = {"window", "cli", "import"};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The length is compared first, so the two leading bytes are read only when they exist.
bool IsWholeReply(const std::uint8_t* bytes, std::size_t count) {
  return count == kParameterReplyLength && bytes[0] == kStartByte && bytes[1] == kReplyCommand;
}

// Goes through the decoder's text, so the stored number cannot differ from the shown one. The
// digits are then folded in from the left: "123" gives 1, 12, 123. The largest 24-bit value,
// 16777215, fits the result easily.
std::uint32_t SerialOf(const ReplyBytes& reply) {
  static_assert(kReplyFields[kSerialField].kind == FieldKind::kUnsigned24);
  // The text the window shows is a decimal number, never negative (24 bits).
  const std::string text = DecodeReply(reply.data())[kSerialField];
  std::uint32_t value = 0;
  for (const char c : text) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value;
}

ReadingId NewReadingId() {
  // The system's source: getrandom or /dev/urandom on Linux, the system's generator on
  // Windows (mingw's libstdc++ since GCC 9.2).
  std::random_device source;
  ReadingId id{};
  for (std::size_t i = 0; i < id.size(); i += 4) {
    const std::uint32_t word = source();
    // Low byte first: the word 0x11223344 fills four places as 44 33 22 11. Four words fill the 16
    // bytes.
    for (std::size_t k = 0; k < 4; ++k) id[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  return id;
}

Reading NewReading(const ReplyBytes& reply, Source source, std::string port, std::string device,
                   std::string program_version, std::string note) {
  Reading reading;
  reading.id = NewReadingId();
  reading.utc_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Rounds down also before 1970, where plain division would round towards zero: -1 ms gives (-1 -
  // 999) / 1000 = -1, not 0.
  const std::int64_t seconds =
      reading.utc_ms >= 0 ? reading.utc_ms / 1000 : (reading.utc_ms - 999) / 1000;
  reading.utc_offset_min = LocalOffsetMinutes(seconds);
  reading.port = std::move(port);
  reading.device = std::move(device);
  reading.reply = reply;
  reading.serial = SerialOf(reply);
  reading.source = source;
  reading.program_version = std::move(program_version);
  reading.host = HostName();
  reading.user = UserName();
  reading.note = std::move(note);
  return reading;
}

std::string IdText(const ReadingId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : id) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// On false `id` may already hold the bytes before the bad digit, as ParseHex writes while it
// reads.
bool ParseIdText(std::string_view text, ReadingId& id) {
  return text.size() == 2 * id.size() && ParseHex(text, id.data(), id.size());
}

const char* SourceText(Source source) {
  return kSourceTexts[static_cast<int>(source)];
}

// The match is exact, case included; `source` is left alone when no word fits.
bool ParseSourceText(std::string_view text, Source& source) {
  for (int i = 0; i < 3; ++i) {
    if (text == kSourceTexts[i]) {
      source = static_cast<Source>(i);
      return true;
    }
  }
  return false;
}

// Builds each code point from its lead byte and the six low bits of each following byte: C3 A9
// gives (3 << 6) | 0x29 = 0xE9, two bytes counted as one character.
bool CountCharacters(std::string_view text, std::size_t& count) {
  count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
    } else {
      // A continuation byte without a lead (80 to BF), or a lead of F8 and above.
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast is indexed by the sequence's length: C0 80 decodes to 0, below the 0x80 that two
    // bytes must reach, and is refused.
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += length;
    ++count;
  }
  return true;
}

std::string NoteProblem(std::string_view note) {
  std::size_t characters = 0;
  if (!CountCharacters(note, characters)) return "the note is not UTF-8 text";
  if (characters > kNoteMostCharacters)
    return "the note has " + std::to_string(characters) + " characters; at most " +
           std::to_string(kNoteMostCharacters) + " are kept";
  for (const char c : note) {
    // Unsigned, because where char is signed the bytes of non-ASCII letters would be negative and
    // pass for control characters.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F)
      return "the note holds a control character";
  }
  return {};
}

std::string HexText(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(2 * count, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

// Takes digits of either case, so it reads both IdText and HexText: "9C" gives 9 * 16 + 12 = 156.
bool ParseHex(std::string_view text, std::uint8_t* bytes, std::size_t count) {
  if (text.size() != 2 * count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

}  // namespace gm::record
