/*
 * Converts between the recorder's frame records and plain values: image formats to and from
 * libavcodec's codecs, and frame times to and from a small timing block stored behind the video.
 * MakeRecordedFrame writes the block and RecordedTimingOf reads it back, so both must agree on its
 * layout. The time getters build on that reader, and a frame without a valid block has only the
 * whole seconds of its index.
 */
#include "app/RecordedFrame.h"

#include <cstring>

#include "outside/FramePayload.h"

extern "C" {
#include <libavcodec/codec_desc.h>
}

namespace tool {

namespace {

constexpr char kTimingMagic[4] = {'D', 'V', 'R', 'T'};
constexpr uint32_t kTimingVersion = 1;
constexpr uint32_t kTimingVersionWithDecoding = 2;

}  // namespace

AVCodecID CodecOf(uint8_t imageFormat) {
  const ImageCodec* codec = FindImageCodec(imageFormat);
  // The format table and libavcodec meet by codec name, so a name that libavcodec does not know
  // gives AV_CODEC_ID_NONE, just as an unlisted format does.
  const AVCodecDescriptor* descriptor =
      codec ? avcodec_descriptor_get_by_name(codec->codecName) : nullptr;
  return descriptor ? descriptor->id : AV_CODEC_ID_NONE;
}

uint8_t ImageFormatOf(AVCodecID codec) {
  if (codec == AV_CODEC_ID_NONE) return kFormatUnknown;
  return ImageFormatNamed(avcodec_get_name(codec));
}

std::string FormatName(uint8_t imageFormat) {
  const ImageCodec* codec = FindImageCodec(imageFormat);
  return codec ? codec->codecName : "unknown";
}

std::unique_ptr<CZFrame> MakeRecordedFrame(const FrameToRecord& in) {
  tagBOX_INDEX record{};
  // A caller may set the second itself; otherwise the fraction is cut off, so 5900000 gives 5.
  record.frameID.lTime = in.second ? *in.second : static_cast<int32_t>(in.timeUs / 1000000);
  record.frameID.byCamera = static_cast<uint8_t>(in.camera);
  record.frameID.byFrameCount = in.countInSecond;
  // A key frame refers to itself, a dependent one to the key frame it needs.
  record.refFrameID = in.key ? record.frameID : in.keyFrame;
  record.dwStatus = in.key ? 0 : kStatusDependent;
  record.byImageFormat = in.imageFormat;
  record.byKeyFrame = in.key ? 1 : 0;

  // The longer block is used only when the two times differ. With timeUs 5000000 and an offset of
  // 40000 it holds presentation 5040000 and decoding 5000000; with offset 0 one time serves for
  // both.
  const bool reordered = in.presentationOffsetUs != 0;
  const uint32_t extra = reordered ? kTimingSizeWithDecoding : kTimingSize;
  const uint32_t version = reordered ? kTimingVersionWithDecoding : kTimingVersion;
  const int64_t presentationUs = in.timeUs + in.presentationOffsetUs;
  // Sized for the longer block in both cases, so the copy to offset 16 stays inside it; `extra`
  // decides how much is stored.
  uint8_t timing[kTimingSizeWithDecoding];
  std::memcpy(timing, kTimingMagic, 4);
  dvr::StoreU32(timing + 4, version);
  std::memcpy(timing + 8, &presentationUs, 8);
  std::memcpy(timing + 16, &in.timeUs, 8);  // kept only by a version 2 record (24 bytes)
  auto frame = std::make_unique<CZFrame>();
  if (!frame->Create(in.videoSize, extra) || !frame->SetIndex(&record)) return nullptr;
  dvr::FramePayload::Write(frame->GetData(), in.video, in.videoSize, timing, extra);
  if (!frame->UpdateData()) return nullptr;
  return frame;
}

std::optional<RecordedTiming> RecordedTimingOf(const CZFrame& frame) {
  const dvr::FramePayload payload(frame.GetData(), frame.GetDataSize());
  const uint8_t* timing = payload.extra();
  const uint32_t extra = payload.extra_length();
  // The length is tested before the magic, so a short or missing block is never read; extra bytes
  // of any other kind fail the magic.
  if (timing == nullptr || extra < kTimingSize || std::memcmp(timing, kTimingMagic, 4) != 0)
    return std::nullopt;
  const uint32_t version = dvr::LoadU32(timing + 4);
  RecordedTiming times;
  std::memcpy(&times.presentationUs, timing + 8, 8);
  if (version == kTimingVersion) {
    times.decodingUs = times.presentationUs;
    return times;
  }
  // An unknown version, or a version 2 block too short for its second time, counts as no timing at
  // all.
  if (version != kTimingVersionWithDecoding || extra < kTimingSizeWithDecoding) return std::nullopt;
  std::memcpy(&times.decodingUs, timing + 16, 8);
  return times;
}

std::optional<int64_t> RecordedTimeUs(const CZFrame& frame) {
  const std::optional<RecordedTiming> times = RecordedTimingOf(frame);
  if (!times) return std::nullopt;
  return times->presentationUs;
}

int64_t DecodingTimeUs(const CZFrame& frame) {
  if (const std::optional<RecordedTiming> times = RecordedTimingOf(frame)) return times->decodingUs;
  const tagBOX_INDEX* record = frame.GetIndex();
  // The index has only whole seconds, so frames of the same second get equal times here.
  return record ? int64_t{record->frameID.lTime} * 1000000 : 0;
}

}  // namespace tool
