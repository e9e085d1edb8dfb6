// The image format codes that stored box records hold name the codecs libavcodec knows by the
// table's names: 1 MJPEG, 2 MPEG-4 Part 2, 3 H.264, 4 H.265; every other code names none.
#include <gtest/gtest.h>

#include "format/ImageFormat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/codec_desc.h>
}

namespace {

struct StoredCode {
  uint8_t code;
  AVCodecID codec;
};

// Written out by hand and not derived from kImageCodecs, so a changed number in that table fails
// here instead of silently misreading stored records.
const StoredCode kStoredCodes[] = {
    {1, AV_CODEC_ID_MJPEG},
    {2, AV_CODEC_ID_MPEG4},
    {3, AV_CODEC_ID_H264},
    {4, AV_CODEC_ID_HEVC},
};

TEST(ImageFormatTest, EachStoredCodeNamesItsLibavcodecCodec) {
  for (const StoredCode& stored : kStoredCodes) {
    SCOPED_TRACE(static_cast<int>(stored.code));
    const ImageCodec* codec = FindImageCodec(stored.code);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->format, stored.code);
    // The descriptor list covers codecs by name even when the build has no encoder or decoder for
    // them.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codec->codecName);
    ASSERT_NE(descriptor, nullptr) << codec->codecName;
    EXPECT_EQ(descriptor->id, stored.codec);
    EXPECT_EQ(ImageFormatNamed(avcodec_get_name(stored.codec)), stored.code);
    // An encoder may be absent from a given libavcodec build, so its identity is checked when it
    // is found and its absence is no failure.
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec->encoderName);
    if (encoder != nullptr) {
      EXPECT_EQ(encoder->id, stored.codec) << codec->encoderName;
    }
  }
  // A codec added to the table needs a row above too.
  EXPECT_EQ(std::size(kImageCodecs), std::size(kStoredCodes));
}

TEST(ImageFormatTest, OtherCodesAndCodecsHaveNoEntry) {
  // 0 and 5 border the valid range 1 to 4, and 255 is the largest value a stored byte can hold.
  for (int code : {0, 5, 6, 127, 255})
    EXPECT_EQ(FindImageCodec(static_cast<uint8_t>(code)), nullptr) << code;
  for (AVCodecID other : {AV_CODEC_ID_NONE, AV_CODEC_ID_VP9, AV_CODEC_ID_PNG, AV_CODEC_ID_AAC})
    EXPECT_EQ(ImageFormatNamed(avcodec_get_name(other)), kFormatUnknown) << avcodec_get_name(other);
  EXPECT_EQ(ImageFormatNamed(""), kFormatUnknown);
}

}  // namespace
