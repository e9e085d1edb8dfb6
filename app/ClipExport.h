// The work of `dvrstore export`: one camera played from the key frame at or before the start of a
// span up to its end, into an mp4 clip, as a class that a test can drive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/CameraPlayback.h"
#include "app/Mp4Writer.h"
#include "app/OutputFile.h"
#include "app/ProgressMark.h"
#include "app/StopRequest.h"

namespace tool {

class ClipExport {
 public:
  // The clip of the frames shown from fromUs up to (not including) toUs, to be written to the
  // host path `output` (in the container its extension names) or, for "-", to standard output.
  // The clip is written beside the path and put there only when whole: a file there is replaced
  // when `replace` is set, else refused at once. Fails as a bad value on an extension that
  // names no clip container. The playback is the caller's.
  ClipExport(CameraPlayback* playback, int64_t fromUs, int64_t toUs, std::string output,
             bool replace = true);
  ~ClipExport();

  // Called after each frame handed to the clip, with the number handed so far.
  std::function<void(int64_t frames)> afterFrame;
  // Told the seconds of recording in the span written so far, when set.
  ProgressReport progress;
  // Told, as one line, each skip over a box the recorder reused; null for none.
  std::function<void(const std::string& line)> notice;
  // Asked between frames; when it asks, the clip ends early with what it has (see Run).
  StopPredicate stopRequested;
  // An mp4 or mov clip with its index in front of its frames, as a player fetching it over a
  // network wants it (see Mp4Writer); set before Run.
  bool faststart = false;

  // Writes the clip. The camera's frames are placed at their timing record's times (decoding
  // and presentation); frames without one are spread over their second by their count in it.
  // The clip holds every frame decoded before toUs, so that each frame shown before it decodes. The
  // recording is looked at again at least once a second, so that a box the recorder reuses
  // meanwhile is found out; the clip then goes on with the camera's next key frame when one lies
  // before the end, telling `notice` what it skips. Fails when the
  // span holds no frame of the camera (no clip is left then), and when the reading cannot go on (a
  // reused box with nothing after it, a stop request, a refusal of the library): the clip is then
  // finished with the frames it has, and the message says so. A clip that cannot be written
  // whole (a full disk) leaves nothing, and the path keeps what it held.
  void Run();

  const Mp4Writer& writer() const { return *writer_; }
  uint8_t imageFormat() const { return format_; }
  // The skips over reused boxes.
  int gaps() const { return gaps_; }

 private:
  class Timeline;

  int64_t RecordingEndUs();
  void Write(const CZFrame& frame, int64_t us, int64_t decodingUs);
  CameraPlayback::Move PlayOn(int64_t lastUs, FramePtr* frame, Timeline* timeline);
  [[noreturn]] void EndEarly(Timeline* timeline, const std::string& why);
  [[noreturn]] void FailMove(CameraPlayback::Move move, const std::string& what);
  [[noreturn]] void FailOutside(bool before);
  [[noreturn]] void FailInGap(int64_t beforeUs, int64_t afterUs);
  void ReportProgress(uint64_t done, bool finished);

  CameraPlayback* playback_;
  int64_t fromUs_;
  int64_t toUs_;
  std::string output_;
  std::unique_ptr<OutputFile> file_;
  std::unique_ptr<Mp4Writer> writer_;
  uint8_t format_ = 0;
  bool sawSpan_ = false;
  int gaps_ = 0;
  int64_t handed_ = 0;
  bool reporting_ = false;       // while Run tells its progress
  uint64_t progressTotal_ = 0;   // the seconds of recording in the span
  uint64_t progressDone_ = 0;    // the seconds told so far
  int64_t progressStartUs_ = 0;  // where the progress count begins
};

}  // namespace tool
