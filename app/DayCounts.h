// A day of a store's recording: the frames of each camera in each minute of one local day,
// counted from the records of its boxes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/CatalogueSummary.h"
#include "app/Store.h"
#include "format/BoxFormat.h"
#include "platform/Env.h"

namespace tool {

// Frames per camera (0-based) in each minute of one local day.
struct DayCounts {
  std::vector<std::array<int64_t, kCameraCount>> minutes =
      std::vector<std::array<int64_t, kCameraCount>>(24 * 60);
  std::array<int64_t, kCameraCount> perCamera{};
};

// One local day in the store's GMT seconds: [start, end).
struct DayBounds {
  int32_t start = 0;
  int32_t end = 0;
};

// The bounds of the local day that begins at the instant `localStart` (ParseLocalDay), for the
// store of `env`: a local day lasts 23 to 25 hours, and the last day that can be typed ends where
// times can no longer be kept. `text` and `option` name the day in a failure, a bad value when
// the recorder cannot keep its start.
DayBounds LocalDayBounds(dvr::Env* env, int64_t localStart, const std::string& text,
                         const std::string& option);

// The frames of the store's boxes whose times lie in [dayStart, dayEnd), by camera and by the
// local hour and minute of their time. Boxes whose index cannot be opened or read as a header are
// passed over (the listing tells them); a read that fails midway fails naming the index file.
DayCounts CountDay(Store& store, int32_t dayStart, int32_t dayEnd);

// Adds the frames of one box that lie in [dayStart, dayEnd) to the counts.
void CountBoxFrames(dvr::Env* env, const BoxSummary& box, int32_t dayStart, int32_t dayEnd,
                    DayCounts* counts);

// Leaves only one camera's frames (`camera` from 1) in the counts.
void KeepOnlyCamera(DayCounts* counts, int camera);

}  // namespace tool
