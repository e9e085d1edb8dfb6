// What the tool's recording tests share: a store in a temporary folder, everything a viewer plays
// back from it through the site's local search, and the tool run in-process with its error text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tool.h"
#include "app/RecordedFrame.h"
#include "app/Store.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"
#include "playback/RCSiteLocalSearch.h"
#include "support/TempDir.h"
#include "support/TestVideo.h"

namespace tooltest {

// A store of its own: drive C: (and D: with two drives) and the settings in a temporary folder.
class StoreHome {
 public:
  explicit StoreHome(bool twoDrives = false) {
    options_.home = dir_.path();
    if (twoDrives) options_.drives = "C=" + dir_.Sub("C") + ";D=" + dir_.Sub("D");
  }
  const tool::StoreOptions& options() const { return options_; }
  const std::string& path() const { return dir_.path(); }
  std::string Sub(const std::string& name) const { return dir_.Sub(name); }
  // The --home and --drives arguments of a command.
  std::vector<std::string> StoreArgs() const {
    std::vector<std::string> args = {"--home", options_.home};
    if (!options_.drives.empty()) args.insert(args.end(), {"--drives", options_.drives});
    return args;
  }

 private:
  dvrtest::TempDir dir_;
  tool::StoreOptions options_;
};

// One frame as playback gives it.
struct PlayedFrame {
  int camera = 0;
  int64_t timeUs = 0;
  bool key = false;
  uint8_t imageFormat = 0;
  int32_t boxTime = 0;  // frameID.lTime
  std::vector<uint8_t> video;
};

// Every frame the site's local search plays, reading the boxes through `env`, from the earliest
// Time event to the end of the last box, in playback order.
inline std::vector<PlayedFrame> PlayAll(dvr::Env* env, CConstitutionData* catalogue,
                                        CTotalIndexManager* indexes,
                                        uint64_t mostFrames = 1'000'000) {
  std::vector<PlayedFrame> played;
  CRCSiteLocalSearch search(env);
  EXPECT_EQ(search.Create(catalogue, indexes), rc::kOk);
  search.SetCameraSelect(-1);
  int32_t flags = CReadController::kMoveSearchFirst | CReadController::kMoveIndexMode |
                  CBoxManagerReader::kMoveTestStart;
  for (uint64_t n = 0; n < mostFrames; ++n) {
    CZFrame* raw = nullptr;
    const int32_t result = search.MoveFrame(
        flags | CBoxManagerReader::kMoveForward | CBoxManagerReader::kMoveLoadFrame, 0, 0, nullptr,
        &raw);
    std::unique_ptr<CZFrame> frame(raw);
    if (result == rc::kNoNext) break;
    if (result != rc::kOk) {
      ADD_FAILURE() << "playback answered " << result << " after " << played.size() << " frames";
      break;
    }
    flags = 0;
    PlayedFrame out;
    const tagBOX_INDEX* record = frame->GetIndex();
    out.camera = record->frameID.byCamera;
    out.key = record->byKeyFrame != 0;
    out.imageFormat = record->byImageFormat;
    out.boxTime = record->frameID.lTime;
    out.timeUs = tool::RecordedTimeUs(*frame).value_or(-1);
    uint32_t size = 0;
    const uint8_t* video = frame->GetVideoData(&size);
    if (video) out.video.assign(video, video + size);
    played.push_back(std::move(out));
  }
  return played;
}

// The frames of one camera, in playback order.
inline std::vector<PlayedFrame> OfCamera(const std::vector<PlayedFrame>& frames, int camera) {
  std::vector<PlayedFrame> out;
  for (const PlayedFrame& frame : frames)
    if (frame.camera == camera) out.push_back(frame);
  return out;
}

// The frames as the test decoder takes them.
inline std::vector<dvrtest::EncodedFrame> AsEncoded(const std::vector<PlayedFrame>& frames) {
  std::vector<dvrtest::EncodedFrame> out;
  for (const PlayedFrame& frame : frames) out.push_back({frame.video, frame.key});
  return out;
}

// The tool run in-process: its exit code and what it wrote to standard error.
struct ToolRun {
  int exitCode = 0;
  std::string error;
};

inline ToolRun RunToolCapturing(const std::vector<std::string>& args) {
  ::testing::internal::CaptureStderr();
  ToolRun run;
  run.exitCode = tool::RunTool(args);
  run.error = ::testing::internal::GetCapturedStderr();
  return run;
}

inline std::vector<std::string> Args(std::vector<std::string> command,
                                     const std::vector<std::string>& more) {
  command.insert(command.begin(), "dvrstore");
  command.insert(command.end(), more.begin(), more.end());
  return command;
}

// True when the text is exactly one line "dvrstore: ...".
inline bool IsOneErrorLine(const std::string& text) {
  return text.rfind("dvrstore: ", 0) == 0 && text.find('\n') == text.size() - 1;
}

}  // namespace tooltest
