#include "platform/Time.h"

#include <cerrno>
#include <cstring>

namespace dvr {
namespace {

// The local breakdown of time; all zero (tm_mday 0) when there is none.
struct tm LocalFields(time_t time) {
  struct tm fields;
  std::memset(&fields, 0, sizeof(fields));
  ::tzset();
  if (!::localtime_r(&time, &fields)) std::memset(&fields, 0, sizeof(fields));
  return fields;
}

}  // namespace
}  // namespace dvr

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
  struct tm fields;
  std::memset(&fields, 0, sizeof(fields));
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = dst;
  time_ = ::mktime(&fields);  // mktime reads TZ afresh.
}

// The same clock as GetLocalTime: time() may read a coarser copy of it that runs a few
// milliseconds behind, so the two would disagree about the second just after it begins.
CTime CTime::GetCurrentTime() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return CTime(now.tv_sec);
}

struct tm* CTime::GetLocalTm(struct tm* out) const {
  thread_local struct tm buffer;
  if (!out) out = &buffer;
  // localtime_r need not look at TZ again; tzset makes a changed zone count, as localtime does.
  ::tzset();
  return ::localtime_r(&time_, out);
}

struct tm* CTime::GetGmtTm(struct tm* out) const {
  thread_local struct tm buffer;
  if (!out) out = &buffer;
  return ::gmtime_r(&time_, out);
}

int CTime::GetYear() const {
  struct tm fields = dvr::LocalFields(time_);
  return fields.tm_mday ? fields.tm_year + 1900 : 0;
}
int CTime::GetMonth() const {
  struct tm fields = dvr::LocalFields(time_);
  return fields.tm_mday ? fields.tm_mon + 1 : 0;
}
int CTime::GetDay() const { return dvr::LocalFields(time_).tm_mday; }
int CTime::GetHour() const { return dvr::LocalFields(time_).tm_hour; }
int CTime::GetMinute() const { return dvr::LocalFields(time_).tm_min; }
int CTime::GetSecond() const { return dvr::LocalFields(time_).tm_sec; }
int CTime::GetDayOfWeek() const {
  struct tm fields = dvr::LocalFields(time_);
  return fields.tm_mday ? fields.tm_wday + 1 : 0;
}

namespace dvr {

void GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm fields = LocalFields(now.tv_sec);
  out->wYear = static_cast<uint16_t>(fields.tm_year + 1900);
  out->wMonth = static_cast<uint16_t>(fields.tm_mon + 1);
  out->wDayOfWeek = static_cast<uint16_t>(fields.tm_wday);
  out->wDay = static_cast<uint16_t>(fields.tm_mday);
  out->wHour = static_cast<uint16_t>(fields.tm_hour);
  out->wMinute = static_cast<uint16_t>(fields.tm_min);
  out->wSecond = static_cast<uint16_t>(fields.tm_sec);
  out->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

int64_t GetWallClockNs() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void Sleep(uint32_t milliseconds) {
  struct timespec remaining;
  remaining.tv_sec = milliseconds / 1000;
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace dvr
