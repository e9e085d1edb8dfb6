// The image format codes of a box record's byImageFormat, each naming the codec of the record's
// video bytes, and libavcodec's names of each codec: the one table by which the library, the
// engines and the tests map a code to its codec and back. No libavcodec type appears here; the
// names give its codec ids (avcodec_descriptor_get_by_name) and encoders.
#pragma once

#include <cstdint>
#include <string_view>

enum ImageFormat : uint8_t {
  kFormatUnknown = 0,  // no picture can be decoded or rebuilt
  kFormatMjpeg = 1,
  kFormatMpeg4 = 2,  // MPEG-4 Part 2
  kFormatH264 = 3,
  kFormatH265 = 4,
};

// One known image format.
struct ImageCodec {
  ImageFormat format;
  const char* codecName;    // libavcodec's name of the codec (its descriptor and decoder)
  const char* encoderName;  // the libavcodec encoder that makes it
};

// Every known image format, in the order of their codes.
inline constexpr ImageCodec kImageCodecs[] = {
    {kFormatMjpeg, "mjpeg", "mjpeg"},
    {kFormatMpeg4, "mpeg4", "mpeg4"},
    {kFormatH264, "h264", "libx264"},
    {kFormatH265, "hevc", "libx265"},
};

// The entry of an image format code; null for kFormatUnknown and every code without one.
constexpr const ImageCodec* FindImageCodec(uint8_t imageFormat) {
  for (const ImageCodec& codec : kImageCodecs)
    if (codec.format == imageFormat) return &codec;
  return nullptr;
}

// The image format code of a codec by libavcodec's name of it; kFormatUnknown for a codec
// without an entry.
constexpr uint8_t ImageFormatNamed(std::string_view codecName) {
  for (const ImageCodec& codec : kImageCodecs)
    if (codecName == codec.codecName) return codec.format;
  return kFormatUnknown;
}
