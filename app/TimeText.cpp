/*
 * Turns typed text into times, lengths and sizes, and stored times back into text. Three readings
 * of time meet here: the host's wall clock, the Unix instant, and the stored GMT time that carries
 * the Env's correction. Parsing goes from text to an instant in ParseInstant and on to a stored
 * time in ToStoredTime; formatting goes back through UnixTime and then the host's local clock.
 * Date and clock fields are checked before calendar arithmetic uses them, and a refused value ends
 * in FailValue with the option's name.
 */
#include "app/TimeText.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <regex>

#include "app/AppError.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "util/ZUtil.h"

namespace tool {

namespace {

constexpr int64_t kLatestTime = 2147483647;  // frame times are signed 32-bit seconds
constexpr int kFirstYear = 1970;
// The last year that fits whole: signed 32-bit seconds run out in January 2038.
constexpr int kLastYear = 2037;
constexpr int64_t kSecondsPerDay = 86400;
// Zone offsets lie between these, in minutes east of UTC.
constexpr int kWestmostOffset = -12 * 60;
constexpr int kEastmostOffset = 14 * 60;

const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

[[noreturn]] void BadValue(const std::string& option, const std::string& text,
                           const std::string& expected) {
  FailValue(option + ": \"" + text + "\" is not " + expected);
}

[[noreturn]] void BadField(const std::string& option, const std::string& text,
                           const std::string& expected, const std::string& wrong) {
  BadValue(option, text, expected + ": " + wrong);
}

int DaysInMonth(int year, int month) {
  namespace chrono = std::chrono;
  // The calendar supplies the month's last day, so leap years come out right: February gives 29 in
  // 2024 and 28 in 2023.
  const chrono::year_month_day_last last{chrono::year{year} / chrono::month{unsigned(month)} /
                                         chrono::last};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// What is wrong with a calendar date, or empty text when it names a day of 1970-2037.
std::string DateProblem(int year, int month, int day) {
  if (year < kFirstYear || year > kLastYear)
    return dvr::StrFormat("the year %04d is outside %d-%d", year, kFirstYear, kLastYear);
  // Must come before the day check, which uses the month in DaysInMonth and as an index into
  // kMonthNames.
  if (month < 1 || month > 12) return dvr::StrFormat("there is no month %02d", month);
  const int days = DaysInMonth(year, month);
  if (day < 1 || day > days)
    return dvr::StrFormat("%s %d has no day %02d (it has %d days)", kMonthNames[month - 1], year,
                          day, days);
  return "";
}

// What is wrong with a clock reading, or empty text when it names a second of a day.
std::string ClockProblem(int hour, int minute, int second) {
  if (hour > 23) return dvr::StrFormat("hour %02d is not 00 to 23", hour);
  if (minute > 59) return dvr::StrFormat("minute %02d is not 00 to 59", minute);
  if (second > 59) return dvr::StrFormat("second %02d is not 00 to 59", second);
  return "";
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int year, int month, int day) {
  namespace chrono = std::chrono;
  const chrono::year_month_day date{chrono::year{year}, chrono::month{unsigned(month)},
                                    chrono::day{unsigned(day)}};
  // A plain day count with no time zone in it: 1970-01-02 gives 1.
  return chrono::sys_days{date}.time_since_epoch().count();
}

// The instant of a local wall-clock reading, or -1 when the clock never shows it (it skips
// that hour for daylight saving). An hour that the clock shows twice gives the first instant.
int64_t LocalInstant(int year, int month, int day, int hour, int minute, int second) {
  const int64_t instant = CTime(year, month, day, hour, minute, second).GetTime();
  const CTime back(static_cast<time_t>(instant));
  // A reading inside a skipped hour has no instant of its own, so reading the result back gives
  // other fields; 02:30 may come back as 03:30.
  if (back.GetYear() != year || back.GetMonth() != month || back.GetDay() != day ||
      back.GetHour() != hour || back.GetMinute() != minute || back.GetSecond() != second)
    return -1;
  return instant;
}

// "Z", "+hh:mm", "-hhmm": minutes east of UTC; false when no zone has that offset.
bool ParseOffset(const std::string& zone, int* minutes) {
  if (zone == "Z") {
    *minutes = 0;
    return true;
  }
  // The pattern in ParseInstant guarantees a sign and four digits, with or without the colon, so
  // the first two are hours and the last two minutes: -03:30 gives -210, while +14:30 gives 870
  // and is refused.
  const std::string digits = zone.substr(1);
  const int hours = std::stoi(digits.substr(0, 2));
  const int rest = std::stoi(digits.substr(digits.size() - 2));
  if (rest > 59) return false;
  *minutes = (hours * 60 + rest) * (zone[0] == '-' ? -1 : 1);
  return *minutes >= kWestmostOffset && *minutes <= kEastmostOffset;
}

// How far the local wall clock is ahead of UTC at an instant, in seconds.
int64_t LocalOffset(const CTime& t) {
  // The local reading is counted as if it were UTC; its distance from the true instant is the
  // offset in force then, daylight saving included. A clock showing 12:00 at 10:00 UTC gives 7200.
  const int64_t reading = DaysFromCivil(t.GetYear(), t.GetMonth(), t.GetDay()) * kSecondsPerDay +
                          t.GetHour() * 3600 + t.GetMinute() * 60 + t.GetSecond();
  return reading - t.GetTime();
}

// ParseLocalTime; `expected` names what the text should have been.
int64_t ParseInstant(const std::string& text, const std::string& option,
                     const std::string& expected) {
  // The time of day is optional, and seconds or a zone are accepted only after one; fields left
  // out count as 0.
  static const std::regex kPattern(
      R"((\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}:?\d{2})?)?)");
  std::smatch m;
  if (!std::regex_match(text, m, kPattern)) BadValue(option, text, expected);
  auto field = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  const int year = field(1), month = field(2), day = field(3);
  const int hour = field(4), minute = field(5), second = field(6);
  std::string problem = DateProblem(year, month, day);
  if (problem.empty()) problem = ClockProblem(hour, minute, second);
  if (!problem.empty()) BadField(option, text, expected, problem);
  if (m[7].matched) {
    int offsetMinutes = 0;
    if (!ParseOffset(m[7].str(), &offsetMinutes))
      BadField(option, text, expected, m[7].str() + " is not a zone offset (-12:00 to +14:00)");
    // With an offset given, the host's zone plays no part: 2024-03-01 12:00+02:00 is 10:00 UTC.
    return DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second -
           int64_t{offsetMinutes} * 60;
  }
  // A bare date bypasses the skipped-hour test, so a zone whose clocks skip midnight does not turn
  // the day into an error.
  if (!m[4].matched) return CTime(year, month, day, 0, 0, 0).GetTime();  // the day's first second
  const int64_t instant = LocalInstant(year, month, day, hour, minute, second);
  if (instant < 0)
    BadField(option, text, expected,
             "the local clock skips it (daylight saving begins); give an offset or a time outside "
             "the skipped hour");
  return instant;
}

}  // namespace

int64_t ParseLocalTime(const std::string& text, const std::string& option) {
  return ParseInstant(text, option, "a time (YYYY-MM-DD HH:MM:SS)");
}

int32_t ToStoredTime(dvr::Env* env, int64_t instant, const std::string& text,
                     const std::string& option) {
  if (instant < 0 || instant > kLatestTime) BadValue(option, text, "a time the recorder can keep");
  const CTime t(static_cast<time_t>(instant));
  // The correction can push an instant near either end out of range, so the corrected value is
  // tested too, in 64 bits, before the conversion that returns only 32.
  const int64_t stored = int64_t{instant} - CZUtil::m_lGMTToLocal + CZUtil::GetZRVGMTDiffTime(env);
  if (stored < 0 || stored > kLatestTime) BadValue(option, text, "a time the recorder can keep");
  return CZUtil::GetLocalTimeToGMTTime(env, &t);
}

int32_t ParseTime(dvr::Env* env, const std::string& text, const std::string& option) {
  return ToStoredTime(env, ParseLocalTime(text, option), text, option);
}

int64_t ParseLocalDay(const std::string& text, const std::string& option) {
  static const std::regex kPattern(R"(\d{4}-\d{2}-\d{2})");
  const std::string expected = "a day (YYYY-MM-DD)";
  // ParseInstant would also accept a time of day, so the narrower pattern is tested first.
  if (!std::regex_match(text, kPattern)) BadValue(option, text, expected);
  return ParseInstant(text, option, expected);
}

int32_t ParseDay(dvr::Env* env, const std::string& text, const std::string& option) {
  return ToStoredTime(env, ParseLocalDay(text, option), text, option);
}

void ParseMonth(const std::string& text, const std::string& option, int* year, int* month) {
  static const std::regex kPattern(R"((\d{4})-(\d{2}))");
  const std::string expected = "a month (YYYY-MM)";
  std::smatch m;
  if (!std::regex_match(text, m, kPattern)) BadValue(option, text, expected);
  *year = std::stoi(m[1].str());
  *month = std::stoi(m[2].str());
  // Day 1 exists in every month, so only the year or the month can be at fault.
  const std::string problem = DateProblem(*year, *month, 1);
  if (!problem.empty()) BadField(option, text, expected, problem);
}

int64_t ParseDuration(const std::string& text, const std::string& option) {
  static const std::regex kWhole(R"(\d+)");
  static const std::regex kPart(R"((\d+(?:\.\d+)?)([hms]))");
  if (std::regex_match(text, kWhole)) {
    // A bare number is seconds; nine digits at most keep it below 1e9 and within what std::stoll
    // can hold.
    if (text.size() > 9 || std::stoll(text) <= 0) BadValue(option, text, "a length of time");
    return std::stoll(text);
  }
  double total = 0;
  size_t at = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), kPart), end; it != end; ++it) {
    // Each part must start where the last one ended, or the text between them would be passed
    // over. 1h30m adds 3600 and 1800 to 5400; "1h 30m" is refused at the space.
    if (static_cast<size_t>(it->position()) != at) BadValue(option, text, "a length (2m, 1h30m)");
    const double unit = (*it)[2] == "h" ? 3600 : (*it)[2] == "m" ? 60 : 1;
    total += std::stod((*it)[1].str()) * unit;
    at += it->length();
  }
  // Refuses text without any part, leftovers after the last one, as in 1h30, and totals under a
  // second. What passes is rounded to whole seconds, so 1.5s gives 2.
  if (at == 0 || at != text.size() || total < 1 || total > 1e9)
    BadValue(option, text, "a length (2m, 1h30m)");
  return static_cast<int64_t>(std::llround(total));
}

uint64_t ParseSize(const std::string& text, const std::string& option) {
  static const std::regex kPattern(R"((\d{1,12})([KMG]?)i?B?)", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(text, m, kPattern)) BadValue(option, text, "a size (64M, 1G)");
  uint64_t bytes = std::stoull(m[1].str());
  const char unit =
      m[2].matched && m[2].length() ? static_cast<char>(std::toupper(m[2].str()[0])) : 0;
  // Units are powers of 1024 whatever the suffix: 64M, 64MB and 64MiB all give 64 shifted by 20,
  // or 67108864.
  const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
  // Tested before the shift, which would silently drop high bits. With G the largest number is
  // 17179869183.
  if (bytes > (UINT64_MAX >> shift)) BadValue(option, text, "a size below 16 EiB");
  bytes <<= shift;
  if (bytes == 0) BadValue(option, text, "a size above 0");
  return bytes;
}

int64_t UnixTime(dvr::Env* env, int32_t gmtTime) {
  return CZUtil::GetGMTTimeToLocalTime(env, gmtTime);
}

std::string FormatTime(dvr::Env* env, int32_t gmtTime) {
  CTime t(static_cast<time_t>(UnixTime(env, gmtTime)));
  return dvr::StrFormat("%04d-%02d-%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(),
                        t.GetHour(), t.GetMinute(), t.GetSecond());
}

std::string FormatIsoTime(dvr::Env* env, int32_t gmtTime) {
  CTime t(static_cast<time_t>(UnixTime(env, gmtTime)));
  const int64_t offset = LocalOffset(t);
  // Hours and minutes come from the absolute value and the sign is printed apart: -12600 seconds
  // gives -03:30.
  const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  return dvr::StrFormat("%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.GetYear(), t.GetMonth(),
                        t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond(),
                        offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                        static_cast<int>(minutes % 60));
}

int64_t NowUs(dvr::Env* env) {
  const int64_t unixUs = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const CTime second(static_cast<time_t>(unixUs / 1000000));
  // The result is on the stored scale, not Unix time. Only whole seconds go through the
  // conversion; widening them first keeps the product from overflowing 32 bits, and the
  // microseconds are added back.
  return int64_t{CZUtil::GetLocalTimeToGMTTime(env, &second)} * 1000000 + unixUs % 1000000;
}

}  // namespace tool
