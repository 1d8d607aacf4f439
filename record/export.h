#pragma once

#include <string>
#include <string_view>

#include "record/reading.h"

// Readings as text for others: CSV for spreadsheets, JSON lines for machines and for merging
// the records of several laptops (import reads them back).
namespace gm::record {

struct ExportOptions {
  // The meter's PIN is a secret: its text and its bytes are masked unless this is set.
  bool with_pin = false;
};

// What stands for a masked PIN, in its text and in the reply's hex.
inline constexpr const char* kMaskedPin = "********";

// The start of a CSV file: the UTF-8 byte order mark (a spreadsheet then reads Cyrillic
// right), and the header row: the window's 40 captions, then id, time, port, reply, note.
std::string CsvHeader();
// One reading as a CSV row: ';' between fields, CRLF at the end.
std::string CsvRow(const Reading& reading, const ExportOptions& options);

// A free text as a CSV field: quoted where it holds ';', '"' or a line break, and kept text
// where a spreadsheet would take it for a formula (=, +, -, @, tab, carriage return first)
// by a leading apostrophe. A plain number stays a number.
std::string CsvText(std::string_view text);

// One reading as one line of JSON (no line break in it), with the decoded texts beside the
// bytes for machines that do not decode.
std::string JsonLine(const Reading& reading, const ExportOptions& options);

// Reads a line JsonLine wrote back into a reading; false with `why` for anything else,
// including a reply whose PIN was masked (it cannot be merged: export with --with-pin).
bool ParseJsonLine(std::string_view line, Reading& out, std::string& why);

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace gm::record
