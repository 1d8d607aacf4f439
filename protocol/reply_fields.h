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

// How many reply bytes a field of this kind is read from.
constexpr std::size_t FieldBytes(FieldKind kind) {
  switch (kind) {
    case FieldKind::kDate:
    case FieldKind::kUnsigned24:
      return 3;
    case FieldKind::kTime:
    case FieldKind::kVersion:
    case FieldKind::kUnsigned16:
      return 2;
    case FieldKind::kSizeClass:
      return 1;
    case FieldKind::kSigned32:
    case FieldKind::kPin:
      return 4;
  }
  return 0;
}

// The shown values in the order the poll tick sets them. Known at compile time, so that the
// window layout takes its captions from here rather than keeping copies.
inline constexpr std::array<ReplyField, kReplyFieldCount> kReplyFields = {{
    {"MaskEdit38", "Дата", FieldKind::kDate, 5},
    {"MaskEdit39", "Час", FieldKind::kTime, 8},
    {"MaskEdit1", "Заводський номер", FieldKind::kUnsigned24, 11},
    {"MaskEdit2", "Версія ПЗ", FieldKind::kVersion, 14},
    {"ComboBox1", "Лічильник", FieldKind::kSizeClass, 16},
    {"MaskEdit4", "Частота вхідних імпульсів", FieldKind::kSigned32, 17},
    {"MaskEdit5", "Частота вихідних ВЧ імпульсів", FieldKind::kUnsigned16, 21},
    {"MaskEdit6", "Частота вихідних НЧ імпульсів", FieldKind::kUnsigned16, 23},
    {"MaskEdit7", "Мінімальна витрата Qmin", FieldKind::kUnsigned16, 25},
    {"MaskEdit8", "Максимальна витрата Qmax", FieldKind::kSigned32, 27},
    {"MaskEdit3", "PIN", FieldKind::kPin, 31},
    {"MaskEdit9", "Коефіцієнт регулювання", FieldKind::kUnsigned16, 35},
    {"MaskEdit10", "Витрата 1", FieldKind::kSigned32, 37},
    {"MaskEdit11", "Витрата 2", FieldKind::kSigned32, 41},
    {"MaskEdit12", "Витрата 3", FieldKind::kSigned32, 45},
    {"MaskEdit13", "Витрата 4", FieldKind::kSigned32, 49},
    {"MaskEdit14", "Витрата 5", FieldKind::kSigned32, 53},
    {"MaskEdit15", "Витрата 6", FieldKind::kSigned32, 57},
    {"MaskEdit16", "Витрата 7", FieldKind::kSigned32, 61},
    {"MaskEdit17", "Витрата 8", FieldKind::kSigned32, 65},
    {"MaskEdit18", "Витрата 9", FieldKind::kSigned32, 69},
    {"MaskEdit19", "Витрата 10", FieldKind::kSigned32, 73},
    {"MaskEdit20", "Витрата 11", FieldKind::kSigned32, 77},
    {"MaskEdit21", "Витрата 12", FieldKind::kSigned32, 81},
    {"MaskEdit22", "Витрата 13", FieldKind::kSigned32, 85},
    {"MaskEdit23", "Витрата 14", FieldKind::kSigned32, 89},
    {"MaskEdit24", "Коефіціент 1", FieldKind::kUnsigned16, 93},
    {"MaskEdit25", "Коефіціент 2", FieldKind::kUnsigned16, 95},
    {"MaskEdit26", "Коефіціент 3", FieldKind::kUnsigned16, 97},
    {"MaskEdit27", "Коефіціент 4", FieldKind::kUnsigned16, 99},
    {"MaskEdit28", "Коефіціент 5", FieldKind::kUnsigned16, 101},
    {"MaskEdit29", "Коефіціент 6", FieldKind::kUnsigned16, 103},
    {"MaskEdit30", "Коефіціент 7", FieldKind::kUnsigned16, 105},
    {"MaskEdit31", "Коефіціент 8", FieldKind::kUnsigned16, 107},
    {"MaskEdit32", "Коефіціент 9", FieldKind::kUnsigned16, 109},
    {"MaskEdit33", "Коефіціент 10", FieldKind::kUnsigned16, 111},
    {"MaskEdit34", "Коефіціент 11", FieldKind::kUnsigned16, 113},
    {"MaskEdit35", "Коефіціент 12", FieldKind::kUnsigned16, 115},
    {"MaskEdit36", "Коефіціент 13", FieldKind::kUnsigned16, 117},
    {"MaskEdit37", "Коефіціент 14", FieldKind::kUnsigned16, 119},
}};

// The meter size classes for bytes 1 to 14, also the combo box's items in order.
extern const std::array<const char*, 14> kSizeClasses;

}  // namespace gm
