#include "app/ClipExport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "app/AppError.h"
#include "app/RecordedFrame.h"
#include "app/TimeText.h"
#include "format/ResultCodes.h"

namespace tool {

namespace {

// How often a running export takes in the recorder's changes to the catalogue.
constexpr std::chrono::milliseconds kRefreshInterval{1000};
// The most frames of one second held for placing: a frame's count in its second is below 256, so
// more frames in one second come from damage and are placed as the second is full.
constexpr size_t kMaxFramesHeld = 256;

std::string CameraText(int camera) { return "camera " + std::to_string(camera + 1); }

std::string FormatSecond(dvr::Env* env, int64_t us) {
  return FormatTime(env, static_cast<int32_t>(us / 1000000));
}

}  // namespace

// The frames of the clip with the times they are shown and decoded at. A frame without a timing
// record is placed within its second by its count there, the second divided by the most frames
// any second has held so far (shown when decoded): its second's frames are held until the second
// is over.
class ClipExport::Timeline {
 public:
  using Emit = std::function<void(const CZFrame&, int64_t presentationUs, int64_t decodingUs)>;
  explicit Timeline(Emit emit) : emit_(std::move(emit)) {}

  void Add(FramePtr frame) {
    const int32_t second = frame->GetIndex()->frameID.lTime;
    const std::optional<RecordedTiming> times = RecordedTimingOf(*frame);
    if (!pending_.empty() && (times || second != pendingSecond_)) Flush();
    if (times) {
      emit_(*frame, times->presentationUs, times->decodingUs);
      return;
    }
    pendingSecond_ = second;
    pending_.push_back(std::move(frame));
    if (pending_.size() >= kMaxFramesHeld) Flush();
  }

  void Flush() {
    int perSecond = framesPerSecond_;
    for (const FramePtr& frame : pending_)
      perSecond = std::max(perSecond, frame->GetIndex()->frameID.byFrameCount + 1);
    framesPerSecond_ = perSecond;
    std::vector<FramePtr> frames = std::move(pending_);
    pending_.clear();
    for (const FramePtr& frame : frames) {
      const int64_t offset = int64_t{frame->GetIndex()->frameID.byFrameCount} * 1000000 / perSecond;
      const int64_t us = int64_t{pendingSecond_} * 1000000 + offset;
      emit_(*frame, us, us);
    }
  }

 private:
  Emit emit_;
  std::vector<FramePtr> pending_;
  int32_t pendingSecond_ = 0;
  int framesPerSecond_ = 1;
};

ClipExport::ClipExport(CameraPlayback* playback, int64_t fromUs, int64_t toUs, std::string output,
                       bool replace)
    : playback_(playback), fromUs_(fromUs), toUs_(toUs), output_(std::move(output)) {
  ClipContainerFor(output_);
  file_ = std::make_unique<OutputFile>(output_, replace);
}

ClipExport::~ClipExport() = default;

// Where the camera's recording ends (just after its last frame), or toUs_ when that cannot be
// told. Read before the seek: it loses the current frame.
int64_t ClipExport::RecordingEndUs() {
  FramePtr last;
  if (playback_->Last(&last) != CameraPlayback::Move::kFrame) return toUs_;
  return FrameTimeUs(*last) + 1;
}

void ClipExport::Run() {
  const int64_t recordingEndUs = RecordingEndUs();
  FramePtr frame;
  CameraPlayback::Move move = playback_->SeekKeyFrame(fromUs_, &frame);
  if (move == CameraPlayback::Move::kNone) {
    // The span starts before the camera's recording: the clip starts with its first key frame
    // when that lies inside the span.
    move = playback_->SeekKeyFrameAfter(fromUs_ - 1, &frame);
    if (move == CameraPlayback::Move::kNone ||
        (move == CameraPlayback::Move::kFrame && FrameTimeUs(*frame) >= toUs_))
      FailOutside(true);
  }
  if (move != CameraPlayback::Move::kFrame) FailMove(move, "finding the clip's first frame");
  format_ = frame->GetIndex()->byImageFormat;
  uint32_t size = 0;
  const uint8_t* video = frame->GetVideoData(&size);
  writer_ = std::make_unique<Mp4Writer>(file_.get(), format_, video, size, faststart);
  // The bar counts the seconds of recording in the span, not the span.
  progressStartUs_ = std::max(fromUs_, FrameTimeUs(*frame));
  const int64_t progressUs =
      std::max<int64_t>(0, std::min(toUs_, recordingEndUs) - progressStartUs_);
  progressTotal_ = static_cast<uint64_t>((progressUs + 999999) / 1000000);
  reporting_ = true;
  ReportProgress(0, false);
  Timeline timeline([this](const CZFrame& f, int64_t presentationUs, int64_t decodingUs) {
    Write(f, presentationUs, decodingUs);
  });
  auto lastRefresh = std::chrono::steady_clock::now();
  // The latest presentation played, from which a reuse goes on, and the last decoding time: the
  // frames come in decoding order, and the span ends with the first frame decoded at its end
  // (every later one is shown later still).
  int64_t lastUs = FrameTimeUs(*frame);
  int64_t lastDecodingUs = DecodingTimeUs(*frame);
  int64_t afterSpanUs = -1;  // the first frame at or after the end, when the loop met one
  timeline.Add(std::move(frame));
  for (;;) {
    if (StopAsked(stopRequested)) EndEarly(&timeline, "the export was stopped");
    if (std::chrono::steady_clock::now() - lastRefresh >= kRefreshInterval) {
      playback_->Refresh();
      lastRefresh = std::chrono::steady_clock::now();
    }
    move = playback_->Next(&frame);
    if (move == CameraPlayback::Move::kReused) move = PlayOn(lastUs, &frame, &timeline);
    if (move == CameraPlayback::Move::kNone) break;
    if (move == CameraPlayback::Move::kStopped) EndEarly(&timeline, "the export was stopped");
    if (move != CameraPlayback::Move::kFrame)
      EndEarly(&timeline, "reading the recording answered " + std::to_string(playback_->result()) +
                              " (" + rc::Meaning(playback_->result()) + ")");
    const int64_t us = FrameTimeUs(*frame);
    const int64_t decodingUs = DecodingTimeUs(*frame);
    if (decodingUs >= toUs_) {
      afterSpanUs = us;
      break;
    }
    if (frame->GetIndex()->byImageFormat != format_)
      EndEarly(&timeline, CameraText(playback_->camera()) + " changes from " + FormatName(format_) +
                              " to " + FormatName(frame->GetIndex()->byImageFormat) + " at " +
                              FormatTimeUs(playback_->env(), us) + ", and a clip holds one codec");
    // Time running back may mean a box was rewritten: look at the catalogue again at once.
    if (decodingUs < lastDecodingUs) lastRefresh = {};
    lastDecodingUs = decodingUs;
    lastUs = std::max(lastUs, us);
    timeline.Add(std::move(frame));
  }
  timeline.Flush();
  ReportProgress(sawSpan_ ? progressTotal_ : progressDone_, true);
  reporting_ = false;
  if (!sawSpan_) {
    // Every frame played lies before the span: the recording ends (or pauses) before it, and
    // the clip is dropped unfinished.
    writer_.reset();
    if (afterSpanUs >= 0) FailInGap(lastUs, afterSpanUs);
    FailOutside(false);
  }
  writer_->Finish();
}

void ClipExport::Write(const CZFrame& frame, int64_t us, int64_t decodingUs) {
  uint32_t size = 0;
  const uint8_t* video = frame.GetVideoData(&size);
  writer_->Add(video, size, frame.GetIndex()->byKeyFrame == 1, us, decodingUs);
  if (us >= fromUs_) sawSpan_ = true;
  if (reporting_)
    ReportProgress(static_cast<uint64_t>(std::max<int64_t>(0, us - progressStartUs_) / 1000000),
                   false);
  ++handed_;
  if (afterFrame) afterFrame(handed_);
}

void ClipExport::ReportProgress(uint64_t done, bool finished) {
  progressDone_ = done;
  if (progress) progress({done, progressTotal_, finished});
}

// The recorder reused the box being read. The clip goes on with the camera's next key frame
// when the recording still holds one before the end of the span.
CameraPlayback::Move ClipExport::PlayOn(int64_t lastUs, FramePtr* frame, Timeline* timeline) {
  playback_->Refresh();
  const CameraPlayback::Move move = playback_->SeekKeyFrameAfter(lastUs, frame);
  if (move == CameraPlayback::Move::kFrame && FrameTimeUs(**frame) < toUs_) {
    ++gaps_;
    if (notice)
      notice("the recorder reused a box being exported; the clip skips from " +
             FormatTimeUs(playback_->env(), lastUs) + " to " +
             FormatTimeUs(playback_->env(), FrameTimeUs(**frame)));
    return move;
  }
  EndEarly(timeline, "the recorder reused the box being exported (2707)");
}

void ClipExport::EndEarly(Timeline* timeline, const std::string& why) {
  timeline->Flush();
  writer_->Finish();
  Fail(why + ": " + output_ + " keeps " + std::to_string(writer_->frames()) + " frames, " +
       FormatTimeUs(playback_->env(), writer_->firstUs()) + " to " +
       FormatTimeUs(playback_->env(), writer_->endUs()));
}

void ClipExport::FailMove(CameraPlayback::Move move, const std::string& what) {
  if (move == CameraPlayback::Move::kStopped) Fail("the export was stopped");
  if (move == CameraPlayback::Move::kReused)
    Fail("the recorder reused the box of the clip's start while it was read (2707)");
  ExpectOk(playback_->result(), what);
  Fail(what + " failed");
}

// The span lies in a pause of the camera's recording, between frames at beforeUs and afterUs.
void ClipExport::FailInGap(int64_t beforeUs, int64_t afterUs) {
  Fail(CameraText(playback_->camera()) + " has no frame from " +
       FormatSecond(playback_->env(), fromUs_) + " to " + FormatSecond(playback_->env(), toUs_) +
       ": its recording pauses from " + FormatTimeUs(playback_->env(), beforeUs) + " to " +
       FormatTimeUs(playback_->env(), afterUs));
}

// The span holds no frame of the camera (nothing at all before its start, when `before`): says
// where the camera's recording lies, and whether older recording was kept before it.
void ClipExport::FailOutside(bool before) {
  const std::string camera = CameraText(playback_->camera());
  int64_t firstUs = 0, lastUs = 0;
  if (!playback_->Span(&firstUs, &lastUs)) Fail(camera + " has no recorded frame");
  const std::string recording =
      FormatTimeUs(playback_->env(), firstUs) + " to " + FormatTimeUs(playback_->env(), lastUs);
  if (before && playback_->EarlierRecordingGone())
    FailInput(AppError::Cause::kWork, AppError::Input::kFrom,
              FormatSecond(playback_->env(), fromUs_),
              " lies before the oldest recording still kept: " + camera +
                  "'s recording now spans " + recording);
  if (before)
    FailInput(AppError::Cause::kWork, AppError::Input::kFrom,
              FormatSecond(playback_->env(), fromUs_),
              " lies before the recording of " + camera + ", which spans " + recording);
  Fail(camera + " has no frame from " + FormatSecond(playback_->env(), fromUs_) + " to " +
       FormatSecond(playback_->env(), toUs_) + ": its recording spans " + recording);
}

}  // namespace tool
