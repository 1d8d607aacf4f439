// The line settings as the device holds them: bytes of any value reach the reader as they
// came, and a configuration that is judged a failure leaves the device as it was found.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/link_fixture.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

using LineSettings = LinkOnPty;

// What a terminal session's line holds: cooked input with echo and signals, output
// processing, 38400 bit/s. Everything the meter's line changes.
termios TerminalLine(PtyPeer& peer) {
  termios t{};
  EXPECT_TRUE(peer.Settings(t));
  t.c_iflag = ICRNL | IXON | BRKINT | IMAXBEL;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR)) | CS8 | CREAD;
  t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

void ExpectSameSettings(const termios& before, const termios& after) {
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc));
}

TEST_F(LineSettings, NoFlagThatWouldChangeOrDropAByte) {
  // Another program left the line marking parity errors, stripping the eighth bit and
  // dropping bad bytes; the meter's line must take every one of them out again.
  termios left{};
  ASSERT_TRUE(peer.Settings(left));
  left.c_iflag |= INPCK | PARMRK | IGNPAR | ISTRIP | IGNBRK;
  ASSERT_TRUE(peer.SetSettings(left));
  ASSERT_TRUE(OpenPort(link));
  termios t{};
  ASSERT_TRUE(peer.Settings(t));
  // INPCK would turn a byte with a parity or framing error into 0x00, PARMRK would wrap it
  // in marks and double every 0xFF, IGNPAR would drop it, ISTRIP would cut its top bit.
  EXPECT_EQ(t.c_iflag & INPCK, 0u);
  EXPECT_EQ(t.c_iflag & PARMRK, 0u);
  EXPECT_EQ(t.c_iflag & IGNPAR, 0u);
  EXPECT_EQ(t.c_iflag & ISTRIP, 0u);
  EXPECT_NE(t.c_cflag & CMSPAR, 0u) << "the parity bit is still sent as space";
  EXPECT_EQ(t.c_cflag & PARODD, 0u);
  SerialClose(link.PortHandle);
}

TEST_F(LineSettings, ZeroFfAndStartBytesReachTheReplyUntouched) {
  // Left by another program with PARMRK and ISTRIP on: a pty cannot make a parity error,
  // but it shows what those flags do to 0xFF (doubled) and 0x9C (0x1C).
  termios left{};
  ASSERT_TRUE(peer.Settings(left));
  left.c_iflag |= INPCK | PARMRK | ISTRIP;
  ASSERT_TRUE(peer.SetSettings(left));
  ASSERT_EQ(StartLink(link), 1);
  RaiseReadRequest(link);
  ASSERT_EQ(peer.Read(8, 2s), RequestBytes());
  std::vector<std::uint8_t> reply(150);
  const std::uint8_t hard[] = {0x00, 0xFF, 0x9C, 0xFF, 0xFF, 0x00, 0x9C, 0xFF, 0x00, 0x00};
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = hard[i % sizeof hard];
  reply[0] = 0x9C;
  reply[1] = 0xA1;
  reply[149] = 0xFF;
  ASSERT_TRUE(peer.Write(reply));
  std::uint8_t got[kParameterReplyLength];
  ASSERT_TRUE(WaitFor([&] { return TakeReply(link, got); }, 2s));
  EXPECT_EQ(std::vector<std::uint8_t>(got, got + sizeof got), reply);
  EXPECT_EQ(StopLink(link), 1);
}

TEST_F(LineSettings, RefusedRecordLeavesTheDeviceAsItWas) {
  // A pty keeps eight data bits whatever it is asked; a record of seven is refused after
  // the kernel took the rest of it (raw mode, the rate).
  const termios before = TerminalLine(peer);
  ASSERT_TRUE(peer.SetSettings(before));
  SerialHandle port = SerialOpen("COM3");
  ASSERT_TRUE(SerialIsOpen(port));
  PortDcb dcb;
  ASSERT_TRUE(SerialGetState(port, dcb));
  SetMeterLine(dcb);
  dcb.ByteSize = 7;
  EXPECT_FALSE(SerialSetState(port, dcb));
  termios after{};
  ASSERT_TRUE(peer.Settings(after));
  ExpectSameSettings(before, after);

  // The same handle then takes the meter's line, and a later refusal puts back what the
  // device held before the first change, not the meter's line.
  SetMeterLine(dcb);
  ASSERT_TRUE(SerialSetState(port, dcb));
  EXPECT_TRUE(SerialRestoreState(port));
  ASSERT_TRUE(peer.Settings(after));
  ExpectSameSettings(before, after);
  SerialClose(port);
}

// Runs OpenPort on COM5 -> /dev/tty in a child whose controlling terminal is the peer's pty,
// as a technician's terminal session would be. /dev/tty stands for whichever terminal
// controls the caller, no line of its own: it is refused before it is opened, and the
// session's terminal keeps its settings. The child reports whether the port opened and the
// messages it showed.
std::string OpenThroughControllingTerminal(const std::string& device) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(report[0]);
    std::string out = "no terminal";
    if (setsid() >= 0) {
      const int tty = open(device.c_str(), O_RDWR);
      if (tty >= 0 && ioctl(tty, TIOCSCTTY, 0) == 0) {
        CapturedMessages messages;
        LinkState link;
        link.PortName = "COM5";
        out = OpenPort(link) ? "opened" : "refused";
        for (const std::string& text : messages.texts()) out += "|" + text;
        SerialClose(link.PortHandle);
      }
    }
    (void)!write(report[1], out.data(), out.size());
    _exit(0);
  }
  close(report[1]);
  std::string out;
  char chunk[256];
  for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  close(report[0]);
  waitpid(child, nullptr, 0);
  return out;
}

TEST_F(LineSettings, RefusedTerminalIsNotLeftRaw) {
  const termios before = TerminalLine(peer);
  ASSERT_TRUE(peer.SetSettings(before));
  ASSERT_EQ(symlink("/dev/tty", "COM5"), 0);
  const std::string result = OpenThroughControllingTerminal(peer.device());
  ASSERT_NE(result, "no terminal") << "the pty could not be made a controlling terminal";
  EXPECT_EQ(result, "refused|Can not access COM5");
  termios after{};
  ASSERT_TRUE(peer.Settings(after));
  ExpectSameSettings(before, after);
}

}  // namespace
}  // namespace gm::test
