// The month records of the calendar: a local year and month, and a month with the flags of its
// days that hold recordings.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// A local calendar month. Year 0 with month 0 means unset.
struct tagSAVE_YEARMONTH {
  int16_t wYear;       // local calendar year
  uint8_t byMonth;     // 1..12
  uint8_t byReserved;  // 0
};

// One month of the saved-date table.
struct tagSAVE_YEARMONTH_DATE {
  tagSAVE_YEARMONTH yearMonth;  // the month
  int32_t nDayFlags;            // bit d - 1 set when local day d holds at least one entry
};

#pragma pack(pop)

static_assert(sizeof(tagSAVE_YEARMONTH) == 4);
static_assert(offsetof(tagSAVE_YEARMONTH, wYear) == 0);
static_assert(offsetof(tagSAVE_YEARMONTH, byMonth) == 2);
static_assert(offsetof(tagSAVE_YEARMONTH, byReserved) == 3);

static_assert(sizeof(tagSAVE_YEARMONTH_DATE) == 8);
static_assert(offsetof(tagSAVE_YEARMONTH_DATE, yearMonth) == 0);
static_assert(offsetof(tagSAVE_YEARMONTH_DATE, nDayFlags) == 4);
