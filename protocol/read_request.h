#pragma once

#include <cstddef>
#include <cstdint>

namespace gm {

// The meter's only request: six fixed bytes and their CRC, high byte first.
inline constexpr std::size_t kReadRequestLength = 8;
inline constexpr std::uint8_t kStartByte = 0x9C;

// Writes the 8 request bytes (9C A0 00 02 01 FC 9C E1) into out[0..7]; the CRC is
// computed from the six bytes each time.
void BuildReadRequest(std::uint8_t* out);

// True when the 8 bytes at frame are a well-formed read request (fixed bytes and CRC).
bool IsReadRequest(const std::uint8_t* frame);

}  // namespace gm
