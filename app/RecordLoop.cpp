#include "app/RecordLoop.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "app/AppError.h"
#include "app/RecordedFrame.h"
#include "app/Recorder.h"
#include "platform/Text.h"

namespace tool {

namespace {

constexpr int64_t kMicros = 1000000;
// The longest sleep of a real-time wait between two asks of the stop predicate.
constexpr std::chrono::milliseconds kMostSleep{100};

double SecondsOf(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

RecordLoop::RecordLoop(Recorder* recorder, std::vector<FrameSource*> sources,
                       RecordLoopOptions options)
    : recorder_(recorder), options_(std::move(options)) {
  for (FrameSource* source : sources) {
    Held held;
    held.source = source;
    held_.push_back(std::move(held));
  }
}

const RecordLoopStats& RecordLoop::Run() {
  firstTimeUs_ = recorder_->FirstTimeUs();
  for (Held& held : held_) held.source->Start(firstTimeUs_);
  wallStart_ = Clock::now();
  Report(false);
  for (;;) {
    if (StopAsked(options_.stop)) stats_.stopped = true;
    if (stats_.stopped || !HoldNextFrames()) break;
    Held* next = Earliest();
    if (!WaitForTimeOf(next->frame)) break;
    Write(next->frame);
    next->holding = false;
    Report(false);
  }
  Report(true);
  return stats_;
}

// Holds a frame of every source that has not ended; false when none is held (every source has
// ended) or a source was stopped.
bool RecordLoop::HoldNextFrames() {
  bool any = false;
  for (Held& held : held_) {
    if (!held.holding && !held.ended) HoldNext(&held);
    if (stats_.stopped) return false;
    any |= held.holding;
  }
  return any;
}

void RecordLoop::HoldNext(Held* held) {
  const Clock::time_point start = Clock::now();
  const FrameSource::Step step = held->source->Next(&held->frame);
  stats_.sourceSeconds += SecondsOf(Clock::now() - start);
  if (step == FrameSource::Step::kStopped) stats_.stopped = true;
  if (step != FrameSource::Step::kFrame) {
    held->ended = true;
    return;
  }
  if (options_.spanUs > 0 && held->frame.timeUs - firstTimeUs_ >= options_.spanUs) {
    held->ended = true;
    return;
  }
  held->holding = true;
}

// The held frame of the earliest time; the first source's among equal times.
RecordLoop::Held* RecordLoop::Earliest() {
  Held* earliest = nullptr;
  for (Held& held : held_)
    if (held.holding && (!earliest || held.frame.timeUs < earliest->frame.timeUs)) earliest = &held;
  return earliest;
}

// Waits, when pacing at the wall clock, until the frame's moment; false when a stop is asked
// meanwhile.
bool RecordLoop::WaitForTimeOf(const SourceFrame& frame) {
  if (options_.pacing != Pacing::kRealTime) return true;
  const int64_t offsetUs = std::max<int64_t>(0, frame.timeUs - firstTimeUs_);
  const Clock::time_point due = wallStart_ + std::chrono::microseconds(offsetUs);
  for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
    if (StopAsked(options_.stop)) {
      stats_.stopped = true;
      return false;
    }
    std::this_thread::sleep_until(std::min<Clock::time_point>(due, now + kMostSleep));
  }
  return true;
}

void RecordLoop::Write(const SourceFrame& frame) {
  const FrameToRecord record = RecordOf(frame);
  const Clock::time_point start = Clock::now();
  const bool written = recorder_->Write(record, frame.motion);
  stats_.storeSeconds += SecondsOf(Clock::now() - start);
  ++(written ? stats_.frames : stats_.leftOut);
  takenUs_ = std::max(takenUs_, frame.timeUs - firstTimeUs_);
}

void RecordLoop::Report(bool finished) {
  if (!options_.progress) return;
  ProgressMark mark;
  mark.done = options_.progressUnit == ProgressUnit::kFrames
                  ? stats_.frames
                  : static_cast<uint64_t>(takenUs_ / kMicros);
  mark.total = options_.progressTotal;
  mark.finished = finished;
  options_.progress(mark);
}

}  // namespace tool
