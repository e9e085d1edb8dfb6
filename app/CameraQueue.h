// The packets of one camera on their way from its input thread (the one producer) to the thread
// that records them (the one consumer), bounded by packets and by bytes. The producer never
// waits: a frame that does not fit makes room by dropping the oldest queued group of pictures
// (a live recorder keeps the newest pictures), from its first frame up to the next queued key
// frame, as often as needed. A group whose key frame is dropped loses every frame of it: when
// the dropped group is the one the producer is still giving, its further dependent frames are
// dropped as they come, up to the camera's next key frame. So the frames taken out always run
// from a key frame on, each group whole or cut short at its end (when its key frame had been
// taken before its tail was dropped). What is dropped is counted.
//
// The consumer waits for a frame for as long as it chooses; a stop wakes it. After Stop the
// queue takes no more frames and gives those it holds, then answers kStopped. A consumer of
// several queues waits on one signal of its own, which each queue's listener gives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "app/FrameSource.h"

namespace tool {

struct CameraQueueLimits {
  size_t packets = 512;             // at least 1
  size_t bytes = 64 * 1024 * 1024;  // at least 1; a larger frame is dropped with its group
};

// What a queue has taken, dropped and holds.
struct CameraQueueCounts {
  uint64_t framesTaken = 0;      // frames queued
  uint64_t framesDropped = 0;    // frames dropped to make room, or for a key frame dropped
  uint64_t groupsDropped = 0;    // groups of pictures dropped, whole or their tails
  uint64_t framesBeforeKey = 0;  // dependent frames before the first key frame or after a gap
  size_t packets = 0;            // frames held now
  size_t bytes = 0;              // their video bytes
};

class CameraQueue {
 public:
  enum class Wait {
    kFrame,    // a frame was taken out
    kTimeout,  // none came within the wait
    kStopped,  // the queue is stopped and empty
  };

  explicit CameraQueue(CameraQueueLimits limits = {});
  CameraQueue(const CameraQueue&) = delete;
  CameraQueue& operator=(const CameraQueue&) = delete;

  // The producer's side: queues `frame`, dropping the oldest groups to make room; never waits
  // for the consumer. False once stopped (the frame is not taken).
  bool Push(SourceFrame frame);
  // The producer lost frames (a lost connection, a timestamp it could not use): the camera's
  // dependent frames are left out up to its next key frame.
  void MarkGap();

  // The consumer's side: the oldest frame into *out, waiting up to `wait` for one.
  Wait Pop(SourceFrame* out, std::chrono::milliseconds wait);

  // The time of the oldest frame held; none when the queue is empty.
  std::optional<int64_t> OldestTimeUs() const;

  // Wakes a waiting consumer; Push refuses from now on.
  void Stop();

  // `listener` is called after each frame queued and at Stop, under the queue's lock (so that
  // once SetListener has returned the listener before it is never called again): it must be
  // quick and must not call the queue. Empty for none.
  void SetListener(std::function<void()> listener);

  CameraQueueCounts counts() const;

 private:
  bool Fits(size_t videoBytes) const;
  // Drops the oldest group held, or the tail of the group the consumer is taking. True when the
  // dropped frames reached the newest frame held (the producer's group is cut).
  bool DropOldestGroup();
  void DropIncoming(const SourceFrame& frame, bool groupAlreadyCut);

  const CameraQueueLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<SourceFrame> frames_;
  CameraQueueCounts counts_;
  // Why dependent frames are left out until the next key frame, if they are.
  enum class Leaving { kNone, kUntilKey, kDroppedGroup };
  Leaving leaving_ = Leaving::kUntilKey;
  bool stopped_ = false;
  std::function<void()> listener_;
};

}  // namespace tool
