#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "meter_model/meter_reply.h"
#include "protocol/reply_decode.h"
#include "tests/support/files.h"
#include "tests/support/link_fixture.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"
#include "tests/support/spawn.h"
#include "tests/support/worked_example.h"

namespace gm::test {
namespace {

class GasmeterRead : public ::testing::Test {
 protected:
  void StartSim(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM4", extra));
  }
  ProgramResult Read(const std::vector<std::string>& args) {
    return RunProgram(GASMETER_READ_PATH, args, dir.path());
  }

  TempWorkDir dir;
  SimChild sim;
};

// The worked example as a technician reads it: each parameter's caption and text, in the
// order the window fills its boxes.
TEST_F(GasmeterRead, PrintsEveryParameterWithItsCaption) {
  StartSim(WorkedExampleSimFlags());
  const ProgramResult r = Read({"COM4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"(Дата: 03:07:24
Час: 09:05
Заводський номер: 123456
Версія ПЗ: 2.5
Лічильник: G4
Частота вхідних імпульсів: 1000
Частота вихідних ВЧ імпульсів: 10000
Частота вихідних НЧ імпульсів: 1
Мінімальна витрата Qmin: 40
Максимальна витрата Qmax: -1
PIN: DEAD0BEF
Коефіцієнт регулювання: 1000
Витрата 1: -2147483648
Витрата 2: 100
Витрата 3: 0
Витрата 4: 0
Витрата 5: 0
Витрата 6: 0
Витрата 7: 0
Витрата 8: 0
Витрата 9: 0
Витрата 10: 0
Витрата 11: 0
Витрата 12: 0
Витрата 13: 0
Витрата 14: 0
Коефіціент 1: 65535
Коефіціент 2: 256
Коефіціент 3: 0
Коефіціент 4: 0
Коефіціент 5: 0
Коефіціент 6: 0
Коефіціент 7: 0
Коефіціент 8: 0
Коефіціент 9: 0
Коефіціент 10: 0
Коефіціент 11: 0
Коефіціент 12: 0
Коефіціент 13: 0
Коефіціент 14: 0
)");
  EXPECT_EQ(r.err, "");
}

// The same reply as JSON: every control name with the text its box shows.
TEST_F(GasmeterRead, JsonIsEveryControlWithItsText) {
  StartSim(WorkedExampleSimFlags());
  const ProgramResult r = Read({"--json", "COM4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& [control, text] : WorkedExampleTexts()) {
    EXPECT_NE(r.out.find("\"" + control + "\": \"" + text + "\""), std::string::npos)
        << control << "\n"
        << r.out;
  }
}

TEST_F(GasmeterRead, JsonKeysAreTheControlNames) {
  StartSim({"--set", "serial=42", "--set", "size_class=99"});
  const ProgramResult r = Read({"--json", "COM4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_NE(r.out.find("\"MaskEdit1\": \"42\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"ComboBox1\": \"Error\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"MaskEdit38\": \"15:12:26\""), std::string::npos) << r.out;
  for (const ReplyField& field : kReplyFields) {
    EXPECT_NE(r.out.find("\"" + std::string(field.control) + "\":"), std::string::npos)
        << field.control;
  }
}

TEST_F(GasmeterRead, RawIsTheReplyInHex) {
  StartSim({"--set", "byte149=0xAB"});
  const ProgramResult r = Read({"--raw", "COM4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 6), "9C A1 ");
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "AB\n");
  EXPECT_EQ(r.out.size(), 150u * 3u);
}

TEST_F(GasmeterRead, TraceShowsWhatCrossedTheLine) {
  StartSim();
  const ProgramResult r = Read({"--trace", "COM4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("write 8/8 bytes 9C A0 00 02 01 FC 9C E1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("read  150/150 bytes 9C A1"), std::string::npos) << r.err;
}

TEST_F(GasmeterRead, SilentMeterIsNoReply) {
  StartSim({"--silent"});
  const ProgramResult r = Read({"COM4"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no reply from COM4"), std::string::npos) << r.err;
}

TEST_F(GasmeterRead, PortErrorsAreReportedAsTheWindowWould) {
  { std::ofstream("file.bin") << "data"; }
  ASSERT_EQ(symlink("file.bin", "COM5"), 0);
  ASSERT_EQ(symlink("no-such-device", "COM6"), 0);
  struct Case {
    const char* port;
    const char* message;
  };
  const Case cases[] = {{"COM5", "Can not access COM5\n"},
                        {"COM6", "Порт COM6 не обнаружен\n"},
                        {"../file.bin", "Порт ../file.bin не обнаружен\n"},
                        {"com4", "Порт com4 не обнаружен\n"}};
  for (const Case& c : cases) {
    const ProgramResult r = Read({c.port});
    EXPECT_EQ(r.exit_code, 1) << c.port;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
  std::ifstream kept("file.bin");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "data");
}

TEST_F(GasmeterRead, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--json"}, {"COM1", "COM2"}, {"--json", "--raw", "COM1"}, {"--bogus", "COM1"}, {"-x"}};
  for (const auto& args : cases) {
    const ProgramResult r = Read(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("usage: gasmeter-read"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  const ProgramResult help = Read({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: gasmeter-read"), std::string::npos);
  for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "}) {
    EXPECT_NE(help.out.find(code), std::string::npos) << "exit status" << code << "not explained";
  }
}

// ---------------------------------------------------------------------------------------
// Only a whole reply is a reading: 150 bytes from one read, beginning 9C A1.

struct BadReplyCase {
  const char* what;
  std::vector<std::string> sim_flags;
  std::string message;  // after "gasmeter-read: "
  std::size_t bytes;    // how many came
};

class GasmeterReadBadReply : public GasmeterRead,
                             public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(GasmeterReadBadReply, IsAnErrorThatSaysHowManyBytesCame) {
  const BadReplyCase& c = GetParam();
  StartSim(c.sim_flags);
  const ProgramResult r = Read({"COM4"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out, "") << "nothing decoded from a piece of a reply";
  EXPECT_EQ(r.err, "gasmeter-read: " + c.message + "\n");
  // --raw and --trace still show what came, and only that. A fresh meter: the one that
  // hung up is gone.
  int status = 0;
  (void)sim.Signal(SIGTERM);
  ASSERT_TRUE(sim.WaitExit(status));
  StartSim(c.sim_flags);
  const ProgramResult raw = Read({"--raw", "--trace", "COM4"});
  EXPECT_EQ(raw.exit_code, 3) << raw.err;
  EXPECT_EQ(raw.out.size(), c.bytes * 3) << raw.out;
  EXPECT_NE(raw.err.find("read  " + std::to_string(c.bytes) + "/150 bytes"), std::string::npos)
      << raw.err;
}

const BadReplyCase kBadReplies[] = {
    {"SplitByAGap", {"--split", "60:120"}, "incomplete reply from COM4: 60 of 150 bytes", 60},
    {"HangUpMidReply",
     {"--hangup-mid", "100"},
     "incomplete reply from COM4: 100 of 150 bytes",
     100},
    {"RequestCommandByte",
     {"--set", "byte1=0xA0"},
     "wrong reply from COM4: 150 of 150 bytes, beginning 9C A0 instead of 9C A1",
     150},
    {"Noise",
     {"--garbage", "3"},
     "wrong reply from COM4: 150 of 150 bytes, beginning F7 CF instead of 9C A1",
     150},
};
INSTANTIATE_TEST_SUITE_P(Sim, GasmeterReadBadReply, ::testing::ValuesIn(kBadReplies),
                         [](const ::testing::TestParamInfo<BadReplyCase>& info) {
                           return std::string(info.param.what);
                         });

// A meter played by the test on a pty: what it sends after the request, and what the tool
// must then say.
struct PeerCase {
  const char* what;
  std::vector<std::vector<std::uint8_t>> pieces;  // sent one by one, 40 ms apart
  std::string message;                            // a regular expression
};

std::vector<std::uint8_t> GoodReply() {
  std::uint8_t reply[kParameterReplyLength];
  EncodeReply(MeterParams{}, reply);
  return std::vector<std::uint8_t>(reply, reply + kParameterReplyLength);
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::uint8_t> kRequest = {0x9C, 0xA0, 0x00, 0x02, 0x01, 0xFC, 0x9C, 0xE1};

std::vector<PeerCase> PeerCases() {
  const std::vector<std::uint8_t> good = GoodReply();
  std::vector<std::vector<std::uint8_t>> drip;
  for (int i = 0; i < 12; ++i) drip.push_back({good[static_cast<std::size_t>(i)]});
  return {
      {"SingleStartByte", {{0x9C}}, "incomplete reply from COM4: 1 of 150 bytes"},
      {"OneByteShort",
       {std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
       "incomplete reply from COM4: 149 of 150 bytes"},
      {"EchoedRequest", {kRequest}, "incomplete reply from COM4: 8 of 150 bytes"},
      {"EchoedRequestThenReply",
       {Concat(kRequest, good)},
       "wrong reply from COM4: 150 of 150 bytes, beginning 9C A0 instead of 9C A1"},
      {"OneByteEvery40Ms", drip, "incomplete reply from COM4: [0-9]+ of 150 bytes"},
  };
}

class GasmeterReadFromPeer : public ::testing::TestWithParam<PeerCase> {
 protected:
  TempWorkDir dir;
  PtyPeer peer;
};

TEST_P(GasmeterReadFromPeer, PieceOfAReplyIsNoReading) {
  const PeerCase& c = GetParam();
  ASSERT_TRUE(peer.Publish("COM4"));
  auto run = std::async(std::launch::async,
                        [&] { return RunProgram(GASMETER_READ_PATH, {"COM4"}, dir.path()); });
  EXPECT_EQ(peer.Read(kRequest.size(), std::chrono::seconds(3)), kRequest);
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_TRUE(peer.Write(c.pieces[i]));
  }
  const ProgramResult r = run.get();
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, std::regex("gasmeter-read: " + c.message + "\n"))) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Peer, GasmeterReadFromPeer, ::testing::ValuesIn(PeerCases()),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                           return std::string(info.param.what);
                         });

TEST(GasmeterReadFromPeerWhole, WholeReplyAfterASilentReadIsAReading) {
  // A late meter: the first read after the request times out empty, the next one gets it.
  TempWorkDir dir;
  PtyPeer peer;
  ASSERT_TRUE(peer.Publish("COM4"));
  auto run = std::async(std::launch::async, [&] {
    return RunProgram(GASMETER_READ_PATH, {"--raw", "COM4"}, dir.path());
  });
  EXPECT_EQ(peer.Read(kRequest.size(), std::chrono::seconds(3)), kRequest);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(peer.Write(GoodReply()));
  const ProgramResult r = run.get();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 6), "9C A1 ");
}

TEST(GasmeterReadFromPeerLate, BytesUnderWayWhenTheTimeIsUpAreAnIncompleteReply) {
  // The reply begins to come in the last read before the 2 s are up and is still coming
  // when they are: bytes came, so it is an incomplete reply with its count, not none.
  TempWorkDir dir;
  PtyPeer peer;
  ASSERT_TRUE(peer.Publish("COM4"));
  const auto spawned = std::chrono::steady_clock::now();
  const auto since_spawn = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned)
        .count();
  };
  auto run = std::async(std::launch::async,
                        [&] { return RunProgram(GASMETER_READ_PATH, {"COM4"}, dir.path()); });
  ASSERT_EQ(peer.Read(kRequest.size(), std::chrono::seconds(3)), kRequest);
  // After the request the link reads 150 bytes a turn, each silent turn 302.5 ms long. The
  // bytes start just after the last turn that begins before the time is up, so that the
  // turn which gets them is still under way at 2 s.
  const double request_at = since_spawn();
  double turn_start = request_at;
  while (turn_start + 302.5 + 15 < 1960) turn_start += 302.5;
  const double first_bytes_at = turn_start + 15;
  while (since_spawn() < first_bytes_at) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::uint8_t> reply = GoodReply();
  ASSERT_TRUE(peer.Write(reply.data(), 60));
  // The rest trickles on, a few bytes well within the 50 ms between bytes, until past 2 s.
  std::size_t sent = 60;
  while (since_spawn() < 2250 && sent + 4 < reply.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(peer.Write(reply.data() + sent, 4));
    sent += 4;
  }
  const ProgramResult r = run.get();
  EXPECT_EQ(r.exit_code, 3) << r.err;
  std::smatch count;
  ASSERT_TRUE(std::regex_match(r.err, count,
                               std::regex("gasmeter-read: incomplete reply from COM4: "
                                          "([0-9]+) of 150 bytes\n")))
      << r.err;
  EXPECT_GE(std::stoi(count[1]), 60) << r.err;
}

// ---------------------------------------------------------------------------------------
// Standard descriptors and output failures.

struct Outcome {
  int exit_code = -1;
  std::string err;
};

// Runs gasmeter-read in `dir` with the descriptors in `closed` closed and stdout on
// `out_fd` (when 1 is not closed); collects stderr unless 2 is closed.
Outcome RunWith(const std::vector<std::string>& args, const std::string& dir,
                const std::vector<int>& closed, int out_fd) {
  Outcome outcome;
  int err[2];
  if (pipe(err) != 0) return outcome;
  std::vector<std::string> all = {GASMETER_READ_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (out_fd >= 0) dup2(out_fd, 1);
    dup2(err[1], 2);
    for (const int fd : closed) close(fd);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
    outcome.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(err[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

// A standard output closed at start could never carry a reading: every action is refused
// with exit 4 before anything else happens, and the port is never touched (the meter gets
// nothing, the printout never goes down the line in its place).
TEST(GasmeterReadDescriptors, ClosedOutputIsRefusedBeforeThePortIsTouched) {
  const std::vector<std::string> actions[] = {
      {"COM4"}, {"--json", "COM4"}, {"--version"}, {"--list"}, {"--help"}};
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    for (const std::vector<std::string>& args : actions) {
      TempWorkDir dir;
      PtyPeer peer;
      ASSERT_TRUE(peer.Publish("COM4"));
      const Outcome outcome = RunWith(args, dir.path(), closed, -1);
      EXPECT_EQ(outcome.exit_code, 4) << args.front() << ", " << closed.size() << " closed";
      if (closed.size() == 1) {
        EXPECT_EQ(outcome.err, "gasmeter-read: standard output is closed\n") << args.front();
      }
      EXPECT_TRUE(peer.Read(4096, std::chrono::milliseconds(50)).empty())
          << "the line was used (" << args.front() << ")";
    }
  }
}

TEST_F(GasmeterRead, FullOutputIsAnError) {
  StartSim();
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full on this system";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"COM4"}, std::vector<std::string>{"--raw", "COM4"},
        std::vector<std::string>{"--json", "COM4"}, std::vector<std::string>{"--help"},
        std::vector<std::string>{"--version"}, std::vector<std::string>{"--list"}}) {
    const Outcome outcome = RunWith(args, dir.path(), {}, full);
    EXPECT_EQ(outcome.exit_code, 4) << args.front();
    EXPECT_EQ(outcome.err,
              "gasmeter-read: cannot write to standard output: No space left on device\n")
        << args.front();
  }
  close(full);
}

// ---------------------------------------------------------------------------------------
// A port another program holds is refused, as root and as an ordinary user.

std::string SetprivPath() {
  return access("/usr/bin/setpriv", X_OK) == 0 ? "/usr/bin/setpriv" : "/bin/setpriv";
}

// The program and arguments that run gasmeter-read with `args` as `user`.
std::vector<std::string> AsUserArgs(User user, const std::vector<std::string>& args,
                                    std::string& program) {
  if (user == User::kRoot) {
    program = GASMETER_READ_PATH;
    return args;
  }
  program = SetprivPath();
  std::vector<std::string> all = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                  GASMETER_READ_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

ProgramResult ReadAs(User user, const std::vector<std::string>& args, const std::string& dir) {
  std::string program;
  const std::vector<std::string> all = AsUserArgs(user, args, program);
  return RunProgram(program, all, dir);
}

enum class ProgramHold { kAnotherRead, kPlainOpen, kExclusive };

struct SharedCase {
  ProgramHold hold;
  User user;  // of the holder and of the reader
};

// A silent simulated meter on COM4 that every user may open, counting the requests it gets.
class SilentMeterForAll : public ::testing::Test {
 protected:
  void StartFor(User user) {
    std::string why;
    if (!CanRunAs(user, why)) GTEST_SKIP() << why;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(sim.StartMeter(GASMETER_SIM_PATH, dir.path(), "COM4",
                               {"--silent", "--count-file", "counts"}));
    char target[256] = {};
    ASSERT_GT(readlink((dir.path() + "/COM4").c_str(), target, sizeof target - 1), 0);
    device = target;
    ASSERT_EQ(chmod(device.c_str(), 0666), 0);
  }
  // The meter's count of requests it received.
  int Requests() {
    const std::optional<std::string> counts = ReadFile(dir.path() + "/counts");
    return counts ? std::atoi(counts->c_str() + std::string("requests=").size()) : 0;
  }

  TempWorkDir dir;
  SimChild sim;
  SimChild other;  // another gasmeter-read
  PortHolder holder;
  std::string device;
};

class GasmeterReadShared : public SilentMeterForAll,
                           public ::testing::WithParamInterface<SharedCase> {
 protected:
  void SetUp() override { StartFor(GetParam().user); }
};

TEST_P(GasmeterReadShared, HeldPortIsNotFound) {
  const SharedCase& c = GetParam();
  if (c.hold == ProgramHold::kAnotherRead) {
    std::string program;
    const std::vector<std::string> args = AsUserArgs(c.user, {"COM4"}, program);
    ASSERT_TRUE(other.Start(program, dir.path(), args, dir.path() + "/other.log"));
    // Its request has reached the silent meter: it holds the port for its 2 s wait.
    ASSERT_TRUE(WaitFor([&] { return Requests() == 1; }, std::chrono::seconds(3)));
  } else {
    ASSERT_TRUE(
        holder.Start(c.hold == ProgramHold::kPlainOpen ? Hold::kPlainOpen : Hold::kExclusive,
                     device, "COM4", c.user));
  }
  const ProgramResult r = ReadAs(c.user, {"COM4"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Порт COM4 не обнаружен\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Requests(), c.hold == ProgramHold::kAnotherRead ? 1 : 0) << "the line was used";
}

const SharedCase kSharedCases[] = {
    {ProgramHold::kAnotherRead, User::kRoot}, {ProgramHold::kAnotherRead, User::kNobody},
    {ProgramHold::kPlainOpen, User::kRoot},   {ProgramHold::kPlainOpen, User::kNobody},
    {ProgramHold::kExclusive, User::kRoot},   {ProgramHold::kExclusive, User::kNobody},
};
INSTANTIATE_TEST_SUITE_P(Holders, GasmeterReadShared, ::testing::ValuesIn(kSharedCases),
                         [](const ::testing::TestParamInfo<SharedCase>& info) {
                           const char* hold =
                               info.param.hold == ProgramHold::kAnotherRead ? "AnotherGasmeterRead"
                               : info.param.hold == ProgramHold::kPlainOpen ? "PlainOpen"
                                                                            : "Tiocexcl";
                           return std::string(hold) +
                                  (info.param.user == User::kRoot ? "AsRoot" : "AsNobody");
                         });

class GasmeterReadKilled : public GasmeterReadShared {};

TEST_P(GasmeterReadKilled, ClaimGoesWithAKilledRead) {
  // However the other read ends, killed here, the next one gets the port: no TIOCEXCL left
  // on the pty, no lock file of a live process.
  const User user = GetParam().user;
  std::string program;
  const std::vector<std::string> args = AsUserArgs(user, {"COM4"}, program);
  ASSERT_TRUE(other.Start(program, dir.path(), args, dir.path() + "/other.log"));
  ASSERT_TRUE(WaitFor([&] { return Requests() == 1; }, std::chrono::seconds(3)));
  ASSERT_TRUE(other.Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(other.WaitExit(status));
  EXPECT_EQ(ExclusiveFlag(device), 0);
  const ProgramResult r = ReadAs(user, {"COM4"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "gasmeter-read: no reply from COM4 within 2000 ms\n") << "the port was refused";
  EXPECT_EQ(Requests(), 2) << "the second request never reached the meter";
}

INSTANTIATE_TEST_SUITE_P(Users, GasmeterReadKilled,
                         ::testing::Values(SharedCase{ProgramHold::kAnotherRead, User::kRoot},
                                           SharedCase{ProgramHold::kAnotherRead, User::kNobody}),
                         [](const ::testing::TestParamInfo<SharedCase>& info) {
                           return std::string(info.param.user == User::kRoot ? "AsRoot"
                                                                             : "AsNobody");
                         });

// However a read is ended from outside, it leaves no lock file behind: a lock naming a dead
// pid would hold the port against everyone once that pid is given to another process.
struct SignalCase {
  int signal_number;
  User user;
};

class GasmeterReadSignalled : public SilentMeterForAll,
                              public ::testing::WithParamInterface<SignalCase> {
 protected:
  void SetUp() override { StartFor(GetParam().user); }
};

TEST_P(GasmeterReadSignalled, RemovesItsLockFile) {
  const SignalCase& c = GetParam();
  const std::string lock = LockFileFor(device);
  if (lock.empty() || access(lock.substr(0, lock.rfind('/')).c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no writable lock directory on this system";
  }
  std::string program;
  const std::vector<std::string> args = AsUserArgs(c.user, {"COM4"}, program);
  ASSERT_TRUE(other.Start(program, dir.path(), args, dir.path() + "/other.log"));
  ASSERT_TRUE(WaitFor([&] { return Requests() == 1; }, std::chrono::seconds(3)));
  ASSERT_TRUE(ReadFile(lock).has_value()) << "the read holds no lock file";
  ASSERT_TRUE(other.Signal(c.signal_number));
  int status = 0;
  ASSERT_TRUE(other.WaitExit(status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number)
      << "not ended by the signal: status " << status;
  EXPECT_FALSE(ReadFile(lock).has_value()) << "lock file left behind";
}

const SignalCase kSignalCases[] = {
    {SIGINT, User::kRoot},   {SIGTERM, User::kRoot},   {SIGHUP, User::kRoot},
    {SIGINT, User::kNobody}, {SIGTERM, User::kNobody}, {SIGHUP, User::kNobody},
};
INSTANTIATE_TEST_SUITE_P(Signals, GasmeterReadSignalled, ::testing::ValuesIn(kSignalCases),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           const int n = info.param.signal_number;
                           const char* name = n == SIGINT    ? "Sigint"
                                              : n == SIGTERM ? "Sigterm"
                                                             : "Sighup";
                           return std::string(name) +
                                  (info.param.user == User::kRoot ? "AsRoot" : "AsNobody");
                         });

TEST_F(GasmeterRead, AReaderThatWentAwayIsAnOutputErrorAndLeavesNoLock) {
  StartSim(WorkedExampleSimFlags());
  char target[256] = {};
  ASSERT_GT(readlink((dir.path() + "/COM4").c_str(), target, sizeof target - 1), 0);
  const std::string lock = LockFileFor(target);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);  // the reader is gone before anything is written
  const Outcome outcome = RunWith({"COM4"}, dir.path(), {}, out[1]);
  close(out[1]);
  EXPECT_EQ(outcome.exit_code, 4) << "ended by SIGPIPE or not refused: " << outcome.err;
  EXPECT_EQ(outcome.err, "gasmeter-read: cannot write to standard output: Broken pipe\n");
  if (!lock.empty()) {
    EXPECT_FALSE(ReadFile(lock).has_value()) << "lock file left behind";
  }
}

// A reply that came while gasmeter-read could not run (stopped by SIGSTOP here; on a laptop
// a suspend, or a machine too busy to run it) is the reading, in every run: when the read
// runs again its time is up, and it takes what the driver already holds before it ends;
// the program judges only after the link has stored that. Several reads at once, stopped
// just after their request went out, so that the two threads' order on waking varies.
class GasmeterReadStopped : public ::testing::TestWithParam<User> {};

TEST_P(GasmeterReadStopped, AReplyThatCameWhileItWasStoppedIsTheReading) {
  const User user = GetParam();
  std::string why;
  if (!CanRunAs(user, why)) GTEST_SKIP() << why;
  TempWorkDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  constexpr int kAtOnce = 6;
  constexpr int kRounds = 2;
  std::vector<std::unique_ptr<SimChild>> sims;
  std::vector<std::string> ports;
  for (int i = 0; i < kAtOnce; ++i) {
    ports.push_back("COM" + std::to_string(10 + i));
    sims.push_back(std::make_unique<SimChild>());
    // The reply comes 150 ms after the request: well after the stop, well within the 2 s.
    ASSERT_TRUE(
        sims.back()->StartMeter(GASMETER_SIM_PATH, dir.path(), ports.back(),
                                {"--delay", "150", "--count-file", "counts-" + ports.back()}));
    char target[256] = {};
    ASSERT_GT(readlink((dir.path() + "/" + ports.back()).c_str(), target, sizeof target - 1), 0);
    ASSERT_EQ(chmod(target, 0666), 0);
  }
  const auto replies = [&](const std::string& port) {
    const std::optional<std::string> counts = ReadFile(dir.path() + "/counts-" + port);
    const std::size_t at = counts ? counts->find("replies=") : std::string::npos;
    return at != std::string::npos ? std::atoi(counts->c_str() + at + 8) : 0;
  };

  struct Run {
    pid_t pid = -1;
    int err = -1;
    std::string err_text;
    bool stopped = false;
  };
  std::vector<std::string> wrong;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Run> runs(kAtOnce);
    // Whatever fails below, no read is left stopped or unreaped.
    struct Reaper {
      std::vector<Run>& runs;
      ~Reaper() {
        for (Run& run : runs) {
          if (run.pid > 0) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, nullptr, 0);
          }
          if (run.err >= 0) close(run.err);
        }
      }
    } reaper{runs};
    for (int i = 0; i < kAtOnce; ++i) {
      const std::string out_path = dir.path() + "/out-" + ports[i] + "-" + std::to_string(round);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      int err[2];
      ASSERT_GE(out, 0);
      ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
      std::string program;
      const std::vector<std::string> args = AsUserArgs(user, {"--trace", ports[i]}, program);
      runs[i].pid = Spawn(program, args, dir.path(), out, err[1]);
      runs[i].err = err[0];
      close(out);
      close(err[1]);
      ASSERT_GT(runs[i].pid, 0);
    }
    // Each read is stopped as soon as its trace shows the request written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int stopped = 0;
    while (stopped < kAtOnce && std::chrono::steady_clock::now() < deadline) {
      std::vector<pollfd> fds;
      for (const Run& run : runs) fds.push_back({run.stopped ? -1 : run.err, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (int i = 0; i < kAtOnce; ++i) {
        if (runs[i].stopped || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        char bytes[512];
        const ssize_t n = read(runs[i].err, bytes, sizeof bytes);
        if (n > 0) runs[i].err_text.append(bytes, static_cast<std::size_t>(n));
        if (runs[i].err_text.find(" write ") != std::string::npos) {
          ASSERT_EQ(kill(runs[i].pid, SIGSTOP), 0);
          runs[i].stopped = true;
          ++stopped;
        } else if (n <= 0) {
          FAIL() << ports[i] << " ended before its request went out: " << runs[i].err_text;
        }
      }
    }
    ASSERT_EQ(stopped, kAtOnce) << "not every read sent its request";
    // Every meter has answered while its reader was stopped; then the reader's 2 s pass.
    for (const std::string& port : ports) {
      ASSERT_TRUE(WaitFor([&] { return replies(port) == round + 1; }, std::chrono::seconds(3)))
          << port << " never answered";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    for (const Run& run : runs) ASSERT_EQ(kill(run.pid, SIGCONT), 0);
    for (int i = 0; i < kAtOnce; ++i) {
      Run& run = runs[i];
      char bytes[512];
      for (ssize_t n; (n = read(run.err, bytes, sizeof bytes)) != 0;) {
        if (n > 0) run.err_text.append(bytes, static_cast<std::size_t>(n));
        if (n < 0 && errno != EINTR) break;
      }
      int status = 0;
      ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
      run.pid = -1;
      const std::optional<std::string> out =
          ReadFile(dir.path() + "/out-" + ports[i] + "-" + std::to_string(round));
      const bool reading = WIFEXITED(status) && WEXITSTATUS(status) == 0 && out &&
                           out->find("Заводський номер: ") != std::string::npos;
      if (!reading) {
        wrong.push_back(ports[i] + " in round " + std::to_string(round + 1) + ": status " +
                        std::to_string(status) + "\n" + run.err_text);
      }
    }
  }
  std::string all;
  for (const std::string& w : wrong) all += w + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << kAtOnce * kRounds
                             << " reads lost the reply that came while stopped:\n"
                             << all;
}

INSTANTIATE_TEST_SUITE_P(Users, GasmeterReadStopped, ::testing::Values(User::kRoot, User::kNobody),
                         [](const ::testing::TestParamInfo<User>& info) {
                           return std::string(info.param == User::kRoot ? "AsRoot" : "AsNobody");
                         });

}  // namespace
}  // namespace gm::test
