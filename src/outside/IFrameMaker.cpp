#include "outside/IFrameMaker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "format/ImageFormat.h"

namespace {

// Added to the level of every message of the maker's codec contexts. It lifts errors, warnings
// and notes above the most verbose level (AV_LOG_TRACE), so the maker's codecs print nothing,
// while the process's own log level and callback stay as the application set them. It keeps the
// level inside the low byte that the default callback reads. Helpers that libavcodec runs under
// a context of their own (its picture size check, on a damaged header) still log their errors.
constexpr int kSilentLogOffset = 128;

// The largest picture a decoder may allocate for (8K UHD), so a damaged header cannot make the
// maker reserve unbounded memory.
constexpr int64_t kMaxPixels = int64_t{7680} * 4320;

// The largest compressed frame accepted; libavcodec counts packet bytes in an int.
constexpr uint32_t kMaxPacketBytes = INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE;

// The rebuilt key frame is a stream of one frame: any frame rate serves.
constexpr AVRational kTimeBase{1, 25};

// Which libavcodec decoder and encoder stand for an image format code.
struct CodecChoice {
  AVCodecID decoderId;
  const char* encoderName;
};

bool ChooseCodec(int imageFormat, CodecChoice* choice) {
  if (imageFormat < 0 || imageFormat > UINT8_MAX) return false;
  const ImageCodec* codec = FindImageCodec(static_cast<uint8_t>(imageFormat));
  if (codec == nullptr) return false;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codec->codecName);
  if (descriptor == nullptr) return false;
  *choice = {descriptor->id, codec->encoderName};
  return true;
}

struct ContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Quality 0 to 100 onto the codecs' own scales, both anchored so that 90 gives a picture that
// looks like its source: x264/x265 constant rate factor 51 (0) to 18 (90) and on to 14.3 (100);
// MPEG-4 and MJPEG fixed quantiser 31 (0) to 2 (90) and 1 (from 94).
double RateFactorFor(int quality) { return 51.0 - 33.0 * quality / 90.0; }

int QuantiserFor(int quality) {
  return std::clamp(static_cast<int>(std::lround(31.0 - 29.0 * quality / 90.0)), 1, 31);
}

// True when the picture came out whole: libavcodec flags the pictures it had to conceal errors
// in or that depend on references it never had.
bool IsWhole(const AVFrame& picture) {
  return (picture.flags & AV_FRAME_FLAG_CORRUPT) == 0 && picture.decode_error_flags == 0;
}

// True when the bytes hold an MPEG-4 Part 2 video object layer header (start code 00 00 01 2x),
// which gives the picture size.
bool HasMpeg4LayerHeader(const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0xF0) == 0x20)
      return true;
  }
  return false;
}

bool EncoderTakes(const AVCodec& encoder, int pixelFormat) {
  if (encoder.pix_fmts == nullptr) return false;
  for (const AVPixelFormat* format = encoder.pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == pixelFormat) return true;
  }
  return false;
}

bool IsFullRangeFormat(int pixelFormat) {
  return pixelFormat == AV_PIX_FMT_YUVJ420P || pixelFormat == AV_PIX_FMT_YUVJ422P ||
         pixelFormat == AV_PIX_FMT_YUVJ444P;
}

}  // namespace

struct CIFrameMaker::Codec {
  AVCodecID id = AV_CODEC_ID_NONE;
  int quality = 0;
  const AVCodec* encoder = nullptr;
  ContextPtr decoder;
  FramePtr received;  // what the decoder gives, before it is judged
  FramePtr picture;   // the last whole picture; holds no data until one is decoded
  bool hasPicture = false;
  std::vector<uint8_t> output;

  bool Open(const CodecChoice& choice, int qualityGiven);
  bool Decode(const uint8_t* data, uint32_t length);
  bool Encode(std::vector<uint8_t>* bytes) const;

 private:
  ContextPtr OpenEncoder() const;
  FramePtr KeyFrameInput() const;
};

bool CIFrameMaker::Codec::Open(const CodecChoice& choice, int qualityGiven) {
  id = choice.decoderId;
  quality = std::clamp(qualityGiven, 0, 100);
  encoder = avcodec_find_encoder_by_name(choice.encoderName);
  const AVCodec* decoderCodec = avcodec_find_decoder(choice.decoderId);
  if (encoder == nullptr || decoderCodec == nullptr) return false;
  decoder.reset(avcodec_alloc_context3(decoderCodec));
  received.reset(av_frame_alloc());
  picture.reset(av_frame_alloc());
  if (!decoder || !received || !picture) return false;
  // One thread and low delay: each frame fed gives its own picture at once, with no frame held
  // back for reordering or for another thread.
  decoder->thread_count = 1;
  decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
  decoder->max_pixels = kMaxPixels;
  decoder->log_level_offset = kSilentLogOffset;
  // The JPEG decoder reports a cut or damaged scan only when told to stop at it; otherwise it
  // gives a picture with the damage in it.
  if (choice.decoderId == AV_CODEC_ID_MJPEG) decoder->err_recognition |= AV_EF_EXPLODE;
  return avcodec_open2(decoder.get(), decoderCodec, nullptr) == 0;
}

bool CIFrameMaker::Codec::Decode(const uint8_t* data, uint32_t length) {
  // Before its first layer header the MPEG-4 decoder knows no picture size: a frame without one
  // can give no picture, and libavcodec would complain about it on the process's log.
  if (id == AV_CODEC_ID_MPEG4 && decoder->width == 0 && !HasMpeg4LayerHeader(data, length))
    return false;
  // The bytes are copied into a padded packet: the decoder reads a little past the end of what
  // it is given, never past the caller's bytes.
  PacketPtr packet(av_packet_alloc());
  if (!packet || av_new_packet(packet.get(), static_cast<int>(length)) != 0) return false;
  std::memcpy(packet->data, data, length);
  if (avcodec_send_packet(decoder.get(), packet.get()) != 0) return false;
  bool gotPicture = false;
  while (avcodec_receive_frame(decoder.get(), received.get()) == 0) {
    if (IsWhole(*received)) {
      av_frame_unref(picture.get());
      av_frame_move_ref(picture.get(), received.get());
      hasPicture = true;
      gotPicture = true;
    } else {
      av_frame_unref(received.get());
    }
  }
  return gotPicture;
}

// An encoder for the picture kept, with its size, pixel form and colour description. The picture
// is not converted: a form the encoder does not take (4:2:2 for MPEG-4, say) fails. Without the
// global header flag the parameter sets go in-band, in front of the key frame.
ContextPtr CIFrameMaker::Codec::OpenEncoder() const {
  if (!EncoderTakes(*encoder, picture->format)) return nullptr;
  ContextPtr context(avcodec_alloc_context3(encoder));
  if (!context) return nullptr;
  context->width = picture->width;
  context->height = picture->height;
  context->pix_fmt = static_cast<AVPixelFormat>(picture->format);
  context->sample_aspect_ratio = picture->sample_aspect_ratio;
  context->color_range = picture->color_range;
  context->colorspace = picture->colorspace;
  context->color_primaries = picture->color_primaries;
  context->color_trc = picture->color_trc;
  context->chroma_sample_location = picture->chroma_location;
  context->time_base = kTimeBase;
  context->framerate = av_inv_q(kTimeBase);
  context->gop_size = 1;
  context->max_b_frames = 0;
  context->thread_count = 1;
  context->log_level_offset = kSilentLogOffset;

  AVDictionary* options = nullptr;
  if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC) {
    // Set as a number: a text form would follow the process's locale.
    av_opt_set_double(context->priv_data, "crf", RateFactorFor(quality), 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    // x265 writes to standard error itself unless told not to; one frame needs no frame threads.
    if (id == AV_CODEC_ID_HEVC)
      av_dict_set(&options, "x265-params", "log-level=none:frame-threads=1", 0);
  } else {
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * QuantiserFor(quality);
    context->qmin = 1;
    context->qmax = 31;
    // Limited-range JPEG is what the source was; the encoder writes it when allowed to.
    if (id == AV_CODEC_ID_MJPEG && !IsFullRangeFormat(picture->format))
      context->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  }
  const int opened = avcodec_open2(context.get(), encoder, &options);
  av_dict_free(&options);
  if (opened != 0) return nullptr;
  return context;
}

FramePtr CIFrameMaker::Codec::KeyFrameInput() const {
  FramePtr input(av_frame_alloc());
  if (!input || av_frame_ref(input.get(), picture.get()) != 0) return nullptr;
  // The key frame carries the picture alone: no captions or other side data of the source.
  while (input->nb_side_data > 0) av_frame_remove_side_data(input.get(), input->side_data[0]->type);
  input->pts = 0;
  input->pict_type = AV_PICTURE_TYPE_I;
  input->key_frame = 1;
  input->quality = FF_QP2LAMBDA * QuantiserFor(quality);
  return input;
}

bool CIFrameMaker::Codec::Encode(std::vector<uint8_t>* bytes) const {
  // A fresh encoder for every key frame: its first frame is self-contained and carries the
  // parameter sets in-band, whatever was encoded before.
  ContextPtr context = OpenEncoder();
  FramePtr input = context ? KeyFrameInput() : nullptr;
  PacketPtr packet(av_packet_alloc());
  if (!context || !input || !packet) return false;
  if (avcodec_send_frame(context.get(), input.get()) != 0) return false;
  if (avcodec_send_frame(context.get(), nullptr) != 0) return false;
  bool got = false;
  while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
    if (!got && (packet->flags & AV_PKT_FLAG_KEY) != 0 && packet->size > 0) {
      bytes->assign(packet->data, packet->data + packet->size);
      got = true;
    }
    av_packet_unref(packet.get());
  }
  return got;
}

CIFrameMaker::CIFrameMaker() = default;
CIFrameMaker::~CIFrameMaker() = default;

int CIFrameMaker::Create(int imageFormat, int quality) {
  codec_.reset();
  CodecChoice choice;
  if (!ChooseCodec(imageFormat, &choice)) return 0;
  auto codec = std::make_unique<Codec>();
  if (!codec->Open(choice, quality)) return 0;
  codec_ = std::move(codec);
  return 1;
}

int CIFrameMaker::DecompressFrame(const uint8_t* data, uint32_t length) {
  if (!codec_ || data == nullptr || length == 0 || length > kMaxPacketBytes) return 0;
  return codec_->Decode(data, length) ? 1 : 0;
}

int CIFrameMaker::GetCompressedIFrame(uint8_t** data, uint32_t* length) {
  if (!codec_ || !codec_->hasPicture || data == nullptr || length == nullptr) return 0;
  std::vector<uint8_t> bytes;
  if (!codec_->Encode(&bytes)) return 0;
  codec_->output = std::move(bytes);
  *data = codec_->output.data();
  *length = static_cast<uint32_t>(codec_->output.size());
  return 1;
}
