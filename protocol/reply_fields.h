#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace gm {

inline constexpr std::size_t kParameterReplyLength = 150;
inline constexpr std::size_t kReplyFieldCount = 40;

// How one shown value is read from the reply and turned into text.
enum class FieldKind : std::uint8_t {
  kDate,        // bytes off+2, off+1 two-digit, off plain: "DD:MM:Y"
  kTime,        // bytes off, off+1 two-digit: "HH:MM"
  kUnsigned24,  // little-endian 24-bit, shown as signed-32 decimal (never negative)
  kVersion,     // byte off+1 "." byte off, plain decimal
  kSizeClass,   // byte off through the size class table, else "Error"
  kSigned32,    // little-endian 32-bit, two's complement decimal
  kUnsigned16,  // little-endian 16-bit, shown as signed-32 decimal (never negative)
  kPin,         // bytes off..off+3 as eight upper-case hex digits
};

struct ReplyField {
  const char* control;  // the window control that shows it
  const char* caption;  // the caption beside it (UTF-8)
  FieldKind kind;
  std::uint8_t offset;  // first byte in the reply
};

// The shown values in the order the poll tick sets them.
extern const std::array<ReplyField, kReplyFieldCount> kReplyFields;

// The meter size classes for bytes 1 to 14, also the combo box's items in order.
extern const std::array<const char*, 14> kSizeClasses;

}  // namespace gm
