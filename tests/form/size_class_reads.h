#pragma once

// Reads that follow one another on one window, each showing a size class, and where one notch
// of the wheel (towards the user) in the size class box goes from there: each front end plays
// them in order on its real combo box, so that both are held to the same outcomes. Each read
// starts from the entry the one before left. Standard library only.
#include <array>
#include <cstdint>

#include "protocol/reply_fields.h"

namespace gm::size_class_reads {

struct Read {
  std::uint8_t size_class;  // the reply's byte
  const char* shown;        // the box's text after the tick
  int entry;                // the list's current entry after the tick, -1 for none
  // The text after one notch; nullptr where the list has no entry, whose first notch is the
  // toolkit's own affair.
  const char* after_notch;
};

inline constexpr std::array kReads{Read{3, "G4", 2, "G6"},         Read{1, "G1.6", 0, "G2.5"},
                                   Read{9, "G100", 8, "G160"},     Read{0, "Error", -1, nullptr},
                                   Read{14, "G1000", 13, "G1000"}, Read{5, "G10", 4, "G25"},
                                   Read{15, "Error", -1, nullptr}, Read{4, "G6", 3, "G10"}};

// A reply whose size class byte is `size_class`, the rest as a whole reply begins.
inline std::array<std::uint8_t, kParameterReplyLength> ReplyWithSizeClass(std::uint8_t size_class) {
  std::array<std::uint8_t, kParameterReplyLength> reply{};
  reply[0] = 0x9C;
  reply[1] = 0xA1;
  for (const ReplyField& field : kReplyFields) {
    if (field.kind == FieldKind::kSizeClass) reply[field.offset] = size_class;
  }
  return reply;
}

}  // namespace gm::size_class_reads
