// The live cameras as one source: the oldest frame queued by any camera comes first, a frame
// pushed by another thread wakes the one waiter, times never fall within a camera, a camera
// removed gives up what it held, and a stop or a bounded wait ends the wait. The threaded case
// also runs in the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "app/CameraQueue.h"
#include "app/LiveCameras.h"

namespace {

using namespace std::chrono_literals;
using tool::CameraQueue;
using tool::LiveCameras;
using tool::SourceFrame;
using Take = LiveCameras::Take;

constexpr int64_t kFirstUs = 1'800'000'000'000'000;

SourceFrame FrameAt(int64_t timeUs, bool key = true) {
  SourceFrame frame;
  frame.timeUs = timeUs;
  frame.key = key;
  frame.video.assign(16, 1);
  return frame;
}

// camera and time of each frame taken
std::vector<std::pair<int, int64_t>> TakeAll(LiveCameras* cameras) {
  std::vector<std::pair<int, int64_t>> taken;
  SourceFrame frame;
  while (cameras->NextWithin(&frame, 0ms) == Take::kFrame)
    taken.emplace_back(frame.camera, frame.timeUs);
  return taken;
}

TEST(LiveCamerasTest, TheOldestFrameOfAnyCameraComesFirst) {
  CameraQueue a;
  CameraQueue b;
  CameraQueue c;
  LiveCameras cameras;
  cameras.Add(2, &a);
  cameras.Add(0, &b);
  cameras.Add(5, &c);
  cameras.Start(kFirstUs);
  for (int64_t t : {10, 40, 50}) a.Push(FrameAt(kFirstUs + t));
  for (int64_t t : {20, 30, 60}) b.Push(FrameAt(kFirstUs + t));
  for (int64_t t : {30, 70}) c.Push(FrameAt(kFirstUs + t));
  const std::vector<std::pair<int, int64_t>> expected = {
      {2, kFirstUs + 10}, {0, kFirstUs + 20}, {0, kFirstUs + 30}, {5, kFirstUs + 30},
      {2, kFirstUs + 40}, {2, kFirstUs + 50}, {0, kFirstUs + 60}, {5, kFirstUs + 70}};
  EXPECT_EQ(TakeAll(&cameras), expected);  // equal times in the order the cameras were added
}

TEST(LiveCamerasTest, TimesNeverFallWithinACameraAndBeginAtTheFirstTime) {
  CameraQueue queue;
  LiveCameras cameras;
  cameras.Add(1, &queue);
  cameras.Start(kFirstUs);
  queue.Push(FrameAt(kFirstUs - 5'000'000));  // before the recording's first time
  queue.Push(FrameAt(kFirstUs - 1'000'000, false));
  queue.Push(FrameAt(kFirstUs + 100));
  queue.Push(FrameAt(kFirstUs + 50, false));  // ran back
  const std::vector<std::pair<int, int64_t>> expected = {
      {1, kFirstUs}, {1, kFirstUs + 1}, {1, kFirstUs + 100}, {1, kFirstUs + 101}};
  EXPECT_EQ(TakeAll(&cameras), expected);

  // A new input of the same camera (a reload) goes on after what the camera gave.
  CameraQueue again;
  cameras.Add(1, &again);
  again.Push(FrameAt(kFirstUs + 20));
  EXPECT_EQ(TakeAll(&cameras), (std::vector<std::pair<int, int64_t>>{{1, kFirstUs + 102}}));
}

TEST(LiveCamerasTest, ARemovedCameraGivesUpWhatItsQueueHeld) {
  CameraQueue a;
  CameraQueue b;
  LiveCameras cameras;
  cameras.Add(0, &a);
  cameras.Add(1, &b);
  cameras.Start(kFirstUs);
  a.Push(FrameAt(kFirstUs + 10));
  b.Push(FrameAt(kFirstUs + 20));
  cameras.Remove(0);
  cameras.Remove(7);  // never added: nothing happens
  EXPECT_EQ(TakeAll(&cameras), (std::vector<std::pair<int, int64_t>>{{1, kFirstUs + 20}}));
  a.Push(FrameAt(kFirstUs + 30));  // no longer listened to
  EXPECT_TRUE(TakeAll(&cameras).empty());
  EXPECT_EQ(a.counts().packets, 2u);
}

TEST(LiveCamerasTest, AWaitEndsAtItsBoundOrAtTheStop) {
  CameraQueue queue;
  std::atomic<bool> stop{false};
  LiveCameras cameras([&] { return stop.load(); });
  cameras.Add(0, &queue);
  cameras.Start(kFirstUs);
  SourceFrame frame;
  EXPECT_EQ(cameras.NextWithin(&frame, 20ms), Take::kTimeout);
  stop = true;
  EXPECT_EQ(cameras.NextWithin(&frame, 1h), Take::kStopped);
  EXPECT_EQ(cameras.Next(&frame), tool::FrameSource::Step::kStopped);
}

// Producers on threads of their own push into their cameras' queues while one consumer waits for
// any of them: every frame comes out, each camera's in its order, and the consumer wakes for each
// without polling the queues in turn.
TEST(LiveCamerasTest, OneWaiterTakesTheFramesThatOtherThreadsPush) {
  constexpr int kCameras = 3;
  constexpr int kFrames = 300;
  std::vector<std::unique_ptr<CameraQueue>> queues;
  LiveCameras cameras;
  for (int c = 0; c < kCameras; ++c) {
    queues.push_back(std::make_unique<CameraQueue>(tool::CameraQueueLimits{kFrames + 1, 1 << 20}));
    cameras.Add(c, queues.back().get());
  }
  cameras.Start(kFirstUs);
  std::vector<std::thread> producers;
  for (int c = 0; c < kCameras; ++c) {
    producers.emplace_back([&, c] {
      for (int n = 0; n < kFrames; ++n) {
        queues[c]->Push(FrameAt(kFirstUs + int64_t{n} * 1000 + c, n % 10 == 0));
        if (n % 50 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  }
  std::vector<std::vector<int64_t>> times(kCameras);
  SourceFrame frame;
  for (int taken = 0; taken < kCameras * kFrames; ++taken) {
    ASSERT_EQ(cameras.NextWithin(&frame, 10s), Take::kFrame) << "after " << taken << " frames";
    ASSERT_GE(frame.camera, 0);
    ASSERT_LT(frame.camera, kCameras);
    times[frame.camera].push_back(frame.timeUs);
  }
  for (std::thread& producer : producers) producer.join();
  for (int c = 0; c < kCameras; ++c) {
    ASSERT_EQ(times[c].size(), static_cast<size_t>(kFrames));
    for (int n = 0; n < kFrames; ++n) EXPECT_EQ(times[c][n], kFirstUs + int64_t{n} * 1000 + c);
  }
  EXPECT_EQ(cameras.NextWithin(&frame, 0ms), Take::kTimeout);
}

}  // namespace
