// The read and write rules of the serial layer, seen through their results on a real pty.
#include <sys/ioctl.h>

#include <thread>

#include "link/serial_wake.h"
#include "tests/support/link_fixture.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

class SerialOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.Publish("COM2"));
    port = SerialOpen("COM2");
    ASSERT_TRUE(SerialIsOpen(port));
    ASSERT_TRUE(ConfigureMeterLine(port));
  }
  void TearDown() override { SerialClose(port); }
  // Bytes that arrived on our side and no read has taken yet.
  int BytesWaiting() const {
    int count = 0;
    return ioctl(port.fd, FIONREAD, &count) == 0 ? count : -1;
  }

  TempWorkDir dir;
  PtyPeer peer;
  SerialHandle port;
  std::uint8_t buf[160] = {};
};

TEST_F(SerialOnPty, BurstEndsTheReadWithAllBytes) {
  std::vector<std::uint8_t> sent(150);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(255 - i);
  ASSERT_TRUE(peer.Write(sent));
  std::uint32_t got = 0;
  EXPECT_TRUE(SerialRead(port, buf, 150, got));
  ASSERT_EQ(got, 150u);
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buf));
}

TEST_F(SerialOnPty, SilentLineDeliversNothing) {
  std::uint32_t got = 99;
  EXPECT_TRUE(SerialRead(port, buf, 150, got));
  EXPECT_EQ(got, 0u);
}

TEST_F(SerialOnPty, GapBetweenBytesEndsTheRead) {
  std::thread sender([&] {
    const std::uint8_t first[] = {1, 2, 3};
    const std::uint8_t second[] = {4, 5};
    (void)peer.Write(first, sizeof first);
    // The gap counts from when the read has the first bytes, however late it started.
    (void)WaitFor([&] { return BytesWaiting() == 0; }, 5s);
    std::this_thread::sleep_for(150ms);
    (void)peer.Write(second, sizeof second);
  });
  std::uint32_t got = 0;
  EXPECT_TRUE(SerialRead(port, buf, 150, got));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buf[2], 3);
  std::uint32_t rest = 0;
  EXPECT_TRUE(SerialRead(port, buf, 150, rest));
  EXPECT_EQ(rest, 2u);
  EXPECT_EQ(buf[0], 4);
  sender.join();
}

TEST_F(SerialOnPty, BytesBeyondTheCountWaitForTheNextRead) {
  ASSERT_TRUE(peer.Write({10, 11, 12, 13, 14}));
  std::uint32_t got = 0;
  EXPECT_TRUE(SerialRead(port, buf, 3, got));
  EXPECT_EQ(got, 3u);
  EXPECT_TRUE(SerialRead(port, buf, 3, got));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buf[0], 13);
}

TEST_F(SerialOnPty, HangUpFailsTheReadAndTheWrite) {
  peer.HangUp();
  std::uint32_t got = 99;
  EXPECT_FALSE(SerialRead(port, buf, 150, got));
  EXPECT_EQ(got, 0u);
  const std::uint8_t request[8] = {};
  std::uint32_t written = 0;
  EXPECT_FALSE(SerialWrite(port, request, sizeof request, written));
}

TEST_F(SerialOnPty, WriteReachesThePeer) {
  const std::uint8_t bytes[] = {0x9C, 0x00, 0xFF, 0x0A, 0x0D, 0x11, 0x13, 0x7F};
  std::uint32_t written = 0;
  EXPECT_TRUE(SerialWrite(port, bytes, sizeof bytes, written));
  EXPECT_EQ(written, sizeof bytes);
  // Raw line: newline, carriage return, XON, XOFF and DEL cross unchanged.
  EXPECT_EQ(peer.Read(8, 1s), std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
}

TEST_F(SerialOnPty, RaisedWakeEndsTheReadWithWhatItGot) {
  SerialWake wake;
  ASSERT_TRUE(SerialWakeCreate(wake));
  // Bytes 5 ms apart keep the read going until its 302 ms; the wake comes once the read
  // has taken all three.
  std::thread other([&] {
    for (std::uint8_t b : {0x9C, 0xA1, 0x07}) {
      (void)peer.Write(&b, 1);
      std::this_thread::sleep_for(5ms);
    }
    (void)WaitFor([&] { return BytesWaiting() == 0; }, 5s);
    SerialWakeRaise(wake);
  });
  std::uint32_t got = 99;
  // A read that ran to its end would say so (true); one the wake cut short says false.
  EXPECT_FALSE(SerialRead(port, buf, 150, got, wake)) << "a read cut short";
  other.join();
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(buf[0], 0x9C);
  EXPECT_EQ(buf[2], 0x07);

  // Raised stays raised: a read that starts afterwards, and the pause of a failed one,
  // end at once.
  struct Case {
    const char* what;
    std::uint32_t count;
    bool hang_up;
  };
  const Case cases[] = {{"a silent read", 150, false},
                        {"a read of no bytes", 0, false},
                        {"a read on a hung-up line", 150, true}};
  for (const Case& c : cases) {
    if (c.hang_up) peer.HangUp();
    const auto again = std::chrono::steady_clock::now();
    (void)SerialRead(port, buf, c.count, got, wake);
    // Each would otherwise last its 302 ms total (2 ms for no bytes).
    EXPECT_LT(std::chrono::steady_clock::now() - again, 250ms) << c.what;
    EXPECT_EQ(got, 0u) << c.what;
  }
  SerialWakeRelease(wake);
}

TEST_F(SerialOnPty, ReadWithAQuietWakeKeepsItsTimeOuts) {
  SerialWake wake;
  ASSERT_TRUE(SerialWakeCreate(wake));
  ASSERT_TRUE(peer.Write({1, 2, 3}));
  std::uint32_t got = 0;
  EXPECT_TRUE(SerialRead(port, buf, 3, got, wake));
  EXPECT_EQ(got, 3u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SerialRead(port, buf, 150, got, wake));
  EXPECT_EQ(got, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms) << "a silent read lasts its 302 ms";
  SerialWakeRelease(wake);
}

// A raised request ends a read only while it has received nothing: a new request never waits
// behind a silent line, and a reply that has begun to come is never cut.
TEST_F(SerialOnPty, RaisedRequestEndsOnlyAReadThatHasReceivedNothing) {
  SerialWake wake;
  ASSERT_TRUE(SerialWakeCreate(wake));
  std::uint32_t got = 99;

  // Raised before the read: a silent read that would last 302 ms ends at once, with nothing.
  SerialWakeRaiseRequest(wake);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(SerialRead(port, buf, 150, got, wake));
  EXPECT_EQ(got, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms) << "the request waited out the read";

  // Still raised until taken: the next read ends as well. Taken, a silent read lasts its
  // 302 ms again.
  EXPECT_FALSE(SerialRead(port, buf, 150, got, wake));
  SerialWakeTakeRequest(wake);
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SerialRead(port, buf, 150, got, wake));
  EXPECT_EQ(got, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms)
      << "a taken request still ended a read";

  // Raised while a reply comes in, 5 ms a byte: the read goes on to its last byte.
  std::thread other([&] {
    for (std::uint8_t b = 1; b <= 10; ++b) {
      (void)peer.Write(&b, 1);
      if (b == 3) {
        (void)WaitFor([&] { return BytesWaiting() == 0; }, 5s);  // the read has them
        SerialWakeRaiseRequest(wake);
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  // A read of 150 bytes (302 ms in all) that ends 50 ms after the tenth byte.
  EXPECT_TRUE(SerialRead(port, buf, 150, got, wake)) << "a reply under way was cut";
  other.join();
  ASSERT_EQ(got, 10u);
  for (std::uint8_t b = 1; b <= 10; ++b) EXPECT_EQ(buf[b - 1], b);
  SerialWakeRelease(wake);
}

TEST(SerialClosed, OperationsOnAClosedPortFail) {
  SerialHandle port;
  std::uint8_t buf[4];
  std::uint32_t count = 7;
  PortDcb dcb;
  EXPECT_FALSE(SerialIsOpen(port));
  EXPECT_FALSE(SerialGetState(port, dcb));
  EXPECT_FALSE(SerialSetState(port, dcb));
  EXPECT_FALSE(SerialSetTimeouts(port, MeterTimeouts()));
  EXPECT_FALSE(SerialRead(port, buf, 4, count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(SerialWrite(port, buf, 4, count));
  SerialClose(port);  // closing twice is harmless
}

}  // namespace
}  // namespace gm::test
