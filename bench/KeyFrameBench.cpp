// Key-frame rebuild: the site's GetIFrame of a frame 1, 15 or 29 frames after its camera's key
// frame, out of a box of real video of 4 cameras, against the key-frame maker (libavcodec's
// decoder and encoder with the same settings) fed the same frames from memory.
#include <stdexcept>
#include <string>
#include <vector>

#include "Store.h"
#include "Workloads.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "outside/IFrameMaker.h"
#include "playback/RCSiteRemoteSearch.h"
#include "support/TestVideo.h"

namespace bench {

namespace {

constexpr int32_t kFirstTime = 1700000000;
constexpr int kCameras = 4;
constexpr int kGop = 30;
constexpr int kFramesPerCamera = 2 * kGop;  // key frames at 0 and 30
constexpr int kRebuiltCamera = 1;
constexpr int32_t kBoxId = 1;
constexpr uint32_t kDependent = 0x1;  // dwStatus: the frame needs the frames before it

// H.264 where this machine encodes it, MPEG-4 Part 2 otherwise.
int ChosenFormat() { return dvrtest::CanEncode(kFormatH264) ? kFormatH264 : kFormatMpeg4; }

tagBOX_FRAMEID FrameIdOf(int camera, int n) {
  return tagBOX_FRAMEID{kFirstTime + n / kGop, static_cast<uint8_t>(camera),
                        static_cast<uint8_t>(n % kGop), 0};
}

// Records the cameras' streams interleaved (frame n of camera c is item n * kCameras + c + 1).
void WriteVideoBox(const Store& store,
                   const std::vector<std::vector<dvrtest::EncodedFrame>>& streams, int format) {
  uint64_t payload = 0;
  for (const auto& stream : streams)
    for (const auto& f : stream) payload += f.bytes.size();
  const uint64_t records = uint64_t{kCameras} * kFramesPerCamera;
  const uint64_t indexSize = kBoxIndexHeaderSize + uint64_t{kBoxIndexRecordSize} * records;
  const uint64_t dataSize = kBoxFrameHeaderSize + payload;
  CBoxManagerWriter writer(store.env());
  OpenNewBox(store, kBoxId, indexSize, dataSize, &writer);
  for (int n = 0; n < kFramesPerCamera; ++n) {
    for (int c = 0; c < kCameras; ++c) {
      const dvrtest::EncodedFrame& packet = streams[c][n];
      tagBOX_INDEX record{};
      record.frameID = FrameIdOf(c, n);
      record.refFrameID = FrameIdOf(c, n / kGop * kGop);
      record.dwStatus = packet.key ? 0 : kDependent;
      record.byImageFormat = static_cast<uint8_t>(format);
      record.byKeyFrame = packet.key ? 1 : 0;
      CZFrame frame;
      frame.SetIndex(&record);
      frame.SetVideoData(0, packet.bytes.data(), static_cast<uint32_t>(packet.bytes.size()));
      if (writer.Write(&frame) != rc::kOk)
        throw std::runtime_error("Write " + store.BoxBase(kBoxId));
    }
  }
  writer.WriteIndexHeader();
  writer.Flush();
  writer.CloseBox();
}

class KeyFrameFixture : public Fixture {
 public:
  KeyFrameFixture(const Params& params, int distance)
      : store_(params.dir), format_(ChosenFormat()), distance_(distance) {
    for (int c = 0; c < kCameras; ++c)
      streams_.push_back(dvrtest::EncodeTestPattern(format_, c, kFramesPerCamera, kGop));
    for (const auto& stream : streams_)
      if (stream.size() != static_cast<size_t>(kFramesPerCamera))
        throw std::runtime_error("no encoder for the test video");
    if (!DataReady(params.dir)) {
      CIndexManager::Create(store_.folder() + "\\", store_.site(), 0, 44 + 48 * 1000, 44 + 48 * 100,
                            store_.env());
      WriteVideoBox(store_, streams_, format_);
      MarkDataReady(params.dir);
    }
    catalogue_ = std::make_unique<CConstitutionData>(store_.env());
    total_ = std::make_unique<CTotalIndexManager>(store_.env());
    GUID site = store_.site();
    if (catalogue_->GatheringInformation(&site, "", "", "", total_.get(), 0, nullptr, nullptr) !=
        rc::kOk)
      throw std::runtime_error("gathering");
    search_ = std::make_unique<CRCSiteRemoteSearch>(store_.env());
    search_->Create(catalogue_.get(), total_.get());
  }

  void Run(int side, int64_t units) override {
    for (int64_t i = 0; i < units; ++i) side == 0 ? RebuildLibrary() : RebuildMaker();
  }

 private:
  // The target: frame kGop + distance of the rebuilt camera.
  int TargetFrame() const { return kGop + distance_; }

  void RebuildLibrary() {
    const tagIDENTIFY box{kBoxId};
    const uint32_t item = static_cast<uint32_t>(TargetFrame() * kCameras + kRebuiltCamera + 1);
    CZFrame* rebuilt = nullptr;
    const int32_t result = search_->GetIFrame(&box, item, &rebuilt);
    if (result != rc::kOk) throw std::runtime_error("GetIFrame " + std::to_string(result));
    delete rebuilt;
  }

  // What the rebuild asks of the codec: the chain from the target's key frame up to the target,
  // then one key frame, with a maker made for the rebuild as GetIFrame makes one.
  void RebuildMaker() {
    const auto& stream = streams_[kRebuiltCamera];
    CIFrameMaker maker;
    if (maker.Create(format_, 90) != 1) throw std::runtime_error("CIFrameMaker::Create");
    for (int n = kGop; n <= TargetFrame(); ++n)
      maker.DecompressFrame(stream[n].bytes.data(), static_cast<uint32_t>(stream[n].bytes.size()));
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (maker.GetCompressedIFrame(&data, &length) != 1)
      throw std::runtime_error("GetCompressedIFrame");
  }

  Store store_;
  int format_;
  int distance_;
  std::vector<std::vector<dvrtest::EncodedFrame>> streams_;
  std::unique_ptr<CConstitutionData> catalogue_;
  std::unique_ptr<CTotalIndexManager> total_;
  std::unique_ptr<CRCSiteRemoteSearch> search_;
};

Case KeyFrameCase(int distance) {
  Case c;
  c.id = "iframe" + std::to_string(distance);
  c.name = "key-frame rebuild, " + std::to_string(distance) + " after the key frame, 320x240 " +
           (ChosenFormat() == kFormatH264 ? "H.264" : "MPEG-4");
  c.unit = "rebuild";
  c.library = "CRCSiteRemoteSearch::GetIFrame";
  c.baselines = {"libavcodec decode + encode alone (CIFrameMaker, frames in memory)"};
  c.goals = {0};
  c.units = 20;
  c.probeUnits = 5;
  c.make = [distance](const Params& p) { return std::make_unique<KeyFrameFixture>(p, distance); };
  return c;
}

}  // namespace

std::vector<Case> KeyFrameCases(bool /*quick*/) {
  return {KeyFrameCase(1), KeyFrameCase(15), KeyFrameCase(29)};
}

}  // namespace bench
