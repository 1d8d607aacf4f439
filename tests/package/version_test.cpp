// Every program says the one version the build was made with.
#include <gtest/gtest.h>

#include <string>

#include "gasmeter_version.h"
#include "tests/support/pty_peer.h"
#include "tests/support/run_program.h"

namespace gm::test {
namespace {

TEST(Version, IsTheProjectsVersion) {
  EXPECT_STREQ(kVersion, GASMETER_PROJECT_VERSION);
}

TEST(Version, EachProgramPrintsItsNameAndTheVersion) {
  TempWorkDir dir;
  for (const auto& [name, path] :
       {std::pair<std::string, std::string>{"gasmeter-read", GASMETER_READ_PATH},
        {"gasmeter-sim", GASMETER_SIM_PATH}}) {
    const ProgramResult r = RunProgram(path, {"--version"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, name + " " + GASMETER_PROJECT_VERSION + "\n");
    EXPECT_EQ(r.err, "");
    // --help names the option, so that the manual page made from it does too.
    const ProgramResult help = RunProgram(path, {"--help"}, dir.path());
    EXPECT_NE(help.out.find("--version"), std::string::npos) << name << ":\n" << help.out;
  }
}

}  // namespace
}  // namespace gm::test
