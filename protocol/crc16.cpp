#include "protocol/crc16.h"

namespace gm {

std::uint16_t Crc16(const std::uint8_t* data, std::uint16_t count) {
  // Byte-wise form without a table: the nibble folding below is the 0x1021 polynomial.
  std::uint16_t c = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t x = static_cast<std::uint8_t>((c >> 8) ^ data[i]);
    x ^= static_cast<std::uint8_t>(x >> 4);
    c = static_cast<std::uint16_t>((c << 8) ^ x ^ (x << 5) ^ (x << 12));
  }
  return c;
}

}  // namespace gm
