// How the tool lays a camera's compressed frame into a box record, the same for a recording of
// test patterns, an import and every reader (export, snapshot, replicate):
//   frameID     lTime = the GMT second of the frame's decoding time, byCamera = the camera
//               (0-based; operators count cameras from 1), byFrameCount = the frame's ordinal
//               among that camera's frames of that second (0-based, below kMostFramesInSecond;
//               a camera's further frames of a second take the seconds after it)
//   refFrameID  the frameID of the key frame the frame depends on (its own for a key frame)
//   dwStatus    kStatusDependent for a frame that needs earlier ones
//   byKeyFrame  1 for a key frame; byImageFormat the codec (ImageFormat below)
//   payload     video = the packet as the camera sent it (H.264/H.265 in Annex B with the
//               parameter sets in front of every key frame); extra = the frame's timing record
// Records follow the frames' decoding order; a codec that reorders pictures (B-frames) shows a
// frame at its presentation time, which the timing record keeps beside the decoding time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "format/BoxFormat.h"
#include "format/ImageFormat.h"
#include "outside/ZFrame.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace tool {

constexpr uint32_t kStatusDependent = 0x1;

// The most frames of a camera that one second of frame identities tells apart in order: the
// identity order takes byFrameCount as the high byte of a signed 16-bit number.
constexpr uint32_t kMostFramesInSecond = 128;

// The codec of an image format code (kImageCodecs); AV_CODEC_ID_NONE for unknown codes.
AVCodecID CodecOf(uint8_t imageFormat);
// The image format code of a codec; kFormatUnknown for one the recorder does not keep.
uint8_t ImageFormatOf(AVCodecID codec);
// libavcodec's name of the codec: "h264", "mpeg4", "mjpeg", "hevc"; "unknown" otherwise.
std::string FormatName(uint8_t imageFormat);

// The extra bytes of a recorded frame, all little-endian: "DVRT", the version (u32), the
// presentation time in microseconds since 1970 GMT (i64); version 2 adds the decoding time
// (i64). Version 1 (16 bytes) serves a frame presented when it is decoded, version 2 (24 bytes)
// one presented at another time.
constexpr uint32_t kTimingSize = 16;
constexpr uint32_t kTimingSizeWithDecoding = 24;

// The times of a recorded frame, in microseconds since 1970 GMT.
struct RecordedTiming {
  int64_t presentationUs = 0;
  int64_t decodingUs = 0;
};

// A frame as a recorder hands it to the writer. Frames come in decoding order.
struct FrameToRecord {
  int camera = 0;      // 0-based
  int64_t timeUs = 0;  // decoding time, microseconds since 1970 GMT
  // The presentation time less the decoding time: 0 but for a codec that reorders pictures.
  int64_t presentationOffsetUs = 0;
  // frameID.lTime; unset: the second of timeUs.
  std::optional<int32_t> second;
  uint8_t countInSecond = 0;  // byFrameCount
  bool key = false;
  tagBOX_FRAMEID keyFrame{};  // the key frame it depends on (ignored for a key frame)
  uint8_t imageFormat = kFormatUnknown;
  const uint8_t* video = nullptr;
  uint32_t videoSize = 0;
};

// Builds the CZFrame for the writer; null when the sizes cannot be held.
std::unique_ptr<CZFrame> MakeRecordedFrame(const FrameToRecord& frame);

// The times of a recorded frame's timing record (a version 1 record gives its one time for
// both); none when the frame carries no record of a known version.
std::optional<RecordedTiming> RecordedTimingOf(const CZFrame& frame);

// The presentation time of a recorded frame: its timing record when it carries one, else the
// frame's second (the frames of a second are then spread by the caller).
std::optional<int64_t> RecordedTimeUs(const CZFrame& frame);

// The time a recorded frame is decoded at, in microseconds since 1970 GMT: its timing record's,
// else the start of its second.
int64_t DecodingTimeUs(const CZFrame& frame);

}  // namespace tool
