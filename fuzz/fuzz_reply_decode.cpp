// Any 150 bytes a meter (or line noise) may send go through the decoder. Every text must be
// printable ASCII, short, and exactly the text its field's kind makes of its bytes. The
// expected value of each text is recomputed here from the bytes, and the text is parsed back
// rather than compared with a second formatting, so that a fault shared by the decoder and a
// copy of it could not hide.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "protocol/reply_decode.h"
#include "protocol/reply_fields.h"

namespace gm::fuzz {
namespace {

// The longest texts are "-2147483648" and "255:255:255".
constexpr std::size_t kLongestText = 11;

const char* KindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::kDate:
      return "date";
    case FieldKind::kTime:
      return "time";
    case FieldKind::kUnsigned24:
      return "unsigned24";
    case FieldKind::kVersion:
      return "version";
    case FieldKind::kSizeClass:
      return "size class";
    case FieldKind::kSigned32:
      return "signed32";
    case FieldKind::kUnsigned16:
      return "unsigned16";
    case FieldKind::kPin:
      return "pin";
  }
  return "?";
}

std::size_t DecimalDigits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Whether `part` is the decimal `expected`, zero-padded on the left to at least `min_width`
// digits and not otherwise: no sign, no other leading zero, nothing else.
bool IsDecimal(std::string_view part, std::uint64_t expected, std::size_t min_width) {
  const std::size_t digits = DecimalDigits(expected);
  if (part.size() != (digits > min_width ? digits : min_width)) return false;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value == expected;
}

// Whether `text` is the decimal of `expected` with a minus sign for a negative value only.
bool IsSignedDecimal(std::string_view text, std::int64_t expected) {
  if (expected < 0) {
    if (text.empty() || text[0] != '-') return false;
    return IsDecimal(text.substr(1), static_cast<std::uint64_t>(-expected), 1);
  }
  return IsDecimal(text, static_cast<std::uint64_t>(expected), 1);
}

// Splits at every `separator`; exactly `count` parts are wanted.
bool SplitExactly(std::string_view text, char separator, std::size_t count,
                  std::string_view (&parts)[3]) {
  std::size_t found = 0;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(separator, begin);
    if (found == count) return false;
    parts[found++] = text.substr(begin, end == std::string_view::npos ? end : end - begin);
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return found == count;
}

std::uint64_t LittleEndianValue(const std::uint8_t* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v += std::uint64_t{p[i]} << (8 * i);
  return v;
}

bool IsPinText(std::string_view text, const std::uint8_t* p) {
  if (text.size() != 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = text[i];
    unsigned nibble;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      nibble = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;  // lower case included
    }
    // Wire order: byte off first, high nibble before low nibble.
    const unsigned expected = (i % 2 == 0) ? (p[i / 2] >> 4) : (p[i / 2] & 0x0F);
    if (nibble != expected) return false;
  }
  return true;
}

bool TextFitsField(FieldKind kind, std::string_view text, const std::uint8_t* p) {
  std::string_view parts[3];
  switch (kind) {
    case FieldKind::kDate:
      // Day and month at least two digits, the year as it stands: byte off+2, off+1, off.
      return SplitExactly(text, ':', 3, parts) && IsDecimal(parts[0], p[2], 2) &&
             IsDecimal(parts[1], p[1], 2) && IsDecimal(parts[2], p[0], 1);
    case FieldKind::kTime:
      return SplitExactly(text, ':', 2, parts) && IsDecimal(parts[0], p[0], 2) &&
             IsDecimal(parts[1], p[1], 2);
    case FieldKind::kVersion:
      return SplitExactly(text, '.', 2, parts) && IsDecimal(parts[0], p[1], 1) &&
             IsDecimal(parts[1], p[0], 1);
    case FieldKind::kUnsigned24: {
      const std::uint64_t v = LittleEndianValue(p, 3);
      return v <= 0xFFFFFF && IsDecimal(text, v, 1);
    }
    case FieldKind::kUnsigned16: {
      const std::uint64_t v = LittleEndianValue(p, 2);
      return v <= 0xFFFF && IsDecimal(text, v, 1);
    }
    case FieldKind::kSigned32: {
      const std::uint64_t u = LittleEndianValue(p, 4);
      // Two's complement by arithmetic, not by a cast of the same width the decoder uses.
      const std::int64_t v = u >= 0x80000000u ? static_cast<std::int64_t>(u) - 0x100000000
                                              : static_cast<std::int64_t>(u);
      return v >= -2147483648LL && v <= 2147483647LL && IsSignedDecimal(text, v);
    }
    case FieldKind::kSizeClass: {
      const unsigned v = p[0];
      if (v >= 1 && v <= kSizeClasses.size()) return text == kSizeClasses[v - 1];
      return text == "Error";
    }
    case FieldKind::kPin:
      return IsPinText(text, p);
  }
  return false;
}

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0F];
  }
  return out;
}

void CheckTable() {
  for (const ReplyField& field : kReplyFields) {
    const std::size_t width = FieldBytes(field.kind);
    if (width == 0 || field.offset + width > kParameterReplyLength)
      Fail("field %s (%s at %u) reads past the %zu-byte reply", field.control, KindName(field.kind),
           static_cast<unsigned>(field.offset), kParameterReplyLength);
  }
}

}  // namespace
}  // namespace gm::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gm::fuzz::CheckTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gm;
  using namespace gm::fuzz;
  // Exactly the reply's length on the heap, so that any read past it is an ASan report.
  const std::unique_ptr<std::uint8_t[]> reply(new std::uint8_t[kParameterReplyLength]());
  std::memcpy(reply.get(), data, size < kParameterReplyLength ? size : kParameterReplyLength);

  const ReplyTexts texts = DecodeReply(reply.get());

  for (std::size_t i = 0; i < kReplyFields.size(); ++i) {
    const ReplyField& field = kReplyFields[i];
    const std::string& text = texts[i];
    const std::uint8_t* p = reply.get() + field.offset;
    const std::string bytes = Hex(p, FieldBytes(field.kind));
    if (text.empty() || text.size() > kLongestText)
      Fail("%s (%s, bytes %s): text of length %zu", field.control, KindName(field.kind),
           bytes.c_str(), text.size());
    for (char c : text) {
      if (c < 0x20 || c > 0x7E)
        Fail("%s (%s, bytes %s): byte 0x%02X is not printable ASCII", field.control,
             KindName(field.kind), bytes.c_str(), static_cast<unsigned char>(c));
    }
    if (!TextFitsField(field.kind, text, p))
      Fail("%s (%s, bytes %s): text \"%s\" is not what the bytes make", field.control,
           KindName(field.kind), bytes.c_str(), text.c_str());
  }
  return 0;
}
