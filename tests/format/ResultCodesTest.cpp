/*
 * Checks that rc::Meaning has a text for the codes in ResultCodes.h, by reading the header as
 * text, and compares a sample of the texts word for word.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "format/ResultCodes.h"

namespace {

// Every code the header defines, as its name and number, read from the header itself so that a
// code added later is covered too.
std::vector<std::pair<std::string, int32_t>> CodesOfTheHeader() {
  std::ifstream in(std::string(DVRSTORE_SOURCE_ROOT) + "/src/format/ResultCodes.h");
  std::stringstream text;
  text << in.rdbuf();
  // Kept in a named string because the regex iterators point into it.
  const std::string header = text.str();
  // Matches plain decimal definitions on one line; a code written in another form would be passed
  // over.
  const std::regex definition(R"(constexpr int32_t (k\w+) = (\d+);)");
  std::vector<std::pair<std::string, int32_t>> codes;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), definition);
       it != std::sregex_iterator(); ++it) {
    codes.emplace_back((*it)[1], std::stoi((*it)[2]));
  }
  return codes;
}

TEST(ResultCodesTest, EveryCodeOfTheHeaderHasAMeaning) {
  const auto codes = CodesOfTheHeader();
  // Without this floor an unreadable header would give an empty list, and the loop below would
  // pass without checking anything.
  ASSERT_GE(codes.size(), 39u) << "the header was not read";
  // The fallback text for -1 serves as the mark of a code without a meaning.
  const std::string unknown = rc::Meaning(-1);
  for (const auto& [name, code] : codes) {
    EXPECT_NE(rc::Meaning(code), unknown) << name << " (" << code << ")";
  }
}

TEST(ResultCodesTest, MeaningsInAFewWords) {
  // Two different codes may share one text, as the sub-block pair does.
  const struct {
    int32_t code;
    const char* meaning;
  } kCases[] = {
      {rc::kOk, "success"},
      {rc::kReserved, "a reserved operation"},
      {rc::kDayStatsEnd, "the day's statistics reached the newest entry"},
      {rc::kDiskRootEmpty, "no disk root was given"},
      {rc::kPositionRange, "the position is beyond the count"},
      {rc::kNoRecordThere, "no record at that position"},
      {rc::kBoxReused, "the box was reused by the recorder"},
      {rc::kSubBlockMissing, "a sub-block is missing"},
      {rc::kSubBlockMissing2, "a sub-block is missing"},
      {-1, "an unexpected result"},
      {1000, "an unexpected result"},
      {1007, "an unexpected result"},
      {99999, "an unexpected result"},
  };
  for (const auto& c : kCases) EXPECT_STREQ(rc::Meaning(c.code), c.meaning) << c.code;
}

}  // namespace
