// The platform's time class over time_t, and the local calendar clock.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>

static_assert(sizeof(time_t) == 8, "CTime holds 64-bit seconds");

// A point in time: seconds since 1970-01-01 00:00:00 UTC. Calendar readings use the host's zone
// as TZ names it at the moment of the call.
class CTime {
 public:
  CTime() = default;
  explicit CTime(time_t time) : time_(time) {}
  // The instant at which the local wall clock reads the given calendar fields (month 1-12).
  // dst is the daylight-saving flag handed to mktime: -1 lets the zone decide, 0 reads the
  // fields as standard time, 1 as daylight time. Fields out of range are normalised as mktime
  // does; a reading that mktime cannot represent gives -1.
  CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);

  // Now, from the same clock as dvr::GetLocalTime.
  static CTime GetCurrentTime();

  time_t GetTime() const { return time_; }

  // Break the time down into *out (a per-thread buffer when out is null) and return it; null
  // when the time cannot be broken down.
  struct tm* GetLocalTm(struct tm* out = nullptr) const;
  struct tm* GetGmtTm(struct tm* out = nullptr) const;

  // Local calendar fields; month 1-12; day of week 1 = Sunday .. 7 = Saturday. 0 when the time
  // cannot be broken down.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;

  auto operator<=>(const CTime&) const = default;

  CTime operator+(time_t seconds) const { return CTime(time_ + seconds); }
  CTime operator-(time_t seconds) const { return CTime(time_ - seconds); }
  time_t operator-(const CTime& other) const { return time_ - other.time_; }
  CTime& operator+=(time_t seconds) {
    time_ += seconds;
    return *this;
  }
  CTime& operator-=(time_t seconds) {
    time_ -= seconds;
    return *this;
  }

 private:
  time_t time_ = 0;
};

// The platform's broken-down clock reading; wDayOfWeek 0 = Sunday, wMonth 1-12.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

namespace dvr {

// The local calendar clock now, with milliseconds.
void GetLocalTime(SYSTEMTIME* out);

// The wall clock (CLOCK_REALTIME) in nanoseconds since 1970-01-01 00:00:00 UTC, the clock file
// systems stamp change times from. It may step back or forward when the clock is set.
int64_t GetWallClockNs();

// Suspends the calling thread for at least the given time.
void Sleep(uint32_t milliseconds);

}  // namespace dvr
