// Every command's help shows where the store is, --home and --drives, in one place: under their
// own heading, after the command's own options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/ProgramRun.h"

namespace tooltest {
namespace {

struct HelpCase {
  const char* command;
  std::vector<std::string> storeOptions;  // in the order the help shows them
};

const HelpCase kHelpCases[] = {
    {"record", {"--home", "--drives"}},    {"import", {"--home", "--drives"}},
    {"ls", {"--home", "--drives"}},        {"calendar", {"--home", "--drives"}},
    {"day", {"--home", "--drives"}},       {"snapshot", {"--home", "--drives"}},
    {"export", {"--home", "--drives"}},    {"verify", {"--home", "--drives"}},
    {"replicate", {"--home", "--drives"}}, {"demo", {"--home"}},  // a fresh home of its own
};

// The flag an option line of the help names first ("  --home TEXT  ..." gives "--home"), or
// empty text for a line that names none.
std::string OptionOf(const std::string& line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == 0 || start == std::string::npos || line[start] != '-') return "";
  const size_t end = line.find_first_of(" =", start);
  std::string flag = line.substr(start, end - start);
  const size_t comma = flag.find(',');
  return comma == std::string::npos ? flag : flag.substr(comma + 1);
}

TEST(CommandHelpTest, TheStoreOptionsCloseEveryCommandsHelpUnderTheirOwnHeading) {
  for (const HelpCase& c : kHelpCases) {
    SCOPED_TRACE(c.command);
    const ProgramResult run = RunToolOutput({c.command, "--help"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> options;  // every flag of the help, in order
    size_t headingAt = std::string::npos;
    for (const std::string& line : Lines(run.output)) {
      if (line == "Store options:") headingAt = options.size();
      if (!OptionOf(line).empty()) options.push_back(OptionOf(line));
    }
    if (headingAt == std::string::npos) {
      ADD_FAILURE() << "no heading \"Store options:\"\n" << run.output;
      continue;
    }
    const std::vector<std::string> underHeading(options.begin() + headingAt, options.end());
    EXPECT_EQ(underHeading, c.storeOptions) << run.output;
    EXPECT_GT(headingAt, 1u) << "the command's own options come first\n" << run.output;
  }
}

}  // namespace
}  // namespace tooltest
