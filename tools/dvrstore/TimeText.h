// The times and lengths an operator types and reads. Times are local wall-clock times; the
// library keeps its own GMT seconds (CZUtil's time base: the wall clock's UTC reading, which is
// what CZUtil::GetGMTTimeToLocalTime and the calendar queries turn back into local days).
#pragma once

#include <cstdint>
#include <string>

namespace tool {

// "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS" (ISO 8601, also with a trailing "Z" or "+hh:mm"
// offset, which then holds instead of the local zone), "YYYY-MM-DD HH:MM" or "YYYY-MM-DD" (its
// midnight). Returns the library's GMT seconds; a text that does not parse, or a time outside the
// years 1970-2037, fails with exit 2 naming `option` and the text.
int32_t ParseTime(const std::string& text, const std::string& option);

// "YYYY-MM-DD": the GMT seconds of that local day's midnight; exit 2 otherwise.
int32_t ParseDay(const std::string& text, const std::string& option);

// "YYYY-MM": year and month; exit 2 otherwise.
void ParseMonth(const std::string& text, const std::string& option, int* year, int* month);

// "90", "90s", "2m", "1h30m", "1.5h": whole seconds, above 0; exit 2 otherwise.
int64_t ParseDuration(const std::string& text, const std::string& option);

// "64M", "1G", "512K", "1000": bytes, above 0; exit 2 otherwise.
uint64_t ParseSize(const std::string& text, const std::string& option);

// The library's GMT seconds as the local "YYYY-MM-DD HH:MM:SS".
std::string FormatTime(int32_t gmtTime);

// Now in the library's GMT time base, in microseconds (a recorder's frame clock).
int64_t NowUs();

}  // namespace tool
