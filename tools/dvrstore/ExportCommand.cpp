#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CameraPlayback.h"
#include "Commands.h"
#include "Mp4Writer.h"
#include "Progress.h"
#include "RecordedFrame.h"
#include "Store.h"
#include "TimeText.h"
#include "ToolError.h"
#include "platform/Terminal.h"

namespace tool {

namespace {

constexpr int kMaxCameras = 32;
// How often a running export takes in the recorder's changes to the catalogue.
constexpr std::chrono::milliseconds kRefreshInterval{1000};

struct ExportOptions {
  StoreOptions store;
  std::string from;
  std::string to;
  int camera = 0;
  std::string output;
  std::string center;
};

std::string FormatTimeUs(int64_t us) {
  const int64_t second = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
  const int millis = static_cast<int>((us - second * 1000000) / 1000);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", millis);
  return FormatTime(static_cast<int32_t>(second)) + fraction;
}

std::string CameraText(int camera) { return "camera " + std::to_string(camera + 1); }

// The frames of the clip with the times they are shown at. A frame without a timing record is
// placed within its second by its count there, the second divided by the most frames any second
// has held so far: its second's frames are held until the second is over.
class Timeline {
 public:
  using Emit = std::function<void(const CZFrame&, int64_t timeUs)>;
  explicit Timeline(Emit emit) : emit_(std::move(emit)) {}

  void Add(FramePtr frame) {
    const int32_t second = frame->GetIndex()->frameID.lTime;
    const bool timed = RecordedTimeUs(*frame).has_value();
    if (!pending_.empty() && (timed || second != pendingSecond_)) Flush();
    if (timed) {
      const int64_t us = FrameTimeUs(*frame);
      emit_(*frame, us);
      return;
    }
    pendingSecond_ = second;
    pending_.push_back(std::move(frame));
  }

  void Flush() {
    int perSecond = framesPerSecond_;
    for (const FramePtr& frame : pending_)
      perSecond = std::max(perSecond, frame->GetIndex()->frameID.byFrameCount + 1);
    framesPerSecond_ = perSecond;
    for (const FramePtr& frame : pending_) {
      const int64_t offset = int64_t{frame->GetIndex()->frameID.byFrameCount} * 1000000 / perSecond;
      emit_(*frame, int64_t{pendingSecond_} * 1000000 + offset);
    }
    pending_.clear();
  }

 private:
  Emit emit_;
  std::vector<FramePtr> pending_;
  int32_t pendingSecond_ = 0;
  int framesPerSecond_ = 1;
};

// Plays the camera from the key frame at or before `fromUs` up to (not including) `toUs` into
// the clip.
class ClipExport {
 public:
  ClipExport(CameraPlayback* playback, int64_t fromUs, int64_t toUs, std::string output)
      : playback_(playback), fromUs_(fromUs), toUs_(toUs), output_(std::move(output)) {}

  void Run() {
    FramePtr frame;
    CameraPlayback::Move move = playback_->SeekKeyFrame(fromUs_, &frame);
    if (move == CameraPlayback::Move::kNone) FailOutside();
    if (move != CameraPlayback::Move::kFrame) FailMove(move, "finding the clip's first frame");
    if (FrameTimeUs(*frame) >= toUs_) FailOutside();
    // Nothing of the camera lies in the span when every frame after the key frame is before it.
    format_ = frame->GetIndex()->byImageFormat;
    uint32_t size = 0;
    const uint8_t* video = frame->GetVideoData(&size);
    writer_ = std::make_unique<Mp4Writer>(output_, format_, video, size);
    Progress progress("export", static_cast<uint64_t>((toUs_ - fromUs_) / 1000000), "s");
    Timeline timeline([&](const CZFrame& f, int64_t us) { Write(f, us, &progress); });
    auto lastRefresh = std::chrono::steady_clock::now();
    int64_t lastUs = FrameTimeUs(*frame);
    timeline.Add(std::move(frame));
    for (;;) {
      if (dvr::StopRequested()) EndEarly(&timeline, "the export was stopped");
      if (std::chrono::steady_clock::now() - lastRefresh >= kRefreshInterval) {
        playback_->Refresh();
        lastRefresh = std::chrono::steady_clock::now();
      }
      move = playback_->Next(&frame);
      if (move == CameraPlayback::Move::kReused) move = PlayOn(lastUs, &frame, &timeline);
      if (move == CameraPlayback::Move::kNone) break;
      if (move != CameraPlayback::Move::kFrame) {
        if (move == CameraPlayback::Move::kStopped) EndEarly(&timeline, "the export was stopped");
        EndEarly(&timeline, "reading the recording answered " +
                                std::to_string(playback_->result()) + " (" +
                                ResultText(playback_->result()) + ")");
      }
      const int64_t us = FrameTimeUs(*frame);
      if (us >= toUs_) break;
      // Time running back means the box may have been rewritten: look at the catalogue again.
      if (us < lastUs) lastRefresh = {};
      lastUs = us;
      timeline.Add(std::move(frame));
    }
    timeline.Flush();
    writer_->Finish();
    progress.Finish();
    if (!sawSpan_) {
      // Every frame played lies before the span: the recording ends before it.
      writer_.reset();
      std::error_code ignored;
      std::filesystem::remove(output_, ignored);
      FailOutside();
    }
  }

  const Mp4Writer& writer() const { return *writer_; }
  uint8_t format() const { return format_; }
  int gaps() const { return gaps_; }

 private:
  void Write(const CZFrame& frame, int64_t us, Progress* progress) {
    uint32_t size = 0;
    const uint8_t* video = frame.GetVideoData(&size);
    writer_->Add(video, size, frame.GetIndex()->byKeyFrame == 1, us);
    if (us >= fromUs_) sawSpan_ = true;
    progress->Update(static_cast<uint64_t>(std::max<int64_t>(0, us - fromUs_) / 1000000));
  }

  // The recorder reused the box being read. The clip goes on with the camera's next key frame
  // when the recording still holds one before the end of the span.
  CameraPlayback::Move PlayOn(int64_t lastUs, FramePtr* frame, Timeline* timeline) {
    playback_->Refresh();
    const CameraPlayback::Move move = playback_->SeekKeyFrameAfter(lastUs, frame);
    if (move == CameraPlayback::Move::kFrame && FrameTimeUs(**frame) < toUs_) {
      ++gaps_;
      std::fprintf(stderr,
                   "dvrstore: the recorder reused a box being exported; the clip skips %s to %s\n",
                   FormatTimeUs(lastUs).c_str(), FormatTimeUs(FrameTimeUs(**frame)).c_str());
      return move;
    }
    EndEarly(timeline, "the recorder reused the box being exported (2707)");
  }

  // Finishes the clip with what it holds and fails with `why`.
  [[noreturn]] void EndEarly(Timeline* timeline, const std::string& why) {
    timeline->Flush();
    writer_->Finish();
    Fail(why + ": " + output_ + " keeps " + std::to_string(writer_->frames()) + " frames, " +
         FormatTimeUs(writer_->firstUs()) + " to " + FormatTimeUs(writer_->endUs()));
  }

  [[noreturn]] void FailMove(CameraPlayback::Move move, const std::string& what) {
    if (move == CameraPlayback::Move::kStopped) Fail("the export was stopped");
    ExpectOk(playback_->result() ? playback_->result() : -1, what);
    Fail(what + " failed");
  }

  // The span holds no frame of the camera: says where its recording lies.
  [[noreturn]] void FailOutside() {
    const std::string span = " " + FormatTime(static_cast<int32_t>(fromUs_ / 1000000)) + " to " +
                             FormatTime(static_cast<int32_t>(toUs_ / 1000000));
    FramePtr first, last;
    if (playback_->First(&first) != CameraPlayback::Move::kFrame ||
        playback_->Last(&last) != CameraPlayback::Move::kFrame)
      Fail(CameraText(playback_->camera()) + " has no recorded frame");
    Fail(CameraText(playback_->camera()) + " has no frame from" + span + ": its recording spans " +
         FormatTimeUs(FrameTimeUs(*first)) + " to " + FormatTimeUs(FrameTimeUs(*last)));
  }

  CameraPlayback* playback_;
  int64_t fromUs_;
  int64_t toUs_;
  std::string output_;
  std::unique_ptr<Mp4Writer> writer_;
  uint8_t format_ = kFormatUnknown;
  bool sawSpan_ = false;
  int gaps_ = 0;
};

void RunExport(const ExportOptions& options) {
  const int64_t fromUs = int64_t{ParseTime(options.from, "--from")} * 1000000;
  const int64_t toUs = int64_t{ParseTime(options.to, "--to")} * 1000000;
  if (toUs <= fromUs) UsageFail("--to " + options.to + " is not after --from " + options.from);
  if (options.camera < 1 || options.camera > kMaxCameras)
    UsageFail("--camera " + std::to_string(options.camera) + ": cameras count from 1 to 32");
  if (options.output.empty()) UsageFail("-o: the clip needs a file name");
  Store store(options.store);
  const int camera = options.camera - 1;
  std::unique_ptr<CameraPlayback> playback = options.center.empty()
                                                 ? CameraPlayback::OfSite(&store, camera)
                                                 : CameraPlayback::OfCenter(options.center, camera);
  dvr::CatchStopRequests();
  ClipExport clip(playback.get(), fromUs, toUs, options.output);
  clip.Run();
  const Mp4Writer& writer = clip.writer();
  std::printf("%s: %lld frames of %s, %s to %s (%.3f s), %s %dx%d\n", options.output.c_str(),
              static_cast<long long>(writer.frames()), CameraText(camera).c_str(),
              FormatTimeUs(writer.firstUs()).c_str(), FormatTimeUs(writer.endUs()).c_str(),
              static_cast<double>(writer.endUs() - writer.firstUs()) / 1e6,
              FormatName(clip.format()).c_str(), writer.width(), writer.height());
}

}  // namespace

void AddExportCommand(CLI::App& app, int* exitCode) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* command = app.add_subcommand("export", "a clip of one camera, as mp4");
  AddStoreOptions(command, &options->store);
  command
      ->add_option("--from", options->from,
                   "the clip's start (it begins at the key frame at or before it)")
      ->required();
  command->add_option("--to", options->to, "the clip's end (frames before it)")->required();
  command->add_option("--camera", options->camera, "the camera, from 1")->required();
  command->add_option("-o,--output", options->output, "the mp4 file to write")->required();
  command->add_option("--center", options->center,
                      "play a center's copies in this folder instead of the recording");
  command->callback([options, exitCode] {
    *exitCode = kExitFailure;
    RunExport(*options);
    *exitCode = kExitOk;
  });
}

}  // namespace tool
