// The Windows side of the link tests. Each case is run on its own, under Wine, by
// wine_link_tests on Linux, which plays the meter on the far end of the port named by
// GASMETER_TEST_PORT and checks what crossed the line. Where the two sides must take turns,
// this side prints "@word" on stdout and waits for a line on stdin.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/message_sink.h"
#include "link/monotonic_clock.h"
#include "link/port_names.h"
#include "tests/support/captured_messages.h"

namespace gm::test {
namespace {

std::string Port() {
  const char* name = std::getenv("GASMETER_TEST_PORT");
  return name != nullptr ? name : "COM3";
}

// Hands the turn to the driver and waits until it gives it back.
bool Handshake(const char* word) {
  std::printf("@%s\n", word);
  std::fflush(stdout);
  char line[64];
  return std::fgets(line, sizeof line, stdin) != nullptr;
}

void Figure(const char* name, double value, const char* unit) {
  std::printf("figure %s %.1f %s\n", name, value, unit);
  std::fflush(stdout);
}

double NowMs() {
  return gm::Ms(gm::MonotonicClock::now().time_since_epoch());
}

// Kernel and user time of this process so far.
double CpuMs() {
  FILETIME created;
  FILETIME ended;
  FILETIME kernel;
  FILETIME user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) / 10000.0;  // 100 ns units
}

std::atomic<int> g_reads{0};
std::atomic<int> g_writes{0};
void CountTurns(bool is_write, std::uint32_t, std::uint32_t, const std::uint8_t*) {
  (is_write ? g_writes : g_reads).fetch_add(1);
}

// Waits until `counter` passes `than`; false after `limit_ms`.
template <typename Count>
bool WaitAbove(const std::atomic<Count>& counter, Count than, double limit_ms) {
  const double end = NowMs() + limit_ms;
  while (counter.load() <= than) {
    if (NowMs() > end) return false;
    Sleep(1);
  }
  return true;
}

// Sends the read request and waits for the reply; prints the reply's bytes for the driver
// to compare with what it sent, and how long the round took. The request is raised once the
// link thread is under way, as a user's click would find it.
void ReadOnce(LinkState& link) {
  ASSERT_TRUE(WaitAbove(link.Turns, 0u, 10000)) << "the link thread takes no turns";
  const double start = NowMs();
  RaiseReadRequest(link);
  std::uint8_t reply[kParameterReplyLength];
  bool got = false;
  const double end = start + 10000;
  while (!(got = TakeReply(link, reply)) && NowMs() < end) Sleep(1);
  ASSERT_TRUE(got) << "no reply on " << link.PortName;
  const ReplyTexts texts = DecodeReply(reply);
  Figure("request-to-decoded-reply", NowMs() - start, "ms");
  EXPECT_FALSE(texts[0].empty());
  std::string hex;
  for (const std::uint8_t b : reply) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  std::printf("@reply %s\n", hex.c_str());
  std::fflush(stdout);
}

class WinLink : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reads = 0;
    g_writes = 0;
    link.Trace = &CountTurns;
    link.PortName = Port();
    ASSERT_NE(PortNumber(link.PortName.c_str()), 0) << link.PortName;
  }
  void TearDown() override { (void)StopLink(link); }

  CapturedMessages messages;
  LinkState link;
};

TEST_F(WinLink, ReadRequestGetsTheReply) {
  ASSERT_EQ(StartLink(link), 1) << (messages.texts().empty() ? "" : messages.texts()[0]);
  ReadOnce(link);
  EXPECT_EQ(StopLink(link), 1);
  EXPECT_EQ(link.TxWritten, 8u);
  EXPECT_FALSE(SerialIsOpen(link.PortHandle));
  EXPECT_TRUE(messages.texts().empty());
}

TEST_F(WinLink, SilentLineDeliversNothing) {
  ASSERT_TRUE(OpenPort(link));
  std::uint8_t buf[kParameterReplyLength];
  std::uint32_t got = 99;
  const double start = NowMs();
  EXPECT_TRUE(SerialRead(link.PortHandle, buf, sizeof buf, got));
  Figure("silent-150-byte-read", NowMs() - start, "ms");
  EXPECT_EQ(got, 0u);

  // Reads that cannot wait on the line still last their time-out: a loop of them must not
  // spin. 100 ms each allows about ten in a second.
  struct Case {
    const char* what;
    std::uint32_t count;
    bool close_first;
  };
  const Case cases[] = {{"a read of no bytes", 0, false}, {"a read on a closed port", 150, true}};
  ASSERT_TRUE(SerialSetTimeouts(link.PortHandle, PortTimeouts{0, 0, 100, 0, 0}));
  for (const Case& c : cases) {
    if (c.close_first) SerialClose(link.PortHandle);
    int reads = 0;
    const double end = NowMs() + 1000;
    while (NowMs() < end) {
      (void)SerialRead(link.PortHandle, buf, c.count, got);
      ++reads;
    }
    EXPECT_LT(reads, 20) << c.what;
    EXPECT_EQ(got, 0u) << c.what;
  }
  EXPECT_TRUE(messages.texts().empty());
}

TEST_F(WinLink, StopAndStartOnTheSamePort) {
  ASSERT_EQ(StartLink(link), 1);
  EXPECT_EQ(StopLink(link), 1);
  EXPECT_EQ(StopLink(link), 0) << "no link runs any more";
  EXPECT_FALSE(SerialIsOpen(link.PortHandle));
  ASSERT_TRUE(Handshake("closed"));
  ASSERT_EQ(StartLink(link), 1) << (messages.texts().empty() ? "" : messages.texts()[0]);
  ReadOnce(link);
  EXPECT_EQ(StopLink(link), 1);
  EXPECT_TRUE(messages.texts().empty());
}

// A stop cancels the pending read instead of waiting out its 302 ms, first on a silent
// line, then with a reply trickling in (one byte every 20 ms, never the 50 ms gap that
// would end the read early): what the read had got is still stored as its result.
TEST_F(WinLink, StopCutsTheReadShort) {
  ASSERT_EQ(StartLink(link), 1) << (messages.texts().empty() ? "" : messages.texts()[0]);
  ASSERT_TRUE(WaitAbove(link.Turns, 0u, 10000)) << "the link thread takes no turns";
  RaiseReadRequest(link);
  ASSERT_TRUE(WaitAbove(g_writes, 0, 10000));
  Sleep(30);  // inside the read of the reply
  double start = NowMs();
  EXPECT_EQ(StopLink(link), 1);
  double took = NowMs() - start;
  Figure("stop-in-silent-read", took, "ms");
  EXPECT_LT(took, 100) << "the stop waited for the read to end";
  EXPECT_FALSE(SerialIsOpen(link.PortHandle));

  ASSERT_TRUE(Handshake("closed"));  // the driver resets the line for a second configuration
  ASSERT_EQ(StartLink(link), 1) << (messages.texts().empty() ? "" : messages.texts()[0]);
  // RxExpected is still 150: the new thread is in a read of a whole reply at once.
  ASSERT_TRUE(Handshake("trickle"));  // back once three bytes are on the line
  Sleep(10);
  start = NowMs();
  EXPECT_EQ(StopLink(link), 1);
  took = NowMs() - start;
  Figure("stop-in-partial-reply", took, "ms");
  EXPECT_LT(took, 100) << "the stop waited for the read to end";
  std::uint8_t rx[kRxBufferSize];
  CopyRxBuffer(link, rx);
  EXPECT_EQ(rx[0], 0x9C);
  EXPECT_EQ(rx[1], 0xA1);
  EXPECT_EQ(rx[2], 0x07);
  EXPECT_EQ(g_writes.load(), 1) << "only the request was sent";
  EXPECT_TRUE(messages.texts().empty());
}

// A request raised during a silent read goes out at once; one raised while a reply is coming
// in waits for it, and the reply is stored whole. The read right after a request waits for
// its reply and is never cut by a request, so each step first lets that read end.
TEST_F(WinLink, RequestCutsASilentReadButNeverAReply) {
  ASSERT_EQ(StartLink(link), 1) << (messages.texts().empty() ? "" : messages.texts()[0]);
  RaiseReadRequest(link);
  ASSERT_TRUE(WaitAbove(g_writes, 0, 10000));
  // The driver does not answer: once the read that waited for a reply has ended (302 ms),
  // the link reads the silent line anew; 30 ms into that read, another click.
  ASSERT_TRUE(WaitAbove(g_reads, g_reads.load(), 10000));
  Sleep(30);
  const double start = NowMs();
  RaiseReadRequest(link);
  ASSERT_TRUE(WaitAbove(g_writes, 1, 10000));
  const double took = NowMs() - start;
  Figure("request-in-silent-read-to-written", took, "ms");
  EXPECT_LT(took, 200) << "the request waited for the silent read to end";

  // Unanswered again; then the driver sends the reply in pieces 10 ms apart, and 40 ms into
  // it comes another click.
  ASSERT_TRUE(WaitAbove(g_reads, g_reads.load(), 10000));
  ASSERT_TRUE(Handshake("reply"));
  Sleep(40);
  RaiseReadRequest(link);
  ASSERT_TRUE(WaitAbove(g_writes, 2, 10000));
  // The driver compares what was stored with the reply it sent: cut at the click, the buffer
  // would begin with a later piece of it.
  std::uint8_t rx[kRxBufferSize];
  CopyRxBuffer(link, rx);
  std::string hex;
  for (std::size_t i = 0; i < kParameterReplyLength; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", rx[i]);
    hex += two;
  }
  std::printf("@stored %s\n", hex.c_str());
  std::fflush(stdout);
  EXPECT_TRUE(messages.texts().empty());
}

// The system names a device in any case, "com3" as "COM3": a name so written opens the port.
// (One open per case: see wine_link_test.cpp on reopening a pty.)
TEST_F(WinLink, PortNameInLowerCaseOpensThePort) {
  const std::string port = link.PortName;
  std::string lower = port;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  link.PortName = lower;
  ASSERT_EQ(StartLink(link), 1) << (messages.texts().empty() ? "" : messages.texts()[0]);
  EXPECT_TRUE(SerialClaimedByOurs(PortNumber(port.c_str()))) << "claimed under its number";
  EXPECT_EQ(StopLink(link), 1);
  EXPECT_TRUE(messages.texts().empty());
}

// Not a check of its own: holds the port for the driver until told to let go.
TEST_F(WinLink, HoldsThePortUntilTold) {
  SerialHandle held = SerialOpen(link.PortName.c_str());
  ASSERT_TRUE(SerialIsOpen(held));
  EXPECT_TRUE(Handshake("held"));
  SerialClose(held);
}

TEST_F(WinLink, PortHeldElsewhereIsNotFound) {
  EXPECT_EQ(StartLink(link), 0);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Порт " + link.PortName + " не обнаружен"});
  EXPECT_EQ(link.LinkRunning.load(), 0);
  // The driver lets the other program go; then the port is ours.
  ASSERT_TRUE(Handshake("refused"));
  messages.clear();
  EXPECT_EQ(StartLink(link), 1);
  EXPECT_EQ(StopLink(link), 1);
  EXPECT_TRUE(messages.texts().empty());
}

// The driver maps nothing under this name: the system has no such device, and the link
// tells it apart from a port that is held (same message, other value).
TEST_F(WinLink, UnmappedPortIsNotFound) {
  const std::string path = "\\\\.\\" + link.PortName;
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  ASSERT_EQ(handle, INVALID_HANDLE_VALUE) << path << " opens";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenAndConfigurePort(link), OpenFailure::kNotFound);
  EXPECT_FALSE(SerialIsOpen(link.PortHandle));
  EXPECT_EQ(StartLink(link), 0);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Порт " + link.PortName + " не обнаружен"});
  EXPECT_EQ(link.LinkRunning.load(), 0);
}

TEST_F(WinLink, SecondOpenInTheSameProcessIsRefused) {
  ASSERT_TRUE(OpenPort(link));
  SerialHandle second = SerialOpen(link.PortName.c_str());
  EXPECT_FALSE(SerialIsOpen(second));
  SerialClose(second);
  SerialClose(link.PortHandle);
  SerialHandle again = SerialOpen(link.PortName.c_str());
  EXPECT_TRUE(SerialIsOpen(again)) << "closing must release the port";
  SerialClose(again);
}

TEST_F(WinLink, HangUpMidRunDoesNotSpin) {
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  ASSERT_TRUE(WaitAbove(g_writes, 0, 10000));
  // The driver takes the request and hangs up.
  ASSERT_TRUE(Handshake("sent"));
  const int reads_before = g_reads.load();
  const double cpu_before = CpuMs();
  Sleep(1000);
  const int reads = g_reads.load() - reads_before;
  Figure("reads-in-1s-after-hang-up", reads, "reads");
  Figure("process-cpu-in-1s-after-hang-up", CpuMs() - cpu_before, "ms");
  EXPECT_LT(reads, 10);
  const double stop_start = NowMs();
  EXPECT_EQ(StopLink(link), 1);
  const double stop_took = NowMs() - stop_start;
  Figure("stop-after-hang-up", stop_took, "ms");
  // A failed read lasts its 302 ms so the loop cannot spin, but a stop ends that wait.
  EXPECT_LT(stop_took, 100);
  EXPECT_EQ(g_writes.load(), 1) << "only the request was sent";
}

TEST_F(WinLink, NamesThatAreNotPortsAreNotFound) {
  // The port itself exists, so each of these would reach it (or another device) if the
  // name were handed to the system as it is.
  const std::string port = link.PortName;
  const std::string names[] = {"COM0" + port.substr(3),
                               port + " ",
                               " " + port,
                               port + ":",
                               "\\\\.\\" + port,
                               "..\\" + port,
                               "COM0",
                               "COM256",
                               "NUL",
                               "CON",
                               "",
                               "\\\\.\\PhysicalDrive0"};
  for (const std::string& name : names) {
    messages.clear();
    link.PortName = name;
    EXPECT_EQ(StartLink(link), 0) << name;
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Порт " + name + " не обнаружен"}) << name;
    EXPECT_EQ(link.LinkRunning.load(), 0) << name;
  }
  messages.clear();
  link.PortName = port;
  EXPECT_EQ(StartLink(link), 1) << "the port itself opens";
  EXPECT_EQ(StopLink(link), 1);
  EXPECT_TRUE(messages.texts().empty());
}

TEST_F(WinLink, ConfigurationFailureReleasesThePort) {
  // Twice: a port that failed its configuration must be released, or the second attempt
  // would find it claimed and report it missing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    messages.clear();
    EXPECT_EQ(StartLink(link), 0) << "attempt " << attempt;
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Can not access " + link.PortName})
        << "attempt " << attempt;
    EXPECT_FALSE(SerialIsOpen(link.PortHandle));
    EXPECT_EQ(link.LinkRunning.load(), 0);
  }
}

}  // namespace
}  // namespace gm::test
