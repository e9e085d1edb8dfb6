// The live cameras as one frame source for the thread that records them: the frames of every
// camera's queue (CameraInput), the oldest queued frame of all cameras first (frames of equal
// times in the order the cameras were added), never waiting on one camera while another has a
// frame. One waiter for all queues: each queue's listener wakes it as a frame comes.
//
// Cameras are added and removed at any time from any thread (a reload); the source never ends,
// and answers kStopped once its stop predicate asks. Within a camera times never fall: a frame
// timed before Start's first time, or not after the camera's frame before it (also across a
// removal and a new input of the same camera), is given just after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "app/CameraInput.h"
#include "app/FrameSource.h"
#include "app/StopRequest.h"

namespace tool {

class LiveCameras : public FrameSource {
 public:
  // How often a wait asks the stop predicate.
  static constexpr std::chrono::milliseconds kStopPoll{50};

  explicit LiveCameras(StopPredicate stop = {});
  // Leaves the inputs still added (their queues no longer call it).
  ~LiveCameras() override;
  LiveCameras(const LiveCameras&) = delete;
  LiveCameras& operator=(const LiveCameras&) = delete;

  // Thread-safe, at any time. Not owned: it must stay until removed or until this source is
  // gone. An input of a camera already added takes its place.
  void Add(CameraInput* input) { Add(input->options().camera, input->queue()); }
  // The same for the queue of camera `camera` (0-based), whoever fills it.
  void Add(int camera, CameraQueue* queue);
  // Thread-safe; what the camera's queue still holds is given up. Once it returns, the input
  // may be destroyed.
  void Remove(int camera);

  void Start(int64_t firstTimeUs) override;
  // Waits for a frame of any camera; kStopped once the stop predicate asks; never kEnd.
  Step Next(SourceFrame* out) override;

  // Like Next, but waits at most `wait` (the recording thread has other work between frames).
  enum class Take { kFrame, kTimeout, kStopped };
  Take NextWithin(SourceFrame* out, std::chrono::milliseconds wait);

 private:
  // The oldest frame held by any camera's queue into *out; false when every queue is empty.
  bool TakeOldest(SourceFrame* out);
  void Woken();

  const StopPredicate stop_;
  std::mutex camerasMutex_;  // cameras_, lastTimeUs_, firstTimeUs_
  struct Camera {
    int camera;
    CameraQueue* queue;
  };
  std::vector<Camera> cameras_;
  std::map<int, int64_t> lastTimeUs_;  // per camera, the time of its frame given last
  int64_t firstTimeUs_ = 0;

  // Taken by a queue's listener under that queue's lock: never held while calling a queue.
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  uint64_t arrivals_ = 0;  // frames queued (and stops) since the start
};

}  // namespace tool
