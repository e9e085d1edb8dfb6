// How the tool lays a camera's compressed frame into a box record, the same for a recording of
// test patterns, an import and every reader (export, snapshot, replicate):
//   frameID     lTime = the frame's GMT second, byCamera = the camera (0-based; operators count
//               cameras from 1), byFrameCount = the frame's ordinal among that camera's frames
//               of that second (0-based, kept below 256)
//   refFrameID  the frameID of the key frame the frame depends on (its own for a key frame)
//   dwStatus    kStatusDependent for a frame that needs earlier ones
//   byKeyFrame  1 for a key frame; byImageFormat the codec (ImageFormat below)
//   payload     video = the packet as the camera sent it (H.264/H.265 in Annex B with the
//               parameter sets in front of every key frame); extra = the frame's timing record
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "format/BoxFormat.h"
#include "outside/ZFrame.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tool {

// The image format codes of box records.
enum ImageFormat : uint8_t {
  kFormatUnknown = 0,
  kFormatMjpeg = 1,
  kFormatMpeg4 = 2,
  kFormatH264 = 3,
  kFormatH265 = 4,
};

constexpr uint32_t kStatusDependent = 0x1;

// The codec of an image format code; AV_CODEC_ID_NONE for unknown codes.
AVCodecID CodecOf(uint8_t imageFormat);
// The image format code of a codec; kFormatUnknown for one the recorder does not keep.
uint8_t ImageFormatOf(AVCodecID codec);
// "h264", "mpeg4", "mjpeg", "hevc"; "unknown" otherwise.
std::string FormatName(uint8_t imageFormat);

// The extra bytes of a recorded frame: "DVRT", version 1 (u32), the presentation time in
// microseconds since 1970 GMT (i64), all little-endian. 16 bytes.
constexpr uint32_t kTimingSize = 16;

// A frame as a recorder hands it to the writer.
struct FrameToRecord {
  int camera = 0;             // 0-based
  int64_t timeUs = 0;         // presentation time, microseconds since 1970 GMT
  uint8_t countInSecond = 0;  // byFrameCount
  bool key = false;
  tagBOX_FRAMEID keyFrame{};  // the key frame it depends on (ignored for a key frame)
  uint8_t imageFormat = kFormatUnknown;
  const uint8_t* video = nullptr;
  uint32_t videoSize = 0;
};

// Builds the CZFrame for the writer; null when the sizes cannot be held.
std::unique_ptr<CZFrame> MakeRecordedFrame(const FrameToRecord& frame);

// The presentation time of a recorded frame: its timing record when it carries one, else the
// frame's second (the frames of a second are then spread by the caller).
std::optional<int64_t> RecordedTimeUs(const CZFrame& frame);

}  // namespace tool
