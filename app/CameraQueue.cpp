/*
 * Holds frames in a deque whose mutex also guards the counts and the leaving_ state; the private
 * helpers rely on the caller having locked it. Push filters dependent frames by leaving_, evicts
 * from the front until the frame fits, then queues it, while Pop takes from that same front. The
 * packets and bytes in counts_ double as the fill level, so a change to the deque must adjust them
 * too.
 */
#include "app/CameraQueue.h"

#include <algorithm>
#include <utility>

namespace tool {

// A packet limit of 0 is raised to 1, since Fits would otherwise refuse even with an empty queue.
CameraQueue::CameraQueue(CameraQueueLimits limits)
    : limits_{std::max<size_t>(limits.packets, 1), std::max<size_t>(limits.bytes, 1)} {}

bool CameraQueue::Push(SourceFrame frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    if (!frame.key && leaving_ != Leaving::kNone) {
      ++(leaving_ == Leaving::kUntilKey ? counts_.framesBeforeKey : counts_.framesDropped);
      return true;
    }
    leaving_ = Leaving::kNone;
    bool groupCut = false;
    while (!frames_.empty() && !Fits(frame.video.size())) groupCut = DropOldestGroup();
    // With groupCut set, the last drop emptied the queue, so a dependent frame has lost the frames
    // it builds on. With room for 3 packets and K D D held, a further D drops all three and then
    // itself: 4 frames dropped, 1 group.
    if ((groupCut && !frame.key) || !Fits(frame.video.size())) {
      DropIncoming(frame, groupCut);
      return true;
    }
    counts_.bytes += frame.video.size();
    ++counts_.packets;
    ++counts_.framesTaken;
    frames_.push_back(std::move(frame));
    if (listener_) listener_();
  }
  ready_.notify_one();
  return true;
}

void CameraQueue::MarkGap() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (leaving_ == Leaving::kNone) leaving_ = Leaving::kUntilKey;
}

CameraQueue::Wait CameraQueue::Pop(SourceFrame* out, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ready_.wait_for(lock, wait, [this] { return stopped_ || !frames_.empty(); })) {
    return Wait::kTimeout;
  }
  // The wait ended without a timeout, so an empty queue here means stopped; frames still held go
  // out first.
  if (frames_.empty()) return Wait::kStopped;
  *out = std::move(frames_.front());
  frames_.pop_front();
  counts_.bytes -= out->video.size();
  --counts_.packets;
  return Wait::kFrame;
}

std::optional<int64_t> CameraQueue::OldestTimeUs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frames_.empty()) return std::nullopt;
  return frames_.front().timeUs;
}

void CameraQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    if (listener_) listener_();
  }
  ready_.notify_all();
}

void CameraQueue::SetListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

CameraQueueCounts CameraQueue::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

// Subtracting cannot wrap, because held bytes never exceed the limit.
bool CameraQueue::Fits(size_t videoBytes) const {
  return counts_.packets < limits_.packets && videoBytes <= limits_.bytes - counts_.bytes;
}

bool CameraQueue::DropOldestGroup() {
  // The oldest group runs from the front (a key frame, or the tail of the group being taken)
  // to the next key frame held.
  const auto end = std::find_if(frames_.begin() + 1, frames_.end(),
                                [](const SourceFrame& frame) { return frame.key; });
  for (auto it = frames_.begin(); it != end; ++it) counts_.bytes -= it->video.size();
  const size_t dropped = static_cast<size_t>(end - frames_.begin());
  counts_.packets -= dropped;
  counts_.framesDropped += dropped;
  ++counts_.groupsDropped;
  frames_.erase(frames_.begin(), end);
  return frames_.empty();
}

void CameraQueue::DropIncoming(const SourceFrame& frame, bool groupAlreadyCut) {
  ++counts_.framesDropped;
  // A key frame dropped starts a dropped group; a dependent one cuts the producer's group,
  // unless a dropped group already did.
  if (frame.key || !groupAlreadyCut) ++counts_.groupsDropped;
  leaving_ = Leaving::kDroppedGroup;
}

}  // namespace tool
