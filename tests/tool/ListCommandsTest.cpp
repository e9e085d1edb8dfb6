// ls, calendar and day on a small recording: the boxes, months, days and counts they show.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tool/ListSite.h"

namespace {

using listtest::ListSite;
using listtest::RunCaptured;
using nlohmann::json;

// The recording's frames: 10 a second per camera from 22:14:00, 70 seconds, three cameras.
constexpr int kFramesInFirstMinute = 600;   // per camera, 22:14
// Of the 70 seconds, 60 fall in 22:14 and 10 in 22:15: 10 x 10 = 100, and 600 + 100 = 700 frames a
// camera.
constexpr int kFramesInSecondMinute = 100;  // per camera, 22:15

// With exceptions off, text that is not JSON gives a discarded value instead of a throw. The
// expectation then reports the whole text, and the test goes on with that value, so a caller's
// later checks may fail as well.
json ParseJson(const std::string& text) {
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(value.is_discarded()) << text;
  return value;
}

// getline drops the newline and gives no extra line after a final one, so two lines that each end
// in a newline come back as two strings. Blank lines in between are kept, which lets the tests
// address a line by its index.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line of the heat map that draws an hour.
std::string HourRow(const std::string& map, int hour) {
  // Hours take two digits: 7 looks for "07 |" and 22 for "22 |". The match must stand at the start
  // of the line, and what is returned keeps the closing bar.
  const std::string prefix = (hour < 10 ? "0" : "") + std::to_string(hour) + " |";
  for (const std::string& line : Lines(map))
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "";
}

TEST(ListCommandsTest, LsListsEveryBoxWithSpanCountSizeAndCameras) {
  ListSite site;
  const auto run = RunCaptured({"ls", "--home", site.home(), "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json listing = ParseJson(run.out);
  ASSERT_EQ(listing["drives"].size(), 1u);
  const json& drive = listing["drives"][0];
  EXPECT_EQ(drive["drive"], "C:");
  ASSERT_EQ(drive["boxes"].size(), static_cast<size_t>(listtest::kBoxes));
  for (int i = 0; i < listtest::kBoxes; ++i) {
    const json& box = drive["boxes"][i];
    EXPECT_EQ(box["id"], i + 1);
    EXPECT_EQ(box["records"], listtest::kRecordsPerBox);
    EXPECT_EQ(box["cameras"], json::array({1, 2, 3}));
    EXPECT_EQ(box["bytes"].get<uint64_t>(),
              box["indexBytes"].get<uint64_t>() + box["dataBytes"].get<uint64_t>());
    // The index file holds its header and exactly its 700 records.
    EXPECT_EQ(box["indexBytes"], 1080 + 40 * listtest::kRecordsPerBox);
  }
  // Box 1 begins with the first frame; box 3 ends with frame 699 of camera 2 (22:15:09).
  EXPECT_EQ(drive["boxes"][0]["from"], "2023-11-14 22:14:00");
  // Frame 699 lies 69.9 s after 22:14:00, at 22:15:09.9; the listing cuts the fraction off and
  // does not round to 22:15:10.
  EXPECT_EQ(drive["boxes"][2]["to"], "2023-11-14 22:15:09");
  EXPECT_EQ(listing["total"]["boxes"], listtest::kBoxes);
  EXPECT_EQ(listing["total"]["records"], listtest::kBoxes * listtest::kRecordsPerBox);
  EXPECT_EQ(listing["total"]["from"], "2023-11-14 22:14:00");
  EXPECT_EQ(listing["total"]["to"], "2023-11-14 22:15:09");
}

TEST(ListCommandsTest, LsTextShowsEachBoxAndATotal) {
  ListSite site;
  const auto run = RunCaptured({"ls", "--home", site.home()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("drive C:"), std::string::npos) << run.out;
  // Three cameras share the 700 records of box 1: 233 frames of each make 699, plus one record of
  // the next frame. Box 2 therefore begins in frame 233, 23.3 s after the start, which shows as
  // 22:14:23.
  EXPECT_NE(run.out.find("00000002  2023-11-14 22:14:23"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1,2,3"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("total: 3 boxes, 2100 records"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

// A damaged box stays in the listing with a problem text, the command still answers 0, and the
// boxes after it are read as usual.
TEST(ListCommandsTest, LsShowsABoxItCannotReadAndGoesOn) {
  struct Case {
    const char* name;
    // Takes the path without an extension, so one case can reach both files of the box.
    std::function<void(const std::string& base)> damage;
    std::string problem;
  };
  // The header counted in the first test is 1080 bytes, so an index cut to 500 ends inside it.
  // That must give a different problem from an index that is not there.
  const std::vector<Case> cases = {
      {"files gone",
       [](const std::string& base) {
         std::filesystem::remove(base + ".bix");
         std::filesystem::remove(base + ".box");
       },
       "index file missing"},
      {"cut index header",
       [](const std::string& base) { std::filesystem::resize_file(base + ".bix", 500); },
       "index header damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListSite site;  // its box lists name every box, so the catalogue keeps box 2
    c.damage(site.folder() + "/00000002");
    const auto run = RunCaptured({"ls", "--home", site.home(), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Copied, not bound by reference: the parsed document is a temporary that is gone at the end
    // of this statement.
    const json boxes = ParseJson(run.out)["drives"][0]["boxes"];
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1]["problem"], c.problem);
    EXPECT_EQ(boxes[2]["records"], listtest::kRecordsPerBox);
    EXPECT_EQ(ParseJson(run.out)["total"]["records"], 2 * listtest::kRecordsPerBox);
  }
}

TEST(ListCommandsTest, CalendarShowsTheMonthAndDayRecorded) {
  ListSite site;
  const auto run = RunCaptured({"calendar", "--home", site.home(), "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ParseJson(run.out), json::parse(R"({"months": [{"month": "2023-11", "days": [14]}]})"));

  const auto text = RunCaptured({"calendar", "--home", site.home()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "2023-11  14\n");
}

TEST(ListCommandsTest, CalendarOfAMonthDrawsItsWeeksWithTheRecordedDaysMarked) {
  ListSite site;
  const auto run = RunCaptured({"calendar", "--home", site.home(), "--month", "2023-11"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 7u) << run.out;
  EXPECT_EQ(lines[0], "November 2023");
  // 1 November 2023 is a Wednesday; the 14th a Tuesday, the only day marked.
  EXPECT_EQ(lines[2], "          1   2   3   4   5 ");
  // A day takes four characters: a space, two for the number and one for the mark. In the first
  // week two empty cells, 8 spaces, stand for Monday and Tuesday.
  EXPECT_EQ(lines[4], " 13  14* 15  16  17  18  19 ");
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '*'), 2) << run.out;  // the day, the legend

  // A month without recordings is drawn without marks.
  const auto empty =
      RunCaptured({"calendar", "--home", site.home(), "--month", "2023-12", "--json"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(ParseJson(empty.out), json::parse(R"({"months": [{"month": "2023-12", "days": []}]})"));
}

TEST(ListCommandsTest, DayCountsTheFramesOfEachCameraPerMinute) {
  ListSite site;
  const auto run = RunCaptured({"day", "2023-11-14", "--home", site.home(), "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json day = ParseJson(run.out);
  EXPECT_EQ(day["cameras"], json::array({1, 2, 3}));
  EXPECT_EQ(day["total"], 3 * listtest::kFramesPerCamera);
  EXPECT_EQ(day["frames"]["2"], listtest::kFramesPerCamera);
  // Only minutes that hold frames are listed: 2, not the 1440 of the day.
  ASSERT_EQ(day["minutes"].size(), 2u);
  const json& first = day["minutes"][0];
  EXPECT_EQ(first["time"], "22:14");
  EXPECT_EQ(first["hour"], 22);
  EXPECT_EQ(first["minute"], 14);
  EXPECT_EQ(first["frames"], json({{"1", kFramesInFirstMinute},
                                   {"2", kFramesInFirstMinute},
                                   {"3", kFramesInFirstMinute}}));
  EXPECT_EQ(day["minutes"][1]["time"], "22:15");
  EXPECT_EQ(day["minutes"][1]["total"], 3 * kFramesInSecondMinute);

  // The days around it hold nothing.
  for (const char* other : {"2023-11-13", "2023-11-15"}) {
    // A day without frames in a store that has recordings is an answer of 0 frames, not a failure;
    // an empty home does fail, as the last test shows.
    const auto none = RunCaptured({"day", other, "--home", site.home(), "--json"});
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(ParseJson(none.out)["total"], 0) << other;
  }
}

TEST(ListCommandsTest, DayDrawsTwentyFourRowsOfSixtyMinutes) {
  ListSite site;
  struct Case {
    std::vector<std::string> extra;
  };
  // Both runs must draw the same map, because the levels are relative to the fullest minute of
  // what is shown: 300 of 1800 frames for all cameras and 100 of 600 for camera 2 are both a
  // sixth.
  for (const Case& c : {Case{{}}, Case{{"--camera", "2"}}}) {
    std::vector<std::string> args = {"day", "2023-11-14", "--home", site.home()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto run = RunCaptured(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (int hour = 0; hour < 24; ++hour) {
      // For hour 22 the row is 14 blanks for minutes 0 to 13, a mark each for 14 and 15, and 44
      // blanks for 16 to 59: 60 cells.
      const std::string row = HourRow(run.out, hour);
      ASSERT_EQ(row.size(), 61u) << hour << "\n" << run.out;  // 60 cells and the closing bar
      // The fullest minute draws the top level; a sixth of it the second level above none.
      const std::string expected =
          hour == 22 ? std::string(14, ' ') + "#:" + std::string(44, ' ') : std::string(60, ' ');
      EXPECT_EQ(row, expected + "|") << hour;
    }
  }
}

// One camera's day counts that camera's frames only, also when it recorded none.
TEST(ListCommandsTest, DayOfOneCameraCountsThatCameraOnly) {
  ListSite site;
  struct Case {
    std::string camera;
    json cameras;
    int64_t total;
  };
  // Camera 9 is a valid number that recorded nothing, which gives an empty list and 0 frames with
  // exit code 0, unlike camera 33 in BadDaysAndMonthsAreBadUsage.
  for (const Case& c :
       {Case{"2", json::array({2}), listtest::kFramesPerCamera}, Case{"9", json::array(), 0}}) {
    SCOPED_TRACE(c.camera);
    const auto run =
        RunCaptured({"day", "2023-11-14", "--home", site.home(), "--camera", c.camera, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json day = ParseJson(run.out);
    EXPECT_EQ(day["cameras"], c.cameras);
    EXPECT_EQ(day["total"], c.total);
    EXPECT_EQ(day["minutes"].size(), c.total > 0 ? 2u : 0u);
    const auto text =
        RunCaptured({"day", "2023-11-14", "--home", site.home(), "--camera", c.camera});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("camera " + c.camera + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("frames: " + std::to_string(c.total)), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("camera 1:"), std::string::npos) << text.out;
  }
}

// A box file made long and not yet filled (as the recorder makes them) is shown with the space it
// takes, not with its length.
TEST(ListCommandsTest, LsShowsTheSpaceTheBoxesTake) {
  ListSite site;
  const std::string box = site.folder() + "/00000002.box";
  std::filesystem::resize_file(box, 64 << 20);  // a hole of 64 MiB
  const auto run = RunCaptured({"ls", "--home", site.home(), "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json listing = ParseJson(run.out);
  const json& boxes = listing["drives"][0]["boxes"];
  EXPECT_EQ(boxes[1]["dataBytes"], 64 << 20);
  uint64_t used = 0;
  for (const json& entry : boxes) {
    const std::string base = site.folder() + "/" + entry["name"].get<std::string>();
    struct stat index, data;
    ASSERT_EQ(::stat((base + ".bix").c_str(), &index), 0);
    ASSERT_EQ(::stat((base + ".box").c_str(), &data), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. Unlike the
    // file's length, it leaves out a hole.
    EXPECT_EQ(entry["usedBytes"], (index.st_blocks + data.st_blocks) * 512);
    used += entry["usedBytes"].get<uint64_t>();
  }
  EXPECT_LT(boxes[1]["usedBytes"].get<uint64_t>(), 1u << 20);
  EXPECT_EQ(listing["total"]["usedBytes"], used);

  const auto text = RunCaptured({"ls", "--home", site.home()});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out.find("MiB"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" on disk"), std::string::npos) << text.out;
}

TEST(ListCommandsTest, BadDaysAndMonthsAreBadUsage) {
  ListSite site;
  // The values are refused for their form or their range: there is no month 13 or 00, February
  // 2023 has 28 days, a month needs two digits, and day needs a date.
  const std::vector<std::vector<std::string>> cases = {
      {"day", "2023-13-01"},
      {"day", "yesterday"},
      {"day", "2023-02-30"},
      {"day", "2023-11-14", "--camera", "33"},
      {"day", "2023-11-14", "--camera", "0"},  // refused as export refuses it
      {"day", "2023-11-14", "--camera", "-1"},
      {"calendar", "--month", "2023-1"},
      {"calendar", "--month", "2023-00"},
      {"day"},
  };
  // Copied, since the home is appended to each case. That also makes args[1] below exist for the
  // lone "day".
  for (std::vector<std::string> args : cases) {
    args.insert(args.end(), {"--home", site.home()});
    const auto run = RunCaptured(args);
    // Bad usage answers 2; a command that is well formed but cannot be carried out answers 1, as
    // in the next test.
    EXPECT_EQ(run.exitCode, 2) << args[1];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(ListCommandsTest, AnEmptyHomeFailsWithOneLine) {
  dvrtest::TempDir empty;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"ls"}, {"calendar"}, {"day", "2023-11-14"}, {"ls", "--json"}}) {
    args.insert(args.end(), {"--home", empty.path()});
    const auto run = RunCaptured(args);
    EXPECT_EQ(run.exitCode, 1) << args[0];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("dvrstore: ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
