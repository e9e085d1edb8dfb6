/*
 * Merges several camera queues into one stream for a single consumer. A queue's listener raises an
 * arrival count and signals; the consumer notes that count, looks through the queues for the
 * oldest frame, and sleeps only while the count has not moved. One mutex guards the camera list
 * and the time bookkeeping, another only the count, so a listener never needs the lock under which
 * the queues are searched.
 */
#include "app/LiveCameras.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tool {

LiveCameras::LiveCameras(StopPredicate stop) : stop_(std::move(stop)) {}

LiveCameras::~LiveCameras() {
  std::lock_guard<std::mutex> lock(camerasMutex_);
  // The listeners capture `this`, and the queues may live on and be filled after it is gone.
  for (const Camera& camera : cameras_) camera.queue->SetListener(nullptr);
}

void LiveCameras::Add(int camera, CameraQueue* queue) {
  // Called before the lock is taken, since Remove locks the same non-recursive mutex.
  Remove(camera);
  {
    std::lock_guard<std::mutex> lock(camerasMutex_);
    queue->SetListener([this] { Woken(); });
    cameras_.push_back({camera, queue});
  }
  Woken();  // what it holds already
}

void LiveCameras::Remove(int camera) {
  std::lock_guard<std::mutex> lock(camerasMutex_);
  const auto it = std::find_if(cameras_.begin(), cameras_.end(),
                               [camera](const Camera& added) { return added.camera == camera; });
  if (it == cameras_.end()) return;
  it->queue->SetListener(nullptr);
  // The camera's entry in lastTimeUs_ stays, so its times go on rising if it is added again.
  cameras_.erase(it);
}

void LiveCameras::Start(int64_t firstTimeUs) {
  std::lock_guard<std::mutex> lock(camerasMutex_);
  firstTimeUs_ = firstTimeUs;
}

FrameSource::Step LiveCameras::Next(SourceFrame* out) {
  for (;;) {
    // The hour is no limit, only the length of one round: a timeout just starts the next.
    switch (NextWithin(out, std::chrono::hours(1))) {
      case Take::kFrame:
        return Step::kFrame;
      case Take::kStopped:
        return Step::kStopped;
      case Take::kTimeout:
        break;
    }
  }
}

LiveCameras::Take LiveCameras::NextWithin(SourceFrame* out, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  for (;;) {
    if (StopAsked(stop_)) return Take::kStopped;
    uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> lock(wakeMutex_);
      seen = arrivals_;
    }
    // A frame queued from here on moves arrivals_ past `seen`, so none is slept through.
    if (TakeOldest(out)) return Take::kFrame;
    const Clock::time_point now = Clock::now();
    // Tested after the queues, so a wait of 0 still takes a frame that is ready.
    if (now >= deadline) return Take::kTimeout;
    std::unique_lock<std::mutex> lock(wakeMutex_);
    // Nothing signals a stop, so the sleep is cut into slices: a wait of 120 ms wakes at about 50,
    // 100 and 120 ms to ask the predicate.
    wake_.wait_until(lock, std::min(deadline, now + kStopPoll), [&] { return arrivals_ != seen; });
  }
}

bool LiveCameras::TakeOldest(SourceFrame* out) {
  std::lock_guard<std::mutex> lock(camerasMutex_);
  for (;;) {
    const Camera* oldest = nullptr;
    int64_t oldestUs = 0;
    for (const Camera& added : cameras_) {
      const std::optional<int64_t> timeUs = added.queue->OldestTimeUs();
      if (timeUs && (!oldest || *timeUs < oldestUs)) {
        oldest = &added;
        oldestUs = *timeUs;
      }
    }
    if (!oldest) return false;
    // Only this thread takes frames out, but the producer may have dropped the one seen
    // meanwhile.
    if (oldest->queue->Pop(out, std::chrono::milliseconds(0)) != CameraQueue::Wait::kFrame)
      continue;
    const int camera = oldest->camera;
    out->camera = camera;
    // Queues are compared by their own times; the time is raised only afterwards, per camera. With
    // a first time of 1000 and a last given time of 1500, a frame of 900 becomes 1000, then 1501.
    int64_t timeUs = std::max(out->timeUs, firstTimeUs_);
    const auto last = lastTimeUs_.find(camera);
    if (last != lastTimeUs_.end()) timeUs = std::max(timeUs, last->second + 1);
    out->timeUs = timeUs;
    lastTimeUs_[camera] = timeUs;
    return true;
  }
}

void LiveCameras::Woken() {
  {
    // Counting under the lock keeps an arrival from slipping in between the waiter's check of the
    // count and its sleep.
    std::lock_guard<std::mutex> lock(wakeMutex_);
    ++arrivals_;
  }
  wake_.notify_one();
}

}  // namespace tool
