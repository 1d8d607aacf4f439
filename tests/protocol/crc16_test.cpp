/*
 * Compares the CRC routine with known values and with a bit-by-bit calculation, then exercises it
 * through the read request. The request is built into a buffer, matched against the same eight
 * bytes as the CRC table's whole frame, and recognised again. Changing one byte at a time must
 * then make recognition fail.
 */
#include "protocol/crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/read_request.h"

namespace gm {
namespace {

TEST(Crc16, KnownVectors) {
  const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  const std::uint8_t body[] = {0x9C, 0xA0, 0x00, 0x02, 0x01, 0xFC};
  // The CRC follows the body high byte first, so the CRC over all eight bytes comes to 0.
  const std::uint8_t frame[] = {0x9C, 0xA0, 0x00, 0x02, 0x01, 0xFC, 0x9C, 0xE1};
  struct Case {
    const char* name;
    const std::uint8_t* data;
    std::uint16_t count;
    std::uint16_t crc;
  };
  // For the single byte 0x01, 0x0100 reaches 0x8000 after seven shifts, and the eighth drops that
  // bit and leaves 0x1021.
  const Case cases[] = {
      {"empty", check, 0, 0x0000},
      {"123456789", check, 9, 0x31C3},
      {"request body", body, 6, 0x9CE1},
      {"whole frame", frame, 8, 0x0000},
      {"one byte 0x01", body + 4, 1, 0x1021},
  };
  for (const Case& c : cases) EXPECT_EQ(Crc16(c.data, c.count), c.crc) << c.name;
}

TEST(Crc16, CountIsUnsignedAndCoversAllBytes) {
  // 40000 does not fit a signed 16-bit count; every byte must still be covered, so a change
  // in the last byte changes the result.
  std::vector<std::uint8_t> data(40000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::uint16_t full = Crc16(data.data(), 40000);
  std::uint16_t bitwise = 0;
  for (std::uint8_t b : data) {
    bitwise ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) {
      bitwise =
          static_cast<std::uint16_t>((bitwise & 0x8000) ? (bitwise << 1) ^ 0x1021 : bitwise << 1);
    }
  }
  EXPECT_EQ(full, bitwise);
  data.back() ^= 0x55;
  EXPECT_NE(Crc16(data.data(), 40000), full);
}

TEST(ReadRequest, FrameIsBuiltWithItsCrc) {
  // Two spare bytes keep the 0xEE fill, so a ninth written byte shows in out[8].
  std::uint8_t out[10];
  std::memset(out, 0xEE, sizeof out);
  BuildReadRequest(out);
  const std::uint8_t expected[] = {0x9C, 0xA0, 0x00, 0x02, 0x01, 0xFC, 0x9C, 0xE1};
  EXPECT_EQ(0, std::memcmp(out, expected, sizeof expected));
  EXPECT_EQ(out[8], 0xEE) << "wrote past the 8 request bytes";
  EXPECT_TRUE(IsReadRequest(out));
}

TEST(ReadRequest, RecognisesOnlyWellFormedFrames) {
  std::uint8_t good[8];
  BuildReadRequest(good);
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint8_t bad[8];
    std::memcpy(bad, good, 8);
    bad[i] ^= 0x01;
    EXPECT_FALSE(IsReadRequest(bad)) << "byte " << i << " changed";
  }
}

}  // namespace
}  // namespace gm
