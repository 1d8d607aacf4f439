/*
 * Writes readings as CSV rows or JSON lines, and reads the JSON lines back. Both writers take the
 * decoded values from Texts and the raw reply from ReplyHex, so the PIN is masked in both places
 * unless the options ask for it. ParseJsonLine uses JsonReader to split a line into string and
 * number values, then rebuilds the reading from the reply bytes and the descriptive strings. The
 * decoded "fields" object is for other consumers: it is passed over on the way in.
 */
#include "record/export.h"

#include <cstdint>
#include <map>

#include "record/time_text.h"

namespace gm::record {

namespace {

constexpr std::size_t kPinOffset = 31;
constexpr std::size_t kPinLength = 4;
// Index into kReplyFields; the static_assert in Texts ties it to kPinOffset, so reordering the
// table cannot silently mask another field.
constexpr std::size_t kPinField = 10;

std::string ReplyHex(const Reading& reading, const ExportOptions& options) {
  std::string hex = HexText(reading.reply.data(), reading.reply.size());
  // Each byte is two hex digits, so the PIN at bytes 31..34 fills characters 62..69. The raw reply
  // carries the PIN too, so masking only the decoded text would still reveal it.
  if (!options.with_pin) hex.replace(2 * kPinOffset, 2 * kPinLength, kMaskedPin);
  return hex;
}

ReplyTexts Texts(const Reading& reading, const ExportOptions& options) {
  static_assert(kReplyFields[kPinField].kind == FieldKind::kPin &&
                kReplyFields[kPinField].offset == kPinOffset);
  ReplyTexts texts = DecodeReply(reading.reply.data());
  if (!options.with_pin) texts[kPinField] = kMaskedPin;
  return texts;
}

// Accepts an optional sign, then digits with at most one point or comma between them: "-12,5"
// passes, while "-", ".5", "1." and "1-2" do not. CsvText relies on this strictness to tell a
// signed number from a formula that begins with a sign.
bool IsPlainNumber(std::string_view text) {
  std::size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  bool digits = false;
  bool point = false;
  for (; at < text.size(); ++at) {
    if (text[at] >= '0' && text[at] <= '9') {
      digits = true;
    } else if ((text[at] == '.' || text[at] == ',') && !point && digits) {
      point = true;
    } else {
      return false;
    }
  }
  return digits && text.back() >= '0' && text.back() <= '9';
}

// The decoder's texts: numbers, dates, "G1.6", "Error", hex digits. None can start a
// formula except a negative number, which must stay a number; quoting is never needed but
// costs nothing to check.
void AppendCsvField(std::string& row, std::string_view text) {
  if (text.find_first_of(";\"\r\n") == std::string_view::npos) {
    row += text;
    return;
  }
  row += '"';
  for (const char c : text) {
    // A quote inside a quoted field is doubled, so a"b is written as "a""b".
    if (c == '"') row += '"';
    row += c;
  }
  row += '"';
}

std::string CsvField(std::string_view text) {
  std::string field;
  AppendCsvField(field, text);
  return field;
}

// A minimal reader of one JSON object whose values are strings, numbers or anything else
// (skipped): what JsonLine writes.
class JsonReader {
 public:
  // Keeps only a view, so the text must outlive the reader. The position is never rewound, so one
  // reader serves one Object call.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Sorts the top-level values by type into the two maps; nested objects, arrays, true, false and
  // null are checked loosely by Skip and dropped. A key repeated with the same type keeps its last
  // value. On failure the maps may already hold the earlier pairs.
  bool Object(std::map<std::string, std::string>& strings,
              std::map<std::string, std::string>& numbers, std::string& why) {
    Space();
    if (!Take('{')) return Fail(why, "not a JSON object");
    Space();
    if (Take('}')) return End(why);
    for (;;) {
      std::string key;
      Space();
      if (!String(key)) return Fail(why, "a key is not a JSON string");
      Space();
      if (!Take(':')) return Fail(why, "':' missing after \"" + key + "\"");
      Space();
      if (Peek() == '"') {
        std::string value;
        if (!String(value)) return Fail(why, "the value of \"" + key + "\" is not a JSON string");
        strings[key] = value;
      } else if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) {
        const std::size_t start = at_;
        while (at_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos)
          ++at_;
        // The number stays as written, without conversion, so the caller can compare its exact
        // spelling.
        numbers[key] = std::string(text_.substr(start, at_ - start));
      } else if (!Skip()) {
        return Fail(why, "the value of \"" + key + "\" is not JSON");
      }
      Space();
      if (Take('}')) return End(why);
      if (!Take(',')) return Fail(why, "',' or '}' missing after \"" + key + "\"");
    }
  }

 private:
  // The '\0' returned at the end matches none of the characters the parser looks for, so callers
  // need no separate end check.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool Take(char c) {
    if (Peek() != c || at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  void Space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }
  bool End(std::string& why) {
    Space();
    return at_ == text_.size() || Fail(why, "text after the object");
  }
  static bool Fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
  }
  // Spreads a code point over one to four bytes, six bits in each continuation byte: 0x20AC
  // becomes E2 82 AC. String has already rejected lone surrogates before calling this.
  static void Utf8(std::uint32_t point, std::string& out) {
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  bool Hex4(std::uint32_t& value) {
    // substr would quietly return fewer than four characters near the end of the text.
    if (at_ + 4 > text_.size()) return false;
    std::uint8_t bytes[2];
    if (!ParseHex(text_.substr(at_, 4), bytes, 2)) return false;
    value = static_cast<std::uint32_t>(bytes[0]) << 8 | bytes[1];
    at_ += 4;
    return true;
  }
  // Appends the unescaped text to `out` and leaves the position just after the closing quote.
  // Returns false for a raw control character, an unknown escape or a missing closing quote; `out`
  // may then hold the part read so far.
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t point = 0;
          if (!Hex4(point)) return false;
          // Code points above 0xFFFF arrive as two escapes, a high surrogate and then a low one.
          // For D83D DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high half without
          // its partner fails here, and a low half on its own fails in the next branch.
          if (point >= 0xD800 && point <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
              return false;
            point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
          } else if (point >= 0xDC00 && point <= 0xDFFF) {
            return false;
          }
          Utf8(point, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  // Passes over one value of any kind: an object or array (strings inside respected),
  // true, false or null.
  bool Skip() {
    if (Peek() == '{' || Peek() == '[') {
      int depth = 0;
      while (at_ < text_.size()) {
        const char c = Peek();
        // Strings are consumed whole, so a brace or an escaped quote inside one does not disturb
        // the depth count.
        if (c == '"') {
          std::string ignored;
          if (!String(ignored)) return false;
          continue;
        }
        ++at_;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    for (const std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return true;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// For free text such as a port or a note, which a spreadsheet might take for a formula. A leading
// apostrophe makes "=1+1" plain text, while "-5" is left alone because it is a number. The prefix
// goes in before quoting, so it ends up inside the quotes.
std::string CsvText(std::string_view text) {
  std::string safe(text);
  if (!text.empty() && !IsPlainNumber(text) &&
      std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos)
    safe.insert(0, "'");
  return CsvField(safe);
}

std::string CsvHeader() {
  // The UTF-8 byte order mark, which lets spreadsheet programs recognise the encoding of the
  // Cyrillic captions.
  std::string header = "\xEF\xBB\xBF";
  for (const ReplyField& field : kReplyFields) header += CsvField(field.caption) + ";";
  // These trailing names must stay in the order in which CsvRow appends its last five values.
  return header + "id;time;port;reply;note\r\n";
}

std::string CsvRow(const Reading& reading, const ExportOptions& options) {
  std::string row;
  // The reply alone takes 300 hex characters; reserving up front saves repeated regrowth in long
  // exports.
  row.reserve(700);
  for (const std::string& text : Texts(reading, options)) {
    // Decoded texts skip the apostrophe of CsvText, so a negative value remains a number in the
    // spreadsheet.
    AppendCsvField(row, text);
    row += ';';
  }
  row += IdText(reading.id);
  row += ';';
  row += IsoTimeText(reading.utc_ms, reading.utc_offset_min);
  row += ';';
  row += CsvText(reading.port);
  row += ';';
  row += ReplyHex(reading, options);
  row += ';';
  row += CsvText(reading.note);
  row += "\r\n";
  return row;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes would be negative and wrongly count as control characters.
    // As unsigned values they are 0x80 or more and are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\\u00";
      out += kDigits[u >> 4];
      out += kDigits[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The string keys and the unquoted serial are what ParseJsonLine demands, so a renamed key or a
// changed type must be changed there as well. With the PIN masked, the line is for reading only
// and cannot be merged back.
std::string JsonLine(const Reading& r, const ExportOptions& options) {
  std::string line = "{\"id\":" + JsonString(IdText(r.id)) +
                     ",\"time\":" + JsonString(IsoTimeText(r.utc_ms, r.utc_offset_min)) +
                     ",\"port\":" + JsonString(r.port) + ",\"device\":" + JsonString(r.device) +
                     ",\"serial\":" + std::to_string(r.serial) +
                     ",\"source\":" + JsonString(SourceText(r.source)) +
                     ",\"program_version\":" + JsonString(r.program_version) +
                     ",\"host\":" + JsonString(r.host) + ",\"user\":" + JsonString(r.user) +
                     ",\"note\":" + JsonString(r.note) +
                     ",\"reply\":" + JsonString(ReplyHex(r, options)) + ",\"fields\":{";
  const ReplyTexts texts = Texts(r, options);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Keyed by control name rather than by caption.
    line += (i == 0 ? "" : ",") + JsonString(kReplyFields[i].control) + ":" + JsonString(texts[i]);
  }
  return line + "}}";
}

// Checks run in order and the first failure sets `why`. Values are stored in `out` as they pass,
// so after false it may be partly filled and should not be used.
bool ParseJsonLine(std::string_view line, Reading& out, std::string& why) {
  std::map<std::string, std::string> strings;
  std::map<std::string, std::string> numbers;
  if (!JsonReader(line).Object(strings, numbers, why)) return false;
  // After this loop every lookup below finds an existing entry, so operator[] never adds an empty
  // one.
  for (const char* key : {"id", "time", "port", "device", "source", "program_version", "host",
                          "user", "note", "reply"}) {
    if (strings.count(key) == 0) {
      why = std::string("\"") + key + "\" is missing or not a string";
      return false;
    }
  }
  if (!ParseIdText(strings["id"], out.id)) {
    why = "\"id\" is not 32 hexadecimal digits";
    return false;
  }
  if (!ParseIsoTime(strings["time"], out.utc_ms, out.utc_offset_min)) {
    why = "\"time\" is not a time like 2026-12-18T06:24:46.123+02:00";
    return false;
  }
  const std::string& reply = strings["reply"];
  // Tested before the hex parse, which would otherwise report a masked reply as merely malformed.
  if (reply.find('*') != std::string::npos) {
    why = "the PIN is masked: a reading is merged whole (export with --with-pin)";
    return false;
  }
  if (!ParseHex(reply, out.reply.data(), out.reply.size()) ||
      !IsWholeReply(out.reply.data(), out.reply.size())) {
    why = "\"reply\" is not the 150 bytes of a whole reply in hex";
    return false;
  }
  out.serial = SerialOf(out.reply);
  // The serial is taken from the reply bytes; the written number is only a cross-check. It is
  // compared as text, so 1234567.0 is refused even though the value is equal.
  if (numbers.count("serial") == 0 || numbers["serial"] != std::to_string(out.serial)) {
    why = "\"serial\" is missing or differs from the reply's serial number";
    return false;
  }
  if (!ParseSourceText(strings["source"], out.source)) {
    why = "\"source\" is not window, cli or import";
    return false;
  }
  out.port = strings["port"];
  out.device = strings["device"];
  out.program_version = strings["program_version"];
  out.host = strings["host"];
  out.user = strings["user"];
  out.note = strings["note"];
  if (const std::string problem = NoteProblem(out.note); !problem.empty()) {
    why = problem;
    return false;
  }
  return true;
}

}  // namespace gm::record
