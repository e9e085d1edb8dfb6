// The application's road, where box_demo shows the library's: a store in a folder of its own
// (given as the one argument, made when missing), the recorder fed by the record loop from two
// test-pattern cameras for forty seconds of frame time into three small boxes, so that the
// oldest is reused, and then camera 1 played from its first key frame through the recorder's
// boxes. Run it again on the same folder and the recorder resumes the box it was writing.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/CameraPlayback.h"
#include "app/RecordLoop.h"
#include "app/RecordedFrame.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "app/TestPatternCamera.h"
#include "app/TimeText.h"

namespace {

constexpr int kCameras = 2;
constexpr int kFps = 5;
constexpr int64_t kSeconds = 40;
constexpr int64_t kMicros = 1000000;

void Record(tool::Store* store) {
  tool::RecorderOptions options;
  options.boxes = 3;
  options.boxDataSize = 64 * 1024;
  options.notice = [](const std::string& text) { std::printf("notice: %s\n", text.c_str()); };
  tool::Recorder recorder(store, options);
  recorder.Start();

  std::vector<std::unique_ptr<tool::TestPatternCamera>> cameras;
  std::vector<tool::FrameSource*> sources;
  for (int c = 0; c < kCameras; ++c) {
    cameras.push_back(
        std::make_unique<tool::TestPatternCamera>(c, 160, 96, kFps, kFormatH264, store->env()));
    sources.push_back(cameras.back().get());
  }
  tool::RecordLoopOptions loop;
  loop.spanUs = kSeconds * kMicros;
  tool::RecordLoop(&recorder, sources, loop).Run();
  const tool::RecorderStats stats = recorder.stats();
  const int32_t box = recorder.currentBoxId();
  recorder.Stop();

  std::printf(
      "recorded %llu frames of %d cameras from %s to %s: %u boxes made, %u reused, "
      "writing box %d\n",
      static_cast<unsigned long long>(stats.frames), kCameras,
      tool::FormatTime(store->env(), static_cast<int32_t>(stats.firstTimeUs / kMicros)).c_str(),
      tool::FormatTime(store->env(), static_cast<int32_t>(stats.lastTimeUs / kMicros)).c_str(),
      stats.boxesMade, stats.boxesReused, box);
  if (stats.boxesReused) std::printf("%s\n", tool::ReuseSummary(store->env(), stats).c_str());
}

// Camera 1 (0-based 0) from its first frame to its last, one line per box it passes through.
void Play(tool::Store* store) {
  const std::unique_ptr<tool::CameraPlayback> playback = tool::CameraPlayback::OfSite(store, 0);
  tool::FramePtr frame;
  int frames = 0;
  int32_t box = -1;
  for (auto move = playback->First(&frame); move == tool::CameraPlayback::Move::kFrame;
       move = playback->Next(&frame)) {
    ++frames;
    if (playback->CurrentBoxId() == box) continue;
    box = playback->CurrentBoxId();
    std::printf("  box %d from %s\n", box,
                tool::FormatTime(store->env(), frame->GetIndex()->frameID.lTime).c_str());
  }
  std::printf("camera 1 played: %d frames%s\n", frames,
              playback->EarlierRecordingGone() ? " (older recording was reused)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  try {
    tool::StoreOptions options;
    options.home = argv[1];
    tool::Store store(options, tool::StoreUse::kRecording);
    Record(&store);
    Play(&store);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "record_demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
