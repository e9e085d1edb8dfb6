// The compressed frames of the first video stream of a file or a stream that libavformat opens
// (mp4, mkv, mpeg-ts files; rtsp:// and http:// streams), as a camera would send them, without
// re-encoding: H.264 and H.265 as Annex B access units with the parameter sets in front of every
// key frame, MPEG-4 Part 2 with its VOL header in front of every key frame, MJPEG as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/FrameSource.h"
#include "app/StopRequest.h"

namespace tool {

class VideoSource : public FrameSource {
 public:
  // Frames are decoded at their stream times, placed so that the first packet is decoded at
  // Start's first time. Decoding times grow: a timestamp reset (the stream's decoding time
  // running back, or leaping forward more than kMostTimeLeapUs, as where two streams were
  // joined) goes on one frame interval after the packet before it, presentation times moving
  // with it.
  // A decoding time leaping further forward is a reset; a presentation further than this from
  // the decoding is damage, not reordering.
  static constexpr int64_t kMostTimeLeapUs = 10'000'000;

  // Opens the file or URL and takes its first video stream. Fails naming `url` when it
  // cannot be opened or read, holds no video, or its codec is not one the recorder keeps
  // (H.264, H.265, MPEG-4 Part 2, MJPEG), or its picture size is unknown or one the codec
  // refuses. A network stream gives up after 10 seconds without data. Its frames are those of
  // `camera` (0-based). `stopRequested`, asked while it waits and between packets, ends a wait
  // and the stream.
  VideoSource(const std::string& url, int camera, StopPredicate stopRequested = {});
  ~VideoSource() override;
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  // The image format code of box records.
  uint8_t imageFormat() const;
  int width() const;
  int height() const;
  // The stream's length in seconds as the container states it; 0 when it does not (live).
  double durationSeconds() const;
  // The audio streams beside the video, which are not kept.
  int audioStreams() const;
  // The timestamp resets gone over so far.
  int timestampResets() const;

  void Start(int64_t firstTimeUs) override;
  // The next packet in stream order, as a frame of the stream's picture size without motion;
  // kStopped once stopRequested has asked. Fails on a read error and for a packet too large for
  // a frame (over 32 MiB).
  Step Next(SourceFrame* out) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tool
