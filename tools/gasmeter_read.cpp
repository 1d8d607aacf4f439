// One read of a meter from a terminal, through the same link and decoding as the window.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#endif

#include "gasmeter_version.h"
#include "link/link.h"
#ifndef _WIN32
#include "link/lock_files.h"
#endif
#include "link/message_sink.h"
#include "link/port_names.h"
#include "link/monotonic_clock.h"
#include "link/open_failure.h"
#include "protocol/read_request.h"
#include "record/reading.h"
#include "record/store.h"
#include "record/store_file.h"
#include "tools/port_list.h"
#include "tools/standard_descriptors.h"
#include "tools/utf8_arguments.h"

namespace {

constexpr int kExitReply = 0;
constexpr int kExitNoReply = 1;  // the port could not be opened, or nothing came
constexpr int kExitUsage = 2;
constexpr int kExitBadReply = 3;     // bytes came, but not one whole reply
constexpr int kExitOutput = 4;       // what we printed could not be written
constexpr int kExitNotRecorded = 5;  // --record: whole and printed, but not recorded
constexpr long kReplyWaitMs = 2000;
// A reply carries this where the request has 0xA0.
constexpr std::uint8_t kReplyCommand = 0xA1;

enum class Output { kText, kJson, kRaw };
enum class Action { kRead, kHelp, kVersion, kList };

struct Options {
  Action action = Action::kRead;
  Output output = Output::kText;
  bool trace = false;
  bool record = false;
  const char* note = nullptr;
  const char* db = nullptr;
  const char* port = nullptr;
};

void Usage(std::FILE* to) {
  std::fputs(
      "usage: gasmeter-read [--json|--raw] [--trace] [--record [--note TEXT] [--db FILE]] PORT\n"
      "   or: gasmeter-read --list | --version | --help\n"
      "Reads the meter on PORT (COM1, COM2, ...) once and prints its parameters.\n"
      "\n"
      "  --list   every port name, what it opens and whether that is free or held; then\n"
      "           the serial devices no name reaches yet, each with an alias command\n"
      "  --json   one JSON object: window control name -> shown text\n"
      "  --raw    the 150 reply bytes in hex\n"
      "  --trace  every write and read on the line, with time and byte count, to stderr\n"
      "  --record     adds a whole reading to the service record (see gasmeter-record),\n"
      "               after printing it as usual\n"
      "  --note TEXT  the reading's note in the record (\"as found\", \"as left\"; at most\n"
      "               200 characters)\n"
      "  --db FILE    the record to add to instead of the usual one (gasmeter-record path)\n"
      "exit status:\n"
      "  0  a whole reply (150 bytes in one read, beginning 9C A1) printed\n"
      "  1  the port could not be opened, or no reply within 2 s\n"
      "  2  usage error\n"
      "  3  an incomplete or wrong reply (--raw and --trace still show what came)\n"
      "  4  standard output could not be written (closed, full, or its reader gone)\n"
      "  5  --record: the whole reply was printed, but could not be recorded (says why)\n",
      to);
}

bool ParseOptions(int argc, char** argv, Options& options) {
  bool output_set = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.action = Action::kHelp;
    } else if (arg == "--version") {
      // The first of them counts, as it always has.
      if (options.action == Action::kRead) options.action = Action::kVersion;
    } else if (arg == "--list") {
      if (options.action == Action::kRead) options.action = Action::kList;
    } else if (arg == "--json" || arg == "--raw") {
      if (output_set) return false;
      output_set = true;
      options.output = arg == "--json" ? Output::kJson : Output::kRaw;
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (arg == "--record") {
      options.record = true;
    } else if (arg == "--note" || arg == "--db") {
      const char*& value = arg == "--note" ? options.note : options.db;
      if (i + 1 >= argc || value != nullptr) return false;
      value = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else if (options.port == nullptr) {
      options.port = argv[i];
    } else {
      return false;
    }
  }
  // A note or a record of one's own means nothing without --record.
  if ((options.note != nullptr || options.db != nullptr) && !options.record) return false;
  if (options.db != nullptr && options.db[0] == '\0') return false;
  return options.action != Action::kRead || options.port != nullptr;
}

// Adds the whole reply to the record; false after saying on stderr why it could not.
bool Record(const Options& options, const std::uint8_t* reply) {
  namespace record = gm::record;
  std::string path;
  std::string why;
  const bool default_path = options.db == nullptr;
  if (!default_path) {
    path = options.db;
  } else if (!record::DefaultStorePath(path, why)) {
    std::fprintf(stderr, "gasmeter-read: the reading was printed but not recorded: %s\n",
                 why.c_str());
    return false;
  }
  record::ReplyBytes bytes;
  std::memcpy(bytes.data(), reply, bytes.size());
  record::Store store;
  record::StoreStatus status = store.Open(path, record::Store::Access::kWrite, default_path);
  if (status.ok())
    status = store.Add(record::NewReading(bytes, record::Source::kCommandLine, options.port,
                                          gm::PortDeviceName(options.port), gm::kVersion,
                                          options.note != nullptr ? options.note : ""));
  if (status.ok()) return true;
  std::fprintf(stderr, "gasmeter-read: the reading was printed but not recorded: %s\n",
               status.message.c_str());
  return false;
}

// The trace counts from the program's start.
gm::MonotonicClock::time_point g_start;
bool g_trace = false;

// What the first read after our request delivered, whole or not: the meter's answer. Taken
// from the read itself, not from RxBuffer, where a short read leaves older bytes behind
// its own. Filled on the link thread, published by g_answer_read.
std::uint8_t g_answer[gm::kRxBufferSize];
std::uint32_t g_answer_count = 0;
std::atomic<bool> g_request_sent{false};
std::atomic<bool> g_answer_read{false};

// Runs on the link thread after each read and write; idle reads of no bytes are not printed.
void OnLine(bool is_write, std::uint32_t asked, std::uint32_t done, const std::uint8_t* bytes) {
  if (is_write) {
    if (done > 0) g_request_sent.store(true, std::memory_order_release);
  } else if (done > 0 && g_request_sent.load(std::memory_order_acquire) &&
             !g_answer_read.load(std::memory_order_relaxed)) {
    g_answer_count = done < sizeof g_answer ? done : sizeof g_answer;
    std::memcpy(g_answer, bytes, g_answer_count);
    g_answer_read.store(true, std::memory_order_release);
  }
  if (!g_trace || (!is_write && asked == 0 && done == 0)) return;
  char hex[3 * 160 + 1];
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < done && i < 160; ++i) {
    at += static_cast<std::size_t>(std::snprintf(hex + at, sizeof hex - at, " %02X", bytes[i]));
  }
  hex[at] = '\0';
  std::fprintf(stderr, "%10.3f ms %-5s %u/%u bytes%s\n", gm::MsSince(g_start),
               is_write ? "write" : "read", done, asked, hex);
}

// Says on stderr why what came is not a reply, with how many bytes came.
void ReportBadReply(const char* port, const std::uint8_t* bytes, std::uint32_t count) {
  const std::string name = gm::PortNameText(port);
  if (count < gm::kParameterReplyLength) {
    std::fprintf(stderr, "gasmeter-read: incomplete reply from %s: %u of %zu bytes\n", name.c_str(),
                 count, gm::kParameterReplyLength);
  } else {
    std::fprintf(stderr,
                 "gasmeter-read: wrong reply from %s: %u of %zu bytes, beginning %02X %02X "
                 "instead of %02X %02X\n",
                 name.c_str(), count, gm::kParameterReplyLength, bytes[0], bytes[1], gm::kStartByte,
                 kReplyCommand);
  }
}

void PrintJsonString(std::string_view text) {
  std::putchar('"');
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      std::printf("\\%c", c);
    } else if (c < 0x20) {
      std::printf("\\u%04x", c);
    } else {
      std::putchar(c);
    }
  }
  std::putchar('"');
}

void PrintHex(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::printf("%02X%c", bytes[i], (i % 16 == 15 || i + 1 == count) ? '\n' : ' ');
  }
}

void Print(Output output, const std::uint8_t (&reply)[gm::kParameterReplyLength]) {
  if (output == Output::kRaw) {
    PrintHex(reply, gm::kParameterReplyLength);
    return;
  }
  const gm::ReplyTexts texts = gm::DecodeReply(reply);
  if (output == Output::kJson) {
    std::putchar('{');
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::printf("%s\n  ", i == 0 ? "" : ",");
      PrintJsonString(gm::kReplyFields[i].control);
      std::fputs(": ", stdout);
      PrintJsonString(texts[i]);
    }
    std::puts("\n}");
    return;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::printf("%s: %s\n", gm::kReplyFields[i].caption, texts[i].c_str());
  }
}

// Says on stderr that standard output could not be written; `error` is the errno of the
// failed write, 0 when not known.
void ReportOutputFailure(int error) {
  std::fprintf(stderr, "gasmeter-read: cannot write to standard output: %s\n",
               error != 0 ? std::strerror(error) : "write error");
}

// Whether everything printed reached standard output; says so on stderr when it did not.
bool OutputWritten() {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  ReportOutputFailure(errno);
  return false;
}

// The link's notice that a read stored bytes: OnLine, on the same turn just before it, has
// already taken them. The lock makes the wake-up fall after the waiter's look or wake it.
std::mutex g_answer_lock;
std::condition_variable g_answer_came;
void OnNotice(void*) {
  { std::lock_guard<std::mutex> lock(g_answer_lock); }
  g_answer_came.notify_all();
}

// Waits up to the reply time for the answer, woken by the link as soon as it has come: a
// script wants the reply as soon as the line has carried it, and nothing turns meanwhile.
bool WaitForAnswer() {
  std::unique_lock<std::mutex> lock(g_answer_lock);
  return g_answer_came.wait_until(lock, g_start + std::chrono::milliseconds(kReplyWaitMs),
                                  [] { return g_answer_read.load(std::memory_order_acquire); });
}

}  // namespace

static int ToolMain(int argc, char** argv) {
  // Before anything is opened: with stdout closed, the port would become descriptor 1 and
  // the printout would go down the line to the meter.
  bool output_closed = false;
  if (!gm::EnsureStandardDescriptors(&output_closed)) return kExitNoReply;
#ifdef _WIN32
  // Captions and the port message are UTF-8; a console shows them right only if told so.
  SetConsoleOutputCP(CP_UTF8);
#else
  // Our lock file goes with us on Ctrl+C, a kill or a closed terminal; a reader that went
  // away makes the write fail (exit 4) instead of ending us silently.
  gm::RemoveLocksOnSignals();
#endif
  g_start = gm::MonotonicClock::now();
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage(stderr);
    return kExitUsage;
  }
  // A note that could never be kept: said before the port is touched.
  if (options.note != nullptr) {
    if (const std::string problem = gm::record::NoteProblem(options.note); !problem.empty()) {
      std::fprintf(stderr, "gasmeter-read: %s\n", problem.c_str());
      return kExitUsage;
    }
  }
  // Nothing could ever be printed: said before the port is touched.
  if (output_closed) {
    std::fputs("gasmeter-read: standard output is closed\n", stderr);
    return kExitOutput;
  }
  switch (options.action) {
    case Action::kHelp:
      Usage(stdout);
      return OutputWritten() ? kExitReply : kExitOutput;
    case Action::kVersion:
      std::printf("gasmeter-read %s\n", gm::kVersion);
      return OutputWritten() ? kExitReply : kExitOutput;
    case Action::kList: {
      // The listing flushes as it goes; the failed write's errno is the one to show.
      errno = 0;
      if (gm::PrintPortList(stdout)) return OutputWritten() ? kExitReply : kExitOutput;
      ReportOutputFailure(errno);
      return kExitOutput;
    }
    case Action::kRead:
      break;
  }

  gm::LinkState& link = gm::GlobalLink();
  link.PortName = options.port;
  g_trace = options.trace;
  link.Trace = &OnLine;
  gm::SetLinkNotice(link, &OnNotice, nullptr);
  if (gm::StartLink(link) == 0) return kExitNoReply;  // the sink has printed why

  // The link reads before it writes; the request wakes it out of that first read at once.
  gm::RaiseReadRequest(link);
  bool answered = WaitForAnswer();
  // Stopping cuts the read under way short and keeps what it got: bytes that began to come
  // just before the time was up are an incomplete reply, not none. It also releases the
  // port's claim.
  gm::StopLink(link);
  answered = answered || g_answer_read.load(std::memory_order_acquire);
  int status = kExitReply;
  if (!answered) {
    std::fprintf(stderr, "gasmeter-read: no reply from %s within %ld ms\n",
                 gm::PortNameText(options.port).c_str(), kReplyWaitMs);
    status = kExitNoReply;
  } else if (gm::record::IsWholeReply(g_answer, g_answer_count)) {
    // The link thread wrote g_answer before it raised g_answer_read and never writes it again.
    std::uint8_t reply[gm::kParameterReplyLength];
    std::memcpy(reply, g_answer, sizeof reply);
    Print(options.output, reply);
    // Printed first, as without --record; the record's own failure never hides the reading.
    if (options.record) {
      const bool written = OutputWritten();
      if (!Record(options, reply)) status = kExitNotRecorded;
      if (!written) return kExitOutput;
    }
  } else {
    if (options.output == Output::kRaw) PrintHex(g_answer, g_answer_count);
    ReportBadReply(options.port, g_answer, g_answer_count);
    status = kExitBadReply;
  }
  const bool written = OutputWritten();
  if (written && status == kExitReply && options.trace) {
    std::fprintf(stderr, "%10.3f ms reply printed\n", gm::MsSince(g_start));
  }
  if (!written) return kExitOutput;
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
