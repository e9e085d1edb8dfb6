// A clip of one camera's recorded frames, written by libavformat's muxer without re-encoding:
// each frame's video goes into the file as it was recorded (H.264 and H.265 access units in the
// form the container stores: length-prefixed in mp4, mov and mkv), in decoding order, stamped
// with its decoding and presentation times (an mp4 muxer writes their difference as the sample's
// composition offset). The container is the one the output's name asks for (mp4, mkv, mov, ts,
// ...), mp4 for a name without an extension and for standard output (there as fragmented mp4,
// which needs no seek).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVOutputFormat;
struct AVStream;
struct AVPacket;

namespace tool {

class OutputFile;
struct ClipSink;

// The muxer of a clip written under `name`: the one libavformat gives its extension, mp4 when it
// has none and for standard output ("-"). Fails as a bad value naming the extension when
// libavformat writes no clip container for it.
const AVOutputFormat* ClipContainerFor(const std::string& name);

class Mp4Writer {
 public:
  // Starts the clip in `output` (not owned; it outlives the writer), in the container its name
  // asks for, for frames of image format `imageFormat` (MJPEG, MPEG-4 Part 2, H.264, H.265). The
  // track is described by `keyFrame`, the clip's first frame, a key frame: its parameter sets
  // (H.264 SPS/PPS, H.265 VPS/SPS/PPS, the MPEG-4 configuration header) become the track's
  // configuration and its picture gives the size. Fails naming the file when it cannot
  // be written or its container cannot hold the codec, or naming the frame when it cannot
  // describe the track.
  // With `faststart`, an mp4 or mov clip written to a file carries its index (moov) in front of
  // its frames, so that a player starts and seeks it from the first bytes it fetches: Finish
  // moves the frames up, reading back what it wrote. Standard output and other containers
  // ignore it.
  Mp4Writer(OutputFile* output, uint8_t imageFormat, const uint8_t* keyFrame, size_t size,
            bool faststart = false);
  // A clip that was not finished is dropped: the output is not committed.
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // Adds the next frame in decoding order, decoded at decodingUs and presented at
  // presentationUs (microseconds on any origin). The first frame's presentation starts the clip
  // at 0 (a frame decoded before it gets a negative decoding time); a decoding time that does not
  // advance is moved just after the previous one, and a presentation before the decoding is
  // moved to it. Each frame lasts until the next is decoded; the last lasts as long as the one
  // before it. Fails when the file cannot be written.
  void Add(const uint8_t* data, size_t size, bool key, int64_t presentationUs, int64_t decodingUs);
  // A frame presented when it is decoded.
  void Add(const uint8_t* data, size_t size, bool key, int64_t timeUs) {
    Add(data, size, key, timeUs, timeUs);
  }
  // Writes the last frame and the index, and commits the output: the clip is then complete and
  // in place. Fails when the file cannot be written or put in place. Further calls do
  // nothing.
  void Finish();

  int64_t frames() const { return frames_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The presentation span of the frames written so far, in microseconds: the first frame's
  // presentation to the end of the latest one shown (all of them once finished).
  int64_t firstUs() const { return firstUs_; }
  int64_t endUs() const { return endUs_; }

 private:
  void WriteHeld(int64_t durationUs);
  void OpenOutput();
  [[noreturn]] void FailWrite(const std::string& what, int result);
  void Close();

  std::string path_;
  std::unique_ptr<ClipSink> sink_;  // the output, as libavformat's I/O writes to it
  AVFormatContext* context_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVStream* stream_ = nullptr;
  bool headerWritten_ = false;
  bool finished_ = false;
  int width_ = 0;
  int height_ = 0;
  int64_t frames_ = 0;
  int64_t firstUs_ = 0;
  int64_t endUs_ = 0;
  // The frame held back until the next one gives its length.
  std::vector<uint8_t> held_;
  bool heldKey_ = false;
  bool holding_ = false;
  int64_t heldUs_ = 0;              // its decoding time
  int64_t heldPresentationUs_ = 0;  // and presentation time
  int64_t lastDurationUs_ = 0;
  bool wroteOne_ = false;
  int64_t lastDts_ = 0;
};

// The parameter sets at the front of a key frame of `imageFormat`: for H.264 and H.265 the
// parameter-set NAL units before the first slice, with their start codes; for MPEG-4 Part 2 the
// bytes before the first picture (VOP) start code. Empty when there are none, and for MJPEG.
std::vector<uint8_t> ParameterSets(uint8_t imageFormat, const uint8_t* data, size_t size);

}  // namespace tool
