/*
 * Times frames by the stream's own steps, drawn gently towards their arrival. TimeOf predicts from
 * the last frame, and starts afresh at the arrival time when the stamps step back or too far, or
 * the prediction strays too much. Each call builds on the one before, so frames must come in
 * decode order.
 */
#include "app/ArrivalClock.h"

#include <algorithm>

namespace tool {

FrameTime ArrivalClock::TimeOf(int64_t arrivalUs, int64_t streamDecodeUs,
                               int64_t streamPresentationOffsetUs) {
  FrameTime time;
  if (!started_) {
    started_ = true;
    time.timeUs = arrivalUs;
  } else {
    const int64_t stepUs = StreamStep(streamDecodeUs);
    if (stepUs < 0) {
      time.timeUs = StartAfresh(arrivalUs);
    } else {
      const int64_t smoothedUs = Smoothed(arrivalUs, stepUs);
      const int64_t distanceUs = arrivalUs - smoothedUs;
      time.timeUs = distanceUs > kMostLagUs || distanceUs < -kMostLagUs
                        ? StartAfresh(arrivalUs)
                        : std::min(smoothedUs, arrivalUs + kMostLeadUs);
    }
    // Times strictly increase even across a restart: after 1000, an arrival at 900 gives 1001.
    time.timeUs = std::max(time.timeUs, lastTimeUs_ + 1);
  }
  lastTimeUs_ = time.timeUs;
  lastStreamUs_ = streamDecodeUs;
  if (streamPresentationOffsetUs >= 0 && streamPresentationOffsetUs <= kMostPresentationOffsetUs) {
    time.presentationOffsetUs = streamPresentationOffsetUs;
  }
  return time;
}

int64_t ArrivalClock::StartAfresh(int64_t arrivalUs) {
  ++restarts_;
  return arrivalUs;
}

int64_t ArrivalClock::Smoothed(int64_t arrivalUs, int64_t stepUs) const {
  const int64_t predictedUs = lastTimeUs_ + stepUs;
  const int64_t mostUs = stepUs / kMostCorrectionDivisor;
  // The correction is bounded by a share of the step: were the divisor 10, a step of 40000 would
  // allow 4000 either way. A step of 0 allows none.
  const int64_t correctionUs =
      std::clamp((arrivalUs - predictedUs) / kCorrectionGainDivisor, -mostUs, mostUs);
  return predictedUs + correctionUs;
}

int64_t ArrivalClock::StreamStep(int64_t streamDecodeUs) const {
  if (streamDecodeUs < lastStreamUs_) return -1;
  // Unsigned, so that two far-apart stamps from a peer cannot overflow.
  const uint64_t stepUs =
      static_cast<uint64_t>(streamDecodeUs) - static_cast<uint64_t>(lastStreamUs_);
  return stepUs > static_cast<uint64_t>(kMostStepUs) ? -1 : static_cast<int64_t>(stepUs);
}

}  // namespace tool
