/*
 * Turns the text an operator types for times, days, months, lengths and sizes into numbers, and
 * library times back into text. Each parser requires the whole text to fit its form and leaves
 * through BadValue, which throws, when it does not. ParseTime first reaches a Unix time and then
 * shifts it into the library's GMT base; FormatTime undoes that shift, and NowUs applies it to the
 * system clock.
 */
#include "TimeText.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>

#include "ToolError.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "util/ZUtil.h"

namespace tool {

namespace {

constexpr int64_t kLatestTime = 2147483647;  // frame times are signed 32-bit seconds

[[noreturn]] void BadValue(const std::string& option, const std::string& text,
                           const std::string& expected) {
  UsageFail(option + ": \"" + text + "\" is not " + expected);
}

bool FieldsInRange(int year, int month, int day, int hour, int minute, int second) {
  return year >= 1970 && year <= 2037 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
         hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Days since 1970-01-01 of a proleptic Gregorian date (the civil-from-days inverse).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080
  // - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int32_t ParseTime(const std::string& text, const std::string& option) {
  static const std::regex kPattern(
      R"((\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?(Z|[+-]\d{2}:?\d{2})?)?)");
  std::smatch m;
  if (!std::regex_match(text, m, kPattern)) BadValue(option, text, "a time (YYYY-MM-DD HH:MM:SS)");
  // A group left out reads as 0, which makes a bare date its midnight.
  auto field = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  const int year = field(1), month = field(2), day = field(3);
  const int hour = field(4), minute = field(5), second = field(6);
  if (!FieldsInRange(year, month, day, hour, minute, second))
    BadValue(option, text, "a time between 1970 and 2037");
  int64_t seconds;
  if (m[7].matched) {
    const std::string zone = m[7].str();
    int64_t offset = 0;
    if (zone != "Z") {
      // The first two and last two characters are the hours and minutes, with or without the
      // colon. For +02:00 the offset is 7200, so 12:00 becomes 10:00 UTC once it is subtracted.
      const std::string digits = zone.substr(1);
      const int hours = std::stoi(digits.substr(0, 2));
      const int minutes = std::stoi(digits.substr(digits.size() - 2));
      offset = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  } else {
    seconds = CTime(year, month, day, hour, minute, second).GetTime();
  }
  if (seconds < 0 || seconds > kLatestTime) BadValue(option, text, "a time the recorder can keep");
  const CTime instant(static_cast<time_t>(seconds));
  seconds = CZUtil::GetLocalTimeToGMTTime(&instant);
  // The shift can carry a time near either limit out of range, so the check is repeated before the
  // cast to 32 bits.
  if (seconds < 0 || seconds > kLatestTime) BadValue(option, text, "a time the recorder can keep");
  return static_cast<int32_t>(seconds);
}

int32_t ParseDay(const std::string& text, const std::string& option) {
  static const std::regex kPattern(R"(\d{4}-\d{2}-\d{2})");
  // ParseTime would also take a time of day, so the shape is narrowed here first.
  if (!std::regex_match(text, kPattern)) BadValue(option, text, "a day (YYYY-MM-DD)");
  return ParseTime(text, option);
}

void ParseMonth(const std::string& text, const std::string& option, int* year, int* month) {
  static const std::regex kPattern(R"((\d{4})-(\d{2}))");
  std::smatch m;
  if (!std::regex_match(text, m, kPattern)) BadValue(option, text, "a month (YYYY-MM)");
  *year = std::stoi(m[1].str());
  *month = std::stoi(m[2].str());
  if (*year < 1970 || *year > 2037 || *month < 1 || *month > 12)
    BadValue(option, text, "a month between 1970 and 2037");
}

int64_t ParseDuration(const std::string& text, const std::string& option) {
  static const std::regex kWhole(R"(\d+)");
  static const std::regex kPart(R"((\d+(?:\.\d+)?)([hms]))");
  if (std::regex_match(text, kWhole)) {
    // The digit count is tested first, so std::stoll never sees a number too long for it.
    if (text.size() > 9 || std::stoll(text) <= 0) BadValue(option, text, "a length of time");
    return std::stoll(text);
  }
  double total = 0;
  size_t at = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), kPart), end; it != end; ++it) {
    // A match must start where the last one ended: in "1h 30m" the second starts at 3 while at is
    // 2. "1h30m" gives 3600 + 1800 = 5400.
    if (static_cast<size_t>(it->position()) != at) BadValue(option, text, "a length (2m, 1h30m)");
    const double unit = (*it)[2] == "h" ? 3600 : (*it)[2] == "m" ? 60 : 1;
    total += std::stod((*it)[1].str()) * unit;
    at += it->length();
  }
  // at falls short of the size when text follows the last part. Totals under 1 fail before
  // rounding, so "0.5s" is refused.
  if (at == 0 || at != text.size() || total < 1 || total > 1e9)
    BadValue(option, text, "a length (2m, 1h30m)");
  return static_cast<int64_t>(std::llround(total));
}

uint64_t ParseSize(const std::string& text, const std::string& option) {
  static const std::regex kPattern(R"((\d{1,12})([KMG]?)i?B?)", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(text, m, kPattern)) BadValue(option, text, "a size (64M, 1G)");
  uint64_t bytes = std::stoull(m[1].str());
  // The group takes part in the match even when it is empty, hence the length test.
  const char unit =
      m[2].matched && m[2].length() ? static_cast<char>(std::toupper(m[2].str()[0])) : 0;
  if (unit == 'K') bytes <<= 10;
  if (unit == 'M') bytes <<= 20;
  if (unit == 'G') bytes <<= 30;
  if (bytes == 0) BadValue(option, text, "a size above 0");
  return bytes;
}

std::string FormatTime(int32_t gmtTime) {
  CTime t(static_cast<time_t>(CZUtil::GetGMTTimeToLocalTime(gmtTime)));
  return dvr::StrFormat("%04d-%02d-%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(),
                        t.GetHour(), t.GetMinute(), t.GetSecond());
}

int64_t NowUs() {
  const int64_t unixUs = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // Only whole seconds go through the shift; the microseconds are split off and added back.
  const CTime second(static_cast<time_t>(unixUs / 1000000));
  return int64_t{CZUtil::GetLocalTimeToGMTTime(&second)} * 1000000 + unixUs % 1000000;
}

}  // namespace tool
