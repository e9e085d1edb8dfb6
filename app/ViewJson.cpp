/*
 * Turns times and counts that are already read from the store into the JSON of the views, without
 * opening any box itself. SpanJson writes both ends of a span in three forms, and DayJson reshapes
 * a day's counters into per-camera and per-minute objects. Cameras are indexed from 0 in the
 * counters and numbered from 1 in the JSON.
 */
#include "app/ViewJson.h"

#include <vector>

#include "app/TimeText.h"
#include "format/BoxFormat.h"
#include "platform/Text.h"

namespace tool {

using nlohmann::json;

json SpanJson(dvr::Env* env, int32_t first, int32_t last) {
  return {{"from", FormatTime(env, first)},       {"to", FormatTime(env, last)},
          {"fromTime", UnixTime(env, first)},     {"toTime", UnixTime(env, last)},
          {"fromIso", FormatIsoTime(env, first)}, {"toIso", FormatIsoTime(env, last)}};
}

json DayJson(dvr::Env* env, const std::string& day, const DayBounds& bounds,
             const DayCounts& counts) {
  std::vector<int> cameras;
  int64_t total = 0;
  json perCamera = json::object();
  for (int c = 0; c < kCameraCount; ++c) {
    // Cameras without frames are left out of both "cameras" and "frames", so an empty day gives an
    // empty list and an empty object.
    total += counts.perCamera[c];
    if (counts.perCamera[c] == 0) continue;
    cameras.push_back(c + 1);
    perCamera[std::to_string(c + 1)] = counts.perCamera[c];
  }
  json minutes = json::array();
  for (int i = 0; i < 24 * 60; ++i) {
    json frames = json::object();
    int64_t sum = 0;
    for (int c = 0; c < kCameraCount; ++c) {
      if (counts.minutes[i][c] == 0) continue;
      frames[std::to_string(c + 1)] = counts.minutes[i][c];
      sum += counts.minutes[i][c];
    }
    // Minutes without frames are skipped; index 615 gives "10:15", hour 10 and minute 15.
    if (sum > 0)
      minutes.push_back({{"time", dvr::StrFormat("%02d:%02d", i / 60, i % 60)},
                         {"hour", i / 60},
                         {"minute", i % 60},
                         {"frames", frames},
                         {"total", sum}});
  }
  return {{"day", day},
          {"startTime", UnixTime(env, bounds.start)},
          {"endTime", UnixTime(env, bounds.end)},
          {"source", "frames of the boxes"},
          {"cameras", cameras},
          {"frames", perCamera},
          {"total", total},
          {"minutes", minutes}};
}

}  // namespace tool
