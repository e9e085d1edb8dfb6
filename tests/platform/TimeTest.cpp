#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Time.h"
#include "support/TempDir.h"
#include "support/ZoneScope.h"

namespace {

using dvrtest::ZoneScope;

// A zone with daylight saving: the system's rules for Berlin when they are installed, else the
// same rules in POSIX form.
std::string CentralEuropeanZone() {
  if (std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) return "Europe/Berlin";
  return "CET-1CEST,M3.5.0,M10.5.0/3";
}

struct Zone {
  std::string tz;
  time_t winterOffset;  // seconds east of UTC in January
  time_t summerOffset;  // seconds east of UTC in July
};

std::vector<Zone> Zones() {
  return {{"UTC", 0, 0},
          {"<+02>-2", 7200, 7200},
          {"<-05>5", -18000, -18000},
          {"<+0530>-5:30", 19800, 19800},
          {CentralEuropeanZone(), 3600, 7200}};
}

struct Reading {
  int year, month, day, hour, minute, second;
  int dayOfWeek;  // 1 = Sunday
  bool summer;
};

constexpr Reading kReadings[] = {
    {2010, 1, 15, 12, 0, 0, 6, false},
    {2010, 7, 15, 23, 59, 59, 5, true},
    {2038, 2, 1, 0, 0, 1, 2, false},  // past the end of 32-bit seconds
};

// Seconds since the epoch of a UTC calendar reading.
time_t UtcSeconds(const Reading& r) {
  struct tm fields;
  std::memset(&fields, 0, sizeof(fields));
  fields.tm_year = r.year - 1900;
  fields.tm_mon = r.month - 1;
  fields.tm_mday = r.day;
  fields.tm_hour = r.hour;
  fields.tm_min = r.minute;
  fields.tm_sec = r.second;
  return ::timegm(&fields);
}

TEST(TimeTest, CalendarFieldsRoundTripInEveryZone) {
  for (const Zone& zone : Zones()) {
    ZoneScope scope(zone.tz);
    for (const Reading& r : kReadings) {
      SCOPED_TRACE(zone.tz + " " + std::to_string(r.year) + "-" + std::to_string(r.month));
      CTime t(r.year, r.month, r.day, r.hour, r.minute, r.second);
      time_t offset = r.summer ? zone.summerOffset : zone.winterOffset;
      EXPECT_EQ(t.GetTime(), UtcSeconds(r) - offset);

      EXPECT_EQ(t.GetYear(), r.year);
      EXPECT_EQ(t.GetMonth(), r.month);
      EXPECT_EQ(t.GetDay(), r.day);
      EXPECT_EQ(t.GetHour(), r.hour);
      EXPECT_EQ(t.GetMinute(), r.minute);
      EXPECT_EQ(t.GetSecond(), r.second);
      EXPECT_EQ(t.GetDayOfWeek(), r.dayOfWeek);

      struct tm local;
      ASSERT_EQ(t.GetLocalTm(&local), &local);
      EXPECT_EQ(local.tm_isdst > 0, zone.summerOffset != zone.winterOffset && r.summer);
      struct tm gmt;
      ASSERT_EQ(t.GetGmtTm(&gmt), &gmt);
      EXPECT_EQ(::timegm(&gmt), t.GetTime());
      EXPECT_EQ(gmt.tm_isdst, 0);
    }
  }
}

TEST(TimeTest, StandardTimeFlagShiftsOnlySummerReadingsOfADaylightZone) {
  for (const Zone& zone : Zones()) {
    ZoneScope scope(zone.tz);
    for (const Reading& r : kReadings) {
      SCOPED_TRACE(zone.tz + " " + std::to_string(r.year) + "-" + std::to_string(r.month));
      CTime decided(r.year, r.month, r.day, r.hour, r.minute, r.second, -1);
      CTime standard(r.year, r.month, r.day, r.hour, r.minute, r.second, 0);
      EXPECT_EQ(standard - decided, r.summer ? zone.summerOffset - zone.winterOffset : 0);
      // Standard time is what the UTC reading rebuilt as local time measures the offset with.
      EXPECT_EQ(standard.GetTime(), UtcSeconds(r) - zone.winterOffset);
    }
  }
}

TEST(TimeTest, BreakdownFollowsAChangeOfZone) {
  ZoneScope scope("UTC");
  CTime t(UtcSeconds(kReadings[0]));
  EXPECT_EQ(t.GetHour(), 12);
  // No tzset here: the breakdown itself must notice the new zone.
  ::setenv("TZ", "<+0530>-5:30", 1);
  EXPECT_EQ(t.GetHour(), 17);
  EXPECT_EQ(t.GetMinute(), 30);
}

TEST(TimeTest, ArithmeticAndOrder) {
  CTime a(1000000);
  CTime b = a + 90;
  EXPECT_EQ(b.GetTime(), 1000090);
  EXPECT_EQ(b - a, 90);
  EXPECT_EQ(a - b, -90);
  EXPECT_EQ(b - 90, a);
  EXPECT_LT(a, b);
  EXPECT_GE(b, a);
  EXPECT_NE(a, b);
  EXPECT_EQ(CTime().GetTime(), 0);
}

TEST(TimeTest, LocalClockAgreesWithCurrentTime) {
  ZoneScope scope("<+0530>-5:30");
  // Readings across the start of a second, where two different clocks would disagree: wait
  // until the next second is near, then read until it is 20 ms old.
  struct timespec start;
  ::clock_gettime(CLOCK_REALTIME, &start);
  const long msLeft = (1000000000L - start.tv_nsec) / 1000000L;
  if (msLeft > 5) dvr::Sleep(static_cast<uint32_t>(msLeft - 5));
  for (int i = 0; i < 10000000; ++i) {
    struct timespec precise;
    ::clock_gettime(CLOCK_REALTIME, &precise);
    if (precise.tv_sec > start.tv_sec && precise.tv_nsec > 20000000L) break;
    CTime before = CTime::GetCurrentTime();
    SYSTEMTIME now;
    dvr::GetLocalTime(&now);
    CTime after = CTime::GetCurrentTime();

    CTime rebuilt(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    ASSERT_LE(before, rebuilt) << i;
    ASSERT_LE(rebuilt, after) << i;
    ASSERT_EQ(now.wDayOfWeek + 1, rebuilt.GetDayOfWeek());
    ASSERT_LT(now.wMilliseconds, 1000);
  }
}

TEST(TimeTest, SleepWaitsAtLeastTheGivenTime) {
  auto start = std::chrono::steady_clock::now();
  dvr::Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
