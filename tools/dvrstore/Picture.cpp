/*
 * Decodes a single recorded frame to a picture and saves pictures as PNG, using libavcodec and
 * libswscale. DecodeAlone opens a new decoder per call, so no state passes from one frame to the
 * next. WritePng sends a picture through ToRgb and EncodePng and then writes the bytes; those
 * helpers report failure as null or empty, which WritePng turns into Fail. The libav objects sit
 * in unique_ptrs, so the many early returns release them.
 */
#include "Picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

#include "RecordedFrame.h"
#include "ToolError.h"

namespace tool {

namespace {

struct ContextDeleter {
  // The libav free functions take a pointer to the pointer and null it; here that is the local
  // parameter.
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

PicturePtr ToRgb(const AVFrame& picture) {
  bool fullRange = false;
  const AVPixelFormat source = PlainFormat(static_cast<AVPixelFormat>(picture.format), &fullRange);
  // Full range can be signalled by the pixel format or by the frame's color_range; either is
  // enough. Reading full-range video as limited would clip its darkest and brightest tones.
  if (picture.color_range == AVCOL_RANGE_JPEG) fullRange = true;
  ScalerPtr scaler(sws_getContext(picture.width, picture.height, source, picture.width,
                                  picture.height, AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND,
                                  nullptr, nullptr, nullptr));
  if (!scaler) return nullptr;
  const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
  // The output is full-range RGB; brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point,
  // leave contrast and saturation unchanged.
  sws_setColorspaceDetails(scaler.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0,
                           1 << 16, 1 << 16);
  PicturePtr rgb(av_frame_alloc());
  if (!rgb) return nullptr;
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = picture.width;
  rgb->height = picture.height;
  // The buffer is sized from the format, width and height, so these must be set first.
  if (av_frame_get_buffer(rgb.get(), 0) < 0) return nullptr;
  if (sws_scale(scaler.get(), picture.data, picture.linesize, 0, picture.height, rgb->data,
                rgb->linesize) != picture.height)
    return nullptr;
  return rgb;
}

std::vector<uint8_t> EncodePng(const AVFrame& rgb) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return {};
  ContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return {};
  context->width = rgb.width;
  context->height = rgb.height;
  context->pix_fmt = AV_PIX_FMT_RGB24;
  // The encoder must be given a time base to open, though a single picture has no rate.
  context->time_base = AVRational{1, 1};
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return {};
  PacketPtr packet(av_packet_alloc());
  // The null frame tells the encoder that no more input follows, so the packet can be fetched at
  // once.
  if (!packet || avcodec_send_frame(context.get(), &rgb) < 0 ||
      avcodec_send_frame(context.get(), nullptr) < 0 ||
      avcodec_receive_packet(context.get(), packet.get()) < 0)
    return {};
  return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

}  // namespace

PicturePtr DecodeAlone(uint8_t imageFormat, const uint8_t* data, size_t size) {
  const AVCodec* codec = avcodec_find_decoder(CodecOf(imageFormat));
  // libav takes packet sizes as int and adds padding, so the size has to leave room for both.
  if (!codec || data == nullptr || size == 0 || size > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
    return nullptr;
  ContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return nullptr;
  // Frame threading would gain nothing for one frame and adds delay before output.
  context->thread_count = 1;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  PacketPtr packet(av_packet_alloc());
  // The data is copied into a packet because decoders may read past the end, and av_new_packet
  // supplies the padding for that.
  if (!packet || av_new_packet(packet.get(), static_cast<int>(size)) < 0) return nullptr;
  std::memcpy(packet->data, data, size);
  packet->flags |= AV_PKT_FLAG_KEY;
  if (avcodec_send_packet(context.get(), packet.get()) < 0) return nullptr;
  // Draining makes a decoder that delays output for reordering give up the picture it still holds.
  avcodec_send_packet(context.get(), nullptr);
  PicturePtr picture(av_frame_alloc());
  PicturePtr last;
  // Receives until the decoder has no more and keeps the last picture. Moving it out leaves
  // `picture` null, so a new frame is allocated for the next round; if that allocation fails the
  // loop ends with what it has.
  while (picture && avcodec_receive_frame(context.get(), picture.get()) == 0) {
    last = std::move(picture);
    picture.reset(av_frame_alloc());
  }
  return last;
}

void WritePng(const AVFrame& picture, const std::string& path) {
  PicturePtr rgb = ToRgb(picture);
  if (!rgb) Fail("the picture cannot be converted to RGB for " + path);
  // Encoding comes before the file is opened, so a failure up to here leaves an existing file as
  // it was.
  const std::vector<uint8_t> png = EncodePng(*rgb);
  if (png.empty()) Fail("the picture cannot be encoded as PNG for " + path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Closing flushes the stream, so the check that follows also catches errors such as a full disk.
  if (out) out.close();
  if (!out) Fail("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace tool
