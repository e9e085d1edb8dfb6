#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "format/ResultCodes.h"
#include "outside/ZIFManager.h"
#include "support/TempDir.h"
#include "support/ZoneScope.h"
#include "util/ZUtil.h"

namespace {

using dvrtest::ZoneScope;

const char kCet[] = "CET-1CEST,M3.5.0,M10.5.0/3";

struct Zone {
  std::string tz;
  int32_t standardOffset;  // seconds east of UTC, daylight saving left out
  int32_t gmtHour;         // the offset in whole hours, truncated toward zero
};

std::vector<Zone> Zones() {
  std::vector<Zone> zones = {{"UTC", 0, 0},
                             {"<+02>-2", 7200, 2},
                             {"<-05>5", -18000, -5},
                             {"<+0530>-5:30", 19800, 5},
                             {"<-0330>3:30", -12600, -3},
                             {kCet, 3600, 1}};
  if (std::filesystem::exists("/usr/share/zoneinfo/America/New_York"))
    zones.push_back({"America/New_York", -18000, -5});
  return zones;
}

// Seconds since 1970 of a UTC calendar reading.
time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields;
  std::memset(&fields, 0, sizeof(fields));
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return ::timegm(&fields);
}

struct tm Local(time_t t) {
  struct tm fields;
  std::memset(&fields, 0, sizeof(fields));
  EXPECT_NE(CTime(t).GetLocalTm(&fields), nullptr);
  return fields;
}

struct tm Gmt(time_t t) {
  struct tm fields;
  std::memset(&fields, 0, sizeof(fields));
  EXPECT_NE(CTime(t).GetGmtTm(&fields), nullptr);
  return fields;
}

time_t PreciseSecond() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

// Runs probe until every clock of the host showed the same second before and after it, so that
// the probe's readings of the clock can be compared exactly. Returns that second. The coarse
// clock that time() reads lags the precise one by up to a kernel tick (10 ms at the most), so a
// failed attempt waits a millisecond before the next: the attempts outlast any such lag.
template <typename Probe>
time_t InOneSecond(Probe probe) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    time_t coarse = ::time(nullptr);
    time_t precise = PreciseSecond();
    probe();
    if (coarse == precise && ::time(nullptr) == coarse && PreciseSecond() == coarse) return coarse;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the clock never stayed within one second";
  return 0;
}

// Sets the correction for the scope.
class CorrectionScope {
 public:
  explicit CorrectionScope(int32_t correction) { CZUtil::m_lZRVGMTDiffTime = correction; }
  ~CorrectionScope() { CZUtil::m_lZRVGMTDiffTime = 0; }
};

TEST(ZUtilTimeBaseTest, LoadMeasuresTheZoneOfTheProcess) {
  // A fresh process of this binary started in a UTC+2 zone finds the offset measured before any
  // test code runs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  dvrtest::ScopedEnv zone("TZ", std::string("<+02>-2"));
  EXPECT_EXIT(
      {
        bool measured = CZUtil::m_lGMTToLocal == 7200 && CZUtil::m_lZRVGMTDiffTime == 0;
        std::_Exit(measured ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ZUtilTimeBaseTest, InitMeasuresTheStandardOffsetAndClearsTheCorrection) {
  for (const Zone& zone : Zones()) {
    SCOPED_TRACE(zone.tz);
    CZUtil::m_lZRVGMTDiffTime = 123;
    ZoneScope scope(zone.tz);
    EXPECT_EQ(CZUtil::m_lGMTToLocal, zone.standardOffset);
    EXPECT_EQ(CZUtil::m_lZRVGMTDiffTime, 0);
  }
}

TEST(ZUtilTimeBaseTest, LocalTimeToGmtTimeShowsTheUtcReadingOutsideDaylightSaving) {
  struct Case {
    std::string tz;
    time_t instant;  // a true instant
    int32_t shift;   // GMT time = instant - shift
    int shownHour;   // the hour of the GMT time broken down in the zone
    int shownMinute;
  };
  const time_t winter = Utc(2010, 1, 15, 10, 0, 0);
  const time_t summer = Utc(2010, 7, 15, 10, 0, 0);
  const std::vector<Case> cases = {
      {"<+02>-2", winter, 7200, 10, 0},
      {"<-05>5", winter, -18000, 10, 0},
      {"<+0530>-5:30", winter, 19800, 10, 0},
      {kCet, winter, 3600, 10, 0},
      // In summer the GMT time keeps the standard offset, so it shows one hour more.
      {kCet, summer, 3600, 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz + " " + std::to_string(c.instant));
    ZoneScope scope(c.tz);
    CTime t(c.instant);
    int32_t gmt = CZUtil::GetLocalTimeToGMTTime(&t);
    EXPECT_EQ(gmt, c.instant - c.shift);
    struct tm shown = Local(gmt);
    EXPECT_EQ(shown.tm_hour, c.shownHour);
    EXPECT_EQ(shown.tm_min, c.shownMinute);
    EXPECT_EQ(shown.tm_mday, 15);
    EXPECT_EQ(CZUtil::GetGMTTimeToLocalTime(gmt, 0), c.instant);
  }
}

TEST(ZUtilTimeBaseTest, ConversionsRoundTripForEveryTimeAndCorrection) {
  const std::vector<time_t> times = {0,         1,         -1,   1263549600,
                                     INT32_MAX, INT32_MIN, 7199, INT32_MAX - 7200};
  const std::vector<int32_t> corrections = {0, 60, -3600, INT32_MAX, INT32_MIN};
  for (const char* tz : {"<+02>-2", "<-05>5"}) {
    ZoneScope scope(tz);
    for (int32_t correction : corrections) {
      CorrectionScope corrected(correction);
      for (time_t t : times) {
        SCOPED_TRACE(std::string(tz) + " " + std::to_string(correction) + " " + std::to_string(t));
        CTime local(t);
        int32_t gmt = CZUtil::GetLocalTimeToGMTTime(&local);
        EXPECT_EQ(CZUtil::GetGMTTimeToLocalTime(gmt, 0), static_cast<int32_t>(t));
        // The second argument has no effect.
        EXPECT_EQ(CZUtil::GetGMTTimeToLocalTime(gmt, 17), CZUtil::GetGMTTimeToLocalTime(gmt, 0));
      }
    }
  }
}

// An Env whose GMT times take a correction of their own.
class CorrectedEnv : public dvr::EnvWrapper {
 public:
  CorrectedEnv(dvr::Env* target, std::optional<int32_t> correction)
      : EnvWrapper(target), correction_(correction) {}
  std::optional<int32_t> GmtCorrection() override { return correction_; }

 private:
  std::optional<int32_t> correction_;
};

// The conversions given an Env take its correction, else the process's; the process's stays.
TEST(ZUtilTimeBaseTest, TheCorrectionOfAnEnvHoldsForItsConversionsAlone) {
  dvrtest::TempHome home;
  ZoneScope scope("<+02>-2");
  CorrectionScope process(60);
  const CTime t(Utc(2010, 1, 15, 10, 0, 0));
  const int32_t plain = CZUtil::GetLocalTimeToGMTTime(&t);
  const struct {
    const char* name;
    std::optional<int32_t> correction;
    bool null;
    int32_t shift;  // from the process's GMT time
  } cases[] = {{"a null Env", std::nullopt, true, 0},
               {"an Env without one", std::nullopt, false, 0},
               {"an Env of its own", -19800, false, -19800 - 60},
               {"an Env of zero", 0, false, -60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CorrectedEnv corrected(home.env(), c.correction);
    dvr::Env* env = c.null ? nullptr : &corrected;
    EXPECT_EQ(CZUtil::GetZRVGMTDiffTime(env), c.correction.value_or(60));
    const int32_t gmt = CZUtil::GetLocalTimeToGMTTime(env, &t);
    EXPECT_EQ(gmt, plain + c.shift);
    EXPECT_EQ(CZUtil::GetGMTTimeToLocalTime(env, gmt), static_cast<int32_t>(t.GetTime()));
    EXPECT_EQ(CZUtil::GetLocalTimeToGMTTime(env, nullptr), 0);
    EXPECT_EQ(CZUtil::m_lZRVGMTDiffTime, 60);
  }
}

TEST(ZUtilTimeBaseTest, SumsWrapAroundInThirtyTwoBits) {
  ZoneScope scope("<-05>5");  // the offset is -18000: converting to GMT time adds 18000
  CTime nearEnd(INT32_MAX - 100);
  EXPECT_EQ(CZUtil::GetLocalTimeToGMTTime(&nearEnd), INT32_MIN + 17899);
  EXPECT_EQ(CZUtil::GetGMTTimeToLocalTime(INT32_MIN + 100, 0), INT32_MAX - 17899);
  // A time beyond 32 bits is taken by its low 32 bits, as the stored times are.
  CTime beyond(static_cast<time_t>(1) << 32);
  EXPECT_EQ(CZUtil::GetLocalTimeToGMTTime(&beyond), 18000);
  EXPECT_EQ(CZUtil::GetLocalTimeToGMTTime(nullptr), 0);
}

TEST(ZUtilTimeBaseTest, CorrectionFromAReferenceTimeShiftsEveryConversion) {
  ZoneScope scope("<+02>-2");
  CTime t(Utc(2010, 1, 15, 10, 0, 0));
  int32_t gmtBefore = CZUtil::GetLocalTimeToGMTTime(&t);
  int32_t localBefore = CZUtil::GetGMTTimeToLocalTime(gmtBefore, 0);

  for (int32_t ahead : {60, 0, -3600}) {
    SCOPED_TRACE(ahead);
    InOneSecond(
        [&] { CZUtil::SetZRVGMTDiffTime(CZIFManager::GetStandard_ZRV1_GMTTime() + ahead); });
    EXPECT_EQ(CZUtil::m_lZRVGMTDiffTime, ahead);
    EXPECT_EQ(CZUtil::GetLocalTimeToGMTTime(&t), gmtBefore + ahead);
    EXPECT_EQ(CZUtil::GetGMTTimeToLocalTime(gmtBefore, 0), localBefore - ahead);
  }
  CZUtil::m_lZRVGMTDiffTime = 0;
}

TEST(ZUtilTimeBaseTest, NowInGmtFormIsTheUtcReadingWithoutTheCorrection) {
  EXPECT_EQ(CZUtil::GetNowGMTTime(nullptr), rc::kBadArgument);
  for (const Zone& zone : Zones()) {
    SCOPED_TRACE(zone.tz);
    ZoneScope scope(zone.tz);
    CorrectionScope corrected(600);
    int32_t gmt = 0;
    int32_t standard = 0;
    int32_t result = -1;
    time_t now = InOneSecond([&] {
      result = CZUtil::GetNowGMTTime(&gmt);
      standard = CZIFManager::GetStandard_ZRV1_GMTTime();
    });
    EXPECT_EQ(result, rc::kOk);
    EXPECT_EQ(gmt, static_cast<int32_t>(now - zone.standardOffset));
    EXPECT_EQ(standard, gmt);
    // Outside daylight saving the local breakdown is the UTC reading, in every month.
    struct tm shown = Local(gmt);
    if (shown.tm_isdst <= 0) {
      struct tm utc = Gmt(now);
      EXPECT_EQ(shown.tm_year, utc.tm_year);
      EXPECT_EQ(shown.tm_mon, utc.tm_mon);
      EXPECT_EQ(shown.tm_mday, utc.tm_mday);
      EXPECT_EQ(shown.tm_hour, utc.tm_hour);
      EXPECT_EQ(shown.tm_min, utc.tm_min);
      EXPECT_EQ(shown.tm_sec, utc.tm_sec);
    }
  }
}

TEST(ZUtilTimeBaseTest, CurrentTimeReadsTheLocalClock) {
  for (const Zone& zone : Zones()) {
    SCOPED_TRACE(zone.tz);
    ZoneScope scope(zone.tz);
    CorrectionScope corrected(-45);
    int32_t gmt = 0;
    uint8_t hundredths = 255;
    int daylight = -7;
    time_t now = InOneSecond([&] { CZUtil::GetZCurrentTime(&gmt, &hundredths, &daylight); });
    EXPECT_EQ(gmt, static_cast<int32_t>(now - zone.standardOffset - 45));
    EXPECT_LT(hundredths, 100);
    EXPECT_EQ(daylight, Local(now).tm_isdst > 0 ? 1 : 0);
    // Every output may be left out.
    CZUtil::GetZCurrentTime(nullptr, nullptr, nullptr);
    int32_t gmtOnly = 0;
    InOneSecond([&] { CZUtil::GetZCurrentTime(&gmtOnly, &hundredths, nullptr); });
    EXPECT_NE(gmtOnly, 0);
  }
}

TEST(ZUtilTimeBaseTest, DayFirstAndLastAreTheLocalDayBoundaries) {
  struct Case {
    std::string tz;
    time_t t;
    time_t first;
    time_t length;  // last - first
  };
  const time_t kDay = 86399;
  const std::vector<Case> cases = {
      {"<+02>-2", Utc(2010, 1, 15, 10, 0, 0), Utc(2010, 1, 14, 22, 0, 0), kDay},
      // 23:30 UTC is already the next local day at UTC+2.
      {"<+02>-2", Utc(2010, 1, 15, 23, 30, 0), Utc(2010, 1, 15, 22, 0, 0), kDay},
      {"<-05>5", Utc(2010, 1, 15, 3, 0, 0), Utc(2010, 1, 14, 5, 0, 0), kDay},
      {"<+0530>-5:30", Utc(2010, 1, 15, 0, 10, 0), Utc(2010, 1, 14, 18, 30, 0), kDay},
      {kCet, Utc(2010, 7, 15, 12, 0, 0), Utc(2010, 7, 14, 22, 0, 0), kDay},
      // The spring day has 23 hours, the autumn day 25.
      {kCet, Utc(2010, 3, 28, 12, 0, 0), Utc(2010, 3, 27, 23, 0, 0), kDay - 3600},
      {kCet, Utc(2010, 10, 31, 12, 0, 0), Utc(2010, 10, 30, 22, 0, 0), kDay + 3600},
      // Midnight itself and the last second stay in their day.
      {kCet, Utc(2010, 1, 14, 23, 0, 0), Utc(2010, 1, 14, 23, 0, 0), kDay},
      {kCet, Utc(2010, 1, 15, 22, 59, 59), Utc(2010, 1, 14, 23, 0, 0), kDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz + " " + std::to_string(c.t));
    ZoneScope scope(c.tz);
    CTime first = CZUtil::TimeToDayFirst(CTime(c.t));
    CTime last = CZUtil::TimeToDayLast(CTime(c.t));
    EXPECT_EQ(first.GetTime(), c.first);
    EXPECT_EQ(last - first, c.length);
    struct tm lastShown = Local(last.GetTime());
    EXPECT_EQ(lastShown.tm_hour, 23);
    EXPECT_EQ(lastShown.tm_min, 59);
    EXPECT_EQ(lastShown.tm_sec, 59);
    EXPECT_EQ(lastShown.tm_mday, Local(c.t).tm_mday);
  }
}

TEST(ZUtilTimeBaseTest, ClockDescriptionOfThisHost) {
  EXPECT_EQ(CZUtil::GetLocalTimeInfo(nullptr), rc::kBadArgument);
  for (const Zone& zone : Zones()) {
    SCOPED_TRACE(zone.tz);
    ZoneScope scope(zone.tz);
    tagLOCAL_TIME_INFO info;
    std::memset(&info, 0xFF, sizeof(info));
    int32_t result = -1;
    time_t now = InOneSecond([&] { result = CZUtil::GetLocalTimeInfo(&info); });
    ASSERT_EQ(result, rc::kOk);
    EXPECT_EQ(info.lTime, static_cast<int32_t>(now));
    struct tm local = Local(now);
    EXPECT_EQ(info.wYear, local.tm_year + 1900);
    EXPECT_EQ(info.byMonth, local.tm_mon + 1);
    EXPECT_EQ(info.byDay, local.tm_mday);
    EXPECT_EQ(info.byHour, local.tm_hour);
    EXPECT_EQ(info.byMinute, local.tm_min);
    EXPECT_EQ(info.bySecond, local.tm_sec);
    EXPECT_EQ(info.byGMTHour, zone.gmtHour);
    EXPECT_EQ(info.byDST, local.tm_isdst > 0 ? 1 : 0);
    for (uint8_t reserved : info.byReserved) EXPECT_EQ(reserved, 0);
  }
}

// The description a site sends at the instant `instant`: its wall clock runs wallOffset seconds
// east of UTC (daylight saving included), its standard offset is standardOffset, and
// fieldsAhead shifts the calendar fields against lTime (a description whose two halves
// disagree).
tagLOCAL_TIME_INFO SiteInfo(int32_t standardOffset, int32_t wallOffset, time_t instant,
                            int32_t fieldsAhead = 0) {
  tagLOCAL_TIME_INFO info;
  std::memset(&info, 0, sizeof(info));
  struct tm wall = Gmt(instant + wallOffset + fieldsAhead);
  info.lTime = static_cast<int32_t>(instant);
  info.wYear = static_cast<int16_t>(wall.tm_year + 1900);
  info.byMonth = static_cast<int8_t>(wall.tm_mon + 1);
  info.byDay = static_cast<int8_t>(wall.tm_mday);
  info.byHour = static_cast<int8_t>(wall.tm_hour);
  info.byMinute = static_cast<int8_t>(wall.tm_min);
  info.bySecond = static_cast<int8_t>(wall.tm_sec);
  info.byGMTHour = static_cast<int8_t>(standardOffset / 3600);
  info.byDST = wallOffset != standardOffset ? 1 : 0;
  return info;
}

TEST(ZUtilTimeBaseTest, SiteAndCenterTimes) {
  struct Case {
    const char* centerTz;
    int32_t siteStandard;
    int32_t siteWall;
    int32_t fieldsAhead;
    int32_t correction;  // this center's correction
    int32_t added;       // site GMT time G becomes G + added on this center
  };
  const std::vector<Case> cases = {
      // Site at UTC+2, center at UTC, exact clocks: skew 7200, G + 7200 + 7200.
      {"UTC", 7200, 7200, 0, 0, 14400},
      // A center west of UTC: skew 7 hours.
      {"<-05>5", 7200, 7200, 0, 0, 7200 + 25200},
      // Same zone: no skew, the plain conversion with this host's correction.
      {"<+02>-2", 7200, 7200, 0, 0, 7200},
      {"<+02>-2", 7200, 7200, 0, 60, 7200 - 60},
      // A site in summer time: its standard hour plus the skew of its wall clock.
      {"UTC", 3600, 7200, 0, 0, 3600 + 7200},
      // Fields 30 seconds ahead of lTime: the site's whole hours plus that skew.
      {"<+02>-2", 7200, 7200, 30, 60, 7200 + 30},
      // A whole-hour site in summer time seen from a center west of UTC.
      {"<-05>5", -18000, -14400, 0, 0, -18000 + 3600},
      // Sites whose zones lie a part of an hour from UTC: their whole offset, not the truncated
      // byGMTHour, comes before the skew.
      {"UTC", 19800, 19800, 0, 0, 19800 + 19800},
      {"UTC", -12600, -12600, 0, 0, -12600 - 12600},
      {"UTC", 20700, 20700, 0, 0, 20700 + 20700},
      {"<+02>-2", 19800, 19800, 0, 0, 19800 + 12600},
      {"<-05>5", -12600, -12600, 0, 0, -12600 + 5400},
      // Summer time on a part-hour site: an hour west (-3:30 at -2:30) and east (+9:30 at +10:30).
      {"UTC", -12600, -9000, 0, 0, -12600 - 9000},
      {"UTC", 34200, 37800, 0, 0, 34200 + 37800},
      // Fields a few seconds off lTime: the offset stays exact, the seconds go to the skew.
      {"UTC", 19800, 19800, 2, 0, 19800 + 19802},
      {"UTC", -12600, -12600, -3, 0, -12600 - 12603},
      {"UTC", 20700, 20700, 59, 0, 20700 + 20759},
  };
  const time_t instant = Utc(2010, 1, 15, 10, 0, 0);
  const std::vector<int32_t> gmtTimes = {static_cast<int32_t>(instant - 7200), 0, INT32_MAX,
                                         INT32_MIN};
  for (const Case& c : cases) {
    ZoneScope scope(c.centerTz);
    CorrectionScope corrected(c.correction);
    tagLOCAL_TIME_INFO site = SiteInfo(c.siteStandard, c.siteWall, instant, c.fieldsAhead);
    for (int32_t gmt : gmtTimes) {
      SCOPED_TRACE(std::string(c.centerTz) + " site " + std::to_string(c.siteWall) + " G " +
                   std::to_string(gmt));
      CTime shown(-1);
      ASSERT_EQ(CZUtil::GetSiteConnectTime(&site, gmt, &shown), rc::kOk);
      EXPECT_EQ(shown.GetTime(),
                static_cast<int32_t>(static_cast<uint32_t>(gmt) + static_cast<uint32_t>(c.added)));
      CTime back(-1);
      ASSERT_EQ(
          CZUtil::GetCenterTimeToSiteTime(&site, static_cast<int32_t>(shown.GetTime()), &back),
          rc::kOk);
      EXPECT_EQ(back.GetTime(), gmt);
    }
  }
}

// The description that a site in the zone of the current ZoneScope writes when its clock shows
// the instant `described`, field by field as GetLocalTimeInfo writes it for now.
tagLOCAL_TIME_INFO DescriptionAt(time_t described) {
  tagLOCAL_TIME_INFO info;
  std::memset(&info, 0, sizeof(info));
  struct tm local = Local(described);
  info.lTime = static_cast<int32_t>(described);
  info.wYear = static_cast<int16_t>(local.tm_year + 1900);
  info.byMonth = static_cast<int8_t>(local.tm_mon + 1);
  info.byDay = static_cast<int8_t>(local.tm_mday);
  info.byHour = static_cast<int8_t>(local.tm_hour);
  info.byMinute = static_cast<int8_t>(local.tm_min);
  info.bySecond = static_cast<int8_t>(local.tm_sec);
  info.byGMTHour = static_cast<int8_t>(CZUtil::m_lGMTToLocal / 3600);
  info.byDST = local.tm_isdst > 0 ? 1 : 0;
  return info;
}

void ExpectSameReading(const struct tm& seen, const struct tm& wall) {
  EXPECT_EQ(seen.tm_year, wall.tm_year);
  EXPECT_EQ(seen.tm_mon, wall.tm_mon);
  EXPECT_EQ(seen.tm_mday, wall.tm_mday);
  EXPECT_EQ(seen.tm_hour, wall.tm_hour);
  EXPECT_EQ(seen.tm_min, wall.tm_min);
  EXPECT_EQ(seen.tm_sec, wall.tm_sec);
}

// A site's event shown on a center reads what the site's wall clock read at the event, and the
// center's reading of it leads back to the event's GMT time, in any pair of zones.
TEST(ZUtilTimeBaseTest, SiteWallClockReadsTheSameOnTheCenterInEveryPairOfZones) {
  const char kNewfoundland[] = "NST3:30NDT,M3.2.0,M11.1.0";
  const char kAdelaide[] = "ACST-9:30ACDT,M10.1.0,M4.1.0/3";
  const time_t january = Utc(2010, 1, 15, 10, 0, 0);
  const time_t july = Utc(2010, 7, 15, 10, 0, 0);
  struct Case {
    const char* siteTz;
    const char* centerTz;
    time_t described;  // the site's description is written at this instant
  };
  const std::vector<Case> cases = {
      {"<+0530>-5:30", "UTC", january},
      {"<+0530>-5:30", "<-05>5", january},
      {"<-0330>3:30", "<+02>-2", january},
      {"<-0330>3:30", "UTC", january},
      {"<+0545>-5:45", "UTC", january},
      {"<+0545>-5:45", "<+0530>-5:30", january},
      {"<-0330>3:30", "<+0530>-5:30", january},
      // Part-hour sites with daylight saving, in summer and in winter.
      {kNewfoundland, "UTC", july},
      {kNewfoundland, kCet, july},
      {kNewfoundland, "<+02>-2", january},
      {kAdelaide, "UTC", january},
      {kAdelaide, "<-05>5", july},
      // Whole-hour sites, also before a part-hour center.
      {kCet, "<+0530>-5:30", july},
      {"<+02>-2", "<-0330>3:30", january},
      {"UTC", kCet, july},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.siteTz) + " to " + c.centerTz + " " + std::to_string(c.described));
    const time_t event = c.described + 11825;  // 3:17:05 later, in the same season
    tagLOCAL_TIME_INFO site;
    int32_t gmt;
    struct tm wall;
    {
      ZoneScope siteZone(c.siteTz);
      site = DescriptionAt(c.described);
      CTime at(event);
      gmt = CZUtil::GetLocalTimeToGMTTime(&at);
      wall = Local(event);
    }
    ZoneScope centerZone(c.centerTz);
    CTime shown(-1);
    ASSERT_EQ(CZUtil::GetSiteConnectTime(&site, gmt, &shown), rc::kOk);
    ExpectSameReading(Local(shown.GetTime()), wall);

    CTime showing(wall.tm_year + 1900, wall.tm_mon + 1, wall.tm_mday, wall.tm_hour, wall.tm_min,
                  wall.tm_sec, -1);
    CTime back(-1);
    ASSERT_EQ(
        CZUtil::GetCenterTimeToSiteTime(&site, static_cast<int32_t>(showing.GetTime()), &back),
        rc::kOk);
    EXPECT_EQ(back.GetTime(), gmt);
  }
}

// The same with the description that GetLocalTimeInfo writes now.
TEST(ZUtilTimeBaseTest, OwnDescriptionOfAPartHourSiteReadsTheSameOnTheCenter) {
  for (const char* siteTz : {"<+0530>-5:30", "<-0330>3:30", "<+0545>-5:45"}) {
    tagLOCAL_TIME_INFO site;
    int32_t gmt;
    struct tm wall;
    {
      ZoneScope siteZone(siteTz);
      ASSERT_EQ(CZUtil::GetLocalTimeInfo(&site), rc::kOk);
      CTime at(site.lTime);
      gmt = CZUtil::GetLocalTimeToGMTTime(&at);
      wall = Local(site.lTime);
    }
    for (const char* centerTz : {"UTC", "<-05>5"}) {
      SCOPED_TRACE(std::string(siteTz) + " to " + centerTz);
      ZoneScope centerZone(centerTz);
      CTime shown(-1);
      ASSERT_EQ(CZUtil::GetSiteConnectTime(&site, gmt, &shown), rc::kOk);
      ExpectSameReading(Local(shown.GetTime()), wall);
      CTime back(-1);
      ASSERT_EQ(
          CZUtil::GetCenterTimeToSiteTime(&site, static_cast<int32_t>(shown.GetTime()), &back),
          rc::kOk);
      EXPECT_EQ(back.GetTime(), gmt);
    }
  }
}

// A description whose calendar fields cannot give the site's offset, or give one that
// disagrees with its whole hours, is taken at byGMTHour whole hours plus the skew.
TEST(ZUtilTimeBaseTest, SiteOffsetFallsBackToWholeHoursWithoutUsableFields) {
  ZoneScope zone("UTC");
  const time_t instant = Utc(2010, 1, 15, 10, 0, 0);
  struct Case {
    const char* name;
    void (*spoil)(tagLOCAL_TIME_INFO*);
  };
  const std::vector<Case> cases = {
      {"no month", [](tagLOCAL_TIME_INFO* i) { i->byMonth = 0; }},
      {"month 13", [](tagLOCAL_TIME_INFO* i) { i->byMonth = 13; }},
      {"31 February", [](tagLOCAL_TIME_INFO* i) { i->byMonth = 2, i->byDay = 31; }},
      {"negative hour", [](tagLOCAL_TIME_INFO* i) { i->byHour = -1; }},
      {"minute 60", [](tagLOCAL_TIME_INFO* i) { i->byMinute = 60; }},
      {"second 60", [](tagLOCAL_TIME_INFO* i) { i->bySecond = 60; }},
      {"all fields zero",
       [](tagLOCAL_TIME_INFO* i) {
         int32_t time = i->lTime;
         int8_t hours = i->byGMTHour;
         std::memset(i, 0, sizeof(*i));
         i->lTime = time;
         i->byGMTHour = hours;
       }},
      {"whole hours that disagree", [](tagLOCAL_TIME_INFO* i) { i->byGMTHour = 4; }},
      {"daylight flag on a winter reading", [](tagLOCAL_TIME_INFO* i) { i->byDST = 1; }},
  };
  const int32_t gmt = static_cast<int32_t>(instant - 19800);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tagLOCAL_TIME_INFO site = SiteInfo(19800, 19800, instant);
    c.spoil(&site);
    CTime rebuilt(site.wYear, site.byMonth, site.byDay, site.byHour, site.byMinute, site.bySecond,
                  -1);
    const uint32_t skew =
        static_cast<uint32_t>(rebuilt.GetTime()) - static_cast<uint32_t>(site.lTime);
    const int32_t expected = static_cast<int32_t>(
        static_cast<uint32_t>(gmt) + static_cast<uint32_t>(site.byGMTHour * 3600) + skew);
    CTime shown(-1);
    ASSERT_EQ(CZUtil::GetSiteConnectTime(&site, gmt, &shown), rc::kOk);
    EXPECT_EQ(shown.GetTime(), expected);
    CTime back(-1);
    ASSERT_EQ(CZUtil::GetCenterTimeToSiteTime(&site, expected, &back), rc::kOk);
    EXPECT_EQ(back.GetTime(), gmt);
  }
}

TEST(ZUtilTimeBaseTest, SiteAtUtcPlusTwoShowsItsWallClockOnACenterAtUtc) {
  ZoneScope scope("UTC");
  const time_t event = Utc(2010, 1, 15, 10, 0, 0);  // 12:00 on the site's wall clock
  tagLOCAL_TIME_INFO site = SiteInfo(7200, 7200, event);
  CTime shown;
  ASSERT_EQ(CZUtil::GetSiteConnectTime(&site, static_cast<int32_t>(event - 7200), &shown), rc::kOk);
  EXPECT_EQ(Local(shown.GetTime()).tm_hour, 12);
}

TEST(ZUtilTimeBaseTest, OwnClockDescriptionBehavesLikeThePlainConversion) {
  for (const Zone& zone : Zones()) {
    SCOPED_TRACE(zone.tz);
    ZoneScope scope(zone.tz);
    CorrectionScope corrected(90);
    tagLOCAL_TIME_INFO own;
    ASSERT_EQ(CZUtil::GetLocalTimeInfo(&own), rc::kOk);
    const int32_t gmt = 1263549600;
    CTime shown;
    ASSERT_EQ(CZUtil::GetSiteConnectTime(&own, gmt, &shown), rc::kOk);
    EXPECT_EQ(shown.GetTime(), CZUtil::GetGMTTimeToLocalTime(gmt, 0));
    CTime back;
    ASSERT_EQ(CZUtil::GetCenterTimeToSiteTime(&own, 1263549600, &back), rc::kOk);
    CTime local(1263549600);
    EXPECT_EQ(back.GetTime(), CZUtil::GetLocalTimeToGMTTime(&local));
  }
}

// The standard offset read from a description is the one the site measured at load, in every
// season and for part-hour zones, so that a site's GMT time plus it is the instant it names.
TEST(ZUtilTimeBaseTest, SiteStandardOffsetComesFromItsDescription) {
  const char kNewfoundland[] = "NST3:30NDT,M3.2.0,M11.1.0";
  std::vector<std::string> zones = {"<+0545>-5:45", kNewfoundland};
  for (const Zone& zone : Zones()) zones.push_back(zone.tz);
  for (const std::string& tz : zones) {
    for (const time_t described : {Utc(2010, 1, 15, 10, 0, 0), Utc(2010, 7, 15, 10, 0, 0)}) {
      SCOPED_TRACE(tz + " " + std::to_string(described));
      ZoneScope siteZone(tz);
      const tagLOCAL_TIME_INFO site = DescriptionAt(described);
      int32_t offset = 1;
      ASSERT_EQ(CZUtil::GetSiteGMTToLocal(&site, &offset), rc::kOk);
      EXPECT_EQ(offset, CZUtil::m_lGMTToLocal);
      CTime at(described + 4000);
      EXPECT_EQ(CZUtil::GetLocalTimeToGMTTime(&at) + offset, described + 4000);
    }
  }
  ZoneScope zone("UTC");
  tagLOCAL_TIME_INFO site = SiteInfo(19800, 19800, Utc(2010, 1, 15, 10, 0, 0));
  int32_t offset = 55;
  EXPECT_EQ(CZUtil::GetSiteGMTToLocal(nullptr, &offset), rc::kBadArgument);
  EXPECT_EQ(CZUtil::GetSiteGMTToLocal(&site, nullptr), rc::kBadArgument);
  site.byGMTHour = 4;  // fields that disagree with the whole hours
  ASSERT_EQ(CZUtil::GetSiteGMTToLocal(&site, &offset), rc::kOk);
  EXPECT_EQ(offset, 4 * 3600);
  site.lTime = 0;
  offset = 55;
  EXPECT_EQ(CZUtil::GetSiteGMTToLocal(&site, &offset), rc::kLimitReached);
  EXPECT_EQ(offset, 55);
}

TEST(ZUtilTimeBaseTest, SiteAndCenterTimeFailures) {
  ZoneScope scope("UTC");
  tagLOCAL_TIME_INFO site = SiteInfo(7200, 7200, Utc(2010, 1, 15, 10, 0, 0));
  CTime out(55);
  EXPECT_EQ(CZUtil::GetSiteConnectTime(nullptr, 0, &out), rc::kBadArgument);
  EXPECT_EQ(CZUtil::GetSiteConnectTime(&site, 0, nullptr), rc::kBadArgument);
  EXPECT_EQ(CZUtil::GetCenterTimeToSiteTime(nullptr, 0, &out), rc::kBadArgument);
  EXPECT_EQ(CZUtil::GetCenterTimeToSiteTime(&site, 0, nullptr), rc::kBadArgument);
  EXPECT_EQ(out.GetTime(), 55);

  // An empty description is refused by the site conversion only.
  tagLOCAL_TIME_INFO empty = site;
  empty.lTime = 0;
  EXPECT_EQ(CZUtil::GetSiteConnectTime(&empty, 1000, &out), rc::kLimitReached);
  EXPECT_EQ(out.GetTime(), 55);
  ASSERT_EQ(CZUtil::GetCenterTimeToSiteTime(&empty, 1000, &out), rc::kOk);
  // skew = the site's reading rebuilt here, minus 0.
  time_t rebuilt = Utc(2010, 1, 15, 12, 0, 0);
  EXPECT_EQ(out.GetTime(), static_cast<int32_t>(1000 - 7200 - rebuilt));
}

TEST(ZUtilTimeBaseTest, DelayOfALevel) {
  const std::vector<std::pair<int, int>> cases = {
      {INT_MIN, INT_MIN}, {-4, -4},          {0, 0},    {1, 2},    {10, 20},  {11, 44},   {20, 80},
      {21, 168},          {30, 240},         {31, 496}, {40, 640}, {41, 820}, {50, 1000}, {51, 51},
      {1000, 1000},       {INT_MAX, INT_MAX}};
  for (auto [level, delay] : cases) EXPECT_EQ(CZUtil::GetDelay(level), delay) << level;
}

TEST(ZUtilTimeBaseTest, TraceHookPrintsNothing) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CZUtil::TIME_TRACE(CTime(1263549600), "trace %d", 5);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
