// CZUtil: the time base. Every stored or exchanged time is a GMT time derived from the host's
// clock by the two process-wide values below; calendar days are always taken from local time.
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>

#include "format/ResultCodes.h"
#include "outside/ZIFManager.h"
#include "util/ZUtil.h"

// The library's only process-wide state. Each is one aligned 32-bit value: a conversion that
// runs while SetZRVGMTDiffTime writes sees the old or the new correction, never a mixture.
constinit std::atomic<int32_t> CZUtil::m_lGMTToLocal{0};
constinit std::atomic<int32_t> CZUtil::m_lZRVGMTDiffTime{0};

namespace {

constexpr int32_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerQuarterHour = 900;
constexpr int64_t kSecondsPerDay = 86400;

// The 32-bit value of a time; every sum below wraps around in 32 bits, as the stored times do.
uint32_t Bits(int64_t value) { return static_cast<uint32_t>(value); }
int32_t Signed(uint32_t bits) { return static_cast<int32_t>(bits); }

// The instant at which the local wall clock, read as standard time, shows the UTC reading of
// now. now minus it is the zone's standard offset; it is also now in GMT-time form. A time
// that cannot be broken down gives itself (offset 0).
CTime UtcReadingAsStandardTime(CTime now) {
  struct tm utc;
  if (!now.GetGmtTm(&utc)) return now;
  return CTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
               0);
}

// 00:00:00 or 23:59:59 of the local day of t; t itself when it cannot be broken down.
CTime AtLocalDayTime(CTime t, int hour, int minute, int second) {
  struct tm local;
  if (!t.GetLocalTm(&local)) return t;
  return CTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, hour, minute, second, -1);
}

// The difference between the site's wall clock and this host's: the instant at which this
// host's wall clock shows the site's reading, minus the site's time.
uint32_t WallClockSkew(const tagLOCAL_TIME_INFO& site) {
  CTime rebuilt(site.wYear, site.byMonth, site.byDay, site.byHour, site.byMinute, site.bySecond,
                -1);
  return Bits(rebuilt.GetTime()) - Bits(site.lTime);
}

// How far the site's wall clock ran ahead of UTC when it wrote the description: its calendar
// fields read as a UTC reading, minus lTime. Empty when the fields name no calendar time.
std::optional<int64_t> SiteWallClockOffset(const tagLOCAL_TIME_INFO& site) {
  namespace chrono = std::chrono;
  if (site.byMonth < 1 || site.byMonth > 12 || site.byDay < 1 || site.byDay > 31 ||
      site.byHour < 0 || site.byHour > 23 || site.byMinute < 0 || site.byMinute > 59 ||
      site.bySecond < 0 || site.bySecond > 59)
    return std::nullopt;
  const chrono::year_month_day date{chrono::year{site.wYear},
                                    chrono::month{static_cast<unsigned>(site.byMonth)},
                                    chrono::day{static_cast<unsigned>(site.byDay)}};
  if (!date.ok()) return std::nullopt;
  const int64_t days = chrono::sys_days{date}.time_since_epoch().count();
  const int64_t reading = days * kSecondsPerDay + site.byHour * kSecondsPerHour +
                          site.byMinute * int64_t{60} + site.bySecond;
  return reading - site.lTime;
}

// The multiple of a quarter hour nearest to seconds; a half rounds away from zero.
int64_t ToNearestQuarterHour(int64_t seconds) {
  const int64_t half = kSecondsPerQuarterHour / 2;
  const int64_t quarters = seconds >= 0 ? (seconds + half) / kSecondsPerQuarterHour
                                        : -((-seconds + half) / kSecondsPerQuarterHour);
  return quarters * kSecondsPerQuarterHour;
}

// The site's standard offset east of UTC in seconds. Zones lie a whole number of quarter hours
// from UTC, so the wall-clock offset of the description is rounded to the nearest quarter hour
// (a few seconds between the fields and lTime do not matter) and, while daylight saving is in
// effect, an hour is taken off. That value is used when its whole hours, truncated toward zero,
// are byGMTHour; otherwise (no calendar fields, or fields that disagree with byGMTHour) the
// offset is byGMTHour whole hours. In a whole-hour zone both give the same value as long as the
// fields and lTime agree to within seven minutes.
uint32_t SiteOffset(const tagLOCAL_TIME_INFO& site) {
  const int64_t wholeHours = int64_t{site.byGMTHour} * kSecondsPerHour;
  const std::optional<int64_t> wall = SiteWallClockOffset(site);
  if (!wall) return Bits(wholeHours);
  const int64_t standard = ToNearestQuarterHour(*wall) - (site.byDST != 0 ? kSecondsPerHour : 0);
  if (standard / kSecondsPerHour != site.byGMTHour) return Bits(wholeHours);
  return Bits(standard);
}

}  // namespace

void CZUtil::InitGMTToLocal() {
  CTime now = CTime::GetCurrentTime();
  m_lGMTToLocal = Signed(Bits(now.GetTime()) - Bits(UtcReadingAsStandardTime(now).GetTime()));
  m_lZRVGMTDiffTime = 0;
}

void CZUtil::SetZRVGMTDiffTime(int32_t referenceGmtTime) {
  m_lZRVGMTDiffTime =
      Signed(Bits(referenceGmtTime) - Bits(CZIFManager::GetStandard_ZRV1_GMTTime()));
}

int32_t CZUtil::GetNowGMTTime(int32_t* out) {
  if (!out) return rc::kBadArgument;
  *out = Signed(Bits(UtcReadingAsStandardTime(CTime::GetCurrentTime()).GetTime()));
  return rc::kOk;
}

int32_t CZUtil::GetLocalTimeToGMTTime(const CTime* t) {
  if (!t) return 0;
  return Signed(Bits(t->GetTime()) - Bits(m_lGMTToLocal) + Bits(m_lZRVGMTDiffTime));
}

int32_t CZUtil::GetGMTTimeToLocalTime(int32_t gmtTime, int16_t /*unused*/) {
  return Signed(Bits(gmtTime) + Bits(m_lGMTToLocal) - Bits(m_lZRVGMTDiffTime));
}

int32_t CZUtil::GetZRVGMTDiffTime(dvr::Env* env) {
  const std::optional<int32_t> own = env ? env->GmtCorrection() : std::nullopt;
  return own ? *own : m_lZRVGMTDiffTime.load();
}

int32_t CZUtil::GetLocalTimeToGMTTime(dvr::Env* env, const CTime* t) {
  if (!t) return 0;
  return Signed(Bits(t->GetTime()) - Bits(m_lGMTToLocal) + Bits(GetZRVGMTDiffTime(env)));
}

int32_t CZUtil::GetGMTTimeToLocalTime(dvr::Env* env, int32_t gmtTime) {
  return Signed(Bits(gmtTime) + Bits(m_lGMTToLocal) - Bits(GetZRVGMTDiffTime(env)));
}

void CZUtil::GetZCurrentTime(int32_t* gmtTime, uint8_t* hundredths, int* daylightSaving) {
  SYSTEMTIME clock;
  dvr::GetLocalTime(&clock);
  CTime t(clock.wYear, clock.wMonth, clock.wDay, clock.wHour, clock.wMinute, clock.wSecond, -1);
  if (hundredths) *hundredths = static_cast<uint8_t>(clock.wMilliseconds / 10);
  if (gmtTime) *gmtTime = GetLocalTimeToGMTTime(&t);
  if (daylightSaving) {
    struct tm local;
    *daylightSaving = t.GetLocalTm(&local) && local.tm_isdst > 0 ? 1 : 0;
  }
}

CTime CZUtil::TimeToDayFirst(CTime t) { return AtLocalDayTime(t, 0, 0, 0); }

CTime CZUtil::TimeToDayLast(CTime t) { return AtLocalDayTime(t, 23, 59, 59); }

int32_t CZUtil::GetLocalTimeInfo(tagLOCAL_TIME_INFO* out) {
  if (!out) return rc::kBadArgument;
  std::memset(out, 0, sizeof(*out));
  CTime now = CTime::GetCurrentTime();
  out->lTime = Signed(Bits(now.GetTime()));
  struct tm local;
  if (now.GetLocalTm(&local)) {
    out->wYear = static_cast<int16_t>(local.tm_year + 1900);
    out->byMonth = static_cast<int8_t>(local.tm_mon + 1);
    out->byDay = static_cast<int8_t>(local.tm_mday);
    out->byHour = static_cast<int8_t>(local.tm_hour);
    out->byMinute = static_cast<int8_t>(local.tm_min);
    out->bySecond = static_cast<int8_t>(local.tm_sec);
    out->byDST = static_cast<uint8_t>(local.tm_isdst > 0 ? local.tm_isdst : 0);
  }
  out->byGMTHour = static_cast<int8_t>(m_lGMTToLocal / kSecondsPerHour);  // toward zero
  return rc::kOk;
}

int32_t CZUtil::GetSiteConnectTime(const tagLOCAL_TIME_INFO* site, int32_t gmtTime, CTime* out) {
  if (!site || !out) return rc::kBadArgument;
  if (site->lTime == 0) return rc::kLimitReached;
  uint32_t skew = WallClockSkew(*site);
  int32_t local =
      skew == 0 ? GetGMTTimeToLocalTime(gmtTime) : Signed(Bits(gmtTime) + SiteOffset(*site) + skew);
  *out = CTime(static_cast<time_t>(local));
  return rc::kOk;
}

int32_t CZUtil::GetSiteGMTToLocal(const tagLOCAL_TIME_INFO* site, int32_t* out) {
  if (!site || !out) return rc::kBadArgument;
  if (site->lTime == 0) return rc::kLimitReached;
  *out = Signed(SiteOffset(*site));
  return rc::kOk;
}

int32_t CZUtil::GetCenterTimeToSiteTime(const tagLOCAL_TIME_INFO* site, int32_t localTime,
                                        CTime* out) {
  if (!site || !out) return rc::kBadArgument;
  uint32_t skew = WallClockSkew(*site);
  int32_t gmt;
  if (skew == 0) {
    CTime local(static_cast<time_t>(localTime));
    gmt = GetLocalTimeToGMTTime(&local);
  } else {
    gmt = Signed(Bits(localTime) - SiteOffset(*site) - skew);
  }
  *out = CTime(static_cast<time_t>(gmt));
  return rc::kOk;
}

// The hook is kept for callers that trace times; it formats and writes nothing, since the
// library prints only through its message hook.
void CZUtil::TIME_TRACE(CTime /*t*/, std::string /*text*/, int /*value*/) {}

int CZUtil::GetDelay(int level) {
  if (level < 0 || level > 50) return level;
  if (level <= 10) return level * 2;
  if (level <= 20) return level * 4;
  if (level <= 30) return level * 8;
  if (level <= 40) return level * 16;
  return level * 20;
}
