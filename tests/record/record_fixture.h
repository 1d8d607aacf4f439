#pragma once

// Readings for the record's tests: whole replies built from a few values, so that each test
// says which fields it changes.
#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "record/reading.h"
#include "tests/support/worked_example.h"

namespace gm::test {

struct MeterValues {
  std::uint32_t serial = 123456;
  std::int32_t flow1 = 100;
  std::uint8_t size_class = 3;  // G4
  std::uint8_t day = 18;
  std::uint8_t minute = 30;
  std::uint32_t pin = 0x12AB34CD;
};

inline record::ReplyBytes WholeReply(const MeterValues& v) {
  const auto b = [](std::uint32_t value, int shift) {
    return static_cast<std::uint8_t>(value >> shift);
  };
  const auto bytes = ReplyWith(
      {{0, {0x9C, 0xA1}},
       {5, {26, 12, v.day}},
       {8, {9, v.minute}},
       {11, {b(v.serial, 0), b(v.serial, 8), b(v.serial, 16)}},
       {14, {5, 2, v.size_class}},
       {31, {b(v.pin, 24), b(v.pin, 16), b(v.pin, 8), b(v.pin, 0)}},
       {37,
        {b(static_cast<std::uint32_t>(v.flow1), 0), b(static_cast<std::uint32_t>(v.flow1), 8),
         b(static_cast<std::uint32_t>(v.flow1), 16), b(static_cast<std::uint32_t>(v.flow1), 24)}}});
  record::ReplyBytes reply;
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = bytes[i];
  return reply;
}

// A reading of those values at `utc_ms`; `id_first_byte` fixes the id's first byte (the rest
// random) where a test needs to know how ids begin.
inline record::Reading MakeReading(const MeterValues& v, std::int64_t utc_ms, std::string note = "",
                                   int id_first_byte = -1) {
  record::Reading r = record::NewReading(WholeReply(v), record::Source::kCommandLine, "COM3",
                                         "/dev/ttyUSB0", "1.0.0", std::move(note));
  r.utc_ms = utc_ms;
  r.utc_offset_min = 120;
  if (id_first_byte >= 0) r.id[0] = static_cast<std::uint8_t>(id_first_byte);
  return r;
}

// Runs one SQL text on a database file directly, as another program would.
inline bool RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace gm::test
