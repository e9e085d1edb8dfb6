// The record loop over frame sources: the frames of several sources reach the store in time
// order, a source's end or the span ends that source, a stop ends the run with what was written
// kept, and a source that fails ends the run with its failure and keeps the frames before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppError.h"
#include "app/FrameSource.h"
#include "app/RecordLoop.h"
#include "app/RecordedFrame.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "tool/RecordingPlayback.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tooltest::PlayedFrame;
using tooltest::StoreHome;

constexpr int64_t kMillis = 1000;
constexpr int64_t kSecond = 1000000;

// How a planned source ends once it has given its frames.
enum class Ending { kEnd, kStop, kFailure };

// The frames a made-up source gives: `count` frames of `camera`, the first `offsetUs` after the
// start and then every `intervalUs`, a key frame every `keyEvery` frames from frame
// `firstKey` on (the frames before it are dependent).
struct SourcePlan {
  int camera = 0;
  int64_t offsetUs = 0;
  int64_t intervalUs = 100 * kMillis;
  int count = 10;
  int keyEvery = 5;
  int firstKey = 0;
  Ending ending = Ending::kEnd;
};

// The video bytes of frame `n` of `camera`, told apart from every other frame's.
std::vector<uint8_t> VideoOf(int camera, int n) {
  std::vector<uint8_t> video(24, static_cast<uint8_t>(camera));
  video[1] = static_cast<uint8_t>(n);
  video[2] = static_cast<uint8_t>(n >> 8);
  return video;
}

class PlannedSource : public tool::FrameSource {
 public:
  explicit PlannedSource(SourcePlan plan) : plan_(plan) {}

  void Start(int64_t firstTimeUs) override { startUs_ = firstTimeUs; }

  Step Next(tool::SourceFrame* out) override {
    if (given_ == plan_.count) {
      if (plan_.ending == Ending::kFailure)
        tool::Fail("camera " + std::to_string(plan_.camera + 1) + ": the stream broke");
      return plan_.ending == Ending::kStop ? Step::kStopped : Step::kEnd;
    }
    out->camera = plan_.camera;
    out->timeUs = TimeOf(given_);
    out->key = given_ >= plan_.firstKey && (given_ - plan_.firstKey) % plan_.keyEvery == 0;
    out->imageFormat = kFormatH264;
    out->width = 160;
    out->height = 96;
    out->video = VideoOf(plan_.camera, given_);
    ++given_;
    return Step::kFrame;
  }

  int64_t TimeOf(int n) const { return startUs_ + plan_.offsetUs + n * plan_.intervalUs; }
  int given() const { return given_; }

 private:
  SourcePlan plan_;
  int64_t startUs_ = 0;
  int given_ = 0;
};

// A frame as the loop should have written it: its camera, its time past the start, its bytes.
struct Expected {
  int camera;
  int64_t offsetUs;
  std::vector<uint8_t> video;
};

// A store with a started recorder, and what the store holds once the recorder has stopped.
class RecordLoopTest : public ::testing::Test {
 protected:
  RecordLoopTest() : store_(home_.options()) {
    tool::RecorderOptions options;
    options.boxes = 2;
    options.boxDataSize = 1 << 20;
    recorder_ = std::make_unique<tool::Recorder>(&store_, options);
    recorder_->Start();
    startUs_ = recorder_->FirstTimeUs();
  }

  std::vector<PlayedFrame> StopAndPlay() {
    recorder_->Stop();
    tool::Store viewing(home_.options());
    CConstitutionData catalogue(viewing.env());
    CTotalIndexManager indexes(viewing.env());
    viewing.GatherForViewing(&catalogue, &indexes);
    return tooltest::PlayAll(viewing.env(), &catalogue, &indexes);
  }

  void ExpectPlayed(const std::vector<PlayedFrame>& played, const std::vector<Expected>& expected) {
    ASSERT_EQ(played.size(), expected.size());
    for (size_t i = 0; i < played.size(); ++i) {
      EXPECT_EQ(played[i].camera, expected[i].camera) << "frame " << i;
      EXPECT_EQ(played[i].timeUs - startUs_, expected[i].offsetUs) << "frame " << i;
      EXPECT_EQ(played[i].video, expected[i].video) << "frame " << i;
    }
  }

  StoreHome home_;
  tool::Store store_;
  std::unique_ptr<tool::Recorder> recorder_;
  int64_t startUs_ = 0;
};

std::vector<tool::FrameSource*> Pointers(std::vector<std::unique_ptr<PlannedSource>>& sources) {
  std::vector<tool::FrameSource*> out;
  for (auto& source : sources) out.push_back(source.get());
  return out;
}

// The frames of several sources are merged by time; frames of equal times come in the order
// the sources were given, and a source that ends early leaves the others going.
TEST_F(RecordLoopTest, WritesTheFramesOfSeveralSourcesInTimeOrder) {
  const std::vector<SourcePlan> plans = {
      {.camera = 2, .offsetUs = 0, .intervalUs = 100 * kMillis, .count = 10},
      {.camera = 0, .offsetUs = 50 * kMillis, .intervalUs = 150 * kMillis, .count = 7},
      {.camera = 5,
       .offsetUs = 0,
       .intervalUs = 100 * kMillis,
       .count = 4},  // times as the first's
  };
  std::vector<std::unique_ptr<PlannedSource>> sources;
  for (const SourcePlan& plan : plans) sources.push_back(std::make_unique<PlannedSource>(plan));
  tool::RecordLoop loop(recorder_.get(), Pointers(sources), {});
  const tool::RecordLoopStats stats = loop.Run();
  EXPECT_EQ(stats.frames, 21u);
  EXPECT_EQ(stats.leftOut, 0u);
  EXPECT_FALSE(stats.stopped);

  struct Timed {
    int64_t offsetUs;
    size_t source;
    Expected frame;
  };
  std::vector<Timed> all;
  for (size_t s = 0; s < plans.size(); ++s)
    for (int n = 0; n < plans[s].count; ++n) {
      const int64_t offsetUs = plans[s].offsetUs + n * plans[s].intervalUs;
      all.push_back({offsetUs, s, {plans[s].camera, offsetUs, VideoOf(plans[s].camera, n)}});
    }
  std::stable_sort(all.begin(), all.end(), [](const Timed& a, const Timed& b) {
    return a.offsetUs != b.offsetUs ? a.offsetUs < b.offsetUs : a.source < b.source;
  });
  std::vector<Expected> expected;
  for (const Timed& timed : all) expected.push_back(timed.frame);
  ExpectPlayed(StopAndPlay(), expected);
}

// A source's end or the span ends the run; dependent frames before a camera's first key frame
// are counted as left out; the progress report counts frames or seconds and ends finished.
TEST_F(RecordLoopTest, TheEndOfASourceOrTheSpanEndsTheRun) {
  struct Case {
    const char* name;
    SourcePlan plan;
    int64_t spanUs;
    tool::ProgressUnit unit;
    int written;    // the frames written
    int leftOut;    // the dependent frames before the first key frame
    uint64_t done;  // the last progress mark
  };
  const Case cases[] = {
      {"the source's end", {.count = 12}, 0, tool::ProgressUnit::kFrames, 12, 0, 12},
      {"the span, in frames",
       {.count = 50},
       1250 * kMillis,
       tool::ProgressUnit::kFrames,
       13,
       0,
       13},
      {"the span, in seconds",
       {.count = 50},
       2500 * kMillis,
       tool::ProgressUnit::kSeconds,
       25,
       0,
       2},
      {"dependent frames first",
       {.count = 12, .firstKey = 3},
       0,
       tool::ProgressUnit::kFrames,
       9,
       3,
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlannedSource source(c.plan);
    std::vector<tool::ProgressMark> marks;
    tool::RecordLoopOptions options;
    options.spanUs = c.spanUs;
    options.progress = [&marks](const tool::ProgressMark& mark) { marks.push_back(mark); };
    options.progressUnit = c.unit;
    options.progressTotal = 99;
    const uint64_t before = recorder_->stats().frames;
    tool::RecordLoop loop(recorder_.get(), {&source}, options);
    const tool::RecordLoopStats stats = loop.Run();
    EXPECT_EQ(stats.frames, static_cast<uint64_t>(c.written));
    EXPECT_EQ(stats.leftOut, static_cast<uint64_t>(c.leftOut));
    EXPECT_EQ(recorder_->stats().frames - before, stats.frames);
    EXPECT_FALSE(stats.stopped);
    ASSERT_GE(marks.size(), 2u);
    EXPECT_EQ(marks.front().done, 0u);
    EXPECT_FALSE(marks.front().finished);
    EXPECT_TRUE(marks.back().finished);
    EXPECT_EQ(marks.back().done, c.done);
    EXPECT_EQ(marks.back().total, 99u);
    // Each case's frames follow the ones before: a new start lies above what the store holds.
    recorder_->Stop();
    recorder_->Start();
  }
}

// A stop asked between frames, a source that answers it was stopped, and a stop asked while a
// real-time wait lasts each end the run at once; what was written is kept whole.
TEST_F(RecordLoopTest, AStopEndsTheRunMidStream) {
  struct Case {
    const char* name;
    std::vector<SourcePlan> plans;
    tool::Pacing pacing;
    uint64_t stopAfter;  // the frames written before the stop predicate asks; 0 never
    // How long after it first sees them the predicate asks: a stop asked later than the loop's
    // ask between two frames.
    std::chrono::milliseconds delay;
    int written;
  };
  const Case cases[] = {
      {"the stop predicate", {{.count = 1000}}, tool::Pacing::kSourcePace, 7, 0ms, 7},
      // Camera 2's fifth frame (at 400 ms) is followed by its stop; camera 1's frames up to it
      // have been written, the one held at 450 ms is not.
      {"a stopped source",
       {{.camera = 0, .offsetUs = 50 * kMillis, .count = 1000},
        {.camera = 1, .count = 5, .ending = Ending::kStop}},
       tool::Pacing::kSourcePace,
       0,
       0ms,
       9},
      // The second frame is due 5 s after the first; the stop, asked 100 ms into the wait, ends
      // it before the frame is written.
      {"a real-time wait",
       {{.intervalUs = 5 * kSecond, .count = 2}},
       tool::Pacing::kRealTime,
       1,
       100ms,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<PlannedSource>> sources;
    for (const SourcePlan& plan : c.plans) sources.push_back(std::make_unique<PlannedSource>(plan));
    tool::RecordLoopOptions options;
    options.pacing = c.pacing;
    tool::Recorder* recorder = recorder_.get();
    const uint64_t before = recorder->stats().frames;
    std::optional<Clock::time_point> seen;
    if (c.stopAfter)
      options.stop = [recorder, before, &c, &seen] {
        if (recorder->stats().frames - before < c.stopAfter) return false;
        if (!seen) seen = Clock::now();
        return Clock::now() - *seen >= c.delay;
      };
    tool::RecordLoop loop(recorder, Pointers(sources), options);
    const tool::RecordLoopStats stats = loop.Run();
    EXPECT_TRUE(stats.stopped);
    EXPECT_EQ(stats.frames, static_cast<uint64_t>(c.written));
    EXPECT_EQ(recorder->stats().frames - before, stats.frames);
    recorder_->Stop();
    recorder_->Start();
  }
  // The header counts every frame written, and playback finds each.
  EXPECT_EQ(StopAndPlay().size(), 7u + 9u + 1u);
}

// A source that fails ends the run with its failure; the frames written before it, its own and
// the other source's, are kept once the recorder stops.
TEST_F(RecordLoopTest, ASourceThatFailsEndsTheRunAndKeepsWhatWasWritten) {
  PlannedSource failing({.camera = 0, .count = 4, .ending = Ending::kFailure});
  PlannedSource other(
      {.camera = 1, .offsetUs = 10 * kMillis, .intervalUs = 40 * kMillis, .count = 1000});
  tool::RecordLoop loop(recorder_.get(), {&failing, &other}, {});
  try {
    loop.Run();
    FAIL() << "the failure did not pass out of the run";
  } catch (const tool::AppError& error) {
    EXPECT_STREQ(error.what(), "camera 1: the stream broke");
  }
  // Camera 1's fourth frame (300 ms) was written, and camera 2's before it (10 ms to 290 ms).
  EXPECT_EQ(loop.stats().frames, 4u + 8u);
  const std::vector<PlayedFrame> played = StopAndPlay();
  ASSERT_EQ(played.size(), 12u);
  EXPECT_EQ(played.back().camera, 0);
  EXPECT_EQ(played.back().video, VideoOf(0, 3));
}

}  // namespace
