// gasmeter-sim as a running program on a real pseudo-terminal: the test is its client and
// talks to it through the alias exactly as the tool would.
//
// Waits below are upper bounds for something to happen, never measurements: a healthy run
// finishes far inside them. The few "nothing arrives within N ms" checks can only miss a
// fault on a very slow machine, never report one that is not there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "link/monotonic_clock.h"
#include "meter_model/meter_reply.h"
#include "protocol/read_request.h"
#include "protocol/reply_fields.h"
#include "tests/sim/sim_client.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_child.h"
#include "tests/support/temp_work_dir.h"
#include "tests/support/unique_fd.h"

#ifndef GASMETER_SIM_PATH
#error "GASMETER_SIM_PATH must name the gasmeter-sim binary"
#endif

namespace {

using namespace gm::test::sim_client;
using gm::test::UniqueFd;

// kQuietMs is how long a test listens to show that nothing more is sent. kIdleMs is how long the
// port lies unused before it is opened again.
constexpr int kQuietMs = 500;
constexpr int kIdleMs = 200;

// A started simulator with its directory and the device it announced.
class SimProcess : public testing::Test {
 protected:
  // Starts the simulator and checks its announcement and alias; call through
  // ASSERT_NO_FATAL_FAILURE.
  void StartSim(std::vector<std::string> args, const std::string& port = "COM1",
                const std::string& alias_dir = "") {
    ASSERT_FALSE(dir_.path().empty());
    // `args` is a copy, so the caller's list stays as it was. The tests started through here get a
    // count file, in which the simulator notes requests seen and replies sent.
    args.push_back("--count-file");
    args.push_back(CountPath());
    // The simulator works in dir_: without --dir its alias appears there, and relative file names
    // in its options are looked up there.
    ASSERT_TRUE(sim_.Start(GASMETER_SIM_PATH, dir_.path(), args, dir_ / "stderr.txt"));
    const std::string line = sim_.ReadLine();
    const std::string prefix = "gasmeter-sim: " + port + " -> ";
    // rfind with position 0 tests whether the line starts with the prefix. It must be fatal,
    // because the device name below is cut out by the length of the prefix.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << "announcement: '" << line << "'\n"
                                         << ReadText(dir_ / "stderr.txt");
    device_ = line.substr(prefix.size());
    alias_ = (alias_dir.empty() ? dir_.path() : alias_dir) + "/" + port;
    std::error_code ec;
    // Checked straight after the announcement, so the alias has to exist before the line is
    // printed. A missing link gives an empty path and fails the comparison.
    EXPECT_EQ(std::filesystem::read_symlink(alias_, ec).string(), device_) << alias_;
    ASSERT_EQ(ReadCounts(CountPath()), (Counts{0, 0})) << "counts are written on start";
  }

  // Returns a value, so it cannot use the fatal ASSERT macros. Callers therefore test the
  // descriptor themselves before they write to it.
  UniqueFd Connect(bool keep_settings = false) {
    UniqueFd fd = OpenClient(alias_, keep_settings);
    EXPECT_GE(fd.get(), 0) << "cannot open " << alias_ << " as a terminal";
    return fd;
  }

  std::string CountPath() const { return dir_ / "counts.txt"; }

  // Declared before sim_, so it is destroyed after it: the simulator's object is gone before the
  // directory it works in.
  gm::test::TempWorkDir dir_;
  gm::test::SimChild sim_;
  std::string device_;
  std::string alias_;
};

TEST_F(SimProcess, AnswersARequestWithTheDefaultReply) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply);
  // Waits for the file to show the counts, since the reply can reach the client before the
  // simulator has noted it.
  EXPECT_EQ(WaitForCounts(CountPath(), {1, 1}), (Counts{1, 1}));
}

// The simulator makes the line raw before anybody can open it, so a client that has not
// configured it yet gets the bytes unchanged and no echo of its request.
TEST_F(SimProcess, AnswersAClientThatLeavesTheLineSettingsAlone) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  UniqueFd client = Connect(/*keep_settings=*/true);
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply);
  EXPECT_EQ(WaitForCounts(CountPath(), {1, 1}), (Counts{1, 1}));
}

TEST_F(SimProcess, KeepsAnsweringAfterTheClientReopensThePort) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("open number " + std::to_string(round));
    // The port lies unused for a while before each open, as between two operator actions;
    // opening at once could hide a simulator that gives up when nobody holds the line.
    usleep(kIdleMs * 1000);
    // Closed at the end of each round, so the next round really opens the port again. The counts
    // at the end add up over all three rounds, which shows that one simulator served them.
    UniqueFd client = Connect();
    ASSERT_GE(client.get(), 0);
    ASSERT_TRUE(WriteBytes(client.get(), Request()));
    EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply);
  }
  EXPECT_EQ(WaitForCounts(CountPath(), {3, 3}), (Counts{3, 3}));
}

TEST_F(SimProcess, AnswersEachOfSeveralRequestsSentTogether) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  // Both requests go out in one write and may be read together, so the simulator must keep what
  // follows the first one. The client then waits for 2 * 150 = 300 bytes.
  ASSERT_TRUE(WriteBytes(client.get(), Concat(Request(), Request())));
  EXPECT_EQ(ReadAtLeast(client.get(), 2 * gm::kParameterReplyLength, kReplyLimitMs),
            Concat(kDefaultReply, kDefaultReply));
}

TEST_F(SimProcess, ValuesComeFromTheFileThenFromSet) {
  {
    // The inner block closes the file, so its text is on disk before the simulator starts.
    std::ofstream file(dir_ / "meter.params");
    file << "# bench meter\nserial = 7654321\nqmin = 50\nflow3 = -7\n";
  }
  ASSERT_NO_FATAL_FAILURE(
      StartSim({"--set", "qmin=55", "--params", dir_ / "meter.params", "--set", "byte149=0xAB"}));
  // Starts from the defaults, so a value named neither in the file nor by --set must keep its
  // default in the reply.
  gm::MeterParams expected;
  expected.serial = 7654321;
  expected.qmin = 55;  // --set is applied after the file, wherever it stands
  // flow3 is the third flow, index 2. The value -7 is sent in two's complement: 2^32 - 7 =
  // 0xFFFFFFF9.
  expected.flows[2] = 0xFFFFFFF9;
  // Bytes are counted from 0, so 149 is the last one of the 150-byte reply.
  expected.byte_overrides.push_back({149, 0xAB});
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs),
            ReplyFor(expected));
}

TEST_F(SimProcess, PublishesTheChosenPortInTheChosenDirectory) {
  const std::string other = dir_ / "ports";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  // The port and directory are given twice: as options for the simulator, and so that StartSim
  // knows which announcement and alias to expect.
  ASSERT_NO_FATAL_FAILURE(StartSim({"--port", "COM7", "--dir", other}, "COM7", other));
  std::error_code ec;
  // symlink_status looks at the link itself. A plain exists(path) follows it and would miss an
  // alias whose device is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "COM1", ec)))
      << "no default alias besides the chosen one";
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply);
}

// A pseudo-terminal name that no pseudo-terminal has at the moment: what the alias of a
// simulator that was killed names.
std::string UnusedPtyName() {
  // Starts high because the system hands out low numbers first, which makes it unlikely that the
  // name comes into use while the test runs.
  for (int n = 9000;; ++n) {
    const std::string name = "/dev/pts/" + std::to_string(n);
    if (access(name.c_str(), F_OK) != 0) return name;
  }
}

TEST_F(SimProcess, ReplacesTheAliasOfAKilledSimulator) {
  // Made before the simulator starts, so it finds a link under its alias name that leads to no
  // device.
  ASSERT_EQ(symlink(UnusedPtyName().c_str(), (dir_ / "COM1").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(StartSim({}));  // checks that COM1 now names the new device
}

TEST_F(SimProcess, ReplacesALinkToAPseudoTerminalNobodyHasOpen) {
  // Only the other end is held, as by a program that made a terminal and never used it.
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // Held until the test ends, so the device name stays in existence. This differs from the killed
  // simulator above, where the name leads nowhere.
  ASSERT_GE(master.get(), 0);
  // Without grantpt and unlockpt the other end could not be opened, and the simulator could not
  // find out that nobody is using it.
  ASSERT_EQ(grantpt(master.get()), 0);
  ASSERT_EQ(unlockpt(master.get()), 0);
  ASSERT_EQ(symlink(ptsname(master.get()), (dir_ / "COM1").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
}

TEST_F(SimProcess, ASecondSimulatorLeavesTheFirstOnesAliasAlone) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  gm::test::SimChild second;
  // Same directory and no --port, so it wants the same COM1 as the first one. It gets no count
  // file, which leaves the first one's counts alone.
  ASSERT_TRUE(second.Start(GASMETER_SIM_PATH, dir_.path(), {}, dir_ / "second.txt"));
  int status = 0;
  ASSERT_TRUE(second.WaitExit(status));
  // Code 3 stands for an alias that is taken, unlike 2 for wrong arguments. WIFEXITED comes first
  // because the exit code means nothing after death by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
  const std::string err = ReadText(dir_ / "second.txt");
  EXPECT_NE(err.find("a pseudo-terminal in use"), std::string::npos) << err;
  std::error_code ec;
  // The refusal must also leave the first simulator working, so the link is compared and then a
  // request is sent through it.
  EXPECT_EQ(std::filesystem::read_symlink(alias_, ec).string(), device_);
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply);
}

// ---------------------------------------------------------------------------------------
// Noise on the line: everything that is not a well-formed request is dropped, and a request
// is found wherever it starts.

struct NoiseCase {
  const char* name;
  Bytes before;
};

void PrintTo(const NoiseCase& c, std::ostream* out) {
  *out << c.name;
}

// Takes WithParamInterface and not TestWithParam, because SimProcess is already a testing::Test
// and a second such base would be ambiguous.
class SimNoise : public SimProcess, public testing::WithParamInterface<NoiseCase> {};

TEST_P(SimNoise, OnlyTheRequestIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  // Noise and request go out in one write, so the request starts in the middle of what the
  // simulator reads.
  ASSERT_TRUE(WriteBytes(client.get(), Concat(GetParam().before, Request())));
  EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply);
  // Listening on after the first reply would reveal a second one. The counts then show that the
  // noise was not even taken for a request.
  EXPECT_EQ(ReadFor(client.get(), kQuietMs), Bytes{}) << "one request, one reply";
  EXPECT_EQ(ReadCounts(CountPath()), (Counts{1, 1}));
}

// Several streams end where a real request could be lost. After RequestWithoutCrc the next two
// bytes, 9C A0, stand where a checksum belongs; dropping all eight would swallow the start of the
// real request. StartBytes puts three false starts right before the true one, so the search has to
// go on from the next byte after each mismatch.
INSTANTIATE_TEST_SUITE_P(
    Streams, SimNoise,
    testing::Values(NoiseCase{"Noise", {0x00, 0xFF, 0x13, 0x37, 0xA0}},
                    NoiseCase{"CutShortRequest", {0x9C, 0xA0, 0x00, 0x02}},
                    NoiseCase{"StartBytes", {0x9C, 0x9C, 0x9C}},
                    NoiseCase{"BadCrcRequest", {0x9C, 0xA0, 0x00, 0x02, 0x01, 0xFC, 0x9C, 0xE0}},
                    NoiseCase{"RequestWithoutCrc", {0x9C, 0xA0, 0x00, 0x02, 0x01, 0xFC}},
                    NoiseCase{"ReplyEcho", ReplyFor(gm::MeterParams{})}),
    [](const testing::TestParamInfo<NoiseCase>& info) { return info.param.name; });

TEST_F(SimProcess, ARequestWithABadCrcGetsNoReply) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  Bytes bad = Request();
  // Flips one bit in the last of the eight bytes, which belongs to the checksum, so everything
  // before it is still a proper request.
  bad[7] ^= 0x01;
  ASSERT_TRUE(WriteBytes(client.get(), bad));
  EXPECT_EQ(ReadFor(client.get(), kQuietMs), Bytes{});
  // Requests with a wrong checksum are not counted at all, so the first number stands for
  // well-formed requests only.
  EXPECT_EQ(ReadCounts(CountPath()), (Counts{0, 0}));
  // Still listening: the next good request is answered.
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply);
}

TEST_F(SimProcess, SilentSeesRequestsButNeverAnswers) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--silent"}));
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  // The request is known to have been seen before the quiet time begins, so the silence that
  // follows is the simulator's choice and not a request still on its way.
  EXPECT_EQ(WaitForCounts(CountPath(), {1, 0}), (Counts{1, 0}));
  EXPECT_EQ(ReadFor(client.get(), kQuietMs), Bytes{});
}

// ---------------------------------------------------------------------------------------
// Fault options

TEST_F(SimProcess, HangsUpAfterTheGivenNumberOfReplies) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--hangup-after", "1"}));
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  // Read only once the reply is fully written: a hang-up that came right after it would
  // discard it unread, so this shows that the simulator waits for the client to take it.
  EXPECT_EQ(WaitForCounts(CountPath(), {1, 1}), (Counts{1, 1}));
  EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply)
      << "the reply comes before the hang-up";
  // poll reports POLLHUP whether or not it is asked for. The whole reply has been read by now, so
  // what wakes poll is the hang-up.
  pollfd p{client.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kReplyLimitMs), 1);
  EXPECT_NE(p.revents & POLLHUP, 0) << "revents " << p.revents;
  std::uint8_t byte = 0;
  // With the other end closed, read returns 0 for end of file rather than waiting or giving more
  // bytes.
  EXPECT_EQ(read(client.get(), &byte, 1), 0);
  int status = 0;
  ASSERT_TRUE(sim_.WaitExit(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::error_code ec;
  // A planned hang-up ends the program in the normal way, so it exits with 0 and takes its alias
  // with it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(alias_, ec)));
}

TEST_F(SimProcess, SplitSendsTheFirstPartThenTheRest) {
  // 60 bytes, a gap of 120 ms, then the other 90.
  ASSERT_NO_FATAL_FAILURE(StartSim({"--split", "60:120"}));
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  // A read may return fewer bytes than were written, so the first part is topped up to 60 if
  // needed. It is never cut: if the simulator sent more before the gap, the size check below
  // fails.
  Bytes first = ReadAtLeast(client.get(), 1, kReplyLimitMs);
  if (first.size() < 60) {
    first = Concat(first, ReadAtLeast(client.get(), 60 - first.size(), kReplyLimitMs));
  }
  ASSERT_EQ(first.size(), 60u) << "the first write holds exactly the first part";
  const Bytes rest = ReadAtLeast(client.get(), gm::kParameterReplyLength - 60, kReplyLimitMs);
  EXPECT_EQ(Concat(first, rest), kDefaultReply);
}

TEST_F(SimProcess, HangsUpInTheMiddleOfTheReply) {
  ASSERT_NO_FATAL_FAILURE(StartSim({"--hangup-mid", "70"}));
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  // Collects for a fixed time instead of waiting for a length, so bytes sent beyond the 70th would
  // be caught as well.
  const Bytes got = ReadFor(client.get(), 500);
  EXPECT_EQ(got, Bytes(kDefaultReply.begin(), kDefaultReply.begin() + 70));
  int status = 0;
  ASSERT_TRUE(sim_.WaitExit(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(alias_, ec)));
}

TEST_F(SimProcess, GarbageIsTheSameNoiseForTheSameSeed) {
  std::vector<Bytes> runs;
  // The first two runs share a seed and must match; the third has another and must not.
  for (const char* seed : {"7", "7", "8"}) {
    ASSERT_NO_FATAL_FAILURE(StartSim({"--garbage", seed}));
    UniqueFd client = Connect();
    ASSERT_GE(client.get(), 0);
    ASSERT_TRUE(WriteBytes(client.get(), Request()));
    Bytes first = ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs);
    ASSERT_TRUE(WriteBytes(client.get(), Request()));
    Bytes second = ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs);
    // Noise keeps the length of a true reply. It is fatal so that a short read is not stored and
    // then compared as a run.
    ASSERT_EQ(first.size(), gm::kParameterReplyLength);
    EXPECT_NE(first, kDefaultReply);
    EXPECT_NE(first, second) << "each reply is new noise";
    runs.push_back(Concat(first, second));
    // Closes the port first. The simulator then has to be gone before the next round starts,
    // because that round uses the same sim_, the same alias and the same count file.
    client = UniqueFd();
    ASSERT_TRUE(sim_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(sim_.WaitExit(status));
  }
  // All three runs are there: a fatal failure in the loop would have left the test before this
  // line.
  EXPECT_EQ(runs[0], runs[1]) << "a seed replays the same noise";
  EXPECT_NE(runs[0], runs[2]);
}

class SimDelivery : public SimProcess,
                    public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(SimDelivery, TheWholeReplyStillArrives) {
  ASSERT_NO_FATAL_FAILURE(StartSim(GetParam()));
  UniqueFd client = Connect();
  ASSERT_GE(client.get(), 0);
  ASSERT_TRUE(WriteBytes(client.get(), Request()));
  EXPECT_EQ(ReadAtLeast(client.get(), gm::kParameterReplyLength, kReplyLimitMs), kDefaultReply);
  // The reply is complete by now, so bytes arriving here would mean that a part was sent twice.
  EXPECT_EQ(ReadFor(client.get(), 200), Bytes{});
}

// 1 and 149 are the outermost places to split 150 bytes, leaving a single byte on one side. Both
// ways of giving a value, with a space and with an equals sign, are used.
INSTANTIATE_TEST_SUITE_P(Options, SimDelivery,
                         testing::Values(std::vector<std::string>{"--delay", "100"},
                                         std::vector<std::string>{"--split", "1:30"},
                                         std::vector<std::string>{"--split=149:30"},
                                         std::vector<std::string>{"--delay=50", "--split", "75:50",
                                                                  "--log"}));

// ---------------------------------------------------------------------------------------
// Stopping and refusing

class SimStopSignal : public SimProcess, public testing::WithParamInterface<int> {};

// A signal that is not handled would kill the process, and WIFEXITED would be false. Exit code 0
// and a removed alias show that the simulator caught it and tidied up.
TEST_P(SimStopSignal, ExitsCleanlyAndRemovesTheAlias) {
  ASSERT_NO_FATAL_FAILURE(StartSim({}));
  ASSERT_TRUE(sim_.Signal(GetParam()));
  int status = 0;
  ASSERT_TRUE(sim_.WaitExit(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(alias_, ec)));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimStopSignal, testing::Values(SIGINT, SIGTERM));

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // a part stderr must contain
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class SimRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(SimRefusal, ExitsWithUsageErrorAndPublishesNothing) {
  // Does not use SimProcess, whose StartSim expects an announcement; here the simulator has to end
  // before it makes one.
  gm::test::TempWorkDir dir;
  ASSERT_FALSE(dir.path().empty());
  {
    std::ofstream(dir / "bad.params") << "qmin = 40\nqmax = lots\n";
    std::ofstream(dir / "COM9") << "a file of somebody else\n";
  }
  gm::test::SimChild sim;
  ASSERT_TRUE(sim.Start(GASMETER_SIM_PATH, dir.path(), GetParam().args, dir / "stderr.txt"));
  int status = 0;
  ASSERT_TRUE(sim.WaitExit(status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
  const std::string err = ReadText(dir / "stderr.txt");
  EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
  std::error_code ec;
  // COM1 is the default alias. It must not appear even for a moment's mistake in the options, so
  // they have to be checked before anything is published.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "COM1", ec)));
  EXPECT_EQ(ReadText(dir / "COM9"), "a file of somebody else\n");
}

// Many values lie just outside their range: a split at 0 or 150 where 1 and 149 are accepted, a
// hang-up in the middle at 150, which would be the whole reply, and COM256 after COM255.
INSTANTIATE_TEST_SUITE_P(
    Args, SimRefusal,
    testing::Values(
        RefusalCase{"UnknownOption", {"--bogus"}, "unknown option '--bogus'"},
        RefusalCase{"MissingValue", {"--delay"}, "--delay needs a value"},
        RefusalCase{"NegativeDelay", {"--delay", "-5"}, "--delay: expected a number"},
        RefusalCase{"SplitWithoutGap", {"--split", "60"}, "--split: expected N:GAP_MS"},
        RefusalCase{"SplitAtZero", {"--split", "0:10"}, "--split: expected N:GAP_MS"},
        RefusalCase{"SplitWholeReply", {"--split", "150:10"}, "--split: expected N:GAP_MS"},
        RefusalCase{"HangupAfterZero", {"--hangup-after", "0"}, "--hangup-after: expected"},
        RefusalCase{"HangupMidWholeReply", {"--hangup-mid", "150"}, "--hangup-mid: expected"},
        RefusalCase{"GarbageWithoutSeed", {"--garbage"}, "--garbage needs a value"},
        RefusalCase{"PortNotCom", {"--port", "LPT1"}, "--port: expected COM1..COM255"},
        RefusalCase{"PortTooHigh", {"--port", "COM256"}, "--port: expected COM1..COM255"},
        RefusalCase{"FlagWithValue", {"--silent=yes"}, "--silent takes no value"},
        RefusalCase{"SetOutOfRange", {"--set", "qmin=70000"}, "qmin: 70000 is out of range"},
        RefusalCase{"SetWithoutValue", {"--set", "qmin"}, "--set: expected KEY=VALUE"},
        RefusalCase{"SetUnknownKey", {"--set", "byte150=1"}, "byte150: no such byte"},
        RefusalCase{"BadParamsFile", {"--params", "bad.params"}, "bad.params:2: qmax"},
        RefusalCase{"MissingParamsFile", {"--params", "none.params"}, "cannot open none.params"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Something under the alias name that this program did not make: a technician's link to a
// real port, a file, a terminal in use. The simulator leaves it exactly as it was, says why,
// and ends with an exit code of its own.
struct TakenCase {
  const char* name;
  // Makes `path`; returns what has to live while the simulator looks (or null on failure).
  std::function<std::shared_ptr<void>(const std::string& path)> make;
  const char* message;  // a part stderr must contain
};

void PrintTo(const TakenCase& c, std::ostream* out) {
  *out << c.name;
}

// For cases where nothing has to stay alive: the int only makes the pointer non-null, which is
// what the test takes as success.
std::shared_ptr<void> Made(bool ok) {
  return ok ? std::make_shared<int>(0) : nullptr;
}

// The target is copied into the function, which is kept in the table of cases long after this call
// has returned.
std::function<std::shared_ptr<void>(const std::string&)> LinkTo(std::string target) {
  return [target](const std::string& path) {
    return Made(symlink(target.c_str(), path.c_str()) == 0);
  };
}

class SimAliasTaken : public testing::TestWithParam<TakenCase> {};

TEST_P(SimAliasTaken, RefusesAndLeavesItAlone) {
  gm::test::TempWorkDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir / "notes.txt") << "a file of somebody else\n";
  const std::string alias = dir / "COM3";
  // Held to the end of the test. Dropping it earlier would destroy the terminal of the case in use
  // while the simulator is still looking at it.
  const std::shared_ptr<void> keep = GetParam().make(alias);
  ASSERT_NE(keep, nullptr);
  struct stat before {};
  ASSERT_EQ(lstat(alias.c_str(), &before), 0);
  std::error_code ec;
  // For a file, directory or fifo this fails and gives an empty string, both before and after, so
  // the same comparison serves links and everything else.
  const std::string link_before = std::filesystem::read_symlink(alias, ec).string();

  gm::test::SimChild sim;
  ASSERT_TRUE(sim.Start(GASMETER_SIM_PATH, dir.path(), {"--port", "COM3"}, dir / "stderr.txt"));
  int status = 0;
  // WaitExit is bounded, so a simulator that wrongly accepted the alias and went on running fails
  // here instead of hanging the test.
  ASSERT_TRUE(sim.WaitExit(status)) << "the simulator took the alias and kept running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
  const std::string err = ReadText(dir / "stderr.txt");
  EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;

  struct stat after {};
  ASSERT_EQ(lstat(alias.c_str(), &after), 0) << "the alias is gone";
  // Compares the entry itself: removing it and making a similar one would normally give another
  // inode number even if the link text were the same.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the alias was replaced";
  EXPECT_EQ(std::filesystem::read_symlink(alias, ec).string(), link_before);
  // In the LinkToAFile case the alias leads to this file, so opening the alias for writing could
  // have damaged it.
  EXPECT_EQ(ReadText(dir / "notes.txt"), "a file of somebody else\n");
}

// /dev/ttyUSB0 need not exist. With no adapter plugged in, the link leads nowhere, like that of a
// killed simulator, yet it must be kept because its target is not a pseudo-terminal name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimAliasTaken,
    testing::Values(
        TakenCase{"LinkToAUsbAdapter", LinkTo("/dev/ttyUSB0"),
                  "COM3 is a link to /dev/ttyUSB0, not to a pseudo-terminal of a simulator"},
        TakenCase{"LinkToDevNull", LinkTo("/dev/null"), "is a link to /dev/null, not to"},
        TakenCase{"LinkToAFile", LinkTo("notes.txt"), "is a link to notes.txt, not to"},
        TakenCase{"LinkToATerminalInUse",
                  [](const std::string& path) -> std::shared_ptr<void> {
                    auto peer = std::make_shared<gm::test::PtyPeer>();
                    // Short-circuits: the device name is asked for only when the terminal was
                    // made. Either failure gives null, which the test reports as a failed setup.
                    if (!peer->ok() || symlink(peer->device().c_str(), path.c_str()) != 0)
                      return nullptr;
                    // Handing the peer over keeps its terminal alive for as long as the test holds
                    // the pointer.
                    return peer;
                  },
                  "a pseudo-terminal in use"},
        TakenCase{"File",
                  [](const std::string& path) {
                    std::ofstream(path) << "a file of somebody else\n";
                    return Made(true);
                  },
                  "COM3 exists and is not a symbolic link"},
        TakenCase{"Directory",
                  [](const std::string& path) { return Made(mkdir(path.c_str(), 0755) == 0); },
                  "COM3 exists and is not a symbolic link"},
        TakenCase{"Fifo",
                  [](const std::string& path) { return Made(mkfifo(path.c_str(), 0644) == 0); },
                  "COM3 exists and is not a symbolic link"}),
    [](const testing::TestParamInfo<TakenCase>& info) { return info.param.name; });

}  // namespace
