// The times and lengths an operator types and reads. Times typed and shown are the reader's own
// local wall-clock times; the store keeps the recorder's GMT seconds (CZUtil's time base). The
// conversions below take the Env of the store whose times they are: a Store's Env carries its
// recorder's GMT correction (see Store.h), so that they name the same instants as the recorder
// did, whatever zone reads them. A null Env takes the process's correction.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Env.h"

namespace tool {

// "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS" (ISO 8601, also with a trailing "Z" or "+hh:mm"
// offset, which then holds instead of the local zone), "YYYY-MM-DD HH:MM" or "YYYY-MM-DD" (its
// first local second). Returns the instant (seconds since 1970 UTC). A text that does not parse,
// a field out of its range (a day the month lacks, hour 25), a year outside 1970-2037 or a local
// time that the clock skips for daylight saving fails as a bad value, naming `option`, the text and
// what is wrong with it.
int64_t ParseLocalTime(const std::string& text, const std::string& option);

// An instant in the store's GMT seconds; a bad value naming `option` and `text` when the recorder
// cannot keep it.
int32_t ToStoredTime(dvr::Env* env, int64_t instant, const std::string& text,
                     const std::string& option);

// ParseLocalTime, then ToStoredTime.
int32_t ParseTime(dvr::Env* env, const std::string& text, const std::string& option);

// "YYYY-MM-DD": the instant of that local day's first second; a bad value otherwise.
int64_t ParseLocalDay(const std::string& text, const std::string& option);

// "YYYY-MM-DD": the GMT seconds of that local day's first second; a bad value otherwise.
int32_t ParseDay(dvr::Env* env, const std::string& text, const std::string& option);

// "YYYY-MM": year and month; a bad value otherwise.
void ParseMonth(const std::string& text, const std::string& option, int* year, int* month);

// "90", "90s", "2m", "1h30m", "1.5h": whole seconds, above 0; a bad value otherwise.
int64_t ParseDuration(const std::string& text, const std::string& option);

// "64M", "1G", "512K", "1000": bytes, above 0; a bad value otherwise.
uint64_t ParseSize(const std::string& text, const std::string& option);

// The store's GMT seconds as the instant they name (seconds since 1970 UTC).
int64_t UnixTime(dvr::Env* env, int32_t gmtTime);

// The store's GMT seconds as the local "YYYY-MM-DD HH:MM:SS".
std::string FormatTime(dvr::Env* env, int32_t gmtTime);

// The store's GMT seconds as ISO 8601 with the local offset, "YYYY-MM-DDTHH:MM:SS+hh:mm".
std::string FormatIsoTime(dvr::Env* env, int32_t gmtTime);

// Now in the store's GMT time base, in microseconds (a recorder's frame clock).
int64_t NowUs(dvr::Env* env);

}  // namespace tool
