// The times an operator types: every field is checked against the calendar and the clock, each
// refusal names the text and what is wrong with it, and what is accepted names the instant meant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolError.h"
#include "app/TimeText.h"
#include "support/ZoneScope.h"

namespace {

// The message and exit code of a refused time; exit -1 when it was accepted.
struct Refusal {
  int exitCode = -1;
  std::string message;
};

template <typename Parse>
Refusal RefusalOf(Parse parse) {
  try {
    parse();
  } catch (const tool::AppError& e) {
    return {tool::ExitCodeFor(e), e.what()};
  }
  return {};
}

constexpr char kNewYork[] = "EST5EDT,M3.2.0,M11.1.0";

TEST(TimeTextTest, EachBadFieldIsNamedWithWhatIsWrong) {
  dvrtest::ZoneScope zone(kNewYork);
  struct Case {
    std::string text;
    std::string wrong;  // what the message says is wrong
  };
  const std::vector<Case> cases = {
      {"2027-02-31", "February 2027 has no day 31 (it has 28 days)"},
      {"2023-02-29 10:00", "February 2023 has no day 29 (it has 28 days)"},
      {"2027-04-31 10:00:00", "April 2027 has no day 31 (it has 30 days)"},
      {"2027-01-00", "January 2027 has no day 00"},
      {"2027-13-01", "there is no month 13"},
      {"2027-00-10", "there is no month 00"},
      {"2027-01-01 25:00:00", "hour 25 is not 00 to 23"},
      {"2027-01-01 24:00", "hour 24 is not 00 to 23"},
      {"2027-01-01 10:60:00", "minute 60 is not 00 to 59"},
      {"2027-01-01 10:00:61", "second 61 is not 00 to 59"},
      {"1969-12-31 23:59:59", "the year 1969 is outside 1970-2037"},
      {"2038-01-01", "the year 2038 is outside 1970-2037"},
      {"2027-01-01T10:00:00+15:00", "+15:00 is not a zone offset"},
      {"2027-01-01T10:00:00-05:75", "-05:75 is not a zone offset"},
      // The hour that the clock skips when daylight saving begins.
      {"2023-03-12 02:30:00", "the local clock skips it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Refusal refusal = RefusalOf([&] { tool::ParseTime(nullptr, c.text, "--at"); });
    EXPECT_EQ(refusal.exitCode, tool::kExitUsage);
    EXPECT_EQ(refusal.message.rfind("--at: \"" + c.text + "\" is not a time", 0), 0u)
        << refusal.message;
    EXPECT_NE(refusal.message.find(c.wrong), std::string::npos) << refusal.message;
  }
}

TEST(TimeTextTest, DaysAndMonthsAreCheckedAsFully) {
  const std::vector<std::pair<std::string, std::string>> days = {
      {"2027-02-29", "February 2027 has no day 29"},
      {"2027-11-31", "November 2027 has no day 31"},
      {"2027-13-01", "there is no month 13"},
  };
  for (const auto& [text, wrong] : days) {
    SCOPED_TRACE(text);
    const Refusal refusal = RefusalOf([&] { tool::ParseDay(nullptr, text, "day"); });
    EXPECT_EQ(refusal.exitCode, tool::kExitUsage);
    EXPECT_EQ(refusal.message.rfind("day: \"" + text + "\" is not a day (YYYY-MM-DD): " + wrong, 0),
              0u)
        << refusal.message;
  }
  int year = 0, month = 0;
  const Refusal month13 = RefusalOf([&] { tool::ParseMonth("2027-13", "--month", &year, &month); });
  EXPECT_EQ(month13.exitCode, tool::kExitUsage);
  EXPECT_EQ(month13.message, "--month: \"2027-13\" is not a month (YYYY-MM): there is no month 13");
  const Refusal year1969 =
      RefusalOf([&] { tool::ParseMonth("1969-12", "--month", &year, &month); });
  EXPECT_NE(year1969.message.find("the year 1969 is outside 1970-2037"), std::string::npos);
}

// Every form names the instant meant: local readings in the zone, offsets as they say.
TEST(TimeTextTest, AcceptedTimesNameTheirInstant) {
  dvrtest::ZoneScope zone(kNewYork);
  struct Case {
    std::string text;
    int64_t instant;
  };
  const std::vector<Case> cases = {
      {"2024-02-29 10:00:00", 1709218800},  // a leap day, 15:00 UTC
      {"2024-02-29 10:00", 1709218800},
      {"2024-02-29", 1709182800},            // its midnight, 05:00 UTC
      {"2023-07-01T12:00:00", 1688227200},   // daylight saving: 16:00 UTC
      {"2023-07-01T12:00:00Z", 1688212800},  // the offset holds instead of the zone
      {"2023-07-01T12:00:00+05:30", 1688193000},
      {"2023-07-01T12:00:00-0330", 1688225400},
      {"2023-03-12 03:00:00", 1678604400},  // the first second after the skipped hour
      {"2037-12-31 23:59:59", 2145934799},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tool::ParseLocalTime(c.text, "--at"), c.instant);
  }
}

TEST(TimeTextTest, StoredTimesAreShownWithTheLocalOffset) {
  struct Case {
    const char* tz;
    int64_t instant;
    std::string text;
    std::string iso;
  };
  const std::vector<Case> cases = {
      {"UTC0", 1700000040, "2023-11-14 22:14:00", "2023-11-14T22:14:00+00:00"},
      {kNewYork, 1700000040, "2023-11-14 17:14:00", "2023-11-14T17:14:00-05:00"},
      {kNewYork, 1688227200, "2023-07-01 12:00:00", "2023-07-01T12:00:00-04:00"},
      {"IST-5:30", 1700000040, "2023-11-15 03:44:00", "2023-11-15T03:44:00+05:30"},
      {"<-0330>3:30", 1700000040, "2023-11-14 18:44:00", "2023-11-14T18:44:00-03:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    dvrtest::ZoneScope zone(c.tz);
    const int32_t stored = tool::ToStoredTime(nullptr, c.instant, c.text, "--at");
    EXPECT_EQ(tool::UnixTime(nullptr, stored), c.instant);
    EXPECT_EQ(tool::FormatTime(nullptr, stored), c.text);
    EXPECT_EQ(tool::FormatIsoTime(nullptr, stored), c.iso);
    EXPECT_EQ(tool::ParseTime(nullptr, c.iso, "--at"), stored);
  }
}

}  // namespace
