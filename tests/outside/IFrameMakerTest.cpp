// The key-frame maker against video made here: a chain of a key frame and its dependent frames is
// rebuilt into one key frame that decodes alone into the chain's last picture; refusals and
// damaged input give 0 and leave the maker usable.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "outside/IFrameMaker.h"
#include "support/TestVideo.h"

namespace {

using dvrtest::DecodeAlone;
using dvrtest::DecodeSequence;
using dvrtest::EncodedFrame;
using dvrtest::Picture;
using dvrtest::Psnr;

constexpr int kGop = 30;
// A picture that looks like its source.
constexpr double kLooksLikeSource = 40.0;

struct CodecCase {
  int format;
  const char* name;
};

const CodecCase kCodecs[] = {
    {kFormatMjpeg, "MJPEG"},
    {kFormatMpeg4, "MPEG4"},
    {kFormatH264, "H264"},
    {kFormatH265, "H265"},
};

// One camera's first key frame and the frames after it, with every picture as a player decodes
// them in sequence; made once per format.
struct Clip {
  std::vector<EncodedFrame> frames;
  std::vector<Picture> pictures;
};

const Clip& ClipFor(int format) {
  static std::vector<std::optional<Clip>> clips(8);
  std::optional<Clip>& clip = clips.at(format);
  if (!clip) {
    clip.emplace();
    clip->frames = dvrtest::EncodeTestPattern(format, 2, kGop + 1, kGop);
    clip->pictures = DecodeSequence(format, clip->frames);
  }
  return *clip;
}

bool Feed(CIFrameMaker& maker, const EncodedFrame& frame) {
  return maker.DecompressFrame(frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size())) == 1;
}

// The maker's key frame as bytes; empty when it gives none.
std::vector<uint8_t> KeyFrameOf(CIFrameMaker& maker) {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (maker.GetCompressedIFrame(&data, &length) != 1 || data == nullptr) return {};
  return std::vector<uint8_t>(data, data + length);
}

class IFrameMakerCodecTest : public ::testing::TestWithParam<CodecCase> {
 protected:
  void SetUp() override {
    if (!dvrtest::CanEncode(GetParam().format))
      GTEST_SKIP() << GetParam().name << ": this machine's libavcodec has no encoder for it";
    const Clip& clip = ClipFor(GetParam().format);
    ASSERT_EQ(clip.frames.size(), size_t{kGop + 1});
    ASSERT_EQ(clip.pictures.size(), clip.frames.size());
    // Key frames fall every kGop frames, from the first; every MJPEG frame is one.
    const bool allKeys = GetParam().format == kFormatMjpeg;
    for (size_t i = 0; i < clip.frames.size(); ++i)
      ASSERT_EQ(clip.frames[i].key, allKeys || i % kGop == 0) << "frame " << i;
  }
  int format() const { return GetParam().format; }
  const Clip& clip() const { return ClipFor(GetParam().format); }
};

TEST_P(IFrameMakerCodecTest, RebuiltKeyFrameDecodesAloneIntoTheLastPictureFed) {
  for (int distance : {1, 15, 29}) {
    SCOPED_TRACE("distance " + std::to_string(distance));
    CIFrameMaker maker;
    ASSERT_EQ(maker.Create(format(), 90), 1);
    // Every frame gives its own picture at once: none is held back.
    for (int i = 0; i <= distance; ++i) ASSERT_TRUE(Feed(maker, clip().frames[i])) << "frame " << i;

    const std::vector<uint8_t> keyFrame = KeyFrameOf(maker);
    ASSERT_FALSE(keyFrame.empty());
    const std::optional<Picture> alone = DecodeAlone(format(), keyFrame.data(), keyFrame.size());
    ASSERT_TRUE(alone.has_value()) << "the rebuilt key frame does not decode alone";
    const double target = Psnr(*alone, clip().pictures[distance]);
    const double before = Psnr(*alone, clip().pictures[distance - 1]);
    std::printf("[   PSNR   ] %s distance %2d: %.2f dB (frame before it: %.2f dB), %zu bytes\n",
                GetParam().name, distance, target, before, keyFrame.size());
    EXPECT_GE(target, kLooksLikeSource);
    EXPECT_GT(target, before) << "the picture is not the last frame's";
  }
}

TEST_P(IFrameMakerCodecTest, LowerQualityGivesASmallerKeyFrame) {
  std::vector<size_t> sizes;
  for (int quality : {90, 20}) {
    CIFrameMaker maker;
    ASSERT_EQ(maker.Create(format(), quality), 1);
    ASSERT_TRUE(Feed(maker, clip().frames[0]));
    ASSERT_TRUE(Feed(maker, clip().frames[1]));
    const std::vector<uint8_t> keyFrame = KeyFrameOf(maker);
    ASSERT_TRUE(DecodeAlone(format(), keyFrame.data(), keyFrame.size()).has_value());
    sizes.push_back(keyFrame.size());
  }
  EXPECT_LT(sizes[1], sizes[0]);
}

TEST_P(IFrameMakerCodecTest, NoKeyFrameBeforeAPictureIsDecoded) {
  CIFrameMaker maker;
  ASSERT_EQ(maker.Create(format(), 90), 1);
  uint8_t marker = 0;
  uint8_t* data = &marker;
  uint32_t length = 7;
  EXPECT_EQ(maker.GetCompressedIFrame(&data, &length), 0);
  EXPECT_EQ(data, &marker);
  EXPECT_EQ(length, 7u);

  if (!clip().frames[1].key) {
    // A dependent frame with nothing to depend on gives no picture.
    EXPECT_FALSE(Feed(maker, clip().frames[1]));
    EXPECT_EQ(maker.GetCompressedIFrame(&data, &length), 0);
  }
  EXPECT_EQ(maker.GetCompressedIFrame(nullptr, &length), 0);

  // A new Create forgets the picture of the maker before it.
  ASSERT_TRUE(Feed(maker, clip().frames[0]));
  ASSERT_EQ(maker.Create(format(), 90), 1);
  EXPECT_EQ(maker.GetCompressedIFrame(&data, &length), 0);
  EXPECT_EQ(data, &marker);
}

// Damage that every decoder here notices: the frame gives no picture and the last one stays.
TEST_P(IFrameMakerCodecTest, DamagedFrameGivesNoPictureAndKeepsTheLastOne) {
  const std::vector<uint8_t>& key = clip().frames[0].bytes;
  struct Damage {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> garbage(key.size());
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 151 + 7);
  const std::vector<Damage> damages = {
      {"the key frame's first 8 bytes", {key.begin(), key.begin() + 8}},
      {"one byte", {key.begin(), key.begin() + 1}},
      {"zeros", std::vector<uint8_t>(key.size(), 0)},
      {"bytes of no codec", garbage},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    CIFrameMaker maker;
    ASSERT_EQ(maker.Create(format(), 90), 1);
    ASSERT_TRUE(Feed(maker, clip().frames[0]));
    EXPECT_EQ(
        maker.DecompressFrame(damage.bytes.data(), static_cast<uint32_t>(damage.bytes.size())), 0);
    const std::vector<uint8_t> keyFrame = KeyFrameOf(maker);
    const std::optional<Picture> alone = DecodeAlone(format(), keyFrame.data(), keyFrame.size());
    ASSERT_TRUE(alone.has_value());
    EXPECT_GE(Psnr(*alone, clip().pictures[0]), kLooksLikeSource);
  }
  CIFrameMaker maker;
  ASSERT_EQ(maker.Create(format(), 90), 1);
  EXPECT_EQ(maker.DecompressFrame(nullptr, 10), 0);
  EXPECT_EQ(maker.DecompressFrame(key.data(), 0), 0);
}

// Cut and bit-flipped key and dependent frames, fed in one chain: the maker never reads outside
// the bytes it is given (the sanitizer build watches), answers 0 or 1, and rebuilds the next whole
// chain as if nothing had happened. How much of the damage each decoder notices is logged.
TEST_P(IFrameMakerCodecTest, CutAndFlippedFramesLeaveTheMakerUsable) {
  CIFrameMaker maker;
  ASSERT_EQ(maker.Create(format(), 90), 1);
  int fed = 0;
  int refused = 0;
  auto feedDamaged = [&](const std::vector<uint8_t>& bytes) {
    const int result = maker.DecompressFrame(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_TRUE(result == 0 || result == 1);
    ++fed;
    refused += result == 0;
  };
  for (int index : {0, 1}) {
    const std::vector<uint8_t>& whole = clip().frames[index].bytes;
    for (int step = 1; step <= 24; ++step) {
      ASSERT_TRUE(Feed(maker, clip().frames[0]));
      const size_t cut = whole.size() * step / 25;
      feedDamaged({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)});
      ASSERT_TRUE(Feed(maker, clip().frames[0]));
      std::vector<uint8_t> flipped = whole;
      flipped[(flipped.size() * step / 25 + step) % flipped.size()] ^= 1u << (step % 8);
      feedDamaged(flipped);
    }
  }
  std::printf("[  DAMAGE  ] %s: %d of %d cut or flipped frames refused\n", GetParam().name, refused,
              fed);

  ASSERT_TRUE(Feed(maker, clip().frames[0]));
  ASSERT_TRUE(Feed(maker, clip().frames[1]));
  const std::vector<uint8_t> keyFrame = KeyFrameOf(maker);
  const std::optional<Picture> alone = DecodeAlone(format(), keyFrame.data(), keyFrame.size());
  ASSERT_TRUE(alone.has_value());
  EXPECT_GE(Psnr(*alone, clip().pictures[1]), kLooksLikeSource);
}

INSTANTIATE_TEST_SUITE_P(Codecs, IFrameMakerCodecTest, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<CodecCase>& testCase) {
                           return std::string(testCase.param.name);
                         });

TEST(IFrameMakerTest, FormatsWithoutACodecAreRefused) {
  const std::vector<uint8_t>& mjpeg = ClipFor(kFormatMjpeg).frames[0].bytes;
  for (int format : {int{kFormatUnknown}, 5, -1, 255}) {
    SCOPED_TRACE(format);
    CIFrameMaker maker;
    ASSERT_EQ(maker.Create(kFormatMjpeg, 90), 1);
    EXPECT_EQ(maker.Create(format, 90), 0);
    // The maker made before is gone: everything is refused.
    EXPECT_EQ(maker.DecompressFrame(mjpeg.data(), static_cast<uint32_t>(mjpeg.size())), 0);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(maker.GetCompressedIFrame(&data, &length), 0);
    EXPECT_EQ(data, nullptr);
  }
  CIFrameMaker never;
  EXPECT_EQ(never.DecompressFrame(mjpeg.data(), static_cast<uint32_t>(mjpeg.size())), 0);
}

TEST(IFrameMakerTest, FramesOfAnotherCodecGiveNoPicture) {
  const std::vector<uint8_t>& mjpeg = ClipFor(kFormatMjpeg).frames[0].bytes;
  const std::vector<uint8_t>& h264 = ClipFor(kFormatH264).frames[0].bytes;
  CIFrameMaker maker;
  ASSERT_EQ(maker.Create(kFormatH264, 90), 1);
  EXPECT_EQ(maker.DecompressFrame(mjpeg.data(), static_cast<uint32_t>(mjpeg.size())), 0);
  ASSERT_EQ(maker.Create(kFormatMjpeg, 90), 1);
  EXPECT_EQ(maker.DecompressFrame(h264.data(), static_cast<uint32_t>(h264.size())), 0);
}

}  // namespace
