#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "CameraPlayback.h"
#include "Commands.h"
#include "Picture.h"
#include "RecordedFrame.h"
#include "Store.h"
#include "TimeText.h"
#include "ToolError.h"

namespace tool {

namespace {

constexpr int kMaxCameras = 32;
// A moment later than this after the camera's last frame lies after its recording.
constexpr int64_t kAfterRecordingUs = 1000000;

struct SnapshotOptions {
  StoreOptions store;
  std::string at;
  int camera = 0;
  std::string output;
};

std::string CameraText(int camera) { return "camera " + std::to_string(camera + 1); }

// The frame shown at a moment: the camera's last frame at or before it, with its box.
struct FoundFrame {
  FramePtr frame;
  int32_t boxId = -1;
  bool lastOfCamera = false;  // no frame of the camera follows it
};

[[noreturn]] void FailOutside(CameraPlayback* playback, const std::string& at, bool before) {
  FramePtr first, last;
  const std::string camera = CameraText(playback->camera());
  if (playback->First(&first) != CameraPlayback::Move::kFrame ||
      playback->Last(&last) != CameraPlayback::Move::kFrame)
    Fail(camera + " has no recorded frame");
  Fail("--at " + at + " lies " + (before ? "before" : "after") + " the recording of " + camera +
       ", which spans " + FormatTimeUs(FrameTimeUs(*first)) + " to " +
       FormatTimeUs(FrameTimeUs(*last)));
}

[[noreturn]] void FailMove(CameraPlayback* playback, CameraPlayback::Move move) {
  if (move == CameraPlayback::Move::kReused)
    Fail("the recorder reused the box of that moment while it was read (2707)");
  ExpectOk(playback->result() ? playback->result() : -1, "finding the frame");
  Fail("finding the frame failed");
}

FoundFrame FindFrameAt(CameraPlayback* playback, int64_t atUs, const std::string& atText) {
  FoundFrame found;
  CameraPlayback::Move move = playback->SeekKeyFrame(atUs, &found.frame);
  if (move == CameraPlayback::Move::kNone) FailOutside(playback, atText, true);
  if (move != CameraPlayback::Move::kFrame) FailMove(playback, move);
  found.boxId = playback->CurrentBoxId();
  for (;;) {
    FramePtr next;
    move = playback->Next(&next);
    if (move == CameraPlayback::Move::kNone) {
      found.lastOfCamera = true;
      return found;
    }
    if (move != CameraPlayback::Move::kFrame) FailMove(playback, move);
    if (FrameTimeUs(*next) > atUs) return found;
    found.frame = std::move(next);
    found.boxId = playback->CurrentBoxId();
  }
}

void RunSnapshot(const SnapshotOptions& options) {
  const int64_t atUs = int64_t{ParseTime(options.at, "--at")} * 1000000;
  if (options.camera < 1 || options.camera > kMaxCameras)
    UsageFail("--camera " + std::to_string(options.camera) + ": cameras count from 1 to 32");
  if (options.output.empty()) UsageFail("-o: the snapshot needs a file name");
  Store store(options.store, StoreUse::kReading);
  const int camera = options.camera - 1;
  std::unique_ptr<CameraPlayback> playback = CameraPlayback::OfSite(&store, camera);
  FoundFrame found = FindFrameAt(playback.get(), atUs, options.at);
  const int64_t frameUs = FrameTimeUs(*found.frame);
  if (found.lastOfCamera && atUs > frameUs + kAfterRecordingUs)
    FailOutside(playback.get(), options.at, false);

  const tagBOX_INDEX record = *found.frame->GetIndex();
  FramePtr whole;
  if (record.byKeyFrame == 1) {
    whole = std::move(found.frame);
  } else {
    const int32_t result = playback->RebuildKeyFrame(found.boxId, record.dwItemNo, &whole);
    ExpectOk(result, "rebuilding the key frame of " + CameraText(camera) + " at " +
                         FormatTimeUs(frameUs) + " (box " + std::to_string(found.boxId) + ")");
  }
  uint32_t size = 0;
  const uint8_t* video = whole->GetVideoData(&size);
  PicturePtr picture = DecodeAlone(whole->GetIndex()->byImageFormat, video, size);
  if (!picture)
    Fail("the " + FormatName(record.byImageFormat) + " frame of " + CameraText(camera) + " at " +
         FormatTimeUs(frameUs) + " does not decode");
  WritePng(*picture, options.output);
  std::printf("%s: %s at %s, %dx%d, %s\n", options.output.c_str(), CameraText(camera).c_str(),
              FormatTimeUs(frameUs).c_str(), picture->width, picture->height,
              record.byKeyFrame == 1 ? "a key frame" : "rebuilt from its key frame");
}

}  // namespace

void AddSnapshotCommand(CLI::App& app, int* exitCode) {
  auto options = std::make_shared<SnapshotOptions>();
  CLI::App* command = app.add_subcommand("snapshot", "the picture at a moment, as PNG");
  AddStoreOptions(command, &options->store);
  command->add_option("--at", options->at, "the moment (the last frame at or before it)")
      ->required();
  command->add_option("--camera", options->camera, "the camera, from 1")->required();
  command->add_option("-o,--output", options->output, "the PNG file to write")->required();
  command->callback([options, exitCode] {
    *exitCode = kExitFailure;
    RunSnapshot(*options);
    *exitCode = kExitOk;
  });
}

}  // namespace tool
