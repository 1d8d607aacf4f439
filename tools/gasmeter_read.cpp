// One read of a meter from a terminal, through the same link and decoding as the window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "gasmeter_version.h"
#include "link/link.h"
#include "link/message_sink.h"
#include "tools/port_list.h"

namespace {

constexpr int kExitReply = 0;
constexpr int kExitNoReply = 1;
constexpr int kExitUsage = 2;
constexpr long kReplyWaitMs = 2000;

enum class Output { kText, kJson, kRaw };

struct Options {
  Output output = Output::kText;
  bool trace = false;
  const char* port = nullptr;
};

void Usage(std::FILE* to) {
  std::fputs(
      "usage: gasmeter-read [--json|--raw] [--trace] PORT\n"
      "   or: gasmeter-read --list | --version | --help\n"
      "Reads the meter on PORT (COM1, COM2, ...) once and prints its parameters.\n"
      "\n"
      "  --list   every port name, what it opens and whether that is free or held; then\n"
      "           the serial devices no name reaches yet, each with an alias command\n"
      "  --json   one JSON object: window control name -> shown text\n"
      "  --raw    the 150 reply bytes in hex\n"
      "  --trace  every write and read on the line, with time and byte count, to stderr\n"
      "exit status: 0 reply printed, 1 no reply or port error, 2 usage error\n",
      to);
}

bool ParseOptions(int argc, char** argv, Options& options, bool& help) {
  bool output_set = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      std::printf("gasmeter-read %s\n", gm::kVersion);
      std::exit(kExitReply);
    } else if (arg == "--list") {
      std::exit(gm::PrintPortList(stdout) ? kExitReply : kExitNoReply);
    } else if (arg == "--json" || arg == "--raw") {
      if (output_set) return false;
      output_set = true;
      options.output = arg == "--json" ? Output::kJson : Output::kRaw;
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else if (options.port == nullptr) {
      options.port = argv[i];
    } else {
      return false;
    }
  }
  return help || options.port != nullptr;
}

double MsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) * 1e3 +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e6;
}

timespec g_start;
bool g_trace = false;

// Runs on the link thread after each read and write; idle reads of no bytes are not printed.
void OnLine(bool is_write, std::uint32_t asked, std::uint32_t done, const std::uint8_t* bytes) {
  if (!g_trace || (!is_write && asked == 0 && done == 0)) return;
  char hex[3 * 160 + 1];
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < done && i < 160; ++i) {
    at += static_cast<std::size_t>(std::snprintf(hex + at, sizeof hex - at, " %02X", bytes[i]));
  }
  hex[at] = '\0';
  std::fprintf(stderr, "%10.3f ms %-5s %u/%u bytes%s\n", MsSince(g_start),
               is_write ? "write" : "read", done, asked, hex);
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

void Print(Output output, const std::uint8_t (&reply)[gm::kParameterReplyLength]) {
  if (output == Output::kRaw) {
    for (std::size_t i = 0; i < gm::kParameterReplyLength; ++i) {
      std::printf("%02X%c", reply[i],
                  (i % 16 == 15 || i + 1 == gm::kParameterReplyLength) ? '\n' : ' ');
    }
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

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Captions and the port message are UTF-8; a console shows them right only if told so.
  SetConsoleOutputCP(CP_UTF8);
#endif
  clock_gettime(CLOCK_MONOTONIC, &g_start);
  Options options;
  bool help = false;
  if (!ParseOptions(argc, argv, options, help)) {
    Usage(stderr);
    return kExitUsage;
  }
  if (help) {
    Usage(stdout);
    return kExitReply;
  }

  gm::LinkState& link = gm::GlobalLink();
  link.PortName = options.port;
  g_trace = options.trace;
  link.Trace = &OnLine;
  if (gm::StartLink(link) == 0) return kExitNoReply;  // the sink has printed why

  // The link reads before it writes. Raised once the thread has begun its first turn, which
  // asks for no bytes, the request wakes it at once instead of waiting behind a silent
  // 150-byte read.
  while (link.Turns.load(std::memory_order_acquire) == 0 && MsSince(g_start) < kReplyWaitMs) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  gm::RaiseReadRequest(link);
  std::uint8_t reply[gm::kParameterReplyLength];
  bool got = false;
  // Looks far more often than the window's poll tick: a script wants the reply as soon as
  // the line has carried it.
  while (!(got = gm::TakeReply(link, reply)) && MsSince(g_start) < kReplyWaitMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (got) {
    Print(options.output, reply);
    std::fflush(stdout);
    if (options.trace) std::fprintf(stderr, "%10.3f ms reply printed\n", MsSince(g_start));
  } else {
    std::fprintf(stderr, "gasmeter-read: no reply from %s within %ld ms\n", options.port,
                 kReplyWaitMs);
  }
  // Stopping waits for the read under way; it releases the port's exclusive claim, which
  // on a pty would otherwise outlive us.
  gm::StopLink(link);
  return got ? kExitReply : kExitNoReply;
}
