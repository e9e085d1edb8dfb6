// The box layout a store keeps: a recording or an import without layout flags keeps the store's
// boxes, a flag that asks for another layout is refused unless --change-layout is given, a
// change takes effect (also to fewer boxes), and the summaries say when old footage is reused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/BoxLayout.h"
#include "app/Store.h"
#include "tool/ProgramRun.h"
#include "tool/RecordingPlayback.h"
#include "util/ZUtil.h"

namespace {

using namespace tooltest;
using nlohmann::json;

// The tool run as a program: its exit code and what it printed on both outputs.
ProgramResult RunBoth(const std::vector<std::string>& args) {
  std::string line = Quote(DVRSTORE_TOOL_PATH);
  for (const std::string& arg : args) line += " " + Quote(arg);
  return RunProgram(line + " 2>&1");
}

bool Says(const ProgramResult& run, const std::string& text) {
  return run.output.find(text) != std::string::npos;
}

class BoxLayoutTest : public ::testing::Test {
 protected:
  // Records two small cameras for `duration`, with more arguments.
  ProgramResult Record(const std::string& duration, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"record", "--cameras", "2",          "--fps", "5",
                                     "--size", "160x96",    "--duration", duration};
    args.insert(args.end(), more.begin(), more.end());
    const std::vector<std::string> store = home_.StoreArgs();
    args.insert(args.end(), store.begin(), store.end());
    return RunBoth(args);
  }

  json Listing() {
    std::vector<std::string> args = {"ls", "--json"};
    const std::vector<std::string> store = home_.StoreArgs();
    args.insert(args.end(), store.begin(), store.end());
    const ProgramResult run = RunToolOutput(args);
    EXPECT_EQ(run.exitCode, 0);
    return json::parse(run.output);
  }

  // The boxes the store holds, each no larger on disk than its planned data file and index.
  size_t BoxesNoLargerThan(uint64_t dataSize) {
    const json listing = Listing();
    size_t boxes = 0;
    for (const json& drive : listing["drives"]) {
      for (const json& box : drive["boxes"]) {
        ++boxes;
        EXPECT_LE(box["dataBytes"].get<uint64_t>(), dataSize) << box.dump();
      }
    }
    return boxes;
  }

  StoreHome home_;
};

TEST_F(BoxLayoutTest, TheStoreKeepsItsLayoutAndChangesItOnlyWhenAsked) {
  ProgramResult run = Record("60s", {"--boxes", "3", "--box-size", "64K"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Says(run, "dvrstore: the store keeps 3 boxes of 64.0 KiB from now on\n"))
      << run.output;
  EXPECT_EQ(BoxesNoLargerThan(64 << 10), 3u);

  // Without flags, a recording and an import keep to the store's boxes.
  run = Record("60s");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(Says(run, "the store keeps")) << run.output;
  EXPECT_EQ(BoxesNoLargerThan(64 << 10), 3u);
  if (::access("/usr/bin/ffmpeg", X_OK) == 0) {
    const std::string clip = home_.path() + "/clip.mp4";
    ASSERT_EQ(std::system(("/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i "
                           "testsrc=size=160x96:rate=10 -t 30 -c:v mpeg4 -g 10 '" +
                           clip + "'")
                              .c_str()),
              0);
    std::vector<std::string> import = {"import", clip, "--camera", "3"};
    for (const std::string& arg : home_.StoreArgs()) import.push_back(arg);
    run = RunBoth(import);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Says(run, "\nreused ")) << "the import did not outgrow the boxes: " << run.output;
    EXPECT_EQ(BoxesNoLargerThan(64 << 10), 3u);
  }

  // A flag that asks for another layout is refused, naming both; so is a change without one.
  struct Refused {
    std::vector<std::string> args;
    std::vector<std::string> says;
  } refused[] = {
      {{"--boxes", "16"}, {"--boxes 16", "the store keeps 3 boxes of 64.0 KiB", "--change-layout"}},
      {{"--box-size", "1M"}, {"--box-size 1M", "3 boxes of 64.0 KiB"}},
      {{"--change-layout"}, {"--change-layout: give the new --boxes or --box-size"}},
  };
  for (const Refused& r : refused) {
    run = Record("2s", r.args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(IsOneErrorLine(run.output)) << run.output;
    for (const std::string& text : r.says) EXPECT_TRUE(Says(run, text)) << run.output;
  }
  EXPECT_EQ(BoxesNoLargerThan(64 << 10), 3u);

  // Asked for, a change holds from then on: more boxes, then fewer.
  run = Record("60s", {"--boxes", "5", "--change-layout"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(
      Says(run, "the store's layout changes from 3 boxes of 64.0 KiB to 5 boxes of 64.0 KiB"))
      << run.output;
  run = Record("60s");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(BoxesNoLargerThan(64 << 10), 5u);
  run = Record("20s", {"--boxes", "2", "--change-layout"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Says(run, "and removed 3")) << run.output;
  EXPECT_EQ(BoxesNoLargerThan(64 << 10), 2u);
}

// A store recorded before layouts were kept takes the layout its boxes tell: their size, and
// their number once they have been reused.
TEST_F(BoxLayoutTest, AStoreFromBeforeLayoutsKeepsWhatItsBoxesTell) {
  ProgramResult run = Record("90s", {"--boxes", "3", "--box-size", "64K"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(Says(run, "old boxes")) << run.output;
  {
    tool::Store store(home_.options());
    for (const char* value : {"boxes", "boxsize"})
      ASSERT_TRUE(CZUtil::SetRegValue(store.env(), HKEY_LOCAL_MACHINE,
                                      "software\\dvrstore\\recorder", value, ""));
  }
  run = Record("60s");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Says(run, "the store keeps 3 boxes of 64.0 KiB from now on (as its boxes tell)"))
      << run.output;
  EXPECT_EQ(BoxesNoLargerThan(64 << 10), 3u);
  run = Record("2s", {"--boxes", "16"});
  EXPECT_EQ(run.exitCode, 2) << run.output;
}

// The summary says how many old boxes were reused and from when on the footage is still there:
// the first frame the listing shows.
TEST_F(BoxLayoutTest, TheSummarySaysWhenOldFootageIsReused) {
  ProgramResult run = Record("20s", {"--boxes", "3", "--box-size", "64K"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(Says(run, "old box")) << run.output;
  run = Record("60s");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const json listing = Listing();
  const std::string from = listing["total"]["from"];
  EXPECT_TRUE(Says(run, "old boxes: footage before " + from + " is gone\n")) << run.output;
  EXPECT_TRUE(Says(run, "\nreused ")) << run.output;
}

// The listing says how long the store's space holds footage at the rate of what it holds: what
// a store that has not yet reused a box says is about the span it holds once it has.
TEST_F(BoxLayoutTest, TheListingSaysHowLongTheSpaceHoldsAtTheCurrentRate) {
  ProgramResult run = Record("30s", {"--boxes", "4", "--box-size", "64K"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  json listing = Listing();
  ASSERT_TRUE(listing.contains("space")) << listing.dump();
  const int64_t holds = listing["space"]["holdsSeconds"];
  EXPECT_EQ(listing["space"]["boxes"], 4);
  EXPECT_GT(listing["space"]["boxesFilled"].get<double>(), 1.0);
  EXPECT_LT(listing["space"]["boxesFilled"].get<double>(), 4.0) << "the boxes are all full";

  std::vector<std::string> ls = {"ls"};
  for (const std::string& arg : home_.StoreArgs()) ls.push_back(arg);
  const ProgramResult text = RunToolOutput(ls);
  EXPECT_TRUE(Says(text, "\nspace: 4 boxes of 64.0 KiB hold about " + tool::DurationText(holds) +
                             " at the current rate ("))
      << text.output;

  // Once the boxes are reused, the store holds between three and four boxes of footage.
  run = Record("600s");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(Says(run, "old boxes")) << run.output;
  listing = Listing();
  int64_t first = INT64_MAX, last = 0;
  for (const json& drive : listing["drives"])
    for (const json& box : drive["boxes"]) {
      if (!box.contains("fromTime")) continue;
      first = std::min<int64_t>(first, box["fromTime"]);
      last = std::max<int64_t>(last, box["toTime"]);
    }
  const int64_t held = last - first;
  EXPECT_LE(held, holds * 11 / 10);
  EXPECT_GE(held, holds * 6 / 10);
  EXPECT_NEAR(listing["space"]["holdsSeconds"].get<int64_t>(), holds, holds / 10);
}

// Planned boxes that the drives do not hold: the recording keeps those that fit and says so, and
// the listing counts only those.
TEST_F(BoxLayoutTest, TheBoxesThatDoNotFitTheDrivesAreLeftOut) {
  const ProgramResult run = Record("2s", {"--boxes", "100000", "--box-size", "4000M"});
  if (run.exitCode == 1 && Says(run, "and a recording needs at least 2"))
    GTEST_SKIP() << "this machine has not room for two boxes of 4000 MiB";
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Says(run, "dvrstore: the drives hold room for ")) << run.output;
  EXPECT_TRUE(
      Says(run, " of the 100000 boxes of 3.9 GiB planned (drive C: (" + home_.path() + "/C): "))
      << run.output;
  const json listing = Listing();
  ASSERT_TRUE(listing.contains("space")) << listing.dump();
  const uint32_t kept = listing["space"]["boxes"];
  EXPECT_EQ(listing["space"]["plannedBoxes"], 100000);
  EXPECT_GE(kept, 2u);
  EXPECT_LT(kept, 100000u);
  // What the drives hold may change by a box meanwhile: others write to the same disk.
  const size_t at = run.output.find("room for ");
  ASSERT_NE(at, std::string::npos);
  const long fit = std::stol(run.output.substr(at + 9));
  EXPECT_LE(std::labs(fit - static_cast<long>(kept)), 1) << run.output;
  std::vector<std::string> ls = {"ls"};
  for (const std::string& arg : home_.StoreArgs()) ls.push_back(arg);
  const ProgramResult text = RunToolOutput(ls);
  EXPECT_TRUE(Says(text, " of the 100000 boxes planned)\n")) << text.output;
}

TEST(DurationTextTest, SaysSecondsMinutesHoursOrDays) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "0 s"},
      {59, "59 s"},
      {60, "1 min"},
      {89, "1 min"},
      {90, "2 min"},
      {3599, "1 h 0 min"},
      {8700, "2 h 25 min"},
      {86399, "1 d 0 h"},
      {86400 + 4 * 3600 + 1799, "1 d 4 h"},
      {30 * 86400, "30 d 0 h"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool::DurationText(c.seconds), c.text) << c.seconds;
}

}  // namespace
