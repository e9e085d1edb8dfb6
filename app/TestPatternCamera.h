// A synthetic camera: a moving test pattern with the camera number and the time drawn into each
// picture, encoded by libavcodec as a camera would send it. H.264 comes from libx264 as Annex B
// access units with the parameter sets in front of every key frame, MPEG-4 Part 2 with its VOL
// header in front of every key frame, MJPEG as key frames only; neither has B-frames, and each
// picture given gives exactly one compressed frame at once. A key frame starts every second of
// pictures (every `fps` pictures). The pattern moves for six seconds out of ten and rests for
// the other four, with a phase that differs per camera. As a frame source it gives a picture every
// 1/fps second of frame time from its start, without end.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/FrameSource.h"
#include "platform/Env.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace tool {

// "h264", "mpeg4", "mjpeg": the image format code; kFormatUnknown (0) for another name.
uint8_t CameraCodecByName(const std::string& name);

class TestPatternCamera : public FrameSource {
 public:
  // `camera` is 0-based (drawn as camera + 1). The clock drawn is in the time base of the store
  // of `timeBase` (see TimeText.h). Fails when this machine's libavcodec cannot encode the format
  // at that size; width and height must be even, fps above 0.
  TestPatternCamera(int camera, int width, int height, int fps, uint8_t imageFormat,
                    dvr::Env* timeBase);
  ~TestPatternCamera() override;
  TestPatternCamera(const TestPatternCamera&) = delete;
  TestPatternCamera& operator=(const TestPatternCamera&) = delete;

  // The pictures of the moments firstTimeUs + n/fps s, n = 0, 1, ..., each with the time drawn
  // into it and its motion telling whether the pattern moved in it; never the end. Fails when the
  // encoder refuses.
  void Start(int64_t firstTimeUs) override;
  Step Next(SourceFrame* out) override;

  uint8_t imageFormat() const { return imageFormat_; }
  // The time Next has spent drawing pictures, apart from encoding them.
  double drawSeconds() const { return drawSeconds_; }

 private:
  // Draws the picture of the moment timeUs (microseconds since 1970 GMT; times given must grow)
  // and encodes it into *out.
  void Capture(int64_t timeUs, SourceFrame* out);
  void MakeBackground();
  int TintU() const;
  int TintV() const;
  void Draw(int64_t timeUs);
  void DrawText(const std::string& text, int x, int y, int scale);

  int camera_;
  dvr::Env* timeBase_;
  int width_;
  int height_;
  int fps_;
  uint8_t imageFormat_;
  AVCodecContext* context_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t pictures_ = 0;      // pictures encoded so far
  int64_t movedFrames_ = 0;   // pictures in which the pattern moved
  int64_t firstTimeUs_ = -1;  // the time of the first picture
  double drawSeconds_ = 0;
  std::vector<uint8_t> background_[3];  // Y, U, V planes, rows packed
  std::deque<SourceFrame> pending_;
  int64_t startUs_ = 0;  // Start's first time
  int64_t given_ = 0;    // the pictures Next has given
};

}  // namespace tool
