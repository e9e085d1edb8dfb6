// The times of a live camera's frames: the wall clock at each packet's arrival, smoothed by the
// stream's own decoding times. From the first frame on, a frame's time is the time of the frame
// before it plus the stream's step between them, moved toward its arrival by at most
// kMostCorrectionDivisor-th of that step (so network jitter never reorders frames, and a stream
// whose clock runs fast or slow is pulled back to the wall clock), and never later than
// kMostLeadUs after its arrival (frames held up in the network and given all at once keep
// their order without running ahead of the wall clock). A stream step that runs back or leaps
// further than kMostStepUs is a timestamp reset, and a frame further than kMostLagUs from its
// arrival is a clock that jumped: both start afresh at the arrival. Times never fall: each frame
// is at least 1 microsecond after the one before it, whatever the wall clock does.
//
// Pure and deterministic: the caller passes the wall clock in. One clock per camera, used by one
// thread at a time.
#pragma once

#include <cstdint>

namespace tool {

// A frame's times as the recorder takes them.
struct FrameTime {
  int64_t timeUs = 0;  // decoding time, microseconds since 1970 GMT
  // The presentation time less the decoding time, as the stream gave it; 0 when it was
  // outside [0, kMostPresentationOffsetUs] (damage, not reordering).
  int64_t presentationOffsetUs = 0;
};

class ArrivalClock {
 public:
  // A stream step (between two frames' decoding times) longer than this is a timestamp reset.
  static constexpr int64_t kMostStepUs = 10'000'000;
  // A frame whose smoothed time lies further than this from its arrival starts afresh.
  static constexpr int64_t kMostLagUs = 2'000'000;
  // A frame's time lies at most this far after its arrival.
  static constexpr int64_t kMostLeadUs = 100'000;
  // Each frame moves toward its arrival by at most its stream step divided by this.
  static constexpr int64_t kMostCorrectionDivisor = 10;
  // Each frame moves by this fraction of its distance from its arrival (smoothing jitter).
  static constexpr int64_t kCorrectionGainDivisor = 8;
  static constexpr int64_t kMostPresentationOffsetUs = 10'000'000;

  // The times of the frame that arrived at `arrivalUs` (wall clock, microseconds since 1970 GMT)
  // with the stream's decoding time `streamDecodeUs` and presentation offset
  // `streamPresentationOffsetUs` (any values: a peer's numbers are bounded here).
  FrameTime TimeOf(int64_t arrivalUs, int64_t streamDecodeUs, int64_t streamPresentationOffsetUs);

  // The times the clock started afresh after its first frame: timestamp resets and jumps.
  int restarts() const { return restarts_; }

 private:
  int64_t StartAfresh(int64_t arrivalUs);
  int64_t Smoothed(int64_t arrivalUs, int64_t stepUs) const;
  // The stream step from the previous frame, or -1 when it runs back or leaps too far.
  int64_t StreamStep(int64_t streamDecodeUs) const;

  bool started_ = false;
  int64_t lastTimeUs_ = 0;
  int64_t lastStreamUs_ = 0;
  int restarts_ = 0;
};

}  // namespace tool
