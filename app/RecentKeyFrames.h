// The key frames a recording has written lately, per camera, each with the box that holds it and
// the time its group of pictures reaches, so that an event from outside can be pointed at the
// frame that shows its moment. Bounded: per camera at most kMostKeys key frames, none older than
// kKeptUs of frame time behind the camera's newest frame.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "format/BoxFormat.h"

namespace tool {

// A key frame written: where it lies, and the time of the last frame of its group written so far.
struct KeyFrameMark {
  int32_t boxId = 0;
  char drive = 0;
  tagBOX_FRAMEID id{};
  uint32_t itemNo = 0;  // 1-based, as an event names it
  int64_t timeUs = 0;
  int64_t groupEndUs = 0;
};

class RecentKeyFrames {
 public:
  static constexpr size_t kMostKeys = 4096;
  static constexpr int64_t kKeptUs = 15 * 60 * 1000000ll;

  RecentKeyFrames();

  // A key frame of `camera` (0 to kCameraCount - 1; others are ignored) was written; times given
  // for a camera never fall.
  void Key(int camera, const KeyFrameMark& mark);
  // A dependent frame of the camera's newest group was written at `timeUs`.
  void Dependent(int camera, int64_t timeUs);
  // The box is given up (reused or removed): its key frames are no longer shown.
  void ForgetBox(int32_t boxId);
  void Clear();

  // The key frame that shows the moment `timeUs` of `camera`: the latest at or before it whose
  // group reaches to within `nearUs` of it, else the earliest after it by at most `nearUs` (the
  // moment fell just before the camera's recording resumed). Null when the camera recorded
  // nothing that near.
  const KeyFrameMark* Showing(int camera, int64_t timeUs, int64_t nearUs) const;
  // The time of the camera's newest frame written; 0 before its first.
  int64_t NewestUs(int camera) const;

 private:
  std::vector<std::deque<KeyFrameMark>> cameras_;
};

}  // namespace tool
