/*
 * Draws synthetic camera frames, compresses them with libavcodec, decodes them back into tightly
 * packed planes and measures how far two pictures differ. Encoding opens a context, then draws,
 * sends and collects one frame at a time, and ends with a flush. Decoding keeps its context, frame
 * and packet in one State object, fed by Decode and emptied by Finish, after which that decoder
 * takes no more input. Failures come back as empty results rather than exceptions, and the smart
 * pointers release the libavcodec objects on every early return.
 */
#include "support/TestVideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "format/ImageFormat.h"

namespace dvrtest {

namespace {

// Lifts the messages of the helpers' codec contexts above every log level: the test log stays
// quiet without changing the process's log level.
constexpr int kSilentLogOffset = 128;

// avcodec_free_context wants the address of a pointer so that it can null it; here it nulls the
// by-value parameter. The two deleters below work the same way.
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

// The entry of the table for a code given as an int; null for a code without one.
const ImageCodec* CodecOf(int imageFormat) {
  // The range is checked before the cast because a cast alone would wrap: 260 would turn into code
  // 4 and could find an entry that was not asked for.
  return imageFormat < 0 || imageFormat > UINT8_MAX
             ? nullptr
             : FindImageCodec(static_cast<uint8_t>(imageFormat));
}

const AVCodec* FindEncoder(int imageFormat) {
  const ImageCodec* codec = CodecOf(imageFormat);
  return codec ? avcodec_find_encoder_by_name(codec->encoderName) : nullptr;
}

// Goes from the codec's name to its id and takes libavcodec's default decoder for that id, so the
// decoder's own name does not matter. The encoder, by contrast, is looked up by its exact name.
const AVCodec* FindDecoder(int imageFormat) {
  const ImageCodec* codec = CodecOf(imageFormat);
  const AVCodecDescriptor* descriptor =
      codec ? avcodec_descriptor_get_by_name(codec->codecName) : nullptr;
  return descriptor ? avcodec_find_decoder(descriptor->id) : nullptr;
}

uint8_t Clip(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// The test pattern: a gradient with a fine static texture, crossed by a vertical bar and a
// horizontal band that move and change colour with the frame number, differently per camera.
void DrawPattern(AVFrame* frame, int camera, int index) {
  // With camera 1, frame 60 puts the bar at (61 + 300) % 320 = 41.
  const int barX = (camera * 61 + index * 5) % kTestVideoWidth;
  const int bandY = (camera * 37 + index * 3) % kTestVideoHeight;
  const uint8_t barLuma = Clip(16 + (camera * 53 + index * 9) % 200);
  const uint8_t barU = Clip(40 + (camera * 71 + index * 4) % 176);
  const uint8_t barV = Clip(216 - (camera * 43 + index * 6) % 176);
  // Adding the width before the modulo keeps the difference from going negative, so the bar wraps
  // round the edge: with barX 310, x = 5 gives 15, which is still on the bar.
  auto onBar = [&](int x) { return (x - barX + kTestVideoWidth) % kTestVideoWidth < 24; };
  auto onBand = [&](int y) { return (y - bandY + kTestVideoHeight) % kTestVideoHeight < 16; };
  for (int y = 0; y < kTestVideoHeight; ++y) {
    uint8_t* row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < kTestVideoWidth; ++x) {
      // Flips every 4 pixels in both directions, which gives a checkerboard of 4x4 squares.
      const int texture = ((x >> 2) ^ (y >> 2)) & 1 ? 10 : 0;
      int luma = 40 + x * 100 / kTestVideoWidth + y * 60 / kTestVideoHeight + texture;
      if (onBand(y)) luma = 230 - camera * 7;
      // Tested after the band, so the bar wins where the two cross.
      if (onBar(x)) luma = barLuma;
      row[x] = Clip(luma);
    }
  }
  for (int y = 0; y < kTestVideoHeight / 2; ++y) {
    uint8_t* rowU = frame->data[1] + y * frame->linesize[1];
    uint8_t* rowV = frame->data[2] + y * frame->linesize[2];
    for (int x = 0; x < kTestVideoWidth / 2; ++x) {
      // A chroma sample covers two luma columns, so x is doubled before asking onBar. The band is
      // not tested here: it shows in luma only.
      const bool bar = onBar(2 * x);
      rowU[x] = bar ? barU : Clip(128 + (x - 80) / 4);
      rowV[x] = bar ? barV : Clip(128 + (y - 60) / 4 + camera * 3);
    }
  }
}

// Must run before avcodec_open2, since these options are read when the encoder opens. Scene cut
// detection is turned off throughout so that a moving pattern adds no key frames outside the `gop`
// rhythm.
void SetCodecOptions(int imageFormat, int gop, AVCodecContext* context) {
  switch (imageFormat) {
    case kFormatH264:
      av_opt_set(context->priv_data, "preset", "veryfast", 0);
      av_opt_set(context->priv_data, "tune", "zerolatency", 0);
      av_opt_set_double(context->priv_data, "crf", 20, 0);
      // repeat-headers puts the parameter sets in front of each key frame, so decoding can begin
      // at any of them.
      av_opt_set(context->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
      break;
    case kFormatH265: {
      av_opt_set(context->priv_data, "preset", "ultrafast", 0);
      av_opt_set_double(context->priv_data, "crf", 22, 0);
      const std::string params =
          "log-level=none:scenecut=0:open-gop=0:repeat-headers=1:"
          "min-keyint=" +
          std::to_string(gop);
      av_opt_set(context->priv_data, "x265-params", params.c_str(), 0);
      break;
    }
    default:  // MPEG-4 Part 2 and MJPEG: a fixed quantiser, no scene cut key frames.
      // Makes the encoder hold one quantiser, given in lambda units, instead of aiming at a bit
      // rate.
      context->flags |= AV_CODEC_FLAG_QSCALE;
      context->global_quality = FF_QP2LAMBDA * 3;
      av_opt_set_int(context->priv_data, "sc_threshold", 1000000000, 0);
      break;
  }
}

ContextPtr OpenPatternEncoder(int imageFormat, int gop) {
  const AVCodec* encoder = FindEncoder(imageFormat);
  // A format that could be encoded but not decoded is refused too, in line with CanEncode.
  if (encoder == nullptr || FindDecoder(imageFormat) == nullptr) return nullptr;
  ContextPtr context(avcodec_alloc_context3(encoder));
  if (!context) return nullptr;
  context->width = kTestVideoWidth;
  context->height = kTestVideoHeight;
  context->pix_fmt = imageFormat == kFormatMjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  // One tick is one frame, which lets EncodeTestPattern use the frame index as pts.
  context->time_base = {1, 25};
  context->framerate = {25, 1};
  context->gop_size = gop;
  context->keyint_min = gop;
  // Without B-frames, packets come out in the order the frames went in.
  context->max_b_frames = 0;
  context->thread_count = 1;
  context->log_level_offset = kSilentLogOffset;
  SetCodecOptions(imageFormat, gop, context.get());
  if (avcodec_open2(context.get(), encoder, nullptr) != 0) return nullptr;
  return context;
}

bool Receive(AVCodecContext* context, AVPacket* packet, std::vector<EncodedFrame>* out) {
  for (;;) {
    const int r = avcodec_receive_packet(context, packet);
    // EAGAIN means the encoder wants another frame, AVERROR_EOF that the flush is complete; both
    // end the loop normally.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r != 0) return false;
    // The bytes are copied out because the packet is released and reused for the next one.
    out->push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                    (packet->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(packet);
  }
}

std::optional<Picture> ToPicture(const AVFrame& frame) {
  if (frame.format != AV_PIX_FMT_YUV420P && frame.format != AV_PIX_FMT_YUVJ420P) return {};
  Picture picture;
  picture.width = frame.width;
  picture.height = frame.height;
  // Copies row by row because linesize may be larger than the visible width; one copy of the whole
  // plane would bring the padding along.
  auto copyPlane = [&](int plane, int width, int height, std::vector<uint8_t>* out) {
    out->resize(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
      std::memcpy(out->data() + static_cast<size_t>(row) * width,
                  frame.data[plane] + static_cast<ptrdiff_t>(row) * frame.linesize[plane], width);
  };
  copyPlane(0, frame.width, frame.height, &picture.y);
  // Rounds up so that an odd size keeps its last column and row: a width of 321 gives 161 chroma
  // samples.
  copyPlane(1, (frame.width + 1) / 2, (frame.height + 1) / 2, &picture.u);
  copyPlane(2, (frame.width + 1) / 2, (frame.height + 1) / 2, &picture.v);
  return picture;
}

}  // namespace

bool CanEncode(int imageFormat) {
  return FindEncoder(imageFormat) != nullptr && FindDecoder(imageFormat) != nullptr;
}

std::vector<EncodedFrame> EncodeTestPattern(int imageFormat, int camera, int frames, int gop) {
  std::vector<EncodedFrame> out;
  ContextPtr context = OpenPatternEncoder(imageFormat, gop);
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!context || !frame || !packet) return {};
  frame->format = context->pix_fmt;
  frame->width = context->width;
  frame->height = context->height;
  // The format and size must be set first, as the buffer is allocated from them.
  if (av_frame_get_buffer(frame.get(), 0) != 0) return {};
  for (int index = 0; index < frames; ++index) {
    // The encoder may still hold a reference to the buffer of the previous frame; this gives a
    // private copy when it does, so drawing cannot alter a frame already sent.
    if (av_frame_make_writable(frame.get()) != 0) return {};
    DrawPattern(frame.get(), camera, index);
    frame->pts = index;
    // With a gop of 30, frames 0, 30 and 60 are forced to be key frames. `gop` must not be 0, as
    // it is the divisor.
    const bool key = index % gop == 0;
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->key_frame = key;
    frame->quality = context->global_quality;
    if (avcodec_send_frame(context.get(), frame.get()) != 0) return {};
    if (!Receive(context.get(), packet.get(), &out)) return {};
  }
  // A null frame starts the flush, which releases any packets the encoder still holds.
  if (avcodec_send_frame(context.get(), nullptr) != 0) return {};
  if (!Receive(context.get(), packet.get(), &out)) return {};
  return out;
}

struct TestDecoder::State {
  ContextPtr context;
  FramePtr frame;
  PacketPtr packet;

  std::vector<Picture> Drain() {
    std::vector<Picture> pictures;
    // Any nonzero result ends the loop, so a need for more input, the end of the stream and a
    // decoding error all look the same to the caller.
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      if (std::optional<Picture> picture = ToPicture(*frame)) pictures.push_back(*picture);
      av_frame_unref(frame.get());
    }
    return pictures;
  }
};

TestDecoder::TestDecoder(int imageFormat) {
  const AVCodec* decoder = FindDecoder(imageFormat);
  if (decoder == nullptr) return;
  auto state = std::make_unique<State>();
  state->context.reset(avcodec_alloc_context3(decoder));
  state->frame.reset(av_frame_alloc());
  state->packet.reset(av_packet_alloc());
  if (!state->context || !state->frame || !state->packet) return;
  state->context->thread_count = 1;
  state->context->log_level_offset = kSilentLogOffset;
  if (avcodec_open2(state->context.get(), decoder, nullptr) != 0) return;
  // Set only once everything has been allocated and opened, so a non-null state_ means a usable
  // decoder; that is what ok() and the checks in Decode and Finish rely on.
  state_ = std::move(state);
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares it.
TestDecoder::~TestDecoder() = default;

bool TestDecoder::ok() const { return state_ != nullptr; }

std::vector<Picture> TestDecoder::Decode(const uint8_t* data, size_t length) {
  // The upper limit keeps the cast to int below from overflowing.
  if (!state_ || length == 0 || length > static_cast<size_t>(std::numeric_limits<int>::max() - 64))
    return {};
  AVPacket* packet = state_->packet.get();
  // Decoders may read a little past the end of their input. av_new_packet allocates the padding
  // for that, which the caller's buffer may not have.
  if (av_new_packet(packet, static_cast<int>(length)) != 0) return {};
  std::memcpy(packet->data, data, length);
  const int sent = avcodec_send_packet(state_->context.get(), packet);
  av_packet_unref(packet);
  if (sent != 0) return {};
  return state_->Drain();
}

std::vector<Picture> TestDecoder::Finish() {
  if (!state_ || avcodec_send_packet(state_->context.get(), nullptr) != 0) return {};
  return state_->Drain();
}

std::vector<Picture> DecodeSequence(int imageFormat, const std::vector<EncodedFrame>& frames) {
  TestDecoder decoder(imageFormat);
  std::vector<Picture> pictures;
  for (const EncodedFrame& frame : frames) {
    std::vector<Picture> released = decoder.Decode(frame.bytes);
    pictures.insert(pictures.end(), released.begin(), released.end());
  }
  std::vector<Picture> held = decoder.Finish();
  pictures.insert(pictures.end(), held.begin(), held.end());
  return pictures;
}

std::optional<Picture> DecodeAlone(int imageFormat, const uint8_t* data, size_t length) {
  TestDecoder decoder(imageFormat);
  std::vector<Picture> pictures = decoder.Decode(data, length);
  // The decoder may hold back even a single picture, so the stream is ended before counting.
  std::vector<Picture> held = decoder.Finish();
  pictures.insert(pictures.end(), held.begin(), held.end());
  if (pictures.size() != 1) return {};
  return pictures.front();
}

double Psnr(const Picture& a, const Picture& b) {
  // Equal plane sizes are also what lets the loop below index both vectors with one counter.
  if (a.width != b.width || a.height != b.height || a.y.size() != b.y.size() ||
      a.u.size() != b.u.size() || a.v.size() != b.v.size())
    return 0;
  double squares = 0;
  size_t samples = 0;
  auto add = [&](const std::vector<uint8_t>& p, const std::vector<uint8_t>& q) {
    for (size_t i = 0; i < p.size(); ++i) {
      const double d = static_cast<double>(p[i]) - q[i];
      squares += d * d;
    }
    samples += p.size();
  };
  add(a.y, b.y);
  add(a.u, b.u);
  add(a.v, b.v);
  if (samples == 0) return 0;
  // Equal pictures would otherwise divide by zero.
  if (squares == 0) return std::numeric_limits<double>::infinity();
  // This is 255² over the mean squared error: if every sample is off by 5, the mean is 25 and the
  // result 10·log10(65025 / 25), about 34.15 dB.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squares);
}

}  // namespace dvrtest
