// dvrstore --version prints the project's version.
#include <gtest/gtest.h>

#include <string>

#include "tool/ProgramRun.h"

namespace tooltest {
namespace {

TEST(VersionTest, PrintsTheProjectsVersion) {
  const ProgramResult run = RunToolOutput({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, std::string("dvrstore ") + DVRSTORE_VERSION + "\n");
  EXPECT_FALSE(std::string(DVRSTORE_VERSION).empty());
}

}  // namespace
}  // namespace tooltest
