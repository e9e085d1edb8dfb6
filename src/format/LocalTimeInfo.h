// tagLOCAL_TIME_INFO: the description of one host's clock that a site and a center exchange, so
// that each can show the other's times on the other's wall clock.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct tagLOCAL_TIME_INFO {
  int32_t lTime;          // that host's current local time (a CTime value)
  int16_t wYear;          // calendar year of lTime on that host, e.g. 2010
  int8_t byMonth;         // 1..12
  int8_t byDay;           // 1..31
  int8_t byHour;          // 0..23
  int8_t byMinute;        // 0..59
  int8_t bySecond;        // 0..59
  int8_t byGMTHour;       // that host's standard offset east of UTC in hours, truncated to zero
  uint8_t byDST;          // nonzero while daylight saving is in effect at lTime
  uint8_t byReserved[3];  // 0
};
#pragma pack(pop)

static_assert(sizeof(tagLOCAL_TIME_INFO) == 16);
static_assert(offsetof(tagLOCAL_TIME_INFO, lTime) == 0);
static_assert(offsetof(tagLOCAL_TIME_INFO, wYear) == 4);
static_assert(offsetof(tagLOCAL_TIME_INFO, byMonth) == 6);
static_assert(offsetof(tagLOCAL_TIME_INFO, byDay) == 7);
static_assert(offsetof(tagLOCAL_TIME_INFO, byHour) == 8);
static_assert(offsetof(tagLOCAL_TIME_INFO, byMinute) == 9);
static_assert(offsetof(tagLOCAL_TIME_INFO, bySecond) == 10);
static_assert(offsetof(tagLOCAL_TIME_INFO, byGMTHour) == 11);
static_assert(offsetof(tagLOCAL_TIME_INFO, byDST) == 12);
static_assert(offsetof(tagLOCAL_TIME_INFO, byReserved) == 13);
