// What a camera gives the recorder: its compressed frames in decoding order, each with its camera,
// its times and its picture, until the source ends or is stopped. A test-pattern camera draws and
// encodes its frames when asked; a file or stream source reads them; a live camera waits for them,
// and may give the frames of several cameras (a set of cameras read by threads of their own into
// queues is one source to the thread that records them). A camera's frames decode in the order
// given from its first key frame on: a source that loses frames of a camera (a lost connection, a
// full queue) gives none of that camera's dependent frames until its next key frame.
//
// A source is used by one thread at a time. A failure of the source (a read error, an encoder that
// refuses) throws AppError naming the source.
#pragma once

#include <cstdint>
#include <vector>

namespace tool {

// One compressed frame as a source gives it.
struct SourceFrame {
  int camera = 0;      // 0-based
  int64_t timeUs = 0;  // decoding time, microseconds since 1970 GMT
  // The presentation time less the decoding time: 0 but for a codec that reorders pictures.
  int64_t presentationOffsetUs = 0;
  bool key = false;
  bool motion = false;      // the picture shows motion
  uint8_t imageFormat = 0;  // the image format code of box records (ImageFormat)
  int width = 0;            // the picture's size
  int height = 0;
  std::vector<uint8_t> video;  // the frame as the camera sent it
};

class FrameSource {
 public:
  enum class Step {
    kFrame,    // a frame was given
    kEnd,      // the source has no more frames (a file's end)
    kStopped,  // the source's stop was asked while it waited for a frame
  };

  virtual ~FrameSource() = default;

  // Called once before the first Next: the source's frames take times at or after
  // `firstTimeUs` (microseconds since 1970 GMT), which a recorder chooses above what it holds.
  virtual void Start(int64_t firstTimeUs) = 0;

  // The next frame into *out (kFrame), else why there is none; once it has answered kEnd or
  // kStopped it answers so again. Times never fall within a camera. A source that waits for its
  // frames (a live camera) asks its own stop predicate while it waits.
  virtual Step Next(SourceFrame* out) = 0;
};

}  // namespace tool
