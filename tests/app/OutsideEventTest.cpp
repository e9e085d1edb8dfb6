// Events from outside the recording: each lands in the ring of its kind at the camera's key frame
// that shows its moment (or the key frame that resumes the camera just after it), counting its
// camera; a moment just ahead of the camera's frames is held until they reach it; a camera that
// recorded nothing near the moment, a bad kind or camera, and an event that would break its
// ring's time order are refused. The key frames at hand are bounded and forget a box given up.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/RecentKeyFrames.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "format/TimeIndex.h"
#include "tool/RecordingPlayback.h"
#include "tool/RingEntries.h"

namespace {

using Outcome = tool::OutsideEventResult::Outcome;

constexpr int64_t kSecond = 1000000;
constexpr int kFps = 5;

// A started recorder and made-up frames written into it: a key frame every second of each
// camera's frames, kFps frames a second.
class OutsideEventTest : public ::testing::Test {
 protected:
  OutsideEventTest() : store_(home_.options()) {
    tool::RecorderOptions options;
    options.boxes = 2;
    options.boxDataSize = 1 << 20;
    options.notice = [this](const std::string& line) { notices_.push_back(line); };
    recorder_ = std::make_unique<tool::Recorder>(&store_, options);
    recorder_->Start();
    startUs_ = recorder_->FirstTimeUs();
  }

  // The frames of `cameras` from second `from` up to second `to` (not included) past the start,
  // in time order as live cameras give them.
  void Record(const std::vector<int>& cameras, int from, int to) {
    for (int n = from * kFps; n < to * kFps; ++n) {
      for (int camera : cameras) {
        std::vector<uint8_t> video(40, static_cast<uint8_t>(camera));
        tool::FrameToRecord frame;
        frame.camera = camera;
        frame.timeUs = At(n * kSecond / kFps);
        frame.key = n % kFps == 0;
        frame.imageFormat = kFormatH264;
        frame.video = video.data();
        frame.videoSize = static_cast<uint32_t>(video.size());
        ASSERT_TRUE(recorder_->Write(frame));
      }
    }
  }

  int64_t At(int64_t offsetUs) const { return startUs_ + offsetUs; }

  std::vector<tagTimeIndex> Ring(int32_t kind) {
    std::string host;
    EXPECT_TRUE(store_.env()->ResolveHostPath(store_.DataFolder('C') + "\\" + kIndexFileNames[kind],
                                              &host));
    return tooltest::RingEntries(host);
  }

  tooltest::StoreHome home_;
  tool::Store store_;
  std::unique_ptr<tool::Recorder> recorder_;
  std::vector<std::string> notices_;
  int64_t startUs_ = 0;
};

TEST_F(OutsideEventTest, EachKindLandsInItsRingAtTheKeyFrameThatShowsTheMoment) {
  // Camera 1 records 12 s; camera 2 records 2 s, stops, and resumes at 8 s.
  Record({0, 1}, 0, 2);
  Record({0}, 2, 8);
  Record({0, 1}, 8, 12);
  const struct Case {
    int camera;  // 0-based
    int32_t kind;
    int64_t offsetUs;
    int64_t frameOffsetUs;  // the key frame the event names
  } cases[] = {
      {0, kIndexKindSensor, 1500000, 1 * kSecond},
      {0, kIndexKindPreAlarm, 3 * kSecond, 3 * kSecond},
      {1, kIndexKindMotion, 1900000, 1 * kSecond},
      // In camera 2's gap, just before it resumes: its resuming key frame.
      {1, kIndexKindSensor, 7 * kSecond, 8 * kSecond},
      // Just ahead of the newest frame (11.8 s): the latest key frame.
      {0, kIndexKindMotion, 12500000, 11 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.camera + 1) + " " + std::to_string(c.kind) + " " +
                 std::to_string(c.offsetUs));
    const tool::OutsideEventResult result =
        recorder_->AddOutsideEvent(c.camera, c.kind, At(c.offsetUs));
    ASSERT_EQ(result.outcome, Outcome::kAdded) << result.reason;
    EXPECT_EQ(result.frameTimeUs, At(c.frameOffsetUs));
    EXPECT_EQ(result.frame.byCamera, c.camera);
    EXPECT_EQ(result.boxId, recorder_->currentBoxId());
    const std::vector<tagTimeIndex> ring = Ring(c.kind);
    ASSERT_FALSE(ring.empty());
    const tagTimeIndex& entry = ring.back();
    EXPECT_EQ(entry.lBoxID, result.boxId);
    EXPECT_EQ(entry.frameID.lTime, static_cast<int32_t>(At(c.frameOffsetUs) / kSecond));
    EXPECT_EQ(entry.frameID.byCamera, c.camera);
    EXPECT_EQ(entry.dwItemNo, result.itemNo);
    for (int k = 0; k < kCameraCount; ++k) EXPECT_EQ(entry.abyCamera[k], k == c.camera ? 1 : 0);
  }
  EXPECT_EQ(Ring(kIndexKindSensor).size(), 2u);
  EXPECT_EQ(Ring(kIndexKindPreAlarm).size(), 1u);
  EXPECT_EQ(Ring(kIndexKindMotion).size(), 2u);
}

TEST_F(OutsideEventTest, EventsWithoutAFrameToShowThemAreRefusedWithTheReason) {
  Record({0, 1}, 0, 1);
  Record({0}, 1, 3);
  Record({1}, 8, 9);
  ASSERT_EQ(recorder_->AddOutsideEvent(0, kIndexKindSensor, At(2 * kSecond)).outcome,
            Outcome::kAdded);
  const struct Case {
    int camera;
    int32_t kind;
    int64_t offsetUs;
    const char* reason;
  } cases[] = {
      {0, kIndexKindTime, kSecond, "kind 0 is not pre-alarm (1), sensor (2) or motion (3)"},
      {0, 4, kSecond, "kind 4 is not"},
      {0, -1, kSecond, "kind -1 is not"},
      {32, kIndexKindSensor, kSecond, "camera 33 is not between 1 and 32"},
      {-1, kIndexKindSensor, kSecond, "camera 0 is not between 1 and 32"},
      {2, kIndexKindSensor, kSecond, "camera 3 recorded nothing near"},
      {1, kIndexKindMotion, 5 * kSecond, "camera 2 recorded nothing near"},
      {0, kIndexKindSensor, -20 * kSecond, "camera 1 recorded nothing near"},
      {0, kIndexKindSensor, 30 * kSecond, "camera 1 recorded nothing near"},
      // Before the newest sensor event: the ring keeps time order.
      {0, kIndexKindSensor, 0, "lies before the newest sensor event of drive C:"},
  };
  for (const Case& c : cases) {
    const tool::OutsideEventResult result =
        recorder_->AddOutsideEvent(c.camera, c.kind, At(c.offsetUs));
    EXPECT_EQ(result.outcome, Outcome::kRefused) << c.reason;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
  }
  EXPECT_EQ(Ring(kIndexKindSensor).size(), 1u);
  EXPECT_TRUE(Ring(kIndexKindMotion).empty());
  EXPECT_TRUE(Ring(kIndexKindPreAlarm).empty());
}

TEST_F(OutsideEventTest, AMomentJustAheadOfTheFramesIsHeldUntilTheyReachIt) {
  Record({0, 1}, 0, 2);
  // 5 s ahead of camera 1's newest frame: held, and added once its frames pass it.
  EXPECT_EQ(recorder_->AddOutsideEvent(0, kIndexKindSensor, At(6500000)).outcome, Outcome::kHeld);
  // Camera 2's moment is passed by the recording without camera 2 reaching it: dropped.
  EXPECT_EQ(recorder_->AddOutsideEvent(1, kIndexKindPreAlarm, At(5 * kSecond)).outcome,
            Outcome::kHeld);
  // Farther ahead than an event is held: refused.
  EXPECT_EQ(recorder_->AddOutsideEvent(0, kIndexKindMotion, At(25 * kSecond)).outcome,
            Outcome::kRefused);
  EXPECT_TRUE(Ring(kIndexKindSensor).empty());
  Record({0}, 2, 16);
  const std::vector<tagTimeIndex> sensor = Ring(kIndexKindSensor);
  ASSERT_EQ(sensor.size(), 1u);
  EXPECT_EQ(sensor[0].frameID.lTime, static_cast<int32_t>(At(6 * kSecond) / kSecond));
  EXPECT_EQ(sensor[0].frameID.byCamera, 0);
  EXPECT_TRUE(Ring(kIndexKindPreAlarm).empty());
  // One held at Stop is dropped.
  EXPECT_EQ(recorder_->AddOutsideEvent(0, kIndexKindMotion, At(19 * kSecond)).outcome,
            Outcome::kHeld);
  recorder_->Stop();
  EXPECT_TRUE(Ring(kIndexKindMotion).empty());
  ASSERT_EQ(notices_.size(), 3u);
  EXPECT_NE(notices_[0].find("the sensor event of camera 1 at "), std::string::npos);
  EXPECT_NE(notices_[0].find(" is added at its frame of "), std::string::npos);
  EXPECT_NE(notices_[1].find("the pre-alarm event of camera 2 at "), std::string::npos);
  EXPECT_NE(notices_[1].find(" is dropped: camera 2 recorded nothing near it"), std::string::npos);
  EXPECT_NE(notices_[2].find(" is dropped: the recording stops"), std::string::npos);
  EXPECT_EQ(recorder_->AddOutsideEvent(0, kIndexKindSensor, At(15 * kSecond)).reason,
            "the recorder is not recording");
}

tool::KeyFrameMark Mark(int32_t box, int64_t timeUs) {
  tool::KeyFrameMark mark;
  mark.boxId = box;
  mark.drive = 'C';
  mark.timeUs = timeUs;
  mark.id.lTime = static_cast<int32_t>(timeUs / kSecond);
  return mark;
}

TEST(RecentKeyFramesTest, ShowsAMomentByTheGroupThatReachesItAndForgetsGivenUpBoxes) {
  tool::RecentKeyFrames keys;
  keys.Key(0, Mark(1, 10 * kSecond));
  keys.Dependent(0, 11 * kSecond);
  keys.Key(0, Mark(2, 20 * kSecond));
  keys.Dependent(0, 21 * kSecond);
  const struct Case {
    int64_t atUs;
    int64_t shownUs;  // 0: none
  } cases[] = {
      {9 * kSecond, 10 * kSecond},
      {7 * kSecond, 0},
      {10 * kSecond, 10 * kSecond},
      {13 * kSecond, 10 * kSecond},
      {15 * kSecond, 0},
      {18 * kSecond, 20 * kSecond},
      {22 * kSecond, 20 * kSecond},
      {23 * kSecond, 20 * kSecond},
      {24 * kSecond, 0},
  };
  for (const Case& c : cases) {
    const tool::KeyFrameMark* shown = keys.Showing(0, c.atUs, 2 * kSecond);
    EXPECT_EQ(shown ? shown->timeUs : 0, c.shownUs) << c.atUs;
  }
  EXPECT_EQ(keys.Showing(1, 10 * kSecond, 2 * kSecond), nullptr);
  EXPECT_EQ(keys.Showing(32, 10 * kSecond, 2 * kSecond), nullptr);
  EXPECT_EQ(keys.NewestUs(0), 21 * kSecond);
  keys.ForgetBox(2);
  EXPECT_EQ(keys.Showing(0, 20 * kSecond, 2 * kSecond), nullptr);
  EXPECT_EQ(keys.Showing(0, 10 * kSecond, 2 * kSecond)->boxId, 1);
}

TEST(RecentKeyFramesTest, KeepsABoundedSpanOfKeyFrames) {
  tool::RecentKeyFrames keys;
  const int64_t many = static_cast<int64_t>(tool::RecentKeyFrames::kMostKeys) + 10;
  for (int64_t n = 0; n < many; ++n) keys.Key(0, Mark(1, n * 100000));
  EXPECT_EQ(keys.Showing(0, 0, 0), nullptr);
  EXPECT_NE(keys.Showing(0, (many - 1) * 100000, 0), nullptr);
  keys.Key(0, Mark(1, many * 100000 + tool::RecentKeyFrames::kKeptUs + 1));
  EXPECT_EQ(keys.Showing(0, (many - 1) * 100000, 0), nullptr);
}

}  // namespace
