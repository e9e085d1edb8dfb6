// The times of a live camera's frames: arrivals smoothed by the stream's steps never reorder a
// camera's frames, keep the stream's spacing through jitter and bursts, follow the wall clock
// when the stream's clock runs fast or slow, and start afresh at a reset or a jump.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/ArrivalClock.h"

namespace {

using tool::ArrivalClock;
using tool::FrameTime;

constexpr int64_t kMillis = 1000;
constexpr int64_t kSecond = 1000000;
constexpr int64_t kStart = 1'800'000'000LL * kSecond;
constexpr int64_t kFrameUs = 40 * kMillis;  // 25 frames a second
constexpr int64_t kLatencyUs = 50 * kMillis;

// A camera's frames as they arrive: frame i is taken at kStart + i * kFrameUs and arrives
// kLatencyUs later plus its jitter (or later still, in a burst after a stall); its stream
// timestamp is its taking time on the stream's clock.
struct StreamPlan {
  std::string name;
  int frames = 500;
  int64_t jitterUs = 0;              // each arrival is late by up to this much more
  int64_t clockRatePerMille = 1000;  // the stream clock's rate against the wall clock
  int stallAt = -1;                  // frames from here arrive together once the stall ends
  int64_t stallUs = 0;
  int jumpAt = -1;  // from this frame on the stream clock is off by jumpUs
  int64_t jumpUs = 0;
  int wallStepAt = -1;  // from this frame on the wall clock reads wallStepUs more
  int64_t wallStepUs = 0;
  // What the times must show.
  int restarts = 0;
  bool keepsStreamSpacing = true;   // every step within a tenth of the stream's
  int64_t mostFinalDistanceUs = 0;  // from the last frame's arrival, as the stream settles
};

struct Arrival {
  int64_t arrivalUs;
  int64_t streamUs;
};

std::vector<Arrival> Arrivals(const StreamPlan& plan) {
  std::vector<Arrival> arrivals;
  uint32_t random = 12345;
  int64_t burstUs = 0;
  for (int i = 0; i < plan.frames; ++i) {
    random = random * 1103515245u + 12345u;
    const int64_t jitterUs =
        plan.jitterUs == 0 ? 0 : static_cast<int64_t>((random >> 8) % (plan.jitterUs + 1));
    int64_t arrivalUs = kStart + i * kFrameUs + kLatencyUs + jitterUs;
    if (plan.stallAt >= 0 && i >= plan.stallAt) {
      // The frames held during the stall come 1 ms apart once it ends.
      const int64_t stallEndUs = kStart + plan.stallAt * kFrameUs + kLatencyUs + plan.stallUs;
      burstUs = std::max(burstUs + kMillis, stallEndUs);
      arrivalUs = std::max(arrivalUs, burstUs);
    }
    if (plan.wallStepAt >= 0 && i >= plan.wallStepAt) arrivalUs += plan.wallStepUs;
    int64_t streamUs = 90 * kSecond + i * kFrameUs * plan.clockRatePerMille / 1000;
    if (plan.jumpAt >= 0 && i >= plan.jumpAt) streamUs += plan.jumpUs;
    arrivals.push_back({arrivalUs, streamUs});
  }
  return arrivals;
}

TEST(ArrivalClockTest, TimesOfStreamsThatArriveUnevenly) {
  const StreamPlan plans[] = {
      {.name = "steady with jitter", .jitterUs = 30 * kMillis, .mostFinalDistanceUs = 40 * kMillis},
      {.name = "burst after a short stall",
       .stallAt = 50,
       .stallUs = 1 * kSecond,
       .mostFinalDistanceUs = 5 * kMillis},
      {.name = "burst after a long stall",
       .stallAt = 50,
       .stallUs = 5 * kSecond,
       .restarts = 1,
       .keepsStreamSpacing = false,
       .mostFinalDistanceUs = 5 * kMillis},
      {.name = "stream clock 1% fast",
       .frames = 3000,
       .clockRatePerMille = 1010,
       .mostFinalDistanceUs = 5 * kMillis},
      {.name = "stream clock 2% slow",
       .frames = 3000,
       .clockRatePerMille = 980,
       .mostFinalDistanceUs = 10 * kMillis},
      {.name = "stream clock fast with jitter",
       .frames = 3000,
       .jitterUs = 20 * kMillis,
       .clockRatePerMille = 1010,
       .mostFinalDistanceUs = 40 * kMillis},
      {.name = "timestamps reset back",
       .jumpAt = 100,
       .jumpUs = -60 * kSecond,
       .restarts = 1,
       .keepsStreamSpacing = false,
       .mostFinalDistanceUs = 5 * kMillis},
      {.name = "timestamps jump forward",
       .jumpAt = 100,
       .jumpUs = 5 * kSecond,
       .restarts = 1,
       .keepsStreamSpacing = false,
       .mostFinalDistanceUs = 5 * kMillis},
      {.name = "timestamps leap forward",
       .jumpAt = 100,
       .jumpUs = 3600 * kSecond,
       .restarts = 1,
       .keepsStreamSpacing = false,
       .mostFinalDistanceUs = 5 * kMillis},
      {.name = "wall clock set back",
       .frames = 1000,
       .wallStepAt = 100,
       .wallStepUs = -1 * kSecond,
       .keepsStreamSpacing = false,
       .mostFinalDistanceUs = 5 * kMillis},
  };
  for (const StreamPlan& plan : plans) {
    SCOPED_TRACE(plan.name);
    const std::vector<Arrival> arrivals = Arrivals(plan);
    ArrivalClock clock;
    int64_t previousUs = 0;
    for (size_t i = 0; i < arrivals.size(); ++i) {
      const int64_t timeUs = clock.TimeOf(arrivals[i].arrivalUs, arrivals[i].streamUs, 0).timeUs;
      if (i == 0) {
        EXPECT_EQ(timeUs, arrivals[0].arrivalUs);
      } else {
        ASSERT_GT(timeUs, previousUs) << "frame " << i;
        if (plan.keepsStreamSpacing) {
          const int64_t streamStepUs = arrivals[i].streamUs - arrivals[i - 1].streamUs;
          ASSERT_LE(timeUs - previousUs, streamStepUs + streamStepUs / 10) << "frame " << i;
          ASSERT_GE(timeUs - previousUs, streamStepUs - streamStepUs / 10) << "frame " << i;
        }
      }
      previousUs = timeUs;
    }
    EXPECT_EQ(clock.restarts(), plan.restarts);
    EXPECT_LE(std::abs(previousUs - arrivals.back().arrivalUs), plan.mostFinalDistanceUs);
  }
}

// A clock restarted by a reset or a jump takes the arrival of the frame that restarted it, or
// the microsecond after the frame before it when the wall clock reads earlier.
TEST(ArrivalClockTest, StartsAfreshAtTheArrivalAndNeverFalls) {
  ArrivalClock clock;
  EXPECT_EQ(clock.TimeOf(kStart, 0, 0).timeUs, kStart);
  EXPECT_EQ(clock.TimeOf(kStart + kFrameUs, kFrameUs, 0).timeUs, kStart + kFrameUs);
  // The stream runs back; the frame is taken at its arrival.
  EXPECT_EQ(clock.TimeOf(kStart + 5 * kSecond, 0, 0).timeUs, kStart + 5 * kSecond);
  // The stream runs back while the wall clock was set back: just after the frame before.
  EXPECT_EQ(clock.TimeOf(kStart, -kSecond, 0).timeUs, kStart + 5 * kSecond + 1);
  // Timestamps at the ends of their range are bounded, not overflowed.
  EXPECT_EQ(clock.TimeOf(kStart + 6 * kSecond, INT64_MAX, 0).timeUs, kStart + 6 * kSecond);
  EXPECT_EQ(clock.TimeOf(kStart + 7 * kSecond, INT64_MIN, 0).timeUs, kStart + 7 * kSecond);
  EXPECT_EQ(clock.restarts(), 4);
}

// Presentation offsets (pictures reordered, as B-frames are) do not move the frames' times,
// which follow the decoding order; an offset out of its range is damage and taken as none.
TEST(ArrivalClockTest, PresentationOffsetsOfReorderedPictures) {
  struct Case {
    int64_t offsetUs;
    int64_t expectedUs;
  };
  // I P B B P B B ... in decoding order: the P frames shown after the two B frames before them.
  const Case cases[] = {
      {2 * kFrameUs, 2 * kFrameUs},
      {3 * kFrameUs, 3 * kFrameUs},
      {0, 0},
      {0, 0},
      {3 * kFrameUs, 3 * kFrameUs},
      {0, 0},
      {0, 0},
      {-kFrameUs, 0},  // shown before it is decoded
      {ArrivalClock::kMostPresentationOffsetUs, ArrivalClock::kMostPresentationOffsetUs},
      {ArrivalClock::kMostPresentationOffsetUs + 1, 0},
      {INT64_MIN, 0},
      {INT64_MAX, 0},
  };
  ArrivalClock clock;
  int64_t previousUs = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const FrameTime time = clock.TimeOf(kStart + static_cast<int64_t>(i) * kFrameUs,
                                        static_cast<int64_t>(i) * kFrameUs, cases[i].offsetUs);
    EXPECT_EQ(time.timeUs, kStart + static_cast<int64_t>(i) * kFrameUs);
    EXPECT_EQ(time.presentationOffsetUs, cases[i].expectedUs);
    EXPECT_GT(time.timeUs, previousUs);
    previousUs = time.timeUs;
  }
  EXPECT_EQ(clock.restarts(), 0);
}

}  // namespace
