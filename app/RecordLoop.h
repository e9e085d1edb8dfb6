// The record loop: takes the frames of one or more frame sources and writes them into a started
// recorder in time order (the earliest frame held first, frames of equal times in the order the
// sources are given), at the sources' own pace or at the wall clock's, until every source has
// ended, the span asked for is recorded or a stop is asked. It holds one frame of each source
// ahead. What it has done goes to its caller through a progress report and its statistics.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/FrameSource.h"
#include "app/ProgressMark.h"
#include "app/StopRequest.h"

namespace tool {

class Recorder;

enum class Pacing {
  // Each frame is written as soon as it is the earliest held: as fast as a file is read or a
  // pattern drawn, as a live camera sends.
  kSourcePace,
  // Each frame is written once the wall clock has come as far past the run's start as the
  // frame's time is past the recorder's first time.
  kRealTime,
};

// What the progress report counts.
enum class ProgressUnit {
  kFrames,   // the frames written
  kSeconds,  // the frame time taken so far, in whole seconds past the recorder's first time
};

struct RecordLoopOptions {
  Pacing pacing = Pacing::kSourcePace;
  // The span of frame time recorded, from the recorder's first time: a source's frame at or past
  // its end ends that source. 0 for no limit.
  int64_t spanUs = 0;
  // Asked before each frame and while a real-time wait lasts; once it asks, the run ends.
  StopPredicate stop;
  // Told the first mark as the run begins, a mark after each frame taken and a finished one at
  // the end; null for none.
  ProgressReport progress;
  ProgressUnit progressUnit = ProgressUnit::kFrames;
  uint64_t progressTotal = 0;  // the whole run in that unit; 0 when unknown
};

// What a run has done.
struct RecordLoopStats {
  uint64_t frames = 0;       // frames written
  uint64_t leftOut = 0;      // dependent frames of a camera without a key frame yet, not written
  double sourceSeconds = 0;  // the time spent in the sources' Next
  double storeSeconds = 0;   // the time spent in the recorder's Write
  bool stopped = false;      // the run ended on a stop, not at its sources' end or its span
};

class RecordLoop {
 public:
  // `recorder` has been started; it and the sources are not owned and must outlive the loop.
  RecordLoop(Recorder* recorder, std::vector<FrameSource*> sources, RecordLoopOptions options);
  RecordLoop(const RecordLoop&) = delete;
  RecordLoop& operator=(const RecordLoop&) = delete;

  // Starts each source at the recorder's first time and records their frames until the run
  // ends. A failure of a source or of the recorder passes out of Run; the frames written before
  // it stay with the recorder, which is left recording (its Stop keeps them), and stats() tells
  // what was done. Run is called once.
  const RecordLoopStats& Run();

  const RecordLoopStats& stats() const { return stats_; }

 private:
  using Clock = std::chrono::steady_clock;

  // A source and the frame held ahead of it.
  struct Held {
    FrameSource* source = nullptr;
    SourceFrame frame;
    bool holding = false;
    bool ended = false;
  };

  bool HoldNextFrames();
  void HoldNext(Held* held);
  Held* Earliest();
  bool WaitForTimeOf(const SourceFrame& frame);
  void Write(const SourceFrame& frame);
  void Report(bool finished);

  Recorder* recorder_;
  std::vector<Held> held_;
  RecordLoopOptions options_;
  int64_t firstTimeUs_ = 0;
  int64_t takenUs_ = 0;  // the frame time taken so far, past firstTimeUs_
  Clock::time_point wallStart_{};
  RecordLoopStats stats_;
};

}  // namespace tool
