// dvrstore --version prints the project's version; a run without a command says what to do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/ProgramRun.h"

namespace tooltest {
namespace {

TEST(VersionTest, PrintsTheProjectsVersion) {
  const ProgramResult run = RunToolOutput({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  // The whole output is compared, so an extra line or a missing final newline fails the test.
  EXPECT_EQ(run.output, std::string("dvrstore ") + DVRSTORE_VERSION + "\n");
  // An empty DVRSTORE_VERSION would still match a program that prints no version after its name,
  // so it is ruled out here.
  EXPECT_FALSE(std::string(DVRSTORE_VERSION).empty());
}

TEST(VersionTest, ARunWithoutACommandNamesTheCommandsAndTheHelp) {
  const ProgramResult run = RunToolProgram({});
  EXPECT_EQ(run.exitCode, 2);
  const std::vector<std::string> lines = Lines(run.output);
  // This has to stop the test on a mismatch, because lines[0] and lines[1] are read below.
  ASSERT_EQ(lines.size(), 2u) << run.output;
  for (const char* command : {"record", "import", "ls", "export", "verify", "replicate", "demo"})
    EXPECT_NE(lines[0].find(command), std::string::npos) << command << " in " << lines[0];
  EXPECT_NE(lines[1].find("dvrstore --help"), std::string::npos) << lines[1];
}

TEST(VersionTest, TheRecordersTestHookIsLeftOutOfTheHelp) {
  const ProgramResult run = RunToolOutput({"record", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  // Finding a listed option first keeps the absence check below from passing on empty output.
  EXPECT_NE(run.output.find("--cameras"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("--journal"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace tooltest
