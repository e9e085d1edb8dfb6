#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "ToolError.h"
#include "app/CameraPlayback.h"
#include "app/OutputFile.h"
#include "app/Picture.h"
#include "app/RecordedFrame.h"
#include "app/ShownPicture.h"
#include "app/Store.h"
#include "app/TimeText.h"

namespace tool {

namespace {

// A moment later than this after the camera's last frame lies after its recording.
constexpr int64_t kAfterRecordingUs = 1000000;

struct SnapshotOptions {
  StoreOptions store;
  std::string at;
  int camera = 0;
  std::string output;
  bool force = false;
};

std::string CameraText(int camera) { return "camera " + std::to_string(camera + 1); }

// The picture shown at a moment: the camera's frames decoded from its last key frame at or
// before it up to the last one decoded by then, the picture presented latest at or before it.
struct FoundPicture {
  PicturePtr picture;
  int64_t presentationUs = 0;
  bool key = false;
  int64_t keyUs = 0;  // the key frame decoded from
  uint8_t imageFormat = 0;
  bool lastOfCamera = false;  // no frame of the camera follows the frames decoded
};

[[noreturn]] void FailOutside(CameraPlayback* playback, const std::string& at, bool before) {
  const std::string camera = CameraText(playback->camera());
  int64_t firstUs = 0, lastUs = 0;
  if (!playback->Span(&firstUs, &lastUs)) Fail(camera + " has no recorded frame");
  const std::string recording =
      FormatTimeUs(playback->env(), firstUs) + " to " + FormatTimeUs(playback->env(), lastUs);
  if (before && playback->EarlierRecordingGone())
    Fail("--at " + at + " lies before the oldest recording still kept: " + camera +
         "'s recording now spans " + recording);
  Fail("--at " + at + " lies " + (before ? "before" : "after") + " the recording of " + camera +
       ", which spans " + recording);
}

[[noreturn]] void FailMove(CameraPlayback* playback, CameraPlayback::Move move) {
  if (move == CameraPlayback::Move::kReused)
    Fail("the recorder reused the box of that moment while it was read (2707)");
  ExpectOk(playback->result() ? playback->result() : -1, "finding the frame");
  Fail("finding the frame failed");
}

FoundPicture FindPictureAt(CameraPlayback* playback, int64_t atUs, const std::string& atText) {
  FoundPicture found;
  FramePtr frame;
  CameraPlayback::Move move = playback->SeekKeyFrame(atUs, &frame);
  if (move == CameraPlayback::Move::kNone) FailOutside(playback, atText, true);
  if (move != CameraPlayback::Move::kFrame) FailMove(playback, move);
  found.imageFormat = frame->GetIndex()->byImageFormat;
  found.keyUs = FrameTimeUs(*frame);
  ShownPicture shown(found.imageFormat, atUs);
  if (!shown.ok())
    Fail("this machine's libavcodec cannot decode " + FormatName(found.imageFormat) + " (" +
         CameraText(playback->camera()) + " at " + FormatTimeUs(playback->env(), found.keyUs) +
         ")");
  for (;;) {
    uint32_t size = 0;
    const uint8_t* video = frame->GetVideoData(&size);
    shown.Add(video, size, frame->GetIndex()->byKeyFrame == 1, FrameTimeUs(*frame));
    FramePtr next;
    move = playback->Next(&next);
    if (move == CameraPlayback::Move::kNone) {
      found.lastOfCamera = true;
      break;
    }
    if (move != CameraPlayback::Move::kFrame) FailMove(playback, move);
    // Every frame decoded later is also shown later; another codec starts a stream of its own.
    if (DecodingTimeUs(*next) > atUs || next->GetIndex()->byImageFormat != found.imageFormat) break;
    frame = std::move(next);
  }
  found.picture = shown.Finish();
  if (!found.picture)
    Fail("the " + FormatName(found.imageFormat) + " frames of " + CameraText(playback->camera()) +
         " from the key frame at " + FormatTimeUs(playback->env(), found.keyUs) + " do not decode");
  found.presentationUs = shown.presentationUs();
  found.key = shown.key();
  return found;
}

int RunSnapshot(const SnapshotOptions& options) {
  const int64_t at = ParseLocalTime(options.at, "--at");
  if (options.camera < 1 || options.camera > kCameraCount)
    UsageFail("--camera " + std::to_string(options.camera) + ": cameras count from 1 to 32");
  if (options.output.empty()) UsageFail("-o: the snapshot needs a file name");
  PictureCodecFor(options.output);
  OutputFile output(options.output, options.force);
  Store store(options.store, StoreUse::kReading, PrintNotice);
  const int64_t atUs = int64_t{ToStoredTime(store.env(), at, options.at, "--at")} * 1000000;
  const int camera = options.camera - 1;
  std::unique_ptr<CameraPlayback> playback = CameraPlayback::OfSite(&store, camera);
  const FoundPicture found = FindPictureAt(playback.get(), atUs, options.at);
  if (found.lastOfCamera && atUs > found.presentationUs + kAfterRecordingUs)
    FailOutside(playback.get(), options.at, false);
  WritePicture(*found.picture, &output);
  const std::string how =
      found.key ? "a key frame"
                : "decoded from its key frame at " + FormatTimeUs(playback->env(), found.keyUs);
  // The picture itself may be what goes to standard output.
  std::fprintf(output.isStandardOutput() ? stderr : stdout, "%s: %s at %s, %dx%d, %s\n",
               options.output.c_str(), CameraText(camera).c_str(),
               FormatTimeUs(playback->env(), found.presentationUs).c_str(), found.picture->width,
               found.picture->height, how.c_str());
  return kExitOk;
}

}  // namespace

Command AddSnapshotCommand(CLI::App& app) {
  auto options = std::make_shared<SnapshotOptions>();
  CLI::App* command = app.add_subcommand("snapshot", "the picture at a moment, as PNG or JPEG");
  AddStoreOptions(command, &options->store);
  command->add_option("--at", options->at, "the moment (the last frame at or before it)")
      ->required();
  command->add_option("--camera", options->camera, "the camera, from 1")->required();
  command
      ->add_option("-o,--output", options->output,
                   "the picture to write, PNG or JPEG by its extension (.png, .jpg); - for PNG on "
                   "standard output")
      ->required();
  command->add_flag("--force", options->force, "replace the output file when it exists");
  return {command, [options] { return RunSnapshot(*options); }};
}

}  // namespace tool
