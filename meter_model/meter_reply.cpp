#include "meter_model/meter_reply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "protocol/read_request.h"

namespace gm {

namespace {

void PutLittleEndian(std::uint8_t* out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reply offsets of the values; the decoder's field table holds the same numbers.
constexpr std::size_t kYearOffset = 5;
constexpr std::size_t kMonthOffset = 6;
constexpr std::size_t kDayOffset = 7;
constexpr std::size_t kHourOffset = 8;
constexpr std::size_t kMinuteOffset = 9;
constexpr std::size_t kSerialOffset = 11;
constexpr std::size_t kVersionMinorOffset = 14;
constexpr std::size_t kVersionMajorOffset = 15;
constexpr std::size_t kSizeClassOffset = 16;
constexpr std::size_t kInputFrequencyOffset = 17;
constexpr std::size_t kHfFrequencyOffset = 21;
constexpr std::size_t kLfFrequencyOffset = 23;
constexpr std::size_t kQminOffset = 25;
constexpr std::size_t kQmaxOffset = 27;
constexpr std::size_t kPinOffset = 31;
constexpr std::size_t kRegulationOffset = 35;
constexpr std::size_t kFlowsOffset = 37;
constexpr std::size_t kCoefficientsOffset = 93;

struct ByteKey {
  std::string_view key;
  std::uint8_t MeterParams::*field;
};
struct WordKey {
  std::string_view key;
  std::uint16_t MeterParams::*field;
};
struct LongKey {
  std::string_view key;
  std::uint32_t MeterParams::*field;
  std::uint32_t max;
  bool takes_negative;  // a full 32-bit field, shown signed
};

constexpr ByteKey kByteKeys[] = {
    {"day", &MeterParams::day},
    {"month", &MeterParams::month},
    {"year", &MeterParams::year},
    {"hour", &MeterParams::hour},
    {"minute", &MeterParams::minute},
    {"version_major", &MeterParams::version_major},
    {"version_minor", &MeterParams::version_minor},
    {"size_class", &MeterParams::size_class},
};
constexpr WordKey kWordKeys[] = {
    {"hf_frequency", &MeterParams::hf_frequency},
    {"lf_frequency", &MeterParams::lf_frequency},
    {"qmin", &MeterParams::qmin},
    {"regulation", &MeterParams::regulation},
};
constexpr LongKey kLongKeys[] = {
    {"serial", &MeterParams::serial, 0xFFFFFF, false},
    {"input_frequency", &MeterParams::input_frequency, 0xFFFFFFFF, true},
    {"qmax", &MeterParams::qmax, 0xFFFFFFFF, true},
    {"pin", &MeterParams::pin, 0xFFFFFFFF, true},
};

constexpr std::int64_t kMinSigned32 = -2147483648LL;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Parses "123", "-123" or "0x7B" into `out`. Only the syntax is checked here; a magnitude
// beyond 32 bits, which no field can hold, is flagged through `too_large` instead.
bool ParseNumber(std::string_view text, std::int64_t& out, bool& too_large) {
  too_large = false;
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (negative) return false;  // "-0x.." is no form anybody means
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  std::uint64_t magnitude = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, magnitude, base);
  if (ptr != end) return false;
  if (ec == std::errc::result_out_of_range || magnitude > 0xFFFFFFFFULL) {
    too_large = true;
    return true;
  }
  if (ec != std::errc()) return false;
  out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// Parses `value` for a field that holds 0..max, and also min..-1 when min is negative.
bool ParseField(std::string_view key, std::string_view value, std::int64_t min, std::int64_t max,
                std::uint32_t& out, std::string& error) {
  std::int64_t number = 0;
  bool too_large = false;
  if (!ParseNumber(value, number, too_large)) {
    error = std::string(key) + ": '" + std::string(value) + "' is not a number (decimal or 0x-hex)";
    return false;
  }
  if (too_large || number < min || number > max) {
    error = std::string(key) + ": " + std::string(value) + " is out of range (" +
            std::to_string(min) + ".." + std::to_string(max) + ")";
    return false;
  }
  out = static_cast<std::uint32_t>(number);  // two's complement for the negative ones
  return true;
}

// Splits "flow12" into prefix match and index 12; false when `key` is not prefix + digits.
bool IndexedKey(std::string_view key, std::string_view prefix, std::size_t& index) {
  if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return false;
  const std::string_view digits = key.substr(prefix.size());
  if (digits.size() > 1 && digits.front() == '0') return false;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, index);
  return ec == std::errc() && ptr == end;
}

#ifdef _WIN32
constexpr int kParamsOpenFlags = O_RDONLY | O_BINARY;
#else
// Non-blocking, so that a FIFO swapped in after the first look cannot stall the open.
constexpr int kParamsOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

std::string TooLarge(const char* path) {
  return std::string(path) + " is larger than " + std::to_string(kMaxMeterParamsFileBytes) +
         " bytes, more than a params file ever holds";
}

// The whole of `path` when it is a regular file of at most kMaxMeterParamsFileBytes. It is
// looked at before it is opened and again once it is, as the name may change in between;
// what is read is what passed the second look, and never more than the limit.
bool ReadParamsFile(const char* path, std::string& text, std::string& error) {
  struct stat st {};
  if (stat(path, &st) != 0) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = std::string(path) + " is not a regular file";
    return false;
  }
  const int fd = open(path, kParamsOpenFlags);
  if (fd < 0) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    error = std::string("cannot read ") + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    ok = false;
    error = std::string(path) + " is not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxMeterParamsFileBytes) {
    ok = false;
    error = TooLarge(path);
  }
  // One byte past the limit is room to notice a file that grew after fstat.
  text.resize(ok ? kMaxMeterParamsFileBytes + 1 : 0);
  std::size_t filled = 0;
  while (ok && filled < text.size()) {
    const auto got = read(fd, text.data() + filled, static_cast<unsigned>(text.size() - filled));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      error = std::string("cannot read ") + path + ": " + std::strerror(errno);
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  close(fd);
  if (ok && filled > kMaxMeterParamsFileBytes) {
    ok = false;
    error = TooLarge(path);
  }
  text.resize(ok ? filled : 0);
  return ok;
}

// Applies the `key = value` lines of `text`; `source` names it in an error.
bool ParseMeterParams(std::string_view text, std::string_view source, MeterParams& params,
                      std::string& error) {
  // Work on a copy so that a bad line leaves the caller's values as they were.
  MeterParams loaded = params;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    line = Trim(line);
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    std::string why = "expected 'key = value'";
    if (eq != std::string_view::npos &&
        SetMeterParam(loaded, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), why)) {
      continue;
    }
    error = std::string(source) + ":" + std::to_string(number) + ": " + why;
    return false;
  }
  params = std::move(loaded);
  return true;
}

}  // namespace

void EncodeReply(const MeterParams& params, std::uint8_t (&out)[kParameterReplyLength]) {
  std::memset(out, 0, sizeof out);
  out[0] = kStartByte;  // replies start with the same byte as requests
  out[1] = kReplyTypeByte;
  out[kYearOffset] = params.year;
  out[kMonthOffset] = params.month;
  out[kDayOffset] = params.day;
  out[kHourOffset] = params.hour;
  out[kMinuteOffset] = params.minute;
  PutLittleEndian(out + kSerialOffset, params.serial, 3);
  out[kVersionMinorOffset] = params.version_minor;
  out[kVersionMajorOffset] = params.version_major;
  out[kSizeClassOffset] = params.size_class;
  PutLittleEndian(out + kInputFrequencyOffset, params.input_frequency, 4);
  PutLittleEndian(out + kHfFrequencyOffset, params.hf_frequency, 2);
  PutLittleEndian(out + kLfFrequencyOffset, params.lf_frequency, 2);
  PutLittleEndian(out + kQminOffset, params.qmin, 2);
  PutLittleEndian(out + kQmaxOffset, params.qmax, 4);
  // The PIN is shown in wire order, so its first digit pair is the first byte.
  for (int i = 0; i < 4; ++i) {
    out[kPinOffset + i] = static_cast<std::uint8_t>(params.pin >> (24 - 8 * i));
  }
  PutLittleEndian(out + kRegulationOffset, params.regulation, 2);
  for (std::size_t n = 0; n < kFlowPointCount; ++n) {
    PutLittleEndian(out + kFlowsOffset + 4 * n, params.flows[n], 4);
    PutLittleEndian(out + kCoefficientsOffset + 2 * n, params.coefficients[n], 2);
  }
  for (const ByteOverride& o : params.byte_overrides) {
    if (o.offset < kParameterReplyLength) out[o.offset] = o.value;
  }
}

bool SetMeterParam(MeterParams& params, std::string_view key, std::string_view value,
                   std::string& error) {
  std::uint32_t v = 0;
  for (const ByteKey& k : kByteKeys) {
    if (key != k.key) continue;
    if (!ParseField(key, value, 0, 0xFF, v, error)) return false;
    params.*k.field = static_cast<std::uint8_t>(v);
    return true;
  }
  for (const WordKey& k : kWordKeys) {
    if (key != k.key) continue;
    if (!ParseField(key, value, 0, 0xFFFF, v, error)) return false;
    params.*k.field = static_cast<std::uint16_t>(v);
    return true;
  }
  for (const LongKey& k : kLongKeys) {
    if (key != k.key) continue;
    if (!ParseField(key, value, k.takes_negative ? kMinSigned32 : 0, k.max, v, error)) {
      return false;
    }
    params.*k.field = v;
    return true;
  }
  std::size_t index = 0;
  if (IndexedKey(key, "flow", index) && index >= 1 && index <= kFlowPointCount) {
    if (!ParseField(key, value, kMinSigned32, 0xFFFFFFFF, v, error)) return false;
    params.flows[index - 1] = v;
    return true;
  }
  if (IndexedKey(key, "coef", index) && index >= 1 && index <= kFlowPointCount) {
    if (!ParseField(key, value, 0, 0xFFFF, v, error)) return false;
    params.coefficients[index - 1] = static_cast<std::uint16_t>(v);
    return true;
  }
  if (IndexedKey(key, "byte", index)) {
    if (index >= kParameterReplyLength) {
      error = std::string(key) + ": no such byte (the reply has byte0..byte" +
              std::to_string(kParameterReplyLength - 1) + ")";
      return false;
    }
    if (!ParseField(key, value, 0, 0xFF, v, error)) return false;
    params.byte_overrides.push_back(
        {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(v)});
    return true;
  }
  error = "unknown key '" + std::string(key) + "'";
  return false;
}

bool LoadMeterParams(const char* path, MeterParams& params, std::string& error) {
  std::string text;
  if (!ReadParamsFile(path, text, error)) return false;
  return ParseMeterParams(text, path, params, error);
}

}  // namespace gm
