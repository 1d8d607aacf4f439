// Two programs of ours after the same port: the one that has it keeps reading, the other is
// told the port is not there.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>

#include "link/link.h"
#include "meter_model/meter_reply.h"
#include "tests/support/captured_messages.h"
#include "tests/support/link_fixture.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

class SharedPort : public ::testing::Test {
 protected:
  void StartMeter(const std::vector<std::string>& flags) {
    ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM1", flags));
    link.PortName = "COM1";
  }
  void TearDown() override { (void)StopLink(link); }

  bool ReadOnce() {
    RaiseReadRequest(link);
    ReplyTexts texts;
    std::uint8_t reply[kParameterReplyLength];
    EncodeReply(MeterParams{}, reply);
    return WaitFor([&] { return PollReply(link, texts); }, 3s) && texts == DecodeReply(reply);
  }

  TempWorkDir dir;
  SimChild sim;
  CapturedMessages messages;
  LinkState link;
};

TEST_F(SharedPort, SecondProgramIsRefusedWhileTheFirstReads) {
  StartMeter({});
  ASSERT_EQ(StartLink(link), 1);
  ASSERT_TRUE(ReadOnce());
  const ProgramResult second = RunProgram(GASMETER_READ_PATH, {"COM1"}, dir.path());
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "Порт COM1 не обнаружен\n");
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(ReadOnce()) << "the first program lost its port";
  EXPECT_TRUE(messages.texts().empty());
}

TEST_F(SharedPort, PortHeldByTheOtherProgramIsNotFoundUntilItLetsGo) {
  // A meter slow enough that the other program holds the port while this one starts.
  StartMeter({"--delay", "1000", "--count-file", "counts"});
  auto first = std::async(std::launch::async,
                          [&] { return RunProgram(GASMETER_READ_PATH, {"COM1"}, dir.path()); });
  // Once its request has reached the meter, the other program holds the port.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::ifstream counts(dir.path() + "/counts");
        std::string line;
        return std::getline(counts, line) && line.rfind("requests=1 ", 0) == 0;
      },
      3s))
      << "the other program never sent its request";
  EXPECT_EQ(StartLink(link), 0);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"Порт COM1 не обнаружен"});
  const ProgramResult other = first.get();
  EXPECT_EQ(other.exit_code, 0) << other.err;
  EXPECT_FALSE(other.out.empty()) << "the program that held the port got no reply";

  messages.clear();
  ASSERT_EQ(StartLink(link), 1) << "the port stays taken after the other program ended";
  EXPECT_TRUE(ReadOnce());
}

TEST_F(SharedPort, StaleAliasToSomebodysTerminalIsLeftUntouched) {
  // The simulator killed with -9 leaves its alias behind; once the pty number is reused by
  // a terminal whose shell holds it, the alias leads there. Here the terminal's master is
  // ours and a process of its own plays the shell.
  StartMeter({});
  ASSERT_TRUE(sim.Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(sim.WaitExit(status));
  PtyPeer terminal;
  ASSERT_TRUE(terminal.ok());
  ASSERT_TRUE(terminal.Publish("COM1"));
  PortHolder shell;
  ASSERT_TRUE(shell.Start(Hold::kPlainOpen, terminal.device(), "COM1", User::kRoot));
  termios before;
  ASSERT_TRUE(terminal.Settings(before));

  const ProgramResult r = RunProgram(GASMETER_READ_PATH, {"COM1"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Порт COM1 не обнаружен\n");
  EXPECT_TRUE(terminal.Read(64, 300ms).empty()) << "the request went into somebody's terminal";
  termios after;
  ASSERT_TRUE(terminal.Settings(after));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's line settings were changed";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

}  // namespace
}  // namespace gm::test
