// day: the frames per minute and camera of one local day, counted from the boxes' records.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "Printing.h"
#include "ToolError.h"
#include "app/DayCounts.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "app/ViewJson.h"
#include "format/BoxFormat.h"
#include "platform/Text.h"

namespace tool {

namespace {

constexpr char kHeatLevels[] = " .:-=+*#";  // no frame, then more and more frames per minute
// sizeof counts the eight characters and the closing NUL, 9 in all, so this is 7: the index of
// '#', the highest level.
constexpr int kHeatTop = sizeof(kHeatLevels) - 2;

struct DayOptions {
  StoreOptions store;
  bool json = false;
  std::string day;  // YYYY-MM-DD
  int camera = 0;   // 1-based; all cameras summed unless cameraGiven
  // Tells a typed --camera 0, which RunDay refuses, from no --camera at all, which leaves camera
  // at 0 and means the sum.
  bool cameraGiven = false;
};

// Camera 0 gives the sum over the cameras. The index is not checked here: RunDay has refused
// numbers above kCameraCount before.
int64_t MinuteValue(const std::array<int64_t, kCameraCount>& minute, int camera) {
  if (camera > 0) return minute[camera - 1];
  int64_t sum = 0;
  for (int64_t n : minute) sum += n;
  return sum;
}

char HeatCell(int64_t value, int64_t top) {
  if (value <= 0 || top <= 0) return kHeatLevels[0];
  // Rounds up, so a single frame is never drawn as none. With top 70, a value of 10 gives 1 + 69 /
  // 70 = 1, 11 gives 1 + 76 / 70 = 2, and 70 gives 1 + 489 / 70 = 7.
  const int64_t level = 1 + (value * kHeatTop - 1) / top;
  return kHeatLevels[std::min<int64_t>(level, kHeatTop)];
}

std::string HeatMap(const DayCounts& counts, int camera) {
  int64_t top = 0;
  // The busiest minute of the drawn camera, or of the sum, sets the scale, so the same character
  // can stand for another count on another day or camera.
  for (const auto& minute : counts.minutes) top = std::max(top, MinuteValue(minute, camera));
  std::string tens, ones;
  for (int m = 0; m < 60; ++m) {
    tens += m % 10 == 0 ? static_cast<char>('0' + m / 10) : ' ';
    ones += static_cast<char>('0' + m % 10);
  }
  std::string map = "    " + tens + "  minute\n    " + ones + "\n";
  for (int hour = 0; hour < 24; ++hour) {
    map += dvr::StrFormat("%02d |", hour);
    for (int m = 0; m < 60; ++m)
      map += HeatCell(MinuteValue(counts.minutes[hour * 60 + m], camera), top);
    map += "|\n";
  }
  map += dvr::StrFormat("scale: '%c' none", kHeatLevels[0]);
  for (int level = 1; level <= kHeatTop; ++level) {
    const int64_t upTo = level * top / kHeatTop;  // the most frames a minute that `level` draws
    if (top > 0)
      map += dvr::StrFormat(", '%c' to %lld", kHeatLevels[level], static_cast<long long>(upTo));
  }
  return map + " frames a minute\n";
}

int RunDay(const DayOptions& options) {
  // The day and the camera are checked before the store is opened, so a mistyped command line
  // fails without touching it.
  const int64_t localStart = ParseLocalDay(options.day, "day");
  if (options.cameraGiven && (options.camera < 1 || options.camera > kCameraCount))
    UsageFail("--camera " + std::to_string(options.camera) + ": cameras count from 1 to 32");
  Store store(options.store, StoreUse::kReading, PrintNotice);
  const DayBounds bounds = LocalDayBounds(store.env(), localStart, options.day, "day");
  const int32_t dayStart = bounds.start, dayEnd = bounds.end;
  DayCounts counts = CountDay(store, dayStart, dayEnd);
  // Comes before the totals are added up, so the camera list, the total, the map and the JSON all
  // hold this camera's frames alone.
  if (options.cameraGiven) KeepOnlyCamera(&counts, options.camera);
  std::vector<int> cameras;
  int64_t total = 0;
  for (int c = 0; c < kCameraCount; ++c) {
    if (counts.perCamera[c] > 0) cameras.push_back(c + 1);
    total += counts.perCamera[c];
  }

  if (options.json) {
    PrintJson(DayJson(store.env(), options.day, bounds, counts));
    return kExitOk;
  }
  const std::string who =
      options.cameraGiven ? dvr::StrFormat("camera %d", options.camera) : "all cameras summed";
  Print(dvr::StrFormat("%s: frames per minute, %s\n", options.day.c_str(), who.c_str()));
  Print(HeatMap(counts, options.camera));
  std::string line = dvr::StrFormat("frames: %lld", static_cast<long long>(total));
  for (int c : cameras)
    line += dvr::StrFormat(", camera %d: %lld", c, static_cast<long long>(counts.perCamera[c - 1]));
  Print(line + "\n");
  return kExitOk;
}

}  // namespace

Command AddDayCommand(CLI::App& app) {
  auto options = std::make_shared<DayOptions>();
  CLI::App* day = app.add_subcommand("day", "frames per minute and camera of one day");
  AddStoreOptions(day, &options->store);
  day->add_option("day", options->day, "the day, YYYY-MM-DD")->required();
  CLI::Option* camera =
      day->add_option("--camera", options->camera, "draw one camera (from 1) instead of the sum");
  day->add_flag("--json", options->json, "print the counts as JSON");
  // The parser writes into *options after this function has returned, so the lambda shares its
  // ownership. Whether --camera was typed is known only after parsing, hence count() is asked when
  // run is called; the Option belongs to the app, which must still exist then.
  return {day, [options, camera] {
            options->cameraGiven = camera->count() > 0;
            return RunDay(*options);
          }};
}

}  // namespace tool
