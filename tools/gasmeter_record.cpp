// gasmeter-record: the service record from a terminal. Lists, shows, compares, exports and
// imports the readings gasmeter-read --record and the window keep.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "gasmeter_version.h"
#include "record/changes.h"
#include "record/export.h"
#include "record/store.h"
#include "record/store_file.h"
#include "record/time_text.h"
#include "tools/standard_descriptors.h"
#include "tools/utf8_arguments.h"

namespace {

using namespace gm::record;

constexpr int kExitDone = 0;
constexpr int kExitStore = 1;     // the record could not be used
constexpr int kExitUsage = 2;     // bad arguments
constexpr int kExitNotFound = 3;  // no such reading, or an id prefix that names several
constexpr int kExitOutput = 4;    // what we printed could not be written
constexpr int kExitBadData = 5;   // check found damage; import found a bad line

// The fields a list line shows beside the serial number.
constexpr std::size_t kSoftwareVersionField = 3;
constexpr std::size_t kSizeClassField = 4;
constexpr std::size_t kMeterDateField = 0;
constexpr std::size_t kMeterTimeField = 1;

void Usage(std::FILE* to) {
  std::fputs(
      "usage: gasmeter-record [--db FILE] [--json] COMMAND [ARGUMENTS]\n"
      "Shows and exports the service record: every whole reading gasmeter-read --record and\n"
      "the window kept, by meter.\n"
      "\n"
      "commands:\n"
      "  list [--serial N] [--since T] [--until T]  one line per reading, newest first:\n"
      "                     id, local time, port, serial number, size class, software\n"
      "                     version, and whether anything changed since that meter's\n"
      "                     previous reading (first, same, changed)\n"
      "  show ID            the 40 captions and texts as the window shows them, then the bytes\n"
      "  diff [ID [ID2]]    what changed from the meter's previous reading (or from ID2) to ID\n"
      "                     (no ID: the newest reading); the meter's clock is shown apart\n"
      "  export [--format csv|jsonl] [--serial N] [--since T] [--until T] [-o FILE] [--with-pin]\n"
      "                     CSV for spreadsheets (UTF-8, ';') or JSON lines for merging;\n"
      "                     oldest first; the PIN is masked unless --with-pin; -o makes a\n"
      "                     new FILE (never overwrites)\n"
      "  import FILE        adds the readings of a JSON lines export that are not there yet\n"
      "                     (FILE '-' is standard input); a file with a bad line adds nothing\n"
      "  note ID TEXT       sets a reading's note (at most 200 characters; '' clears it;\n"
      "                     a TEXT that begins with '-' goes after --)\n"
      "  remove ID          removes one reading for good, and says which\n"
      "  check [--set-aside]  the record's integrity, schema and counts; --set-aside moves\n"
      "                     a damaged record aside (FILE.damaged-TIME) so that the next\n"
      "                     reading starts a new one\n"
      "  path               where the record is\n"
      "\n"
      "  --db FILE  the record to use instead of $XDG_DATA_HOME/gasmeter/record.db\n"
      "             (%LOCALAPPDATA%\\gasmeter\\record.db on Windows)\n"
      "  --json     machine-readable output for list, show, diff, check and path\n"
      "  ID         a reading's id, or its first 4 or more hex digits\n"
      "  T          2026-12-18, 2026-12-18 06:24 or 2026-12-18T06:24:46, local time unless\n"
      "             followed by Z or +02:00; --until takes in the whole day or minute named\n"
      "exit status:\n"
      "  0  done\n"
      "  1  the record could not be used (none yet, not a record, another user's, busy,\n"
      "     disk full, damaged, or made by a newer gasmeter for a command that writes)\n"
      "  2  usage error\n"
      "  3  no such reading, or an id prefix that names several\n"
      "  4  standard output or the -o file could not be written\n"
      "  5  check found the record damaged, or import found a bad line (nothing added)\n",
      to);
}

// One command's shape: how many positional arguments and which options it takes.
struct CommandShape {
  const char* name;
  std::size_t least;
  std::size_t most;
  std::set<std::string_view> options;
  bool writes;
};

const std::vector<CommandShape>& Commands() {
  static const std::vector<CommandShape> commands = {
      {"list", 0, 0, {"--serial", "--since", "--until", "--json"}, false},
      {"show", 1, 1, {"--json"}, false},
      {"diff", 0, 2, {"--json"}, false},
      {"export", 0, 0, {"--format", "--serial", "--since", "--until", "-o", "--with-pin"}, false},
      {"import", 1, 1, {}, true},
      {"note", 2, 2, {}, true},
      {"remove", 1, 1, {}, true},
      {"check", 0, 0, {"--set-aside", "--json"}, false},
      {"path", 0, 0, {"--json"}, false},
  };
  return commands;
}

// Options that take a value, and flags.
const std::set<std::string_view> kValueOptions = {"--db",    "--serial", "--since",
                                                  "--until", "--format", "-o"};
const std::set<std::string_view> kFlags = {"--json", "--with-pin", "--set-aside"};

struct Arguments {
  const CommandShape* command = nullptr;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  bool help = false;
  bool version = false;
  ListFilter filter;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "gasmeter-record: %s (gasmeter-record --help tells more)\n",
               message.c_str());
  return kExitUsage;
}

bool ParseSerial(const std::string& text, std::uint32_t& serial) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 0xFFFFFF) return false;
  serial = value;
  return true;
}

// Returns kExitDone, or the usage error's exit code after saying what is wrong.
int ParseArguments(int argc, char** argv, Arguments& args) {
  // After "--" everything is positional (a note may begin with '-').
  bool positional_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!positional_only && arg == "--") {
      positional_only = true;
    } else if (!positional_only && (arg == "--help" || arg == "-h")) {
      args.help = true;
    } else if (!positional_only && arg == "--version") {
      args.version = true;
    } else if (!positional_only && kValueOptions.count(arg) != 0) {
      if (i + 1 >= argc) return UsageError(arg + " needs a value");
      if (args.values.count(arg) != 0) return UsageError(arg + " is given twice");
      args.values[arg] = argv[++i];
    } else if (!positional_only && kFlags.count(arg) != 0) {
      args.flags.insert(arg);
    } else if (!positional_only && arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg +
                        " (an argument that begins with '-' goes after --)");
    } else if (args.command == nullptr) {
      for (const CommandShape& shape : Commands())
        if (arg == shape.name) args.command = &shape;
      if (args.command == nullptr) return UsageError("unknown command " + arg);
    } else {
      args.positional.push_back(arg);
    }
  }
  if (args.help || args.version) return kExitDone;
  if (args.command == nullptr) return UsageError("no command given");
  const CommandShape& shape = *args.command;
  for (const auto& [option, value] : args.values)
    if (option != "--db" && shape.options.count(option) == 0)
      return UsageError(std::string(shape.name) + " takes no " + option);
  for (const std::string& flag : args.flags)
    if (shape.options.count(flag) == 0)
      return UsageError(std::string(shape.name) + " takes no " + flag);
  if (args.positional.size() < shape.least)
    return UsageError(std::string(shape.name) + " needs " +
                      (shape.least == 1 ? "an argument" : "two arguments"));
  if (args.positional.size() > shape.most)
    return UsageError(
        std::string(shape.name) + " takes " +
        (shape.most == 0 ? std::string("no argument") : "at most " + std::to_string(shape.most)) +
        ": " + args.positional[shape.most]);
  if (args.values.count("--db") != 0 && args.values["--db"].empty())
    return UsageError("--db needs a file name");
  if (args.values.count("--serial") != 0) {
    std::uint32_t serial = 0;
    if (!ParseSerial(args.values["--serial"], serial))
      return UsageError("--serial needs a serial number (0 to 16777215): " +
                        args.values["--serial"]);
    args.filter.serial = serial;
  }
  for (const char* option : {"--since", "--until"}) {
    if (args.values.count(option) == 0) continue;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    if (!ParseUserTime(args.values[option], begin, end))
      return UsageError(
          std::string(option) +
          " needs a time like 2026-12-18 or 2026-12-18 06:24: " + args.values[option]);
    if (std::strcmp(option, "--since") == 0) {
      args.filter.since_ms = begin;
    } else {
      args.filter.until_ms = end;
    }
  }
  if (args.values.count("--format") != 0 && args.values["--format"] != "csv" &&
      args.values["--format"] != "jsonl")
    return UsageError("--format is csv or jsonl, not " + args.values["--format"]);
  if (args.values.count("-o") != 0 && args.values["-o"].empty())
    return UsageError("-o needs a file name");
  if (std::string_view(shape.name) == "note") {
    if (const std::string problem = NoteProblem(args.positional[1]); !problem.empty())
      return UsageError(problem);
  }
  return kExitDone;
}

int ExitFor(const StoreStatus& status) {
  switch (status.fault) {
    case StoreFault::kNone:
      return kExitDone;
    case StoreFault::kNotFound:
    case StoreFault::kAmbiguous:
      return kExitNotFound;
    case StoreFault::kInvalid:
      return kExitUsage;
    default:
      return kExitStore;
  }
}

int Fail(const StoreStatus& status) {
  std::fprintf(stderr, "gasmeter-record: %s\n", status.message.c_str());
  return ExitFor(status);
}

// Where output goes: standard output, or the new file -o names.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  }

  bool OpenStdout() {
#ifdef _WIN32
    // CSV's line ends are CRLF already; text mode would double the CR.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    file_ = stdout;
    name_ = "standard output";
    return true;
  }

  // Creates `path` exclusively: an existing file, or a link somebody planted, is never
  // written over.
  bool OpenNew(const std::string& path) {
    name_ = path;
#ifdef _WIN32
    const int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
    const int fd = _wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0600);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
      std::fprintf(
          stderr, "gasmeter-record: cannot make %s: %s\n", path.c_str(),
          errno == EEXIST ? "it exists already (it is never overwritten)" : std::strerror(errno));
      return false;
    }
    file_ = fdopen(fd, "wb");
    return file_ != nullptr;
  }

  void Put(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() && error_ == 0)
      error_ = errno != 0 ? errno : EIO;
  }

  // Whether everything reached its file; says so on stderr when not.
  bool Finish() {
    errno = 0;
    bool ok = error_ == 0 && std::fflush(file_) == 0 && std::ferror(file_) == 0;
    if (ok && file_ != stdout) {
      ok = std::fclose(file_) == 0;
      file_ = nullptr;
    }
    if (!ok)
      std::fprintf(stderr, "gasmeter-record: cannot write to %s: %s\n", name_.c_str(),
                   std::strerror(error_ != 0  ? error_
                                 : errno != 0 ? errno
                                              : EIO));
    return ok;
  }

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
  int error_ = 0;
};

const char* ChangeText(Change change) {
  switch (change) {
    case Change::kFirst:
      return "first";
    case Change::kSame:
      return "same";
    case Change::kChanged:
      return "changed";
  }
  return "?";
}

// A note on one line of a list: its line breaks and tabs as spaces.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

int List(Store& store, const Arguments& args, Output& out) {
  std::vector<ListedReading> listed;
  if (StoreStatus status = store.List(args.filter, listed); !status.ok()) return Fail(status);
  const bool json = args.flags.count("--json") != 0;
  if (json) out.Put("[");
  bool first = true;
  for (const ListedReading& item : listed) {
    const Reading& r = item.reading;
    const std::string size_class = gm::DecodeField(kSizeClassField, r.reply.data());
    const std::string software = gm::DecodeField(kSoftwareVersionField, r.reply.data());
    if (json) {
      out.Put(std::string(first ? "\n" : ",\n") + "{\"id\":" + JsonString(IdText(r.id)) +
              ",\"time\":" + JsonString(IsoTimeText(r.utc_ms, r.utc_offset_min)) +
              ",\"port\":" + JsonString(r.port) + ",\"serial\":" + std::to_string(r.serial) +
              ",\"size_class\":" + JsonString(size_class) + ",\"software_version\":" +
              JsonString(software) + ",\"change\":" + JsonString(ChangeText(item.change)) +
              ",\"note\":" + JsonString(r.note) + "}");
    } else {
      char line[160];
      std::snprintf(line, sizeof line, "%s  %s  %-6s %8u  %-5s  %-7s %s", IdText(r.id).c_str(),
                    LocalTimeText(r.utc_ms, r.utc_offset_min).c_str(), r.port.c_str(), r.serial,
                    size_class.c_str(), software.c_str(), ChangeText(item.change));
      out.Put(line);
      if (!r.note.empty()) out.Put("  " + OneLine(r.note));
      out.Put("\n");
    }
    first = false;
  }
  if (json) out.Put(listed.empty() ? "]\n" : "\n]\n");
  return kExitDone;
}

int Show(Store& store, const Arguments& args, Output& out) {
  Reading r;
  if (StoreStatus status = store.Find(args.positional[0], r); !status.ok()) return Fail(status);
  if (args.flags.count("--json") != 0) {
    out.Put(JsonLine(r, ExportOptions{true}) + "\n");
    return kExitDone;
  }
  out.Put("id: " + IdText(r.id) + "\n");
  out.Put("time: " + IsoTimeText(r.utc_ms, r.utc_offset_min) + "\n");
  out.Put("port: " + r.port + " (" + r.device + ")\n");
  out.Put("taken by: " + std::string(SourceText(r.source)) + ", gasmeter " + r.program_version +
          ", " + r.user + "@" + r.host + "\n");
  if (!r.note.empty()) out.Put("note: " + r.note + "\n");
  out.Put("\n");
  const gm::ReplyTexts texts = gm::DecodeReply(r.reply.data());
  for (std::size_t i = 0; i < texts.size(); ++i)
    out.Put(std::string(gm::kReplyFields[i].caption) + ": " + texts[i] + "\n");
  out.Put("\n");
  for (std::size_t i = 0; i < r.reply.size(); i += 16) {
    std::string row;
    for (std::size_t k = i; k < i + 16 && k < r.reply.size(); ++k)
      row += (k == i ? "" : " ") + HexText(&r.reply[k], 1);
    out.Put(row + "\n");
  }
  return kExitDone;
}

std::string ReadingLine(const char* label, const Reading& r) {
  return std::string(label) + IdText(r.id) + "  " + LocalTimeText(r.utc_ms, r.utc_offset_min) +
         "  " + r.port + "  serial " + std::to_string(r.serial) + "\n";
}

int Diff(Store& store, const Arguments& args, Output& out) {
  Reading after;
  StoreStatus status =
      args.positional.empty() ? store.Newest(after) : store.Find(args.positional[0], after);
  if (!status.ok()) return Fail(status);
  Reading before;
  bool found = true;
  if (args.positional.size() == 2) {
    status = store.Find(args.positional[1], before);
  } else {
    status = store.Previous(after, before, found);
  }
  if (!status.ok()) return Fail(status);
  const bool json = args.flags.count("--json") != 0;
  if (!found) {
    if (json) {
      out.Put("{\"reading\":" + JsonString(IdText(after.id)) +
              ",\"against\":null,\"changes\":[]}\n");
    } else {
      out.Put(ReadingLine("reading ", after));
      out.Put("the first reading of meter " + std::to_string(after.serial) +
              ": nothing to compare with\n");
    }
    return kExitDone;
  }
  const gm::ReplyTexts old_texts = gm::DecodeReply(before.reply.data());
  const gm::ReplyTexts new_texts = gm::DecodeReply(after.reply.data());
  const std::vector<FieldChange> changes = ChangedFields(before.reply, after.reply);
  if (json) {
    std::string text =
        "{\"reading\":" + JsonString(IdText(after.id)) +
        ",\"against\":" + JsonString(IdText(before.id)) + ",\"meter_clock\":{\"before\":" +
        JsonString(old_texts[kMeterDateField] + " " + old_texts[kMeterTimeField]) +
        ",\"after\":" + JsonString(new_texts[kMeterDateField] + " " + new_texts[kMeterTimeField]) +
        "},\"changes\":[";
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const gm::ReplyField& field = gm::kReplyFields[changes[i].field];
      text += std::string(i == 0 ? "" : ",") + "{\"control\":" + JsonString(field.control) +
              ",\"caption\":" + JsonString(field.caption) +
              ",\"before\":" + JsonString(changes[i].before) +
              ",\"after\":" + JsonString(changes[i].after) + "}";
    }
    out.Put(text + "]}\n");
    return kExitDone;
  }
  out.Put(ReadingLine("reading ", after));
  out.Put(ReadingLine("against ", before));
  out.Put("meter's clock (never counted as a change): " + old_texts[kMeterDateField] + " " +
          old_texts[kMeterTimeField] + " -> " + new_texts[kMeterDateField] + " " +
          new_texts[kMeterTimeField] + "\n");
  for (const FieldChange& change : changes)
    out.Put(std::string(gm::kReplyFields[change.field].caption) + ": " + change.before + " -> " +
            change.after + "\n");
  out.Put(changes.empty() ? std::string("no field changed\n")
                          : std::to_string(changes.size()) +
                                (changes.size() == 1 ? " field changed\n" : " fields changed\n"));
  return kExitDone;
}

int Export(Store& store, const Arguments& args, Output& out) {
  ListFilter filter = args.filter;
  filter.oldest_first = true;
  const ExportOptions options{args.flags.count("--with-pin") != 0};
  const bool csv = args.values.count("--format") == 0 || args.values.at("--format") == "csv";
  if (csv) out.Put(CsvHeader());
  // A reading at a time, straight out: a record of any size in little memory.
  const StoreStatus status = store.Each(filter, [&](const ListedReading& item) {
    out.Put(csv ? CsvRow(item.reading, options) : JsonLine(item.reading, options) + "\n");
    return true;
  });
  return status.ok() ? kExitDone : Fail(status);
}

// Opens `name` (UTF-8) for reading; on Windows through its UTF-16 form, since the C
// library's narrow names are in the ANSI code page there.
std::FILE* OpenToRead(const std::string& name) {
#ifdef _WIN32
  const int size = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), size);
  return _wfopen(wide.c_str(), L"rb");
#else
  return std::fopen(name.c_str(), "rb");
#endif
}

// The whole of `name` ("-": standard input); false with a message when it cannot be read.
bool ReadWhole(const std::string& name, std::string& text) {
  std::FILE* file = name == "-" ? stdin : OpenToRead(name);
  if (file == nullptr) {
    std::fprintf(stderr, "gasmeter-record: cannot open %s: %s\n", name.c_str(),
                 std::strerror(errno));
    return false;
  }
#ifdef _WIN32
  if (file == stdin) _setmode(_fileno(stdin), _O_BINARY);
#endif
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) std::fprintf(stderr, "gasmeter-record: cannot read %s\n", name.c_str());
  return !failed;
}

int Import(Store& store, const Arguments& args, Output& out) {
  const std::string& name = args.positional[0];
  std::string text;
  if (!ReadWhole(name, text)) return kExitStore;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<Reading> readings;
  std::set<gm::record::ReadingId> seen;
  std::size_t line_number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    Reading reading;
    std::string why;
    if (!ParseJsonLine(line, reading, why)) {
      std::fprintf(stderr, "gasmeter-record: %s line %zu: %s; nothing was imported\n", name.c_str(),
                   line_number, why.c_str());
      return kExitBadData;
    }
    // The same reading twice in one file is added once.
    if (seen.insert(reading.id).second) readings.push_back(std::move(reading));
  }
  std::size_t added = 0;
  if (StoreStatus status = store.AddNew(readings, added); !status.ok()) return Fail(status);
  out.Put("imported " + std::to_string(added) + " of " + std::to_string(readings.size()) +
          " readings; " + std::to_string(readings.size() - added) + " were there already\n");
  return kExitDone;
}

int Note(Store& store, const Arguments& args, Output& out) {
  Reading r;
  if (StoreStatus status = store.Find(args.positional[0], r); !status.ok()) return Fail(status);
  if (StoreStatus status = store.SetNote(r.id, args.positional[1]); !status.ok())
    return Fail(status);
  out.Put("note of " + IdText(r.id) + (args.positional[1].empty() ? " cleared\n" : " set\n"));
  return kExitDone;
}

int Remove(Store& store, const Arguments& args, Output& out) {
  Reading r;
  if (StoreStatus status = store.Find(args.positional[0], r); !status.ok()) return Fail(status);
  if (StoreStatus status = store.Remove(r.id); !status.ok()) return Fail(status);
  out.Put("removed reading " + IdText(r.id) + " of meter " + std::to_string(r.serial) + " taken " +
          LocalTimeText(r.utc_ms, r.utc_offset_min) + " on " + r.port + "\n");
  return kExitDone;
}

std::string AsideSuffix() {
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  std::string stamp = IsoTimeText(now_ms, 0);  // 2026-12-18T06:24:46.123+00:00
  stamp = stamp.substr(0, 19);
  for (char& c : stamp)
    if (c == ':') c = '-';  // a name Windows takes too
  return ".damaged-" + stamp;
}

int Check(const std::string& path, const Arguments& args, Output& out) {
  const bool json = args.flags.count("--json") != 0;
  Store store;
  StoreStatus status = store.Open(path, Store::Access::kRead);
  CheckReport report;
  if (status.ok()) {
    status = store.Check(report);
  } else if (status.fault == StoreFault::kDamaged) {
    report.problems.push_back(status.message);
    status = StoreStatus::Ok();
  }
  if (!status.ok()) return Fail(status);
  store.Close();
  report.whole = report.problems.empty();
  std::string moved;
  if (!report.whole && args.flags.count("--set-aside") != 0) {
    const std::string suffix = AsideSuffix();
    if (StoreStatus aside = SetStoreAside(path, suffix); !aside.ok()) return Fail(aside);
    moved = path + suffix;
  }
  if (json) {
    std::string text = "{\"path\":" + JsonString(path) +
                       ",\"whole\":" + (report.whole ? "true" : "false") +
                       ",\"schema\":" + std::to_string(report.schema_version) +
                       ",\"journal_mode\":" + JsonString(report.journal_mode) +
                       ",\"readings\":" + std::to_string(report.readings) +
                       ",\"meters\":" + std::to_string(report.meters) + ",\"problems\":[";
    for (std::size_t i = 0; i < report.problems.size(); ++i)
      text += (i == 0 ? "" : ",") + JsonString(report.problems[i]);
    text += "]";
    if (!moved.empty()) text += ",\"set_aside_to\":" + JsonString(moved);
    out.Put(text + "}\n");
  } else {
    out.Put("record: " + path + "\n");
    out.Put("schema: " + std::to_string(report.schema_version) + " (this gasmeter writes " +
            std::to_string(kSchemaVersion) + ")\n");
    if (!report.journal_mode.empty()) out.Put("journal: " + report.journal_mode + "\n");
    out.Put("readings: " + std::to_string(report.readings) + "\n");
    out.Put("meters: " + std::to_string(report.meters) + "\n");
    if (report.whole) {
      out.Put("integrity: ok\n");
    } else {
      out.Put("integrity: damaged\n");
      // SQLite may list a problem per page; the first ones say enough.
      for (std::size_t i = 0; i < report.problems.size() && i < 10; ++i)
        out.Put("  " + report.problems[i] + "\n");
      if (report.problems.size() > 10)
        out.Put("  ... and " + std::to_string(report.problems.size() - 10) + " more\n");
      out.Put(moved.empty() ? "the damaged record is left as it is; check --set-aside moves it "
                              "aside so that the next reading starts a new one\n"
                            : "the damaged record was moved to " + moved +
                                  "; the next reading starts a new record\n");
    }
  }
  return report.whole ? kExitDone : kExitBadData;
}

int Run(const Arguments& args, Output& out) {
  std::string path;
  bool default_path = false;
  if (args.values.count("--db") != 0) {
    path = args.values.at("--db");
  } else {
    std::string why;
    if (!DefaultStorePath(path, why)) {
      std::fprintf(stderr, "gasmeter-record: %s\n", why.c_str());
      return kExitStore;
    }
    default_path = true;
  }
  const std::string_view command = args.command->name;
  if (command == "path") {
    out.Put(args.flags.count("--json") != 0 ? "{\"path\":" + JsonString(path) + "}\n"
                                            : path + "\n");
    return kExitDone;
  }
  if (command == "check") return Check(path, args, out);
  Store store;
  const Store::Access access = args.command->writes ? Store::Access::kWrite : Store::Access::kRead;
  StoreStatus status = store.Open(path, access, default_path);
  if (!status.ok()) return Fail(status);
  if (args.command->writes && store.read_only())
    return Fail({StoreFault::kNewer, store.read_only_reason()});
  if (store.read_only())
    std::fprintf(stderr, "gasmeter-record: %s\n", store.read_only_reason().c_str());
  if (command == "list") return List(store, args, out);
  if (command == "show") return Show(store, args, out);
  if (command == "diff") return Diff(store, args, out);
  if (command == "export") return Export(store, args, out);
  if (command == "import") return Import(store, args, out);
  if (command == "note") return Note(store, args, out);
  return Remove(store, args, out);
}

}  // namespace

static int ToolMain(int argc, char** argv) {
  bool output_closed = false;
  if (!gm::EnsureStandardDescriptors(&output_closed)) return kExitStore;
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
  Arguments args;
  if (const int parsed = ParseArguments(argc, argv, args); parsed != kExitDone) return parsed;
  Output out;
  if (args.help || args.version) {
    out.OpenStdout();
    if (args.help) {
      Usage(stdout);
    } else {
      out.Put(std::string("gasmeter-record ") + gm::kVersion + "\n");
    }
    return out.Finish() ? kExitDone : kExitOutput;
  }
  if (output_closed && args.values.count("-o") == 0) {
    std::fputs("gasmeter-record: standard output is closed\n", stderr);
    return kExitOutput;
  }
  if (args.values.count("-o") != 0) {
    if (!out.OpenNew(args.values.at("-o"))) return kExitOutput;
  } else {
    out.OpenStdout();
  }
  const int status = Run(args, out);
  if (!out.Finish()) return kExitOutput;
  return status;
}

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return gm::RunWithUtf8Arguments(argc, argv, ToolMain);
}
#else
int main(int argc, char** argv) {
  return ToolMain(argc, argv);
}
#endif
