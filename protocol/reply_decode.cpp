/*
 * Turns raw reply bytes into display text, driven by the kReplyFields table. DecodeReply and
 * DecodeField both go through FieldText, which picks the byte reader and the formatter by field
 * kind, so the two give the same text for a field. Neither checks a length or an index: the caller
 * supplies the whole reply and a field below kReplyFieldCount.
 */
#include "protocol/reply_decode.h"

#include <cstdio>

namespace gm {

namespace {

std::uint32_t LittleEndian(const std::uint8_t* p, int width) {
  std::uint32_t v = 0;
  // Starts at the highest byte, so 87 D6 12 becomes 0x12D687, which is 1234567.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Fields narrower than 32 bits are zero-extended first, so only a 32-bit field with its
// top bit set comes out negative.
std::string Signed32(std::uint32_t v) {
  return std::to_string(static_cast<std::int32_t>(v));
}

std::string TwoDigit(std::uint8_t v) {
  // Room for three digits and the terminator, as a byte above 99 prints in full.
  char text[4];
  std::snprintf(text, sizeof text, "%02u", static_cast<unsigned>(v));
  return text;
}

std::string Plain(std::uint8_t v) {
  return std::to_string(static_cast<unsigned>(v));
}

std::string Pin(const std::uint8_t* p) {
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", p[0], p[1], p[2], p[3]);
  return text;
}

std::string SizeClass(std::uint8_t v) {
  if (v >= 1 && v <= kSizeClasses.size()) return kSizeClasses[v - 1];
  return "Error";
}

std::string FieldText(const ReplyField& field, const std::uint8_t* reply) {
  const std::uint8_t* p = reply + field.offset;
  switch (field.kind) {
    case FieldKind::kDate:
      // Stored year first: bytes 26, 12, 15 give "15:12:26".
      return TwoDigit(p[2]) + ":" + TwoDigit(p[1]) + ":" + Plain(p[0]);
    case FieldKind::kTime:
      return TwoDigit(p[0]) + ":" + TwoDigit(p[1]);
    case FieldKind::kUnsigned24:
      return Signed32(LittleEndian(p, 3));
    case FieldKind::kVersion:
      return Plain(p[1]) + "." + Plain(p[0]);
    case FieldKind::kSizeClass:
      return SizeClass(p[0]);
    case FieldKind::kSigned32:
      return Signed32(LittleEndian(p, 4));
    case FieldKind::kUnsigned16:
      return Signed32(LittleEndian(p, 2));
    case FieldKind::kPin:
      return Pin(p);
  }
  return {};
}

}  // namespace

std::string DecodeField(std::size_t field, const std::uint8_t* reply) {
  return FieldText(kReplyFields[field], reply);
}

ReplyTexts DecodeReply(const std::uint8_t* reply) {
  ReplyTexts texts;
  for (std::size_t i = 0; i < kReplyFields.size(); ++i)
    texts[i] = FieldText(kReplyFields[i], reply);
  return texts;
}

}  // namespace gm
