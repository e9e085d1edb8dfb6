// The bounded queue of a camera's packets: a full queue drops its oldest groups of pictures, and
// what comes out always runs from a key frame on in the camera's order, with the drops counted;
// a stop wakes the consumer, which takes what is held and then hears of the stop. The threaded
// case also runs in the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/CameraQueue.h"

namespace {

using namespace std::chrono_literals;
using tool::CameraQueue;
using tool::CameraQueueLimits;
using tool::SourceFrame;

// Frame `n` of a camera: its number in the video's first bytes, so that it is known coming out.
SourceFrame FrameOf(uint32_t n, bool key, size_t bytes) {
  SourceFrame frame;
  frame.key = key;
  frame.video.assign(std::max<size_t>(bytes, 4), 0);
  for (int i = 0; i < 4; ++i) frame.video[i] = static_cast<uint8_t>(n >> (8 * i));
  return frame;
}

uint32_t NumberOf(const SourceFrame& frame) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(frame.video[i]) << (8 * i);
  return n;
}

// What came out of a queue, in order.
struct Taken {
  uint32_t number;
  bool key;
};

// Frames taken out run from a key frame on, and each dependent frame directly follows the frame
// before it in the camera's order: no dependent frame without its group's earlier frames.
void ExpectWholeRuns(const std::vector<Taken>& taken) {
  for (size_t i = 0; i < taken.size(); ++i) {
    if (taken[i].key) {
      if (i > 0) {
        EXPECT_GT(taken[i].number, taken[i - 1].number);
      }
      continue;
    }
    ASSERT_GT(i, 0u) << "the first frame taken is dependent";
    EXPECT_EQ(taken[i].number, taken[i - 1].number + 1) << "a dependent frame without its group";
  }
}

// A script of the producer's and the consumer's steps: "K" a key frame, "d" a dependent frame
// (each of 10 bytes, or of the bytes written after it: "K90"), "." the consumer takes one frame,
// "g" the producer lost frames. The frames are numbered from 0 as pushed; what is held at the
// end is taken out too.
struct QueueCase {
  std::string name;
  CameraQueueLimits limits;
  std::vector<std::string> steps;
  std::vector<uint32_t> out;
  uint64_t framesDropped = 0;
  uint64_t groupsDropped = 0;
  uint64_t framesBeforeKey = 0;
};

TEST(CameraQueueTest, OverflowDropsTheOldestGroups) {
  const CameraQueueLimits four{.packets = 4};
  const CameraQueueLimits hundredBytes{.bytes = 100};
  const QueueCase cases[] = {
      {"what fits is kept", four, {"K", "d", "d", "K"}, {0, 1, 2, 3}},
      {"the oldest group makes room", four, {"K", "d", "d", "K", "d"}, {3, 4}, 3, 1},
      {"the oldest of several groups",
       {.packets = 6},
       {"K", "d", "K", "d", "K", "d", "K", "d"},
       {2, 3, 4, 5, 6, 7},
       2,
       1},
      {"a group longer than the queue is dropped to its next key frame",
       four,
       {"K", "d", "d", "d", "d", "d", "K", "d"},
       {6, 7},
       6,
       1},
      {"the tail of the group being taken",
       {.packets = 3},
       {"K", "d", ".", "d", "d", "d", "K", "d"},
       {0, 5, 6},
       4,
       1},
      {"two groups make room for a large key frame",
       hundredBytes,
       {"K", "d", "K", "d", "K90"},
       {4},
       4,
       2},
      {"a key frame larger than the queue is dropped with its group",
       hundredBytes,
       {"K", "d", "K200", "d", "d", "K", "d"},
       {5, 6},
       5,
       2},
      {"a dependent frame larger than the queue cuts its group",
       hundredBytes,
       {"K", "d", "d200", "d", "K", "d"},
       {4, 5},
       4,
       1},
      {"a dependent frame too large for an empty queue",
       hundredBytes,
       {"K", "d", ".", ".", "d200", "d", "K"},
       {0, 1, 4},
       2,
       1},
      {"dependent frames before the first key frame and after a gap",
       four,
       {"d", "d", "K", "d", ".", "g", "d", "d", "K", "d"},
       {2, 3, 6, 7},
       0,
       0,
       4},
      {"a gap while dropping a group", four, {"K", "d", "d", "d", "d", "g", "d", "K"}, {6}, 6, 1},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    CameraQueue queue(c.limits);
    std::vector<Taken> taken;
    SourceFrame out;
    const auto take = [&] {
      ASSERT_EQ(queue.Pop(&out, 0ms), CameraQueue::Wait::kFrame);
      taken.push_back({NumberOf(out), out.key});
    };
    uint32_t pushed = 0;
    for (const std::string& step : c.steps) {
      if (step == ".") {
        take();
      } else if (step == "g") {
        queue.MarkGap();
      } else {
        const size_t bytes = step.size() > 1 ? std::stoul(step.substr(1)) : 10;
        EXPECT_TRUE(queue.Push(FrameOf(pushed++, step[0] == 'K', bytes)));
      }
    }
    while (queue.counts().packets > 0) take();
    EXPECT_EQ(queue.Pop(&out, 0ms), CameraQueue::Wait::kTimeout);
    std::vector<uint32_t> numbers;
    for (const Taken& t : taken) numbers.push_back(t.number);
    EXPECT_EQ(numbers, c.out);
    ExpectWholeRuns(taken);
    const tool::CameraQueueCounts counts = queue.counts();
    EXPECT_EQ(counts.framesDropped, c.framesDropped);
    EXPECT_EQ(counts.groupsDropped, c.groupsDropped);
    EXPECT_EQ(counts.framesBeforeKey, c.framesBeforeKey);
    EXPECT_EQ(counts.bytes, 0u);
    EXPECT_EQ(taken.size() + counts.framesDropped + counts.framesBeforeKey, pushed);
  }
}

TEST(CameraQueueTest, AStopWakesTheConsumerAfterWhatIsHeld) {
  CameraQueue queue;
  SourceFrame out;
  EXPECT_EQ(queue.Pop(&out, 1ms), CameraQueue::Wait::kTimeout);
  ASSERT_TRUE(queue.Push(FrameOf(0, true, 10)));
  queue.Stop();
  EXPECT_FALSE(queue.Push(FrameOf(1, false, 10)));
  ASSERT_EQ(queue.Pop(&out, 0ms), CameraQueue::Wait::kFrame);
  EXPECT_EQ(NumberOf(out), 0u);
  EXPECT_EQ(queue.Pop(&out, 0ms), CameraQueue::Wait::kStopped);

  // A consumer waiting without end is woken by the stop.
  CameraQueue waited;
  std::thread consumer([&] {
    SourceFrame frame;
    EXPECT_EQ(waited.Pop(&frame, std::chrono::hours(1)), CameraQueue::Wait::kStopped);
  });
  waited.Stop();
  consumer.join();
}

// One producer gives groups of pictures as fast as it can to a small queue while one consumer
// takes them: the consumer sees whole runs from key frames on, and every frame is either taken
// or counted as dropped.
TEST(CameraQueueTest, ThreadsProducerAndConsumer) {
  constexpr uint32_t kFrames = 20000;
  constexpr uint32_t kGroup = 10;
  CameraQueue queue({.packets = 32, .bytes = 4096});
  std::vector<Taken> taken;
  std::thread consumer([&] {
    SourceFrame frame;
    for (;;) {
      const CameraQueue::Wait wait = queue.Pop(&frame, 100ms);
      if (wait == CameraQueue::Wait::kStopped) return;
      if (wait == CameraQueue::Wait::kFrame) taken.push_back({NumberOf(frame), frame.key});
    }
  });
  for (uint32_t n = 0; n < kFrames; ++n) {
    // Now and then a frame larger than the whole queue.
    const size_t bytes = n % 997 == 0 ? 8192 : 16 + n % 64;
    ASSERT_TRUE(queue.Push(FrameOf(n, n % kGroup == 0, bytes)));
  }
  queue.Stop();
  consumer.join();
  ExpectWholeRuns(taken);
  const tool::CameraQueueCounts counts = queue.counts();
  EXPECT_EQ(taken.size() + counts.framesDropped + counts.framesBeforeKey, kFrames);
  EXPECT_EQ(counts.framesBeforeKey, 0u);
  EXPECT_GE(counts.groupsDropped, 1u);  // the large frames at least
  EXPECT_EQ(counts.packets, 0u);
  EXPECT_EQ(counts.bytes, 0u);
}

}  // namespace
