#include "crash/Recording.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "app/FrameSource.h"
#include "app/RecordLoop.h"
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

// Four cameras of synthetic frames, ten a second each, without end. The video of frame n is 8
// to 1,500 bytes, the largest size changing every kFramesPerSizeRun frames, so that some boxes
// fill by their index and others by their data.
class SyntheticFrames : public tool::FrameSource {
 public:
  explicit SyntheticFrames(uint64_t runKey) : runKey_(runKey) {}

  void Start(int64_t firstTimeUs) override { firstTimeUs_ = firstTimeUs; }

  Step Next(tool::SourceFrame* out) override {
    const uint64_t picture = n_ / kCameras;
    out->camera = static_cast<int>(n_ % kCameras);
    out->timeUs = firstTimeUs_ + static_cast<int64_t>(picture) * kFrameEveryUs;
    out->key = picture % kKeyEvery == 0;
    out->motion = out->key && picture % (3 * kKeyEvery) == 0;
    out->imageFormat = kFormatH264;
    MakeVideo(&out->video);
    ++n_;
    return Step::kFrame;
  }

 private:
  void MakeVideo(std::vector<uint8_t>* video) const {
    const uint64_t largest = 100 + Mix(runKey_ ^ (n_ / kFramesPerSizeRun)) % 1400;
    video->resize(8 + static_cast<size_t>(Mix(runKey_ + n_) % largest));
    uint64_t state = Mix(runKey_ ^ (n_ << 20));
    for (size_t i = 0; i < video->size(); ++i) {
      if (i % 8 == 0) state = Mix(state);
      (*video)[i] = static_cast<uint8_t>(state >> (8 * (i % 8)));
    }
  }

  uint64_t runKey_;
  int64_t firstTimeUs_ = 0;
  uint64_t n_ = 0;
};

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

  SyntheticFrames frames(seed);
  tool::RecordLoopOptions loop;
  loop.stop = [&recorder, maxFrames] { return recorder.stats().frames >= maxFrames; };
  tool::RecordLoop(&recorder, {&frames}, loop).Run();
  recorder.Stop();
}

}  // namespace crashtest
