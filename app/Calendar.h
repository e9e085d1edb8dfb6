// Which local days of which months hold a store's recordings, as the saved-date summary of its
// Time event rings tells them.
#pragma once

#include <cstdint>
#include <vector>

#include "app/Store.h"

namespace tool {

struct RecordedMonth {
  int year = 0;
  int month = 0;         // 1..12
  int32_t dayFlags = 0;  // bit d - 1 set when local day d holds recordings
  // The days that hold recordings, ascending.
  std::vector<int> Days() const;
};

// The months that hold recordings, oldest first. Fails as the gathering does
// (Store::GatherForViewing) and when the summary cannot be read.
std::vector<RecordedMonth> RecordedMonths(Store& store);

// The days of one month that hold recordings (none when it holds none). Fails as RecordedMonths.
RecordedMonth RecordedDaysOf(Store& store, int year, int month);

}  // namespace tool
