// The picture a camera shows at a moment, found in a recording of H.264 test patterns: the
// picture of the frame at or before the moment, decoded from its key frame; and a moment outside
// the camera's recording refused as a failure about the moment, in the caller's words for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/AppError.h"
#include "app/CameraPlayback.h"
#include "app/PictureAt.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "format/ImageFormat.h"
#include "support/TempDir.h"
#include "support/TestVideo.h"

namespace {

constexpr int kFrames = 20;
constexpr int kGop = 10;
constexpr int64_t kFrameUs = 100000;  // ten frames a second

class PictureAtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "no H.264 encoder here";
    const std::vector<dvrtest::EncodedFrame> frames =
        dvrtest::EncodeTestPattern(kFormatH264, 0, kFrames, kGop);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    store_ = std::make_unique<tool::Store>(tool::StoreOptions{home_.path(), ""});
    tool::RecorderOptions options;
    options.boxes = 2;
    options.boxDataSize = 1 << 20;
    tool::Recorder recorder(store_.get(), options);
    recorder.Start();
    // Whole seconds, so that the frames' seconds are the seconds of their times.
    startUs_ = (recorder.FirstTimeUs() / 1000000 + 1) * 1000000;
    for (int n = 0; n < kFrames; ++n) {
      tool::FrameToRecord frame;
      frame.timeUs = TimeOf(n);
      frame.key = frames[n].key;
      frame.imageFormat = kFormatH264;
      frame.video = frames[n].bytes.data();
      frame.videoSize = static_cast<uint32_t>(frames[n].bytes.size());
      ASSERT_TRUE(recorder.Write(frame));
    }
    recorder.Stop();
  }

  int64_t TimeOf(int n) const { return startUs_ + n * kFrameUs; }

  dvrtest::TempHome home_;
  std::unique_ptr<tool::Store> store_;
  int64_t startUs_ = 0;
};

TEST_F(PictureAtTest, ThePictureIsThatOfTheLastFrameAtOrBeforeTheMoment) {
  const struct {
    int64_t atUs;
    int frame;  // the frame shown
    int key;    // its key frame
  } cases[] = {
      {TimeOf(0), 0, 0},
      {TimeOf(13) + kFrameUs / 2, 13, 10},
      {TimeOf(9), 9, 0},
      {TimeOf(19) + 900000, 19, 10},  // within a second after the last frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto playback = tool::CameraPlayback::OfSite(store_.get(), 0);
    const tool::FoundPicture found = tool::FindPictureAt(playback.get(), c.atUs, "the moment");
    ASSERT_NE(found.picture, nullptr);
    EXPECT_EQ(found.presentationUs, TimeOf(c.frame));
    EXPECT_EQ(found.keyUs, TimeOf(c.key));
    EXPECT_EQ(found.key, c.frame == c.key);
    EXPECT_EQ(found.imageFormat, kFormatH264);
    EXPECT_EQ(found.lastOfCamera, c.frame == kFrames - 1);
    EXPECT_EQ(found.picture->width, dvrtest::kTestVideoWidth);
    EXPECT_EQ(found.picture->height, dvrtest::kTestVideoHeight);
  }
}

TEST_F(PictureAtTest, AMomentOutsideTheRecordingIsRefusedAsAFailureAboutTheMoment) {
  const std::string span = tool::FormatTimeUs(store_->env(), TimeOf(0)) + " to " +
                           tool::FormatTimeUs(store_->env(), TimeOf(kFrames - 1));
  const struct {
    const char* what;
    int camera;
    int64_t atUs;
    tool::AppError::Input input;
    std::string message;
  } cases[] = {
      {"before", 0, TimeOf(0) - 60 * 1000000, tool::AppError::Input::kAt,
       "10:00 lies before the recording of camera 1, which spans " + span},
      {"after", 0, TimeOf(kFrames - 1) + 1100000, tool::AppError::Input::kAt,
       "10:00 lies after the recording of camera 1, which spans " + span},
      {"another camera", 1, TimeOf(5), tool::AppError::Input::kNone,
       "camera 2 has no recorded frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto playback = tool::CameraPlayback::OfSite(store_.get(), c.camera);
    try {
      tool::FindPictureAt(playback.get(), c.atUs, "10:00");
      ADD_FAILURE() << "a picture was found";
    } catch (const tool::AppError& e) {
      EXPECT_EQ(e.cause(), tool::AppError::Cause::kWork);
      EXPECT_EQ(e.input(), c.input);
      EXPECT_EQ(e.leadsWithValue(), c.input != tool::AppError::Input::kNone);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
