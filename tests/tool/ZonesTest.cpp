// A store read in another zone than it was recorded in: every command names the instants the
// recorder meant, shown in the reader's own zone, and takes the times it is given as the reader's
// local times. The program runs as an operator runs it, with TZ set for it alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/Store.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "support/TempDir.h"
#include "support/TestVideo.h"
#include "support/ZoneScope.h"
#include "tool/ProgramRun.h"
#include "tool/ToolRecording.h"
#include "util/ZUtil.h"

namespace tooltest {
namespace {

using nlohmann::json;

constexpr char kUtc[] = "UTC0";
constexpr char kNewYork[] = "EST5EDT,M3.2.0,M11.1.0";
constexpr char kKolkata[] = "IST-5:30";

// How a zone's wall clock reads an instant.
struct Reading {
  std::string text;   // "YYYY-MM-DD HH:MM:SS"
  std::string iso;    // the same with the zone's offset then, "YYYY-MM-DDTHH:MM:SS+hh:mm"
  std::string day;    // "YYYY-MM-DD"
  std::string month;  // "YYYY-MM"
  int dayOfMonth = 0;
  std::string minute;  // "HH:MM"
};

Reading ReadingIn(const std::string& tz, int64_t instant) {
  dvrtest::ZoneScope zone(tz);
  const CTime t(static_cast<time_t>(instant));
  struct tm fields {};
  EXPECT_NE(t.GetLocalTm(&fields), nullptr);
  const long offset = fields.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  Reading reading;
  reading.day = dvr::StrFormat("%04d-%02d-%02d", t.GetYear(), t.GetMonth(), t.GetDay());
  reading.month = reading.day.substr(0, 7);
  reading.dayOfMonth = t.GetDay();
  reading.minute = dvr::StrFormat("%02d:%02d", t.GetHour(), t.GetMinute());
  reading.text =
      reading.day + dvr::StrFormat(" %02d:%02d:%02d", t.GetHour(), t.GetMinute(), t.GetSecond());
  reading.iso = reading.day + "T" + reading.text.substr(11) +
                dvr::StrFormat("%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return reading;
}

// The program run with TZ set: its exit code and what it printed on both streams.
ProgramResult RunInZone(const std::string& tz, const std::vector<std::string>& args) {
  std::string line = "TZ=" + Quote(tz) + " " + Quote(DVRSTORE_TOOL_PATH);
  for (const std::string& arg : args) line += " " + Quote(arg);
  return RunProgram(line + " 2>&1");
}

json JsonOf(const ProgramResult& run) {
  json value = json::parse(run.output, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(value.is_discarded()) << run.output;
  return value;
}

struct RecordingCase {
  const char* name;
  const char* tz;
  int64_t instant;    // the first frame
  bool isoArguments;  // times typed with their offset, where local text would be ambiguous
};

// One camera, 4 s at 10 fps, a key frame at every whole second, recorded in `tz` from
// `instant` on, with the recorder's clock description kept as the recorder keeps it.
class ZoneRecording {
 public:
  explicit ZoneRecording(const RecordingCase& c) {
    dvrtest::ZoneScope zone(c.tz);
    const CTime first(static_cast<time_t>(c.instant));
    RecordingPlan plan;
    plan.seconds = 4;
    plan.fps = 10;
    plan.gop = 10;
    plan.start = CZUtil::GetLocalTimeToGMTTime(&first);
    recorderOffset_ = CZUtil::m_lGMTToLocal;
    recording_ = std::make_unique<ToolRecording>(plan);
    tool::Store(tool::StoreOptions{home_.path(), ""}).KeepRecorderClock();
  }
  const std::string& home() const { return home_.path(); }
  int32_t recorderOffset() const { return recorderOffset_; }

 private:
  dvrtest::TempHome home_;
  std::unique_ptr<ToolRecording> recording_;
  int32_t recorderOffset_ = 0;
};

const RecordingCase kRecordings[] = {
    {"UTC", kUtc, 1700000040, false},  // 2023-11-14 22:14:00 UTC
    {"New York", kNewYork, 1700000040, false},
    {"Kolkata", kKolkata, 1700000040, false},
    // 01:59:58 daylight time on 2023-11-05, two seconds before New York's clock goes back to
    // 01:00: the recording's local readings run 01:59:58, 01:59:59, 01:00:00, 01:00:01.
    {"New York on the day its clock goes back", kNewYork, 1699163998, true},
};
const char* const kReaders[] = {kUtc, kNewYork, kKolkata};

TEST(ZonesTest, EveryCommandNamesTheSameInstantsInEveryZone) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
  for (const RecordingCase& recorded : kRecordings) {
    ZoneRecording store(recorded);
    const int64_t t0 = recorded.instant;
    for (const char* reader : kReaders) {
      SCOPED_TRACE(std::string("recorded in ") + recorded.name + ", read in " + reader);
      const Reading first = ReadingIn(reader, t0);
      const Reading last = ReadingIn(reader, t0 + 3);

      const ProgramResult ls = RunInZone(reader, {"ls", "--home", store.home(), "--json"});
      ASSERT_EQ(ls.exitCode, 0) << ls.output;
      const json listing = JsonOf(ls);
      EXPECT_EQ(listing["recorderOffset"], store.recorderOffset());
      const json& total = listing["total"];
      EXPECT_EQ(total["fromTime"], t0);
      EXPECT_EQ(total["toTime"], t0 + 3);
      EXPECT_EQ(total["from"], first.text);
      EXPECT_EQ(total["to"], last.text);
      EXPECT_EQ(total["fromIso"], first.iso);
      EXPECT_EQ(total["toIso"], last.iso);
      EXPECT_EQ(listing["drives"][0]["boxes"][0]["fromTime"], t0);
      const ProgramResult lsText = RunInZone(reader, {"ls", "--home", store.home()});
      EXPECT_NE(lsText.output.find(first.text + " to " + last.text), std::string::npos)
          << lsText.output;

      // Days are the reader's local days.
      const ProgramResult calendar =
          RunInZone(reader, {"calendar", "--home", store.home(), "--json"});
      ASSERT_EQ(calendar.exitCode, 0) << calendar.output;
      EXPECT_EQ(JsonOf(calendar),
                json({{"months", {{{"month", first.month}, {"days", {first.dayOfMonth}}}}}}));
      const ProgramResult month =
          RunInZone(reader, {"calendar", "--home", store.home(), "--month", first.month, "--json"});
      EXPECT_EQ(JsonOf(month)["months"][0]["days"], json::array({first.dayOfMonth}));

      const ProgramResult day =
          RunInZone(reader, {"day", first.day, "--home", store.home(), "--json"});
      ASSERT_EQ(day.exitCode, 0) << day.output;
      const json counts = JsonOf(day);
      EXPECT_EQ(counts["total"], 40);
      EXPECT_LE(counts["startTime"].get<int64_t>(), t0);
      EXPECT_GT(counts["endTime"].get<int64_t>(), t0 + 3);
      std::set<std::string> minutes;
      for (const json& minute : counts["minutes"]) minutes.insert(minute["time"]);
      EXPECT_EQ(minutes, (std::set<std::string>{first.minute, last.minute}));

      // Times typed are the reader's: the clip of seconds 1 and 2, the picture of second 2.
      const Reading from = ReadingIn(reader, t0 + 1);
      const Reading to = ReadingIn(reader, t0 + 3);
      const Reading at = ReadingIn(reader, t0 + 2);
      const std::string clip = store.home() + "/clip.mp4";
      const ProgramResult exported =
          RunInZone(reader, {"export", "--home", store.home(), "--camera", "1", "--from",
                             recorded.isoArguments ? from.iso : from.text, "--to",
                             recorded.isoArguments ? to.iso : to.text, "-o", clip});
      ASSERT_EQ(exported.exitCode, 0) << exported.output;
      EXPECT_NE(exported.output.find(": 20 frames of camera 1, " + from.text + ".000 to "),
                std::string::npos)
          << exported.output;
      std::filesystem::remove(clip);

      const std::string picture = store.home() + "/shot.png";
      const ProgramResult shot =
          RunInZone(reader, {"snapshot", "--home", store.home(), "--camera", "1", "--at",
                             recorded.isoArguments ? at.iso : at.text, "-o", picture});
      ASSERT_EQ(shot.exitCode, 0) << shot.output;
      EXPECT_NE(shot.output.find("camera 1 at " + at.text + ".000,"), std::string::npos)
          << shot.output;
      std::filesystem::remove(picture);
    }
  }
}

// The recorder keeps its clock with the store when recording starts, and a recorder resumed in
// another zone goes on in the store's time base.
TEST(ZonesTest, TheRecorderKeepsItsClockAndAResumedRecordingStaysInTheStoresTimeBase) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
  dvrtest::TempDir home;
  const std::vector<std::string> record = {"record", "--home",     home.path(), "--cameras",
                                           "1",      "--fps",      "5",         "--size",
                                           "160x96", "--duration", "2s"};
  const int64_t before = ::time(nullptr);
  const ProgramResult first = RunInZone(kKolkata, record);
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const ProgramResult resumed = RunInZone(kNewYork, record);
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  const int64_t after = ::time(nullptr);

  for (const char* reader : kReaders) {
    SCOPED_TRACE(reader);
    const ProgramResult ls = RunInZone(reader, {"ls", "--home", home.path(), "--json"});
    ASSERT_EQ(ls.exitCode, 0) << ls.output;
    const json listing = JsonOf(ls);
    EXPECT_EQ(listing["recorderOffset"], 19800);
    // The first frame is the first run's start; the two runs follow on each other.
    const int64_t from = listing["total"]["fromTime"];
    const int64_t to = listing["total"]["toTime"];
    EXPECT_GE(from, before);
    EXPECT_LE(from, after);
    EXPECT_GE(to, from + 3);
    EXPECT_LE(to, after + 4);
    EXPECT_EQ(listing["total"]["from"], ReadingIn(reader, from).text);
  }
}

// A store from before the recorder kept its clock is read as recorded in the reader's zone, and
// a damaged description is said, not taken.
TEST(ZonesTest, WithoutASoundClockDescriptionTimesAreTheReadersOwn) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
  dvrtest::TempHome home;
  RecordingPlan plan;
  plan.seconds = 1;
  ToolRecording recording(plan);  // GMT seconds as this process's zone (UTC) makes them
  struct Case {
    const char* name;
    const char* clock;  // the settings value; empty for none
    const char* warning;
  };
  for (const Case& c : {Case{"none kept", "", ""},
                        Case{"not hex", "not a clock description",
                             "the recorder's clock description in the settings is damaged"},
                        Case{"no time", "00000000000000000000000000000000",
                             "the recorder's clock description in the settings is damaged"}}) {
    SCOPED_TRACE(c.name);
    if (*c.clock) {
      ASSERT_TRUE(CZUtil::SetRegValue(home.env(), HKEY_LOCAL_MACHINE,
                                      "software\\dvrstore\\recorder", "clock", c.clock));
    }
    const ProgramResult ls = RunInZone(kUtc, {"ls", "--home", home.path(), "--json"});
    ASSERT_EQ(ls.exitCode, 0) << ls.output;
    const size_t jsonStart = ls.output.find('{');
    ASSERT_NE(jsonStart, std::string::npos) << ls.output;
    const std::string said = ls.output.substr(0, jsonStart);
    if (*c.warning) {
      EXPECT_EQ(said.rfind(std::string("dvrstore: ") + c.warning, 0), 0u) << ls.output;
    } else {
      EXPECT_EQ(said, "");
    }
    ProgramResult listing = ls;
    listing.output = ls.output.substr(jsonStart);
    EXPECT_EQ(JsonOf(listing)["recorderOffset"], nullptr);
    EXPECT_EQ(JsonOf(listing)["total"]["fromTime"], recording.SecondOf(0));
  }
}

// The store tells a damaged description to the notice its caller gives, and prints nothing.
TEST(ZonesTest, ADamagedClockDescriptionIsToldToTheStoresNotice) {
  dvrtest::TempHome home;
  ASSERT_TRUE(CZUtil::SetRegValue(home.env(), HKEY_LOCAL_MACHINE, "software\\dvrstore\\recorder",
                                  "clock", "not a clock description"));
  for (const bool withNotice : {true, false}) {
    SCOPED_TRACE(withNotice ? "with a notice" : "without one");
    std::vector<std::string> told;
    const auto notice = [&](const std::string& line) { told.push_back(line); };
    testing::internal::CaptureStderr();
    {
      tool::Store store({home.path(), ""}, tool::StoreUse::kReading,
                        withNotice ? std::function<void(const std::string&)>(notice) : nullptr);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(told, withNotice ? std::vector<std::string>{"the recorder's clock description in "
                                                          "the settings is damaged; times are "
                                                          "shown as if recorded in this zone"}
                               : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tooltest
