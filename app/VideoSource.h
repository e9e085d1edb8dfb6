// The compressed frames of the first video stream of a file or a stream that libavformat opens
// (mp4, mkv, mpeg-ts files; rtsp:// and http:// streams), as a camera would send them, without
// re-encoding: H.264 and H.265 as Annex B access units with the parameter sets in front of every
// key frame, MPEG-4 Part 2 with its VOL header in front of every key frame, MJPEG as it is. Each
// key frame carries its own picture size (a stream may change size at a key frame), a dependent
// frame that of its key frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FrameSource.h"
#include "app/ServeConfig.h"
#include "app/StopRequest.h"

namespace tool {

// How a stream is opened and watched, as a live camera's input needs it.
struct VideoSourceOptions {
  // Asked while it waits and between packets: ends a wait and the stream.
  StopPredicate stopRequested;
  // When above 0: the open, the probe of the stream and each wait for its next video packet
  // give up after this long without it (the probe this long past libavformat's own longest
  // probe), and the network's socket timeouts are this long. 0 keeps the socket timeouts of
  // 10 seconds.
  std::chrono::milliseconds ioTimeout{0};
  // The transport of an rtsp:// URL; none for libavformat's choice (UDP, else TCP).
  std::optional<CameraTransport> rtspTransport;
  // What failures name in place of the URL (which may carry a password); the URL when empty.
  std::string shownName;
};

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
  // The same, opened and watched as `options` say; a wait that outlasts options.ioTimeout fails
  // naming the wait.
  VideoSource(const std::string& url, int camera, VideoSourceOptions options);
  ~VideoSource() override;
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  // The image format code of box records.
  uint8_t imageFormat() const;
  // The picture size the stream declared when it was opened.
  int width() const;
  int height() const;
  // The stream's length in seconds as the container states it; 0 when it does not (live).
  double durationSeconds() const;
  // The audio streams beside the video, which are not kept.
  int audioStreams() const;
  // The timestamp resets gone over so far.
  int timestampResets() const;

  void Start(int64_t firstTimeUs) override;
  // The next packet in stream order, as a frame without motion: a key frame of the size its own
  // headers give (libavcodec's parser; the declared size where it gives none), a dependent frame
  // of its key frame's. kStopped once stopRequested has asked. Fails on a read error, when the
  // stream's codec changes, and for a packet too large for a frame (over 32 MiB).
  Step Next(SourceFrame* out) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tool
