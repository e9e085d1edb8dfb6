// The tests' own video: a moving test pattern per camera, encoded with libavcodec, a decoder that
// gives the pictures of a sequence, and the PSNR between two pictures. The image format codes are
// those of box records (format/ImageFormat.h). No libavcodec type appears here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "format/ImageFormat.h"

namespace dvrtest {

// The size of every test pattern picture.
constexpr int kTestVideoWidth = 320;
constexpr int kTestVideoHeight = 240;

// One compressed frame as a camera sends it: for H.264 and H.265 an Annex B access unit with the
// parameter sets in front of every key frame; for MPEG-4 Part 2 the configuration header in front
// of every key frame; MJPEG frames are all key frames.
struct EncodedFrame {
  std::vector<uint8_t> bytes;
  bool key = false;
};

// True when this machine's libavcodec can both encode and decode the image format.
bool CanEncode(int imageFormat);

// `frames` frames of the test pattern of `camera`, in order: a grey gradient crossed by a bar whose
// position and colour depend on the camera and the frame number (it moves 5 pixels a frame). Key
// frames fall every `gop` frames, starting with the first; the others depend on the frames before
// them, with no reordering (no B-frames). Empty when the format cannot be encoded here.
std::vector<EncodedFrame> EncodeTestPattern(int imageFormat, int camera, int frames, int gop = 30);

// A decoded picture: three 4:2:0 planes of 8-bit samples, rows packed without padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y;  // width x height
  std::vector<uint8_t> u;  // (width + 1) / 2 x (height + 1) / 2
  std::vector<uint8_t> v;
};

// A plain libavcodec decoder of one image format, one thread, no low-delay shortcut: it may hold
// pictures back until Finish, as a player would. Pictures that are not 4:2:0 are not given.
class TestDecoder {
 public:
  explicit TestDecoder(int imageFormat);
  ~TestDecoder();
  TestDecoder(const TestDecoder&) = delete;
  TestDecoder& operator=(const TestDecoder&) = delete;

  // False when the format has no decoder here.
  bool ok() const;
  // Feeds one compressed frame; gives the pictures it released, in display order.
  std::vector<Picture> Decode(const uint8_t* data, size_t length);
  std::vector<Picture> Decode(const std::vector<uint8_t>& bytes) {
    return Decode(bytes.data(), bytes.size());
  }
  // Ends the stream: gives the pictures still held, in display order.
  std::vector<Picture> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every picture of the frames decoded in sequence, held pictures included.
std::vector<Picture> DecodeSequence(int imageFormat, const std::vector<EncodedFrame>& frames);

// The picture of one frame decoded alone by a fresh decoder, with no other input; none when it
// gives no picture or more than one.
std::optional<Picture> DecodeAlone(int imageFormat, const uint8_t* data, size_t length);

// Peak signal-to-noise ratio in dB over all samples of the three planes together (the mean
// squared error of Y, U and V samples, weighted by their count); +infinity for equal pictures,
// 0 when the sizes differ.
double Psnr(const Picture& a, const Picture& b);

}  // namespace dvrtest
