// The Linux end of the Windows link tests. Each case makes a fresh pty, maps it as a COM
// port of the Wine prefix in WINEPREFIX, runs one case of link_win32_tests.exe (or the
// Windows gasmeter-read) of the Windows build in GASMETER_WINE_BUILD under Wine and plays the meter
// on the master side, checking what the Windows program put on the line and what it reported.
//
// A fresh pty per case is not only tidiness: Wine applies line settings with tcsetattr(),
// and glibc reports EINVAL when a pty already holds the very settings asked for (a pty
// drops parity, so the read-back never matches), which Wine turns into error 87. A case
// that opens the same port twice resets the pty's settings from this side in between.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "tests/support/link_fixture.h"
#include "tests/win32/wine_process.h"

namespace gm::test {
namespace {

using namespace std::chrono_literals;

// Wine start-up is the slow part of every run; these only bound a run that hangs.
constexpr auto kRunLimit = 60s;
constexpr auto kRequestWait = 30s;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string hex;
  for (const std::uint8_t b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  return hex;
}

// Figures the Windows side printed ("figure NAME VALUE UNIT"), passed on to the log and to
// the file in GASMETER_FIGURES, where scripts/test-wine.sh collects them.
void ReportFigures(const std::string& out, const std::string& source) {
  const std::string file = Env("GASMETER_FIGURES");
  for (const std::string& figure : LinesStartingWith(out, "figure ")) {
    std::printf("  figure (%s): %s\n", source.c_str(), figure.c_str());
    if (!file.empty()) std::ofstream(file, std::ios::app) << source << ": " << figure << "\n";
  }
}

void ReportFigure(const std::string& source, const std::string& figure) {
  ReportFigures("figure " + figure + "\n", source);
}

// The meter's line as the master side sees it: 57600 bit/s, 8 data bits, space parity. A
// pty keeps CMSPAR but drops PARENB (it has no line), so the parity check stops at CMSPAR
// set and PARODD clear; what Wine reports back for the parity is not looked at.
void ExpectMeterLine(PtyPeer& peer) {
  termios t;
  ASSERT_TRUE(peer.Settings(t));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CMSPAR, 0u);
  EXPECT_EQ(t.c_cflag & PARODD, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

// Takes the read request off the line, checks it and the line settings, and answers.
void ServeRead(PtyPeer& peer, const std::vector<std::uint8_t>& reply) {
  ASSERT_EQ(peer.Read(8, kRequestWait), RequestBytes());
  ExpectMeterLine(peer);
  ASSERT_TRUE(peer.Write(reply));
}

// A settings record unlike the meter's, as a port has it before anyone configured it.
void ResetLine(PtyPeer& peer) {
  termios t;
  ASSERT_TRUE(peer.Settings(t));
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR | PARENB | PARODD);
  ASSERT_TRUE(peer.SetSettings(t));
}

// While it lives, the prefix's ports that lead to the machine's own serial devices (none
// under scripts/wine-server.sh; a server started otherwise maps the first as COM256) lead
// to /dev/null instead, so that a listing, which opens
// every port our programs do not claim, never reaches them; put back afterwards.
class MachinePortsHidden {
 public:
  explicit MachinePortsHidden(const std::string& prefix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(prefix + "/dosdevices", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("com", 0) != 0 || !entry.is_symlink(error)) continue;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (target.rfind("/dev/tty", 0) != 0) continue;  // ptys of the cases are /dev/pts/N
      const std::string link = entry.path().string();
      if (unlink(link.c_str()) == 0 && symlink("/dev/null", link.c_str()) == 0) {
        hidden_.push_back({link, target});
      }
    }
  }
  ~MachinePortsHidden() {
    for (const auto& [link, target] : hidden_) {
      // Put back as far as it goes: nothing more can be done from a destructor.
      if (unlink(link.c_str()) != 0 || symlink(target.c_str(), link.c_str()) != 0) continue;
    }
  }
  MachinePortsHidden(const MachinePortsHidden&) = delete;
  MachinePortsHidden& operator=(const MachinePortsHidden&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> hidden_;
};

class WineLink : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = Env("WINEPREFIX");
    const std::string build = Env("GASMETER_WINE_BUILD");
    tests_exe_ = build + "/tests/win32/link_win32_tests.exe";
    read_exe_ = build + "/tools/gasmeter-read.exe";
    record_exe_ = build + "/tools/gasmeter-record.exe";
    ASSERT_FALSE(prefix_.empty()) << "WINEPREFIX names no Wine prefix";
    ASSERT_TRUE(std::filesystem::is_directory(prefix_ + "/dosdevices")) << prefix_;
    ASSERT_TRUE(std::filesystem::is_regular_file(tests_exe_)) << tests_exe_;
    ASSERT_TRUE(std::filesystem::is_regular_file(read_exe_)) << read_exe_;
    ASSERT_TRUE(peer.ok());
    // Already running under scripts/test-wine.sh; a case run on its own starts it here.
    ASSERT_TRUE(StartWineServer(10, {})) << "scripts/wine-server.sh failed";
    ASSERT_TRUE(MapPort(3, peer.device()));
  }
  void TearDown() override {
    for (const std::string& mapping : mappings_) (void)unlink(mapping.c_str());
  }

  // Makes COMn of the prefix lead to `target`.
  bool MapPort(int n, const std::string& target) {
    const std::string mapping = prefix_ + "/dosdevices/com" + std::to_string(n);
    (void)unlink(mapping.c_str());
    if (symlink(target.c_str(), mapping.c_str()) != 0) return false;
    mappings_.push_back(mapping);
    return true;
  }

  std::vector<std::string> WineEnv(const std::string& port) const {
    return {"WINEDEBUG=-all", "GASMETER_TEST_PORT=" + port};
  }

  // Starts one case of the Windows test program.
  std::unique_ptr<ChildProcess> RunCase(const std::string& name, const std::string& port = "COM3") {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"wine", tests_exe_, "--gtest_filter=WinLink." + name},
        WineEnv(port));
  }

  std::unique_ptr<ChildProcess> RunRead(const std::vector<std::string>& args) {
    return RunWindows(read_exe_, args);
  }
  std::unique_ptr<ChildProcess> RunRecord(const std::vector<std::string>& args) {
    return RunWindows(record_exe_, args);
  }
  std::unique_ptr<ChildProcess> RunWindows(const std::string& exe,
                                           const std::vector<std::string>& args) {
    std::vector<std::string> argv{"wine", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, WineEnv("COM3"));
  }

  // The case ended by itself, passed, and its figures are passed on.
  void ExpectPassed(ChildProcess& child, const std::string& name) {
    const ChildProcess::Result r = child.Finish(kRunLimit);
    EXPECT_TRUE(r.exited) << name << " did not end\n" << r.out << r.err;
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
    ReportFigures(r.out, name);
    last_out_ = r.out;
  }

  // Nothing more arrives on the line.
  void ExpectQuietLine() { EXPECT_EQ(Hex(peer.Read(1, 300ms)), ""); }

  PtyPeer peer;
  std::string last_out_;
  std::string prefix_;
  std::string tests_exe_;
  std::string read_exe_;
  std::string record_exe_;
  std::vector<std::string> mappings_;
};

TEST_F(WineLink, RequestAndReplyCrossTheLine) {
  auto child = RunCase("ReadRequestGetsTheReply");
  const std::vector<std::uint8_t> reply = PatternReply();
  ServeRead(peer, reply);
  ExpectPassed(*child, "ReadRequestGetsTheReply");
  EXPECT_EQ(LinesStartingWith(last_out_, "@reply "), std::vector<std::string>{Hex(reply)});
  ExpectQuietLine();
}

TEST_F(WineLink, SilentLineDeliversNothing) {
  auto child = RunCase("SilentLineDeliversNothing");
  ExpectPassed(*child, "SilentLineDeliversNothing");
  ExpectQuietLine();  // no request was raised, so nothing may have been sent
}

TEST_F(WineLink, StopAndStartOnTheSamePort) {
  auto child = RunCase("StopAndStartOnTheSamePort");
  ASSERT_TRUE(child->AwaitMark("closed", kRunLimit));
  EXPECT_EQ(Hex(peer.Read(1, 100ms)), "") << "a link without a request sends nothing";
  ResetLine(peer);
  ASSERT_TRUE(child->Tell("go"));
  ServeRead(peer, PatternReply());
  ExpectPassed(*child, "StopAndStartOnTheSamePort");
  ExpectQuietLine();
}

TEST_F(WineLink, StopCutsTheReadShort) {
  auto child = RunCase("StopCutsTheReadShort");
  ASSERT_EQ(peer.Read(8, kRequestWait), RequestBytes());
  ASSERT_TRUE(child->AwaitMark("closed", kRunLimit));
  ResetLine(peer);
  ASSERT_TRUE(child->Tell("go"));
  ASSERT_TRUE(child->AwaitMark("trickle", kRunLimit));
  const std::uint8_t first[] = {0x9C, 0xA1, 0x07};
  for (const std::uint8_t b : first) {
    ASSERT_TRUE(peer.Write(&b, 1));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(child->Tell("go"));
  // More of the reply keeps coming while the stop is made, as a meter's would.
  for (std::uint8_t b = 0x10; b < 0x1A; ++b) {
    ASSERT_TRUE(peer.Write(&b, 1));
    std::this_thread::sleep_for(20ms);
  }
  ExpectPassed(*child, "StopCutsTheReadShort");
  EXPECT_EQ(Hex(peer.Read(1, 100ms)), "") << "nothing but the one request was sent";
}

TEST_F(WineLink, RequestCutsASilentReadButNeverAReply) {
  auto child = RunCase("RequestCutsASilentReadButNeverAReply");
  ASSERT_EQ(peer.Read(8, kRequestWait), RequestBytes());
  ASSERT_EQ(peer.Read(8, kRequestWait), RequestBytes()) << "the second click's request";
  ASSERT_TRUE(child->AwaitMark("reply", kRunLimit));
  ASSERT_TRUE(child->Tell("go"));
  const std::vector<std::uint8_t> reply = PatternReply();
  for (std::size_t at = 0; at < reply.size(); at += 10) {
    ASSERT_TRUE(peer.Write(reply.data() + at, 10));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(peer.Read(8, kRequestWait), RequestBytes()) << "the third click's, after the reply";
  ExpectPassed(*child, "RequestCutsASilentReadButNeverAReply");
  EXPECT_EQ(LinesStartingWith(last_out_, "@stored "), std::vector<std::string>{Hex(reply)})
      << "the reply was cut by the click";
  ExpectQuietLine();
}

TEST_F(WineLink, PortHeldByAnotherProcessIsNotFound) {
  auto holder = RunCase("HoldsThePortUntilTold");
  ASSERT_TRUE(holder->AwaitMark("held", kRunLimit));

  // The terminal tool prints the message through its default sink: the UTF-8 bytes as
  // they are, on stderr.
  auto read = RunRead({"COM3"});
  const ChildProcess::Result r = read->Finish(kRunLimit);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Порт COM3 не обнаружен\n");
  EXPECT_EQ(r.out, "");

  auto child = RunCase("PortHeldElsewhereIsNotFound");
  ASSERT_TRUE(child->AwaitMark("refused", kRunLimit));
  ASSERT_TRUE(holder->Tell("go"));
  ExpectPassed(*holder, "HoldsThePortUntilTold");
  ASSERT_TRUE(child->Tell("go"));
  ExpectPassed(*child, "PortHeldElsewhereIsNotFound");
  ExpectQuietLine();
}

// --list tells a port that another of our programs holds by our own claim, as a reader of
// ours would find it: Wine lets a second program open a held port, so an open alone would
// call it free. Only COM3 leads to a port here.
TEST_F(WineLink, ListTellsAPortOurProgramHolds) {
  MachinePortsHidden hidden(prefix_);
  // The system lists a port its driver published; the pty, mapped by hand, is published
  // here as a serial driver does it, and withdrawn when the case ends.
  const std::vector<std::string> published{"HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM", "/v",
                                           "\\Device\\Serial2"};
  const auto reg = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"wine", "reg"});
    const ChildProcess::Result r = ChildProcess(args, {"WINEDEBUG=-all"}).Finish(kRunLimit);
    return r.exited && r.status == 0;
  };
  std::vector<std::string> add{"add"};
  add.insert(add.end(), published.begin(), published.end());
  add.insert(add.end(), {"/t", "REG_SZ", "/d", "COM3", "/f"});
  ASSERT_TRUE(reg(add));
  struct Withdraw {
    std::function<void()> run;
    ~Withdraw() { run(); }
  } withdraw{[&] {
    std::vector<std::string> remove{"delete"};
    remove.insert(remove.end(), published.begin(), published.end());
    remove.push_back("/f");
    EXPECT_TRUE(reg(remove));
  }};
  auto list = [&] {
    const ChildProcess::Result r = RunRead({"--list"})->Finish(kRunLimit);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  EXPECT_EQ(list(), "COM ports:\n  COM3    free\n");
  auto holder = RunCase("HoldsThePortUntilTold");
  ASSERT_TRUE(holder->AwaitMark("held", kRunLimit));
  EXPECT_EQ(list(), "COM ports:\n  COM3    held by another program\n");
  ASSERT_TRUE(holder->Tell("go"));
  ExpectPassed(*holder, "HoldsThePortUntilTold");
  EXPECT_EQ(list(), "COM ports:\n  COM3    free\n");
  ExpectQuietLine();
}

// A port no one mapped is missing, as on a Windows machine without it, and the machine's
// own serial devices are out of reach: the tool and the link both say it is not found.
TEST_F(WineLink, UnmappedPortIsNotFound) {
  for (const char* port : {"COM1", "COM7", "COM255"}) {
    SCOPED_TRACE(port);
    const ChildProcess::Result r = RunRead({port})->Finish(kRunLimit);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Порт ") + port + " не обнаружен\n");
    EXPECT_EQ(r.out, "");
  }
  auto child = RunCase("UnmappedPortIsNotFound", "COM7");
  ExpectPassed(*child, "UnmappedPortIsNotFound");
}

TEST_F(WineLink, SecondOpenInTheSameProcessIsRefused) {
  auto child = RunCase("SecondOpenInTheSameProcessIsRefused");
  ExpectPassed(*child, "SecondOpenInTheSameProcessIsRefused");
}

TEST_F(WineLink, HangUpMidRunDoesNotSpin) {
  auto child = RunCase("HangUpMidRunDoesNotSpin");
  ASSERT_TRUE(child->AwaitMark("sent", kRunLimit));
  EXPECT_EQ(peer.Read(8, kRequestWait), RequestBytes());
  peer.HangUp();
  ASSERT_TRUE(child->Tell("go"));
  // Ending by itself shows that StopLink returned after the hang-up.
  ExpectPassed(*child, "HangUpMidRunDoesNotSpin");
}

TEST_F(WineLink, PortNameInLowerCaseOpensThePort) {
  auto child = RunCase("PortNameInLowerCaseOpensThePort");
  ExpectPassed(*child, "PortNameInLowerCaseOpensThePort");
}

TEST_F(WineLink, NamesThatAreNotPortsAreNotFound) {
  auto child = RunCase("NamesThatAreNotPortsAreNotFound");
  ExpectPassed(*child, "NamesThatAreNotPortsAreNotFound");
  ExpectQuietLine();
}

TEST_F(WineLink, ConfigurationFailureReleasesThePort) {
  TempWorkDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.path() + "/target.bin";
  { std::ofstream(file) << "precious"; }
  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {{"a device that is not a terminal", "/dev/null"}, {"a regular file", file}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(MapPort(5, c.target));
    auto child = RunCase("ConfigurationFailureReleasesThePort", "COM5");
    ExpectPassed(*child, "ConfigurationFailureReleasesThePort");
  }
  std::stringstream kept;
  kept << std::ifstream(file).rdbuf();
  EXPECT_EQ(kept.str(), "precious");
}

#ifdef GASMETER_HOST_READ
TEST_F(WineLink, ReadToolPrintsWhatItPrintsOnLinux) {
  const std::vector<std::uint8_t> reply = PatternReply();

  auto win = RunRead({"--json", "--trace", "COM3"});
  ServeRead(peer, reply);
  const ChildProcess::Result w = win->Finish(kRunLimit);
  ASSERT_TRUE(w.exited) << w.err;
  EXPECT_EQ(w.status, 0) << w.err;
  // --trace ends with "<ms since start> ms reply printed"; Wine's start-up is not in it.
  std::istringstream trace(w.err);
  for (std::string line; std::getline(trace, line);) {
    double ms = 0;
    if (line.ends_with(" ms reply printed") && std::sscanf(line.c_str(), "%lf", &ms) == 1) {
      char figure[64];
      std::snprintf(figure, sizeof figure, "start-to-printed-reply %.1f ms", ms);
      ReportFigure("gasmeter-read.exe", figure);
    }
  }
  ExpectQuietLine();

  // The same reply to the Linux tool, over a pty of its own published as ./COM3.
  TempWorkDir dir;
  ASSERT_FALSE(dir.path().empty());
  PtyPeer linux_peer;
  ASSERT_TRUE(linux_peer.Publish("COM3"));
  ChildProcess native({GASMETER_HOST_READ, "--json", "COM3"}, {});
  ServeRead(linux_peer, reply);
  const ChildProcess::Result n = native.Finish(kRunLimit);
  ASSERT_TRUE(n.exited) << n.err;
  EXPECT_EQ(n.status, 0) << n.err;

  ASSERT_TRUE(n.out.starts_with("{")) << n.out;
  EXPECT_EQ(w.out, n.out);
}
#endif

#if defined(GASMETER_HOST_READ) && defined(GASMETER_HOST_RECORD)
// A Linux path as the Windows programs name it: Wine's drive Z: is the root.
std::string OnDriveZ(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

ChildProcess::Result RunLinux(const std::vector<std::string>& argv) {
  return ChildProcess(argv, {}).Finish(kRunLimit);
}

// The record is SQLite's file on both systems, in one format: what gasmeter-read.exe records
// under Wine (with a Cyrillic note, in a Cyrillic folder) the Linux programs read, what
// gasmeter-read adds on Linux gasmeter-record.exe reads back, and both programs list, show, compare
// and export it alike.
TEST_F(WineLink, RecordMadeUnderWineReadsOnLinuxAndBack) {
  TempWorkDir dir;
  ASSERT_FALSE(dir.path().empty());
  // In a folder named in Cyrillic, as a user's own may be: the file name reaches SQLite whole.
  ASSERT_TRUE(std::filesystem::create_directory(dir / "журнал"));
  const std::string db = dir / "журнал/record.db";
  const std::string win_db = OnDriveZ(db);

  // As found, under Wine.
  const std::vector<std::uint8_t> found = PatternReply();
  auto win = RunRead({"--record", "--note", "як знайдено", "--db", win_db, "COM3"});
  ServeRead(peer, found);
  const ChildProcess::Result w = win->Finish(kRunLimit);
  ASSERT_TRUE(w.exited) << w.err;
  ASSERT_EQ(w.status, 0) << w.err;
  ASSERT_TRUE(std::filesystem::is_regular_file(db)) << w.err;
  // The header names the SQLite release that wrote it last (bytes 96 to 99, big-endian): the
  // Windows programs' own is the Linux library's release.
  {
    std::ifstream header(db, std::ios::binary);
    unsigned char bytes[100] = {};
    ASSERT_TRUE(header.read(reinterpret_cast<char*>(bytes), sizeof bytes));
    const int writer = bytes[96] << 24 | bytes[97] << 16 | bytes[98] << 8 | bytes[99];
    EXPECT_EQ(writer, sqlite3_libversion_number());
  }

  // As left, on Linux: the same meter, its Qmin (bytes 25 and 26) set anew.
  std::vector<std::uint8_t> left = found;
  left[25] = 0x34;
  left[26] = 0x12;
  PtyPeer linux_peer;
  ASSERT_TRUE(linux_peer.Publish("COM3"));
  ChildProcess native({GASMETER_HOST_READ, "--record", "--note", "як залишено", "--db", db, "COM3"},
                      {});
  ServeRead(linux_peer, left);
  const ChildProcess::Result n = native.Finish(kRunLimit);
  ASSERT_TRUE(n.exited) << n.err;
  ASSERT_EQ(n.status, 0) << n.err;

  // Each command's output, from gasmeter-record.exe under Wine and from gasmeter-record.
  struct Both {
    ChildProcess::Result windows;
    ChildProcess::Result linux;
  };
  auto both = [&](const std::vector<std::string>& args) {
    std::vector<std::string> windows_args{"--db", win_db};
    windows_args.insert(windows_args.end(), args.begin(), args.end());
    std::vector<std::string> linux_argv{GASMETER_HOST_RECORD, "--db", db};
    linux_argv.insert(linux_argv.end(), args.begin(), args.end());
    return Both{RunRecord(windows_args)->Finish(kRunLimit), RunLinux(linux_argv)};
  };

  const Both list = both({"--json", "list"});
  ASSERT_EQ(list.linux.status, 0) << list.linux.err;
  ASSERT_EQ(list.windows.status, 0) << list.windows.err;
  EXPECT_EQ(list.windows.out, list.linux.out);
  // Newest first: the reading made on Linux, changed since the one made under Wine.
  const std::vector<std::string> ids = LinesStartingWith(list.linux.out, "{\"id\":\"");
  ASSERT_EQ(ids.size(), 2u) << list.linux.out;
  EXPECT_NE(list.linux.out.find("\"change\":\"changed\",\"note\":\"як залишено\""),
            std::string::npos)
      << list.linux.out;
  EXPECT_NE(list.linux.out.find("\"change\":\"first\",\"note\":\"як знайдено\""), std::string::npos)
      << list.linux.out;

  const std::string older = ids[1].substr(0, 32);
  const Both show = both({"show", older});
  ASSERT_EQ(show.windows.status, 0) << show.windows.err;
  EXPECT_EQ(show.windows.out, show.linux.out);

  // Only Qmin changed; both systems say so alike.
  const Both diff = both({"--json", "diff"});
  ASSERT_EQ(diff.windows.status, 0) << diff.windows.err;
  EXPECT_EQ(diff.windows.out, diff.linux.out);
  EXPECT_NE(diff.linux.out.find("\"control\":\"MaskEdit7\""), std::string::npos) << diff.linux.out;
  EXPECT_EQ(diff.linux.out.find("\"control\":\"MaskEdit8\""), std::string::npos) << diff.linux.out;

  const Both jsonl = both({"export", "--format", "jsonl", "--with-pin"});
  ASSERT_EQ(jsonl.windows.status, 0) << jsonl.windows.err;
  EXPECT_EQ(jsonl.windows.out, jsonl.linux.out);
  const Both csv = both({"export", "--format", "csv"});
  ASSERT_EQ(csv.windows.status, 0) << csv.windows.err;
  EXPECT_EQ(csv.windows.out, csv.linux.out);
  EXPECT_TRUE(csv.linux.out.starts_with("\xEF\xBB\xBF")) << csv.linux.out.substr(0, 40);

  const Both check = both({"check"});
  EXPECT_EQ(check.windows.status, 0) << check.windows.out << check.windows.err;
  EXPECT_EQ(check.linux.status, 0) << check.linux.out << check.linux.err;
}

// Without --db, gasmeter-read.exe records into %LOCALAPPDATA%\gasmeter\record.db, which
// gasmeter-record.exe finds by itself.
TEST_F(WineLink, RecordGoesToLocalAppDataByDefault) {
  const ChildProcess::Result where = RunRecord({"path"})->Finish(kRunLimit);
  ASSERT_EQ(where.status, 0) << where.err;
  std::string windows_path = where.out.substr(0, where.out.find('\n'));
  ASSERT_TRUE(windows_path.ends_with("\\AppData\\Local\\gasmeter\\record.db")) << windows_path;
  ASSERT_TRUE(windows_path.starts_with("C:\\")) << windows_path;
  std::string linux_path = prefix_ + "/drive_c/" + windows_path.substr(3);
  for (char& c : linux_path)
    if (c == '\\') c = '/';
  const std::filesystem::path folder = std::filesystem::path(linux_path).parent_path();
  std::filesystem::remove_all(folder);  // an earlier run's, in this throw-away prefix

  auto read = RunRead({"--record", "COM3"});
  ServeRead(peer, PatternReply());
  const ChildProcess::Result r = read->Finish(kRunLimit);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(linux_path)) << linux_path;
  const ChildProcess::Result list = RunRecord({"--json", "list"})->Finish(kRunLimit);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(LinesStartingWith(list.out, "{\"id\":\"").size(), 1u) << list.out;
  std::filesystem::remove_all(folder);
}

// Runs SQL on a database file with the Linux library; false when any of it fails.
bool RunSqlOn(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  const bool done = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return done;
}

// What lies at a path, byte for byte (a directory: its entries' names).
std::string Snapshot(const std::string& path) {
  std::string seen;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::directory_iterator(path))
      seen += entry.path().filename().string() + "\n";
    return "directory:\n" + seen;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What is not a record of this version's, at the path gasmeter-read.exe --record is given:
// the reading is printed, nothing is recorded (exit 5, with the reason), and the file or
// folder stays exactly as it was; a record a newer gasmeter made is still listed.
TEST_F(WineLink, WhatIsNotOurRecordIsLeftAsItIs) {
  TempWorkDir dir;
  ASSERT_FALSE(dir.path().empty());
  // A record made on Linux, then marked as a newer schema's.
  const std::string newer = dir / "newer.db";
  {
    PtyPeer linux_peer;
    ASSERT_TRUE(linux_peer.Publish("COM3"));
    ChildProcess native({GASMETER_HOST_READ, "--record", "--db", newer, "COM3"}, {});
    ServeRead(linux_peer, PatternReply());
    ASSERT_EQ(native.Finish(kRunLimit).status, 0);
    ASSERT_TRUE(RunSqlOn(newer, "PRAGMA user_version = 9"));
  }
  const std::string text = dir / "notes.db";
  std::ofstream(text) << "precious\n";
  const std::string folder = dir / "folder.db";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string other = dir / "other.db";
  ASSERT_TRUE(RunSqlOn(other, "CREATE TABLE t(x); INSERT INTO t VALUES('theirs')"));

  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {newer, "made by a newer gasmeter"},
      {text, "is not a gasmeter record"},
      {folder, "is a directory"},
      {other, "is another SQLite database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string before = Snapshot(c.path);
    auto read = RunRead({"--record", "--db", OnDriveZ(c.path), "COM3"});
    ServeRead(peer, PatternReply());
    const ChildProcess::Result r = read->Finish(kRunLimit);
    ResetLine(peer);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.out.find("Заводський номер: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(Snapshot(c.path), before);
  }
  const ChildProcess::Result list = RunRecord({"--db", OnDriveZ(newer), "list"})->Finish(kRunLimit);
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find(" COM3 "), std::string::npos) << list.out;
  EXPECT_NE(list.err.find("made by a newer gasmeter"), std::string::npos) << list.err;
}

// A whole reading that cannot be recorded is still printed, and the exit status says so.
TEST_F(WineLink, ReadingThatCannotBeRecordedIsPrintedWithExitFive) {
  TempWorkDir dir;
  ASSERT_FALSE(dir.path().empty());
  auto read =
      RunRead({"--json", "--record", "--db", OnDriveZ(dir / "no-such-folder/record.db"), "COM3"});
  ServeRead(peer, PatternReply());
  const ChildProcess::Result r = read->Finish(kRunLimit);
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.out.find("\"MaskEdit38\": "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("not recorded"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}
#endif

}  // namespace
}  // namespace gm::test
