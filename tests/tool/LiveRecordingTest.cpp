// dvrstore export and snapshot beside a recorder that is recording in this process while the tool
// runs as an operator runs it: the recorder held between two frames, at a moment when the newest
// Time events name frames that no header counts yet, and a recorder that goes on recording. Each
// command plays what the headers count and says where the recording lies when the time asked is
// not in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/CameraPlayback.h"
#include "app/Recorder.h"
#include "app/TimeText.h"
#include "support/TestVideo.h"
#include "tool/ProgramRun.h"
#include "tool/RecordingPlayback.h"

namespace tooltest {
namespace {

constexpr int kCameras = 3;
constexpr int kFps = 5;
constexpr int64_t kMicros = 1000000;
// Long enough that the newest minute is not the oldest one, with room to reach a late second.
constexpr int kPictures = 130 * kFps;

bool HaveFfprobe() { return ::access("/usr/bin/ffprobe", X_OK) == 0; }

std::vector<std::string> With(const StoreHome& home, std::vector<std::string> args) {
  for (const std::string& arg : home.StoreArgs()) args.push_back(arg);
  return args;
}

// A recorder of three cameras at 5 fps with a key frame a second, held after the key frame of the
// last camera at a second late in a minute (45 s or more) that is not the recording's first
// minute. The recorder writes its header at the first frame of each second, which is the first
// camera's key frame: the other cameras' key frames of that second are then events that no
// header counts, the last one two records beyond the count.
class BesideARecorderTest : public ::testing::Test {
 protected:
  void StartRecording(tool::RecorderOptions options) {
    if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
    for (int c = 0; c < kCameras; ++c)
      streams_.push_back(dvrtest::EncodeTestPattern(kFormatH264, c, kPictures, kFps));
    store_ = std::make_unique<tool::Store>(home_.options());
    recorder_ = std::make_unique<tool::Recorder>(store_.get(), options);
    recorder_->Start();
    startUs_ = recorder_->FirstTimeUs();
    for (int n = 0; n < kPictures; ++n) {
      ASSERT_NO_FATAL_FAILURE(WritePicture(n));
      last_ = n;
      const int64_t second = TimeUs(n) / kMicros;
      if (streams_[0][n].key && n >= 65 * kFps && second % 60 >= 45) return;
    }
    FAIL() << "no late second was reached";
  }

  // Picture n of every camera; the pictures made are played again and again.
  void WritePicture(int n) {
    for (int c = 0; c < kCameras; ++c) {
      const dvrtest::EncodedFrame& frame = streams_[c][n % kPictures];
      tool::FrameToRecord record;
      record.camera = c;
      record.timeUs = TimeUs(n);
      record.key = frame.key;
      record.imageFormat = kFormatH264;
      record.video = frame.bytes.data();
      record.videoSize = static_cast<uint32_t>(frame.bytes.size());
      ASSERT_TRUE(recorder_->Write(record));
    }
  }

  void TearDown() override {
    if (recorder_) recorder_->Stop();
  }

  int64_t TimeUs(int n) const { return startUs_ + int64_t{n} * kMicros / kFps; }
  std::string Second(int64_t us) const {
    return tool::FormatTime(nullptr, static_cast<int32_t>(us / kMicros));
  }
  int32_t HeadSecond() const { return static_cast<int32_t>(TimeUs(last_) / kMicros); }

  StoreHome home_;
  std::vector<std::vector<dvrtest::EncodedFrame>> streams_;
  std::unique_ptr<tool::Store> store_;
  std::unique_ptr<tool::Recorder> recorder_;
  int64_t startUs_ = 0;
  int last_ = 0;  // the last picture written
};

TEST_F(BesideARecorderTest, AnExportOfTheNewestMinuteHoldsTheCountedFramesOfItsSpan) {
  ASSERT_NO_FATAL_FAILURE(StartRecording(tool::RecorderOptions{}));
  const int32_t head = HeadSecond();
  const std::string clip = home_.path() + "/clip.mp4";
  struct Case {
    const char* what;
    int32_t from, to;  // seconds
  };
  const Case cases[] = {
      {"3 to 10 s before the newest frame", head - 10, head - 3},
      {"the start of the newest minute up to its newest frame", head / 60 * 60, head},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> args =
        With(home_, {"export", "--from", tool::FormatTime(nullptr, c.from), "--to",
                     tool::FormatTime(nullptr, c.to), "--camera", "1", "-o", clip});
    const ProgramResult run = RunToolOutput(args);
    ASSERT_EQ(run.exitCode, 0) << RunToolProgram(args).output;
    // The first camera's frames from its key frame at or before the start up to the end.
    int first = 0;
    while (first + kFps <= last_ && TimeUs(first + kFps) <= int64_t{c.from} * kMicros)
      first += kFps;
    int end = first;
    while (end <= last_ && TimeUs(end) < int64_t{c.to} * kMicros) ++end;
    EXPECT_EQ(run.output, clip + ": " + std::to_string(end - first) + " frames of camera 1, " +
                              tool::FormatTimeUs(nullptr, TimeUs(first)) + " to " +
                              tool::FormatTimeUs(nullptr, TimeUs(end)) + " (" +
                              std::to_string((end - first) / kFps) + "." +
                              std::to_string((end - first) % kFps * 2) + "00 s), h264 " +
                              std::to_string(dvrtest::kTestVideoWidth) + "x" +
                              std::to_string(dvrtest::kTestVideoHeight) + "\n");
    if (HaveFfprobe()) {
      EXPECT_EQ(RunProgram("ffprobe -v error " + Quote(clip) + " 2>&1").output, "");
    }
    std::remove(clip.c_str());
  }
}

TEST_F(BesideARecorderTest, ASnapshotAtTheNewestSecondShowsTheNewestCountedFrame) {
  ASSERT_NO_FATAL_FAILURE(StartRecording(tool::RecorderOptions{}));
  const int32_t atSecond = HeadSecond();
  const std::string at = tool::FormatTime(nullptr, atSecond);
  // The header counts the first camera's key frame of the last second written, and the frames of
  // the other cameras before it: each camera shows its last counted frame at or before the moment.
  for (int camera = 0; camera < kCameras; ++camera) {
    int shown = camera == 0 ? last_ : last_ - 1;
    while (TimeUs(shown) > int64_t{atSecond} * kMicros) --shown;
    const std::string number = std::to_string(camera + 1);
    const std::string picture = home_.path() + "/camera" + number + ".png";
    const std::vector<std::string> args =
        With(home_, {"snapshot", "--at", at, "--camera", number, "-o", picture});
    SCOPED_TRACE("camera " + number);
    const ProgramResult run = RunToolOutput(args);
    ASSERT_EQ(run.exitCode, 0) << RunToolProgram(args).output;
    EXPECT_EQ(
        run.output,
        picture + ": camera " + number + " at " + tool::FormatTimeUs(nullptr, TimeUs(shown)) +
            ", " + std::to_string(dvrtest::kTestVideoWidth) + "x" +
            std::to_string(dvrtest::kTestVideoHeight) + ", " +
            (shown % kFps == 0 ? "a key frame"
                               : "decoded from its key frame at " +
                                     tool::FormatTimeUs(nullptr, TimeUs(shown - shown % kFps))) +
            "\n");
  }
}

// The recorder reuses its three small boxes many times over: the first minute is long gone.
TEST_F(BesideARecorderTest, ATimeReusedSinceIsSaidToLieBeforeTheOldestRecordingKept) {
  tool::RecorderOptions options;
  options.boxes = 3;
  options.boxDataSize = 64 << 10;
  ASSERT_NO_FATAL_FAILURE(StartRecording(options));
  ASSERT_GT(recorder_->stats().boxesReused, 0u);
  const int32_t start = static_cast<int32_t>(startUs_ / kMicros);
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"export", "--from", tool::FormatTime(nullptr, start), "--to",
        tool::FormatTime(nullptr, start + 5), "-o", home_.path() + "/clip.mp4"},
       "--from " + tool::FormatTime(nullptr, start) +
           " lies before the oldest recording still kept: camera 1's recording now spans "},
      {{"snapshot", "--at", tool::FormatTime(nullptr, start + 1), "-o", home_.path() + "/at.png"},
       "--at " + tool::FormatTime(nullptr, start + 1) +
           " lies before the oldest recording still kept: camera 1's recording now spans "},
      {{"export", "--from", tool::FormatTime(nullptr, HeadSecond() + 30), "--to",
        tool::FormatTime(nullptr, HeadSecond() + 40), "-o", home_.path() + "/clip.mp4"},
       "camera 1 has no frame from " + tool::FormatTime(nullptr, HeadSecond() + 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--camera", "1"});
    const ProgramResult run = RunToolProgram(With(home_, args));
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
  }
}

// A viewer that gathered the catalogue before the recorder changed to a new box finds the frames
// of the new box: the event it lands on names a box it has not catalogued yet.
TEST_F(BesideARecorderTest, APlaybackGatheredBeforeABoxChangeFindsTheNewBox) {
  tool::RecorderOptions options;
  options.boxDataSize = 256 << 10;
  ASSERT_NO_FATAL_FAILURE(StartRecording(options));
  std::unique_ptr<tool::CameraPlayback> playback = tool::CameraPlayback::OfSite(store_.get(), 0);
  const int32_t gatheredBox = recorder_->currentBoxId();
  int n = last_ + 1;
  for (; recorder_->currentBoxId() == gatheredBox; ++n) {
    ASSERT_LT(n, last_ + 60 * kFps) << "the recorder did not change its box";
    ASSERT_NO_FATAL_FAILURE(WritePicture(n));
  }
  // A second more in the new box, up to the next key frame.
  const int32_t newBox = recorder_->currentBoxId();
  for (const int end = n + kFps; n < end || n % kFps != 1; ++n)
    ASSERT_NO_FATAL_FAILURE(WritePicture(n));
  ASSERT_EQ(recorder_->currentBoxId(), newBox);
  // The newest picture counted is the first camera's key frame of the second written last.
  const int key = n - 1 - (n - 1) % kFps;
  tool::FramePtr frame;
  ASSERT_EQ(playback->SeekKeyFrame(TimeUs(n), &frame), tool::CameraPlayback::Move::kFrame)
      << playback->result();
  EXPECT_EQ(tool::FrameTimeUs(*frame), TimeUs(key));
  EXPECT_EQ(playback->CurrentBoxId(), newBox);
}

// The recorder goes on recording in a thread of this process, at twice the pace of the wall clock,
// while the tool exports the seconds just before the newest frame and takes the picture of the
// second before it. Each command gives its clip or picture, or (on a machine so slow that the
// recorder overtakes it) one line saying that the recorder reused the box being read.
TEST_F(BesideARecorderTest, ExportsAndSnapshotsBesideARecorderThatGoesOnRecording) {
  ASSERT_NO_FATAL_FAILURE(StartRecording(tool::RecorderOptions{}));
  std::atomic<int64_t> headUs{TimeUs(last_)};
  std::atomic<bool> stop{false};
  std::thread recording([&] {
    try {
      for (int n = last_ + 1; !stop && n <= last_ + 60 * kFps; ++n) {
        WritePicture(n);
        if (::testing::Test::HasFatalFailure()) return;
        headUs = TimeUs(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps / 2));
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the recorder failed: " << e.what();
    }
  });
  int played = 0;
  for (int round = 0; round < 8; ++round) {
    const int32_t head = static_cast<int32_t>(headUs / kMicros);
    const std::string camera = std::to_string(round % kCameras + 1);
    const std::string clip = home_.path() + "/clip" + std::to_string(round) + ".mp4";
    const std::string picture = home_.path() + "/at" + std::to_string(round) + ".png";
    const std::vector<std::string> commands[] = {
        {"export", "--from", tool::FormatTime(nullptr, head - 12), "--to",
         tool::FormatTime(nullptr, head - 3), "--camera", camera, "-o", clip},
        {"snapshot", "--at", tool::FormatTime(nullptr, head - 1), "--camera", camera, "-o",
         picture},
    };
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[0] + " " + command[2] + " camera " + camera);
      const ProgramResult run = RunToolProgram(With(home_, command));
      if (run.exitCode == 0) {
        ++played;
        continue;
      }
      EXPECT_EQ(run.exitCode, 1);
      const std::vector<std::string> lines = Lines(run.output);
      ASSERT_EQ(lines.size(), 1u) << run.output;
      EXPECT_NE(lines[0].find("reused"), std::string::npos) << lines[0];
    }
    if (HaveFfprobe() && ::access(clip.c_str(), F_OK) == 0) {
      EXPECT_EQ(RunProgram("ffprobe -v error " + Quote(clip) + " 2>&1").output, "");
    }
  }
  stop = true;
  recording.join();
  EXPECT_GT(played, 0);
  RecordProperty("played", played);
}

}  // namespace
}  // namespace tooltest
