// The picture a player shows at a moment: a camera's frames decoded in decoding order from a key
// frame on, keeping the picture presented latest at or before the moment. With a codec that
// reorders pictures (B-frames) that is not the last frame decoded before the moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/Picture.h"

struct AVCodecContext;

namespace tool {

class ShownPicture {
 public:
  // For frames of image format `imageFormat`, shown at `atUs` (microseconds on the frames'
  // clock).
  ShownPicture(uint8_t imageFormat, int64_t atUs);
  ~ShownPicture();
  ShownPicture(const ShownPicture&) = delete;
  ShownPicture& operator=(const ShownPicture&) = delete;

  // False when this machine's libavcodec has no decoder of the format.
  bool ok() const { return context_ != nullptr; }

  // Decodes the next frame in decoding order, presented at presentationUs. A frame the decoder
  // refuses gives no picture.
  void Add(const uint8_t* data, size_t size, bool key, int64_t presentationUs);

  // Ends the stream and gives the picture presented latest at or before the moment (of two
  // presented at the same time, the later one); null when no picture was.
  PicturePtr Finish();
  // The chosen picture's presentation time and whether it is a key frame's. Valid after a
  // Finish that gave a picture.
  int64_t presentationUs() const { return chosenUs_; }
  bool key() const { return chosenKey_; }

 private:
  struct Fed {
    int64_t presentationUs;
    bool key;
  };

  void Receive();

  AVCodecContext* context_ = nullptr;
  int64_t atUs_;
  std::vector<Fed> fed_;  // indexed by the ordinal given to the decoder as the packet's pts
  PicturePtr chosen_;
  int64_t chosenUs_ = 0;
  bool chosenKey_ = false;
  bool finished_ = false;
};

}  // namespace tool
