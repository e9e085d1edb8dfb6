/*
 * Keeps a short, time-ordered queue of key frames for each camera and answers which of them shows
 * a given moment. Key opens a group, Dependent stretches the newest one, and Showing searches by
 * start time, then judges by group end.
 */
#include "app/RecentKeyFrames.h"

#include <algorithm>

namespace tool {

namespace {

bool IsCamera(int camera) { return camera >= 0 && camera < kCameraCount; }

}  // namespace

RecentKeyFrames::RecentKeyFrames() : cameras_(kCameraCount) {}

void RecentKeyFrames::Key(int camera, const KeyFrameMark& mark) {
  if (!IsCamera(camera)) return;
  std::deque<KeyFrameMark>& marks = cameras_[camera];
  marks.push_back(mark);
  marks.back().groupEndUs = mark.timeUs;
  // Age is judged by the group's end, so a long group outlives its key frame's own age: a key at
  // 1000 s drops groups that ended before 100 s. The mark just added never meets either condition,
  // so the queue cannot run empty.
  while (marks.size() > kMostKeys || marks.front().groupEndUs < mark.timeUs - kKeptUs)
    marks.pop_front();
}

void RecentKeyFrames::Dependent(int camera, int64_t timeUs) {
  if (!IsCamera(camera) || cameras_[camera].empty()) return;
  KeyFrameMark& newest = cameras_[camera].back();
  newest.groupEndUs = std::max(newest.groupEndUs, timeUs);
}

void RecentKeyFrames::ForgetBox(int32_t boxId) {
  for (std::deque<KeyFrameMark>& marks : cameras_)
    std::erase_if(marks, [boxId](const KeyFrameMark& mark) { return mark.boxId == boxId; });
}

void RecentKeyFrames::Clear() {
  for (std::deque<KeyFrameMark>& marks : cameras_) marks.clear();
}

const KeyFrameMark* RecentKeyFrames::Showing(int camera, int64_t timeUs, int64_t nearUs) const {
  if (!IsCamera(camera)) return nullptr;
  const std::deque<KeyFrameMark>& marks = cameras_[camera];
  // The binary search relies on times that never fall; `after` is the first key later than the
  // moment.
  const auto after =
      std::upper_bound(marks.begin(), marks.end(), timeUs,
                       [](int64_t time, const KeyFrameMark& mark) { return time < mark.timeUs; });
  if (after != marks.begin() && std::prev(after)->groupEndUs + nearUs >= timeUs)
    return &*std::prev(after);
  if (after != marks.end() && after->timeUs - timeUs <= nearUs) return &*after;
  return nullptr;
}

int64_t RecentKeyFrames::NewestUs(int camera) const {
  if (!IsCamera(camera) || cameras_[camera].empty()) return 0;
  return cameras_[camera].back().groupEndUs;
}

}  // namespace tool
