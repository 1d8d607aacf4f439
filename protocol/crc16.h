#pragma once

#include <cstdint>

namespace gm {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
// The count is unsigned 16-bit, so up to 65535 bytes are covered.
std::uint16_t Crc16(const std::uint8_t* data, std::uint16_t count);

}  // namespace gm
