/*
 * Turns a decoded frame into a PNG or JPEG file image, and one stored frame into a decoded
 * picture, through libavcodec and libswscale. WritePicture picks the codec from the output's name,
 * EncodePicture converts the pixels and encodes them in memory, and only complete bytes reach the
 * output before it is committed. DecodeAlone works apart from that path with a decoder of its own
 * for each call. Smart pointers own the libav objects, so each early return frees them.
 */
#include "app/Picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <climits>
#include <cstring>
#include <vector>

#include "app/AppError.h"
#include "app/OutputFile.h"
#include "app/RecordedFrame.h"

namespace tool {

namespace {

struct ContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerDeleter {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;

// The plain pixel format of a full-range ("J") one, which swscale wants with the range given
// apart; others unchanged.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* fullRange) {
  *fullRange = true;
  // The range is lost with the "J" name, so it is handed back apart: YUVJ420P becomes YUV420P with
  // *fullRange true, while YUV420P stays itself with false.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    default:
      *fullRange = false;
      return format;
  }
}

// JPEG's quantiser scale for a picture: 2 of 1 (best) to 31.
constexpr int kJpegQuality = 2;

// The picture in `target` (RGB, or YUV 4:2:0 at full range as JPEG stores it).
PicturePtr Convert(const AVFrame& picture, AVPixelFormat target) {
  bool fullRange = false;
  const AVPixelFormat source = PlainFormat(static_cast<AVPixelFormat>(picture.format), &fullRange);
  // A frame can also be full range by its own field while its format is a plain one; either sign
  // is enough.
  if (picture.color_range == AVCOL_RANGE_JPEG) fullRange = true;
  // Source and target sizes are equal, so only the pixel format and range change.
  ScalerPtr scaler(sws_getContext(picture.width, picture.height, source, picture.width,
                                  picture.height, target, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                  nullptr, nullptr));
  if (!scaler) return nullptr;
  const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
  // The 1 after the second coefficients makes the target full range. Brightness 0 and contrast and
  // saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leave the colours as they are.
  sws_setColorspaceDetails(scaler.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0,
                           1 << 16, 1 << 16);
  PicturePtr converted(av_frame_alloc());
  if (!converted) return nullptr;
  converted->format = target;
  converted->width = picture.width;
  converted->height = picture.height;
  converted->color_range = target == AV_PIX_FMT_RGB24 ? AVCOL_RANGE_UNSPECIFIED : AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(converted.get(), 0) < 0) return nullptr;
  // sws_scale answers the number of rows it put out; fewer than the whole height would leave part
  // of the picture unfilled.
  if (sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, converted->data,
                converted->linesize) != picture.height)
    return nullptr;
  return converted;
}

}  // namespace

std::vector<uint8_t> EncodePicture(const AVFrame& picture, AVCodecID codecId) {
  const bool jpeg = codecId == AV_CODEC_ID_MJPEG;
  PicturePtr converted = Convert(picture, jpeg ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGB24);
  const AVCodec* codec = avcodec_find_encoder(codecId);
  if (!converted || !codec) return {};
  ContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return {};
  context->width = converted->width;
  context->height = converted->height;
  context->pix_fmt = static_cast<AVPixelFormat>(converted->format);
  context->color_range = converted->color_range;
  // An encoder does not open without a time base; for a single picture its value has no other
  // effect here.
  context->time_base = AVRational{1, 1};
  if (jpeg) {
    // With this flag the encoder works at a fixed quantiser instead of a bit rate. The quality is
    // given in lambda units, so scale 2 becomes 2 * FF_QP2LAMBDA, and the frame carries it too
    // because the quantiser is taken from each frame.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * kJpegQuality;
    converted->quality = context->global_quality;
  }
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return {};
  PacketPtr packet(av_packet_alloc());
  // The null frame ends the stream, so an encoder that holds its input back has to give up the
  // packet before it is asked for.
  if (!packet || avcodec_send_frame(context.get(), converted.get()) < 0 ||
      avcodec_send_frame(context.get(), nullptr) < 0 ||
      avcodec_receive_packet(context.get(), packet.get()) < 0)
    return {};
  return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

PicturePtr DecodeAlone(uint8_t imageFormat, const uint8_t* data, size_t size) {
  const AVCodec* codec = avcodec_find_decoder(CodecOf(imageFormat));
  // The size has to fit an int together with the padding that av_new_packet adds behind the data.
  if (!codec || data == nullptr || size == 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    return nullptr;
  ContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return nullptr;
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  PacketPtr packet(av_packet_alloc());
  if (!packet || av_new_packet(packet.get(), static_cast<int>(size)) < 0) return nullptr;
  // The bytes are copied because decoders may read past the end of their input; the packet has
  // zeroed padding there, which the caller's buffer need not have.
  std::memcpy(packet->data, data, size);
  packet->flags |= AV_PKT_FLAG_KEY;
  if (avcodec_send_packet(context.get(), packet.get()) < 0) return nullptr;
  // Starts draining: a decoder that holds pictures back for reordering would otherwise answer that
  // it wants more input and give none.
  avcodec_send_packet(context.get(), nullptr);
  PicturePtr picture(av_frame_alloc());
  PicturePtr last;
  while (picture && avcodec_receive_frame(context.get(), picture.get()) == 0) {
    // The move leaves `picture` null, so each round needs a new frame. The last picture received
    // wins, and a failed allocation ends the loop with what was got so far.
    last = std::move(picture);
    picture.reset(av_frame_alloc());
  }
  return last;
}

AVCodecID PictureCodecFor(const std::string& name) {
  const std::string extension = name == OutputFile::kStandardOutput ? "" : ExtensionOf(name);
  if (extension.empty()) return AV_CODEC_ID_PNG;
  // Only the extension goes into the probe, so nothing else in the name can sway libavformat's
  // guess.
  const std::string probe = "picture." + extension;
  // Only the picture muxer's own extensions: for others it would answer its default codec.
  const AVOutputFormat* muxer = av_guess_format(nullptr, probe.c_str(), nullptr);
  const AVCodecID codec =
      muxer && std::strcmp(muxer->name, "image2") == 0
          ? av_guess_codec(muxer, nullptr, probe.c_str(), nullptr, AVMEDIA_TYPE_VIDEO)
          : AV_CODEC_ID_NONE;
  // The picture muxer knows more formats than are written here: "x.bmp" passes the muxer test but
  // is refused now, as is "x.mp4", whose muxer is another one.
  if (codec != AV_CODEC_ID_PNG && codec != AV_CODEC_ID_MJPEG)
    FailInput(AppError::Cause::kBadValue, AppError::Input::kOutput, name,
              ": ." + extension +
                  " is no picture format written here (png, jpg, or - for PNG on standard output)");
  return codec;
}

void WritePicture(const AVFrame& picture, OutputFile* output) {
  const AVCodecID codec = PictureCodecFor(output->name());
  const char* format = codec == AV_CODEC_ID_PNG ? "PNG" : "JPEG";
  const std::vector<uint8_t> bytes = EncodePicture(picture, codec);
  // Failing before the first Write leaves the output uncommitted, so a file already under that
  // name stays as it was.
  if (bytes.empty())
    Fail(std::string("the picture cannot be encoded as ") + format + " for " + output->name());
  output->Write(bytes.data(), bytes.size());
  output->Commit();
}

}  // namespace tool
