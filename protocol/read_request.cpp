/*
 * Builds the fixed 8-byte read request and recognises it again; both directions share kRequestBody
 * and Crc16.
 */
#include "protocol/read_request.h"

#include "protocol/crc16.h"

namespace gm {

namespace {
constexpr std::uint8_t kRequestBody[6] = {kStartByte, 0xA0, 0x00, 0x02, 0x01, 0xFC};
}

void BuildReadRequest(std::uint8_t* out) {
  for (std::size_t i = 0; i < sizeof kRequestBody; ++i) out[i] = kRequestBody[i];
  const std::uint16_t crc = Crc16(out, sizeof kRequestBody);
  out[6] = static_cast<std::uint8_t>(crc >> 8);
  out[7] = static_cast<std::uint8_t>(crc & 0xFF);
}

bool IsReadRequest(const std::uint8_t* frame) {
  for (std::size_t i = 0; i < sizeof kRequestBody; ++i) {
    if (frame[i] != kRequestBody[i]) return false;
  }
  // With the CRC stored high byte first, running it over all 8 bytes gives zero.
  return Crc16(frame, kReadRequestLength) == 0;
}

}  // namespace gm
