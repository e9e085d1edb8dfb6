/*
 * Makes an endless stream of compressed frames out of drawn pictures. The constructor opens one
 * encoder, allocates one reusable picture and computes the still background once. Start sets the
 * first moment; each Next derives the following moment from a count and passes it to Capture,
 * which decides on motion, has Draw paint the picture, encodes it and hands out one frame. Key
 * frames and the square's place follow picture counters, while motion and the drawn time follow
 * the moment given.
 */
#include "app/TestPatternCamera.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>

#include "app/AppError.h"
#include "app/RecordedFrame.h"
#include "app/TimeText.h"
#include "platform/Text.h"

namespace tool {

namespace {

// Lifts the encoder's messages above every log level: the tool's output stays its own.
constexpr int kSilentLogOffset = 128;
constexpr int64_t kMicros = 1000000;
constexpr int kCycleSeconds = 10;
constexpr int kMovingSeconds = 6;

// A 5x7 bitmap font for the characters of the overlay; each row's low five bits, left to right
// from bit 4.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
};
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;

const Glyph* GlyphOf(char c) {
  for (const Glyph& glyph : kFont)
    if (glyph.c == c) return &glyph;
  return nullptr;  // a space, or a character the font lacks: left blank
}

uint8_t Clip(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Null either for a format the camera cannot make or for a libavcodec built without that encoder;
// the constructor refuses both alike.
const AVCodec* EncoderOf(uint8_t imageFormat) {
  switch (imageFormat) {
    case kFormatH264:
      return avcodec_find_encoder_by_name("libx264");
    case kFormatMpeg4:
      return avcodec_find_encoder_by_name("mpeg4");
    case kFormatMjpeg:
      return avcodec_find_encoder_by_name("mjpeg");
    default:
      return nullptr;
  }
}

void SetCodecOptions(uint8_t imageFormat, AVCodecContext* context) {
  if (imageFormat == kFormatH264) {
    av_opt_set(context->priv_data, "preset", "veryfast", 0);
    // Turns off lookahead and frame buffering, since Capture needs a packet for each picture at
    // once.
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set_double(context->priv_data, "crf", 23, 0);
    // Scene cuts must not add key frames to the one per fps pictures, and repeat-headers puts the
    // parameter sets before each key frame, so decoding can begin at any of them.
    av_opt_set(context->priv_data, "x264-params", "scenecut=0:repeat-headers=1", 0);
    return;
  }
  // MPEG-4 Part 2 and MJPEG: a fixed quantiser and no key frame on a scene cut.
  context->flags |= AV_CODEC_FLAG_QSCALE;
  context->global_quality = FF_QP2LAMBDA * 4;
  av_opt_set_int(context->priv_data, "sc_threshold", 1000000000, 0);
}

}  // namespace

uint8_t CameraCodecByName(const std::string& name) {
  if (name == "h264") return kFormatH264;
  if (name == "mpeg4") return kFormatMpeg4;
  if (name == "mjpeg") return kFormatMjpeg;
  return kFormatUnknown;
}

TestPatternCamera::TestPatternCamera(int camera, int width, int height, int fps,
                                     uint8_t imageFormat, dvr::Env* timeBase)
    : camera_(camera),
      timeBase_(timeBase),
      width_(width),
      height_(height),
      fps_(fps),
      imageFormat_(imageFormat) {
  const AVCodec* encoder = EncoderOf(imageFormat);
  if (!encoder) Fail("this machine's libavcodec has no " + FormatName(imageFormat) + " encoder");
  context_ = avcodec_alloc_context3(encoder);
  picture_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !picture_ || !packet_)
    Fail("the " + FormatName(imageFormat) + " encoder: out of memory");
  context_->width = width;
  context_->height = height;
  // Both formats are planar 4:2:0, so the same drawing code serves either; the J variant marks
  // full-range samples for MJPEG.
  context_->pix_fmt = imageFormat == kFormatMjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  // One tick is one picture, which lets Capture use its picture count as the pts.
  context_->time_base = {1, fps};
  context_->framerate = {fps, 1};
  context_->gop_size = fps;
  context_->keyint_min = fps;
  // B-frames would need later pictures before a packet comes out, and frame threads would delay
  // it; Capture fails when a picture yields no packet.
  context_->max_b_frames = 0;
  context_->thread_count = 1;
  context_->log_level_offset = kSilentLogOffset;
  SetCodecOptions(imageFormat, context_);
  if (avcodec_open2(context_, encoder, nullptr) != 0)
    Fail(dvr::StrFormat("the %s encoder refuses %dx%d at %d fps", FormatName(imageFormat).c_str(),
                        width, height, fps));
  picture_->format = context_->pix_fmt;
  picture_->width = width;
  picture_->height = height;
  if (av_frame_get_buffer(picture_, 0) != 0) Fail("a picture buffer cannot be made");
  MakeBackground();
}

TestPatternCamera::~TestPatternCamera() {
  av_packet_free(&packet_);
  av_frame_free(&picture_);
  avcodec_free_context(&context_);
}

void TestPatternCamera::Capture(int64_t timeUs, SourceFrame* out) {
  if (firstTimeUs_ < 0) firstTimeUs_ = timeUs;
  // Seconds since the first picture, shifted by three per camera. Camera 0 moves in seconds 0 to 5
  // and rests in 6 to 9; camera 2 starts at 6, so it rests for four seconds before it moves.
  const int64_t second = (timeUs - firstTimeUs_) / kMicros + camera_ * 3;
  const bool moving = second % kCycleSeconds < kMovingSeconds;
  // Counted before drawing, because Draw derives the square's place from it; while the count
  // stands still, so does the square.
  if (moving) ++movedFrames_;
  // The encoder may still hold a reference to the last picture's buffer, so the frame needs a
  // buffer of its own before Draw overwrites it.
  if (av_frame_make_writable(picture_) != 0) Fail("a picture buffer cannot be written");
  const auto drawStart = std::chrono::steady_clock::now();
  Draw(timeUs);
  drawSeconds_ +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - drawStart).count();
  picture_->pts = pictures_++;
  const bool wantKey = picture_->pts % fps_ == 0;
  // The frame object is reused, so the type is set every time; otherwise a forced key picture
  // would carry over to the next. At 25 fps, pictures 0, 25 and 50 are forced.
  picture_->pict_type = wantKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(context_, picture_) != 0)
    Fail("the " + FormatName(imageFormat_) + " encoder refuses a picture");
  for (;;) {
    const int r = avcodec_receive_packet(context_, packet_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r != 0) Fail("the " + FormatName(imageFormat_) + " encoder failed");
    SourceFrame frame;
    frame.video.assign(packet_->data, packet_->data + packet_->size);
    frame.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    pending_.push_back(std::move(frame));
    av_packet_unref(packet_);
  }
  // Without reordering or delay each picture gives its packet at once.
  if (pending_.empty()) Fail("the " + FormatName(imageFormat_) + " encoder held a picture back");
  *out = std::move(pending_.front());
  pending_.pop_front();
  out->camera = camera_;
  out->timeUs = timeUs;
  out->presentationOffsetUs = 0;
  out->motion = moving;
  out->imageFormat = imageFormat_;
  out->width = width_;
  out->height = height_;
}

// Restarts only the series of moments: the picture count, the motion phase and the encoder run on
// from earlier pictures.
void TestPatternCamera::Start(int64_t firstTimeUs) {
  startUs_ = firstTimeUs;
  given_ = 0;
}

FrameSource::Step TestPatternCamera::Next(SourceFrame* out) {
  // Computed from the count, not by adding a rounded step, so rounding does not build up: at 30
  // fps the offsets are 0, 33333, 66666 and 100000.
  Capture(startUs_ + given_ * kMicros / fps_, out);
  ++given_;
  return Step::kFrame;
}

// The still background of a camera: a gradient tinted per camera.
void TestPatternCamera::MakeBackground() {
  background_[0].resize(static_cast<size_t>(width_) * height_);
  // Chroma planes have half the width and height, which is why both sizes must be even.
  background_[1].resize(static_cast<size_t>(width_ / 2) * (height_ / 2));
  background_[2].resize(background_[1].size());
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      background_[0][static_cast<size_t>(y) * width_ + x] =
          Clip(50 + x * 90 / width_ + y * 60 / height_);
  for (int y = 0; y < height_ / 2; ++y)
    for (int x = 0; x < width_ / 2; ++x) {
      const size_t at = static_cast<size_t>(y) * (width_ / 2) + x;
      background_[1][at] = Clip(TintU() + (x * 16) / width_);
      background_[2][at] = Clip(TintV());
    }
}

// A remainder of 0 to 95 is shifted to 80 to 175, around the neutral 128. Cameras 0, 1 and 2 get
// 80, 127 and 174.
int TestPatternCamera::TintU() const { return 128 + ((camera_ * 47) % 96) - 48; }
int TestPatternCamera::TintV() const { return 128 + ((camera_ * 71 + 32) % 96) - 48; }

// The background, a chequered square that travels round the picture while the pattern moves,
// and the overlay "CAM n" and the local time to the millisecond.
void TestPatternCamera::Draw(int64_t timeUs) {
  // Copied row by row because the picture's lines may be padded (linesize), while the background's
  // are packed.
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane ? width_ / 2 : width_;
    const int h = plane ? height_ / 2 : height_;
    for (int y = 0; y < h; ++y)
      std::memcpy(picture_->data[plane] + static_cast<ptrdiff_t>(y) * picture_->linesize[plane],
                  background_[plane].data() + static_cast<size_t>(y) * w, w);
  }
  // Even size and position keep the square aligned with the chroma samples, each of which covers
  // two by two luma pixels.
  const int size = std::max(8, height_ / 4) & ~1;
  const int64_t step = movedFrames_ * std::max(2, width_ / 80);
  // At least 1, since the remainders below divide by it even when the square fills the picture.
  const int travelX = std::max(1, width_ - size);
  const int travelY = std::max(1, height_ - size);
  // Each coordinate runs to the end of its travel and back. At 640x480 the square is 120 wide,
  // travelX is 520 and each moved picture adds 8: camera 0 reaches x 520 after 65 of them, and a
  // phase of 600 folds back to 1040 - 600 = 440.
  const int64_t phaseX = (step + camera_ * 97) % (2 * travelX);
  const int64_t phaseY = (step / 2 + camera_ * 53) % (2 * travelY);
  const int boxX = static_cast<int>(phaseX < travelX ? phaseX : 2 * travelX - phaseX) & ~1;
  const int boxY = static_cast<int>(phaseY < travelY ? phaseY : 2 * travelY - phaseY) & ~1;
  const int right = std::min(width_, boxX + size);
  const int bottom = std::min(height_, boxY + size);
  for (int y = boxY; y < bottom; ++y) {
    uint8_t* row = picture_->data[0] + static_cast<ptrdiff_t>(y) * picture_->linesize[0];
    for (int x = boxX; x < right; ++x) row[x] = (((x - boxX) / 8 + (y - boxY) / 8) & 1) ? 230 : 30;
  }
  for (int y = boxY / 2; y < bottom / 2; ++y) {
    std::memset(picture_->data[1] + static_cast<ptrdiff_t>(y) * picture_->linesize[1] + boxX / 2,
                Clip(255 - TintU()), (right - boxX) / 2);
    std::memset(picture_->data[2] + static_cast<ptrdiff_t>(y) * picture_->linesize[2] + boxX / 2,
                Clip(255 - TintV()), (right - boxX) / 2);
  }
  const int scale = std::max(1, height_ / 120);
  const int64_t ms = (timeUs / 1000) % 1000;
  // The whole seconds are taken as a stored GMT time, which FormatTime converts with the
  // correction of timeBase_; the milliseconds are added apart.
  const std::string time = FormatTime(timeBase_, static_cast<int32_t>(timeUs / kMicros)) +
                           dvr::StrFormat(".%03d", static_cast<int>(ms));
  DrawText(dvr::StrFormat("CAM %d", camera_ + 1), 2 * scale, 2 * scale, scale);
  DrawText(time, 2 * scale, height_ - (kGlyphHeight + 3) * scale, scale);
}

// White glyphs on a black band, clipped to the picture (luma only; the band's chroma stays).
void TestPatternCamera::DrawText(const std::string& text, int x0, int y0, int scale) {
  // One dot of margin, then six per character: "CAM 1" takes 31 dots, or 124 pixels at scale 4.
  const int bandWidth = (static_cast<int>(text.size()) * kGlyphAdvance + 1) * scale;
  const int bandHeight = (kGlyphHeight + 2) * scale;
  auto put = [&](int x, int y, uint8_t value) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_)
      picture_->data[0][static_cast<ptrdiff_t>(y) * picture_->linesize[0] + x] = value;
  };
  for (int y = 0; y < bandHeight; ++y)
    for (int x = 0; x < bandWidth; ++x) put(x0 - scale + x, y0 - scale + y, 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph* glyph = GlyphOf(text[i]);
    // The position comes from the index, so an undrawn character still leaves a gap of its width.
    if (!glyph) continue;
    const int left = x0 + static_cast<int>(i) * kGlyphAdvance * scale;
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int col = 0; col < kGlyphWidth; ++col)
        if (glyph->rows[row] & (0x10 >> col))
          for (int dy = 0; dy < scale; ++dy)
            for (int dx = 0; dx < scale; ++dx)
              put(left + col * scale + dx, y0 + row * scale + dy, 235);
  }
}

}  // namespace tool
