/*
 * Tallies one camera's frames into a counter for each second of the window, then joins the seconds
 * that hold frames into stretches. FindRecordedSpans passes over boxes by their summary's times
 * and camera mask, and CountCameraSeconds adds the index records of the others to the shared
 * counters. The stretches are built once the boxes are counted, so the order of boxes and records
 * does not matter.
 */
#include "app/RecordedSpans.h"

#include <string>

#include "app/AppError.h"
#include "app/CatalogueSummary.h"
#include "box/BoxIndexFile.h"
#include "format/BoxFormat.h"
#include "outside/FileIO.h"

namespace tool {

namespace {

// Adds the frames of `camera` in box `box` that lie in [from, to) to the frames per second of
// the window.
void CountCameraSeconds(dvr::Env* env, const BoxSummary& box, int camera, int32_t from, int32_t to,
                        std::vector<int64_t>* perSecond) {
  CFileIO file(env);
  tagBOX_FILE_INDEXHDR header{};
  if (!OpenIndex(&file, box, &header).empty()) return;
  dvr::BoxIndexFile index(file);
  index.ScanRecords([&](int64_t k, const tagBOX_INDEX& record) {
    // Records from the summary's count on are left out.
    if (k >= box.records) return false;
    const int32_t t = record.frameID.lTime;
    if (record.frameID.byCamera != camera || t < from || t >= to) return true;
    ++(*perSecond)[static_cast<size_t>(t - from)];
    return true;
  });
}

}  // namespace

std::vector<RecordedSpan> FindRecordedSpans(Store& store, int camera, int32_t from, int32_t to,
                                            int32_t gapSeconds) {
  // The 64-bit difference cannot overflow for distant bounds; past this check to - from is between
  // 1 and 90000.
  if (to <= from || int64_t{to} - from > kMostSpanWindowSeconds)
    FailValue("a window of " + std::to_string(int64_t{to} - from) +
              " s: it must last from 1 s to " + std::to_string(kMostSpanWindowSeconds) + " s");
  if (camera < 0 || camera >= kCameraCount)
    FailValue("camera " + std::to_string(camera + 1) + ": cameras count from 1 to 32");
  std::vector<int64_t> perSecond(static_cast<size_t>(to - from));
  const uint32_t cameraBit = uint32_t{1} << camera;
  for (const BoxSummary& box : SummarizeCatalogue(store)) {
    if (!box.problem.empty() || box.records == 0) continue;
    // A box's last second belongs to it, while to lies outside the window, hence < against >=.
    if (box.lastTime < from || box.firstTime >= to) continue;
    if ((box.header.dwCameraMask & cameraBit) == 0) continue;
    try {
      CountCameraSeconds(store.env(), box, camera, from, to, &perSecond);
    } catch (const CFileException& e) {
      Fail(box.basePath() + ".bix cannot be read: " + e.what());
    }
  }
  std::vector<RecordedSpan> spans;
  for (int32_t offset = 0; offset < to - from; ++offset) {
    const int64_t frames = perSecond[static_cast<size_t>(offset)];
    if (frames == 0) continue;
    const int32_t second = from + offset;
    // With a gap of 2, frames at seconds 10, 12 and 15 give the stretches 10 to 12 and 15 to 15.
    if (spans.empty() || int64_t{second} - spans.back().last > gapSeconds)
      spans.push_back(RecordedSpan{second, second, 0});
    spans.back().last = second;
    spans.back().frames += frames;
  }
  return spans;
}

}  // namespace tool
