// Key frames rebuilt by the site for a center, from real video recorded through the writer: three
// cameras of moving test patterns, interleaved, over boxes small enough that a chain of frames
// crosses from one box into the next. A rebuilt frame must decode alone into the picture that
// the decoder gives for the target in sequence.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "outside/IFrameMaker.h"
#include "playback/RCSiteRemoteSearch.h"
#include "playback/RemoteSite.h"
#include "support/TestVideo.h"

namespace remotetest {
namespace {

constexpr int kFrames = 75;  // per camera; key frames at 0, 30 and 60 with a GOP of 30
constexpr int kGop = 30;
constexpr int kFramesPerBox = 100;  // 225 records: boxes 1 to 3
constexpr double kLeastPsnr = 40.0;

struct Codec {
  int format;
  const char* name;
};

class SiteRemoteSearchVideoTest : public ::testing::TestWithParam<Codec> {
 protected:
  void SetUp() override {
    if (!dvrtest::CanEncode(GetParam().format))
      GTEST_SKIP() << GetParam().name << " cannot be encoded on this machine";
    for (int c = 0; c < kCameras; ++c) {
      std::vector<Packet> stream;
      for (dvrtest::EncodedFrame& f :
           dvrtest::EncodeTestPattern(GetParam().format, c, kFrames, kGop))
        stream.push_back(Packet{std::move(f.bytes), f.key});
      ASSERT_EQ(stream.size(), static_cast<size_t>(kFrames));
      streams_.push_back(std::move(stream));
    }
    site_ = std::make_unique<RemoteSite>(streams_, kFramesPerBox,
                                         static_cast<uint8_t>(GetParam().format));
    search_.Create(&site_->catalogue, &site_->indexes);
  }

  // The picture of frame n of a camera as a player decodes the camera's frames in sequence.
  dvrtest::Picture InSequence(int camera, int n) {
    std::vector<dvrtest::EncodedFrame> frames;
    for (const Packet& p : streams_[camera]) frames.push_back({p.bytes, p.key});
    std::vector<dvrtest::Picture> pictures = dvrtest::DecodeSequence(GetParam().format, frames);
    EXPECT_EQ(pictures.size(), static_cast<size_t>(kFrames));
    return pictures.at(n);
  }

  dvrtest::TempHome home_;
  CameraStreams streams_;
  std::unique_ptr<RemoteSite> site_;
  CRCSiteRemoteSearch search_;
};

TEST_P(SiteRemoteSearchVideoTest, RebuiltKeyFramesDecodeAloneIntoTheTargetsPicture) {
  struct Case {
    const char* what;
    int camera;
    int n;
  };
  const Case cases[] = {
      {"a dependent frame next to its key frame", 1, 1},
      {"a dependent frame 15 after its key frame", 1, 15},
      {"a key frame, rebuilt from the one before it", 0, 30},
      {"camera 2, its key frame in the previous box", 2, 40},
      {"29 after its key frame, across a box change", 0, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Placement& at = site_->At(c.camera, c.n);
    const tagIDENTIFY box{at.boxId};
    CZFrame* rebuilt = nullptr;
    ASSERT_EQ(search_.GetIFrame(&box, at.itemNumber, &rebuilt), rc::kOk);
    std::unique_ptr<CZFrame> owned(rebuilt);

    const tagBOX_INDEX* record = rebuilt->GetIndex();
    const tagBOX_FRAMEID expected = FrameIdOf(c.camera, c.n);
    EXPECT_EQ(record->frameID.lTime, expected.lTime);
    EXPECT_EQ(record->frameID.byCamera, expected.byCamera);
    EXPECT_EQ(record->frameID.byFrameCount, expected.byFrameCount);
    EXPECT_EQ(record->dwItemNo, at.itemNumber);
    EXPECT_EQ(record->byKeyFrame, 1);
    EXPECT_EQ(record->dwStatus & kStatusDependent, 0u);
    EXPECT_EQ(record->dwDataSize, rebuilt->GetDataSize());

    uint32_t length = 0;
    const uint8_t* video = rebuilt->GetVideoData(&length);
    ASSERT_NE(video, nullptr);
    std::optional<dvrtest::Picture> alone = dvrtest::DecodeAlone(GetParam().format, video, length);
    ASSERT_TRUE(alone.has_value()) << "the rebuilt frame does not decode alone";
    const double psnr = dvrtest::Psnr(*alone, InSequence(c.camera, c.n));
    std::printf("%s, camera %d frame %d: PSNR %.1f dB\n", GetParam().name, c.camera, c.n, psnr);
    EXPECT_GE(psnr, kLeastPsnr);
  }
}

TEST_P(SiteRemoteSearchVideoTest, TheFirstKeyFrameOfACameraHasNothingToStartFrom) {
  const Placement& at = site_->At(2, 0);
  const tagIDENTIFY box{at.boxId};
  CZFrame* rebuilt = nullptr;
  EXPECT_EQ(search_.GetIFrame(&box, at.itemNumber, &rebuilt), rc::kNoPrevious);
  EXPECT_EQ(rebuilt, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SiteRemoteSearchVideoTest,
                         ::testing::Values(Codec{kFormatH264, "H264"}, Codec{kFormatMpeg4, "MPEG4"},
                                           Codec{kFormatMjpeg, "MJPEG"},
                                           Codec{kFormatH265, "H265"}),
                         [](const ::testing::TestParamInfo<Codec>& testCase) {
                           return std::string(testCase.param.name);
                         });

}  // namespace
}  // namespace remotetest
