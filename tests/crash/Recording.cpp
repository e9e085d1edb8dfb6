#include "crash/Recording.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "app/RecordedFrame.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "crash/CrashSite.h"

namespace crashtest {

namespace {

constexpr int64_t kFrameEveryUs = 100000;  // ten pictures a second per camera
constexpr uint64_t kKeyEvery = 4;          // a camera's pictures from one key frame to the next
constexpr uint32_t kMostFramesPerHeader = 6;
constexpr uint32_t kSaveOneIn = 40;
constexpr uint64_t kFramesPerSizeRun = 64;  // frames that share one largest video size

// The video bytes of frame n of a run: 8 to 1,500 bytes, the largest size changing every
// kFramesPerSizeRun frames, so that some boxes fill by their index and others by their data.
void MakeVideo(uint64_t runKey, uint64_t n, std::vector<uint8_t>* video) {
  const uint64_t largest = 100 + Mix(runKey ^ (n / kFramesPerSizeRun)) % 1400;
  video->resize(8 + static_cast<size_t>(Mix(runKey + n) % largest));
  uint64_t state = Mix(runKey ^ (n << 20));
  for (size_t i = 0; i < video->size(); ++i) {
    if (i % 8 == 0) state = Mix(state);
    (*video)[i] = static_cast<uint8_t>(state >> (8 * (i % 8)));
  }
}

}  // namespace

void RunRecording(const std::string& folder, uint32_t seed, uint64_t maxFrames,
                  const std::function<void()>& recording) {
  tool::Store store(tool::StoreOptions{}, tool::StoreUse::kRecording);
  int error = 0;
  const std::unique_ptr<tool::RecorderJournal> journal =
      tool::RecorderJournal::Open(store.env(), folder + "/journal", &error);
  if (!journal)
    throw std::runtime_error("the journal cannot be opened: " + std::string(std::strerror(error)));

  std::mt19937 random(seed);
  tool::RecorderOptions options;
  options.boxes = kBoxes;
  options.boxDataSize = kBoxDataSize;
  options.recordsPerBox = kBoxRecords;
  options.eventRingLength = kEventRingLength;
  options.observer = journal.get();
  options.framesToNextHeader = [&random] { return 1 + random() % kMostFramesPerHeader; };
  options.saveListsNow = [&random] { return random() % kSaveOneIn == 0; };
  tool::Recorder recorder(&store, options);
  recorder.Start();
  recording();

  const int64_t startUs = recorder.FirstTimeUs();
  std::vector<uint8_t> video;
  for (uint64_t n = 0; n < maxFrames; ++n) {
    const uint64_t picture = n / kCameras;
    MakeVideo(seed, n, &video);
    tool::FrameToRecord frame;
    frame.camera = static_cast<int>(n % kCameras);
    frame.timeUs = startUs + static_cast<int64_t>(picture) * kFrameEveryUs;
    frame.key = picture % kKeyEvery == 0;
    frame.imageFormat = tool::kFormatH264;
    frame.video = video.data();
    frame.videoSize = static_cast<uint32_t>(video.size());
    recorder.Write(frame, /*motion=*/frame.key && picture % (3 * kKeyEvery) == 0);
  }
  recorder.Stop();
}

}  // namespace crashtest
