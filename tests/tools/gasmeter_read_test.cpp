#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "meter_model/meter_reply.h"
#include "protocol/reply_decode.h"
#include "tests/support/pty_peer.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_child.h"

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

TEST_F(GasmeterRead, PrintsEveryParameterWithItsCaption) {
  StartSim();
  const ProgramResult r = Read({"COM4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::uint8_t reply[kParameterReplyLength];
  EncodeReply(MeterParams{}, reply);
  const ReplyTexts texts = DecodeReply(reply);
  std::string expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    expected += std::string(kReplyFields[i].caption) + ": " + texts[i] + "\n";
  }
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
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
}

}  // namespace
}  // namespace gm::test
