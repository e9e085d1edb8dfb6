#include "app/DayCounts.h"

#include <algorithm>
#include <climits>

#include "app/AppError.h"
#include "app/TimeText.h"
#include "box/BoxIndexFile.h"
#include "outside/FileIO.h"
#include "platform/Time.h"

namespace tool {

namespace {

// The minute of the day at which the local clock reads the time, as every command shows times.
int MinuteOfDay(dvr::Env* env, int32_t time) {
  const std::string text = FormatTime(env, time);  // "YYYY-MM-DD HH:MM:SS"
  return std::stoi(text.substr(11, 2)) * 60 + std::stoi(text.substr(14, 2));
}

// The first second of the local day after the one that begins at dayStart: a local day lasts 23
// to 25 hours.
int64_t NextLocalDay(int64_t dayStart) {
  const CTime day(static_cast<time_t>(dayStart));
  return CTime(day.GetYear(), day.GetMonth(), day.GetDay() + 1, 0, 0, 0).GetTime();
}

}  // namespace

DayBounds LocalDayBounds(dvr::Env* env, int64_t localStart, const std::string& text,
                         const std::string& option) {
  DayBounds day;
  day.start = ToStoredTime(env, localStart, text, option);
  // The last day that can be typed ends where times can no longer be kept.
  day.end = static_cast<int32_t>(
      std::min<int64_t>(int64_t{day.start} + NextLocalDay(localStart) - localStart, INT32_MAX));
  return day;
}

void CountBoxFrames(dvr::Env* env, const BoxSummary& box, int32_t dayStart, int32_t dayEnd,
                    DayCounts* counts) {
  CFileIO file(env);
  tagBOX_FILE_INDEXHDR header{};
  if (!OpenIndex(&file, box, &header).empty()) return;
  dvr::BoxIndexFile index(file);
  int32_t cachedTime = -1;
  int cachedMinute = 0;
  index.ScanRecords([&](int64_t k, const tagBOX_INDEX& record) {
    if (k >= box.records) return false;
    const int32_t t = record.frameID.lTime;
    const int camera = record.frameID.byCamera;
    if (t < dayStart || t >= dayEnd || camera >= kCameraCount) return true;
    if (t != cachedTime) {
      cachedTime = t;
      cachedMinute = MinuteOfDay(env, t);
    }
    ++counts->minutes[cachedMinute][camera];
    ++counts->perCamera[camera];
    return true;
  });
}

DayCounts CountDay(Store& store, int32_t dayStart, int32_t dayEnd) {
  DayCounts counts;
  for (const BoxSummary& box : SummarizeCatalogue(store)) {
    if (!box.problem.empty() || box.records == 0) continue;
    if (box.lastTime < dayStart || box.firstTime >= dayEnd) continue;
    try {
      CountBoxFrames(store.env(), box, dayStart, dayEnd, &counts);
    } catch (const CFileException& e) {
      Fail(box.basePath() + ".bix cannot be read: " + e.what());
    }
  }
  return counts;
}

void KeepOnlyCamera(DayCounts* counts, int camera) {
  auto keep = [camera](std::array<int64_t, kCameraCount>* perCamera) {
    for (int c = 0; c < kCameraCount; ++c)
      if (c != camera - 1) (*perCamera)[c] = 0;
  };
  for (auto& minute : counts->minutes) keep(&minute);
  keep(&counts->perCamera);
}

}  // namespace tool
