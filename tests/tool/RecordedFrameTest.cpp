// The timing record of a recorded frame: a frame shown when it is decoded keeps the 16-byte
// version 1 that stored boxes hold, read exactly as before; a reordered frame carries version 2
// with its decoding time beside its presentation time; other extras give no time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "app/RecordedFrame.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// A whole second, so dividing by 1000000 gives exactly 1700000040, which fits the int32_t of
// frameID.lTime. The tests add less than a million microseconds to get decoding times within that
// same second.
constexpr int64_t kSecondUs = 1'700'000'040'000'000;
// Seven bytes: a 4-byte start code, then 0x65, whose low five bits give NAL type 5, a key
// picture's slice. The tests only compare these bytes and never decode them. The odd size leaves
// the length field that follows unaligned.
const uint8_t kVideo[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};

// A frame whose extra bytes are `extra`, as any recorder may have stored it.
std::unique_ptr<CZFrame> FrameWithExtra(const std::vector<uint8_t>& extra) {
  // The payload is laid out by hand instead of through MakeRecordedFrame, so that extras the
  // recorder would not write can be tried too. The checks are EXPECT, since gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  auto frame = std::make_unique<CZFrame>();
  tagBOX_INDEX record{};
  record.frameID.lTime = static_cast<int32_t>(kSecondUs / 1000000);
  EXPECT_TRUE(frame->Create(sizeof kVideo, static_cast<uint32_t>(extra.size())));
  EXPECT_TRUE(frame->SetIndex(&record));
  uint8_t* p = frame->GetData();
  const uint32_t videoSize = sizeof kVideo;
  const uint32_t extraSize = static_cast<uint32_t>(extra.size());
  // Both lengths are stored ahead of their bytes, 8 bytes beyond the two sizes given to Create.
  // With a 16-byte extra the video lies at 4 to 10, the extra's length at 11 to 14 and the extra
  // at 15 to 30.
  std::memcpy(p, &videoSize, 4);
  std::memcpy(p + 4, kVideo, videoSize);
  std::memcpy(p + 4 + videoSize, &extraSize, 4);
  // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
  if (!extra.empty()) std::memcpy(p + 8 + videoSize, extra.data(), extra.size());
  EXPECT_TRUE(frame->UpdateData());
  return frame;
}

// "DVRT", the version and the times, little-endian.
std::vector<uint8_t> Timing(uint32_t version, std::vector<int64_t> times) {
  // Magic and version take 8 bytes and each time 8 more: one time makes 16 bytes, two make 24.
  // With two, the presentation time comes first. The numbers are copied as they lie in memory, so
  // the result is little-endian on a little-endian host.
  std::vector<uint8_t> bytes = {'D', 'V', 'R', 'T'};
  bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&version),
               reinterpret_cast<uint8_t*>(&version) + 4);
  for (int64_t& us : times)
    bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&us), reinterpret_cast<uint8_t*>(&us) + 8);
  return bytes;
}

TEST(RecordedFrameTest, TimingRecordsAreReadByTheirVersion) {
  struct Case {
    const char* what;
    std::vector<uint8_t> extra;
    std::optional<tool::RecordedTiming> expected;
  };
  const int64_t shown = kSecondUs + 120000;
  const int64_t decoded = kSecondUs + 40000;
  // As long as a version 2 record and laid out like it, so the version number alone must make the
  // reader turn it down.
  std::vector<uint8_t> version3 = Timing(3, {shown, decoded});
  std::vector<uint8_t> badMagic = Timing(1, {shown});
  badMagic[0] = 'X';
  // In the version 1 case the single time must come back as the decoding time too. The cut version
  // 2 record has version 1's length, so a reader going by length alone would wrongly take its
  // time.
  const Case cases[] = {
      {"version 1: one time for both", Timing(1, {shown}), tool::RecordedTiming{shown, shown}},
      {"version 2: both times", Timing(2, {shown, decoded}), tool::RecordedTiming{shown, decoded}},
      {"version 2 cut to 16 bytes", Timing(2, {shown}), std::nullopt},
      {"an unknown version", version3, std::nullopt},
      {"another magic", badMagic, std::nullopt},
      {"no extra bytes", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<CZFrame> frame = FrameWithExtra(c.extra);
    const std::optional<tool::RecordedTiming> got = tool::RecordedTimingOf(*frame);
    // Stops the case on a mismatch, because the branch below reads c.expected whenever got holds a
    // value.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->presentationUs, c.expected->presentationUs);
      EXPECT_EQ(got->decodingUs, c.expected->decodingUs);
      EXPECT_EQ(tool::RecordedTimeUs(*frame), c.expected->presentationUs);
      EXPECT_EQ(tool::DecodingTimeUs(*frame), c.expected->decodingUs);
    } else {
      EXPECT_FALSE(tool::RecordedTimeUs(*frame));
      // Without a timing record there is no presentation time, but the decoding time falls back to
      // the identity's whole second, which FrameWithExtra set to kSecondUs.
      EXPECT_EQ(tool::DecodingTimeUs(*frame), kSecondUs) << "the start of the frame's second";
    }
  }
}

// What the recorder writes: version 1, byte for byte as before, for a frame shown when decoded,
// so that earlier readers keep its time; version 2 for a reordered one. The identity's second is
// the decoding time's.
TEST(RecordedFrameTest, AFrameCarriesVersion2OnlyWhenShownAtAnotherTime) {
  struct Case {
    const char* what;
    int64_t decodingUs;
    int64_t offsetUs;
    std::vector<uint8_t> extra;
  };
  // At 0.99 s into the second, an offset of 80000 puts the presentation at 1.07 s, in the next
  // second, while the identity must stay in the decoding time's second.
  const int64_t late = kSecondUs + 990000;
  const Case cases[] = {
      {"shown when decoded", kSecondUs + 40000, 0, Timing(1, {kSecondUs + 40000})},
      {"shown later, in the next second", late, 80000, Timing(2, {late + 80000, late})},
      {"shown earlier", kSecondUs + 80000, -40000,
       Timing(2, {kSecondUs + 40000, kSecondUs + 80000})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tool::FrameToRecord in;
    in.camera = 2;
    in.timeUs = c.decodingUs;
    in.presentationOffsetUs = c.offsetUs;
    in.imageFormat = kFormatH264;
    in.video = kVideo;
    in.videoSize = sizeof kVideo;
    const std::unique_ptr<CZFrame> frame = tool::MakeRecordedFrame(in);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetIndex()->frameID.lTime, kSecondUs / 1000000);
    uint32_t size = 0;
    const uint8_t* video = frame->GetVideoData(&size);
    ASSERT_EQ(size, sizeof kVideo);
    // The extra's length field starts right after the video bytes. It is copied out with memcpy
    // because seven video bytes leave it unaligned.
    const uint8_t* extra = video + size;
    uint32_t extraSize = 0;
    std::memcpy(&extraSize, extra, 4);
    // Must hold before the next check, which reads extraSize bytes from the frame.
    ASSERT_EQ(extraSize, c.extra.size());
    EXPECT_EQ(std::vector<uint8_t>(extra + 4, extra + 4 + extraSize), c.extra);
    const std::optional<tool::RecordedTiming> times = tool::RecordedTimingOf(*frame);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->decodingUs, c.decodingUs);
    EXPECT_EQ(times->presentationUs, c.decodingUs + c.offsetUs);
  }
}

// Little-endian bytes of a u32.
std::vector<uint8_t> U32(uint32_t value) {
  // Shifts give the same byte order on any host: 7 becomes 07 00 00 00.
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The payload a recorded frame stores is, byte for byte, the three-part form: the video length,
// the packet, the timing record's length and the timing record, and nothing after it.
TEST(RecordedFrameTest, TheStoredPayloadIsTheVideoThenTheTimingRecord) {
  struct Case {
    const char* what;
    std::vector<uint8_t> video;
    int64_t offsetUs;
    std::vector<uint8_t> timing;
  };
  const int64_t decoded = kSecondUs + 40000;
  const Case cases[] = {
      {"shown when decoded", {kVideo, kVideo + sizeof kVideo}, 0, Timing(1, {decoded})},
      {"reordered", {kVideo, kVideo + sizeof kVideo}, 40000, Timing(2, {decoded + 40000, decoded})},
      {"no video bytes", {}, 0, Timing(1, {decoded})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tool::FrameToRecord in;
    in.timeUs = decoded;
    in.presentationOffsetUs = c.offsetUs;
    in.key = true;
    in.imageFormat = kFormatH264;
    in.video = c.video.empty() ? nullptr : c.video.data();
    in.videoSize = static_cast<uint32_t>(c.video.size());
    const std::unique_ptr<CZFrame> frame = tool::MakeRecordedFrame(in);
    ASSERT_TRUE(frame);
    // Built without the frame's own accessors, so the layout is checked independently of them. The
    // whole sizes are 4 + 7 + 4 + 16 = 31 bytes for the first case, 39 for the reordered one and
    // 24 without video, where a zero length is still stored.
    std::vector<uint8_t> expected = U32(static_cast<uint32_t>(c.video.size()));
    expected.insert(expected.end(), c.video.begin(), c.video.end());
    const std::vector<uint8_t> extraLength = U32(static_cast<uint32_t>(c.timing.size()));
    expected.insert(expected.end(), extraLength.begin(), extraLength.end());
    expected.insert(expected.end(), c.timing.begin(), c.timing.end());
    // Taking GetDataSize() bytes makes any trailing byte fail the comparison as well.
    EXPECT_EQ(std::vector<uint8_t>(frame->GetData(), frame->GetData() + frame->GetDataSize()),
              expected);
  }
}

TEST(RecordedFrameTest, ImageFormatCodesAndCodecsMapBothWays) {
  struct Case {
    uint8_t code;
    AVCodecID codec;
    const char* name;
  };
  const Case cases[] = {{kFormatMjpeg, AV_CODEC_ID_MJPEG, "mjpeg"},
                        {kFormatMpeg4, AV_CODEC_ID_MPEG4, "mpeg4"},
                        {kFormatH264, AV_CODEC_ID_H264, "h264"},
                        {kFormatH265, AV_CODEC_ID_HEVC, "hevc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool::CodecOf(c.code), c.codec);
    EXPECT_EQ(tool::ImageFormatOf(c.codec), c.code);
    EXPECT_EQ(tool::FormatName(c.code), c.name);
  }
  // Codes without a codec must give the "none" codec and a printable name.
  for (uint8_t unknown : {uint8_t{kFormatUnknown}, uint8_t{5}, uint8_t{255}}) {
    EXPECT_EQ(tool::CodecOf(unknown), AV_CODEC_ID_NONE);
    EXPECT_EQ(tool::FormatName(unknown), "unknown");
  }
  // Every codec outside the four gives the same unknown code, so the mapping can be reversed only
  // for those four.
  for (AVCodecID other : {AV_CODEC_ID_NONE, AV_CODEC_ID_VP9, AV_CODEC_ID_PNG})
    EXPECT_EQ(tool::ImageFormatOf(other), kFormatUnknown) << avcodec_get_name(other);
}

}  // namespace
