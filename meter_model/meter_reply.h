#pragma once

// The simulated meter's side of the protocol: the values a meter reports and the 150-byte
// reply that carries them. Shared by gasmeter-sim and by tests that need a reply whose
// every byte they know.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/reply_fields.h"

namespace gm {

inline constexpr std::size_t kFlowPointCount = 14;

// Second byte of every reply; the decoder ignores it, but a meter always sends it.
inline constexpr std::uint8_t kReplyTypeByte = 0xA1;

// One raw byte of the reply, written after all named values so that a test can put any
// byte pattern on the wire, including ones no named value can produce.
struct ByteOverride {
  std::uint8_t offset;  // 0 .. kParameterReplyLength - 1
  std::uint8_t value;
};

// What the meter reports. The defaults are those of an ordinary G4 household meter.
struct MeterParams {
  std::uint8_t day = 15;
  std::uint8_t month = 12;
  std::uint8_t year = 26;  // two-digit year, as the meter keeps it
  std::uint8_t hour = 9;
  std::uint8_t minute = 30;
  std::uint32_t serial = 1234567;  // only the low 24 bits go on the wire
  std::uint8_t version_major = 2;
  std::uint8_t version_minor = 5;
  std::uint8_t size_class = 3;  // 1..14; 3 is G4
  std::uint32_t input_frequency = 1000;
  std::uint16_t hf_frequency = 10000;
  std::uint16_t lf_frequency = 1;
  std::uint16_t qmin = 40;
  std::uint32_t qmax = 6000;
  // Shown as eight hex digits in wire order, so 0x1A2B3C4D goes out as 1A 2B 3C 4D and
  // is shown as "1A2B3C4D".
  std::uint32_t pin = 0x1A2B3C4D;
  std::uint16_t regulation = 1000;
  // Calibration points from Qmin up to Qmax and the correction at each.
  std::array<std::uint32_t, kFlowPointCount> flows = {40,   60,   100,  150,  250,  400,  600,
                                                      1000, 1500, 2000, 3000, 4000, 5000, 6000};
  std::array<std::uint16_t, kFlowPointCount> coefficients = {
      10012, 10009, 10007, 10005, 10004, 10003, 10002, 10001, 10000, 9999, 9998, 9998, 9997, 9996};
  std::vector<ByteOverride> byte_overrides;  // applied in order, the last write wins
};

// Builds the reply for `params`. Bytes that carry no value stay zero.
void EncodeReply(const MeterParams& params, std::uint8_t (&out)[kParameterReplyLength]);

// Sets one value by name. Keys: day, month, year, hour, minute, serial, version_major,
// version_minor, size_class, input_frequency, hf_frequency, lf_frequency, qmin, qmax, pin,
// regulation, flow1..flow14, coef1..coef14, and byte0..byte149 for a raw reply byte.
// Values are decimal or 0x-hex; the 32-bit values (input_frequency, qmax, pin, flows) also
// take a negative decimal, stored as two's complement. The range is what the field's bytes
// can hold, not what a real meter would report, so odd values can be put on the wire.
// On failure `params` is unchanged and `error` says what was wrong.
bool SetMeterParam(MeterParams& params, std::string_view key, std::string_view value,
                   std::string& error);

// The largest params file LoadMeterParams takes. Far above any real one (a file setting
// every key is a few KiB), and low enough that a wrong path costs nothing.
inline constexpr std::size_t kMaxMeterParamsFileBytes = 64 * 1024;

// Reads `key = value` lines; '#' starts a comment, blank lines are allowed. Applies them
// in order on top of what `params` holds. On failure `params` is unchanged and `error`
// names the file and the line. `path` must name a regular file of at most
// kMaxMeterParamsFileBytes: a device, a FIFO or a directory is refused before a single byte
// is read from it, so a wrong path can neither block nor fill the memory.
bool LoadMeterParams(const char* path, MeterParams& params, std::string& error);

}  // namespace gm
