// Two stores in one process, as a daemon that serves a site and a center keeps them: the site
// records, the center keeps copies of the site's boxes, and each is read and exported on its own.
// The process's default Env traps every use meanwhile, so each store works through its own Env
// only, and neither sees the other's files or settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppError.h"
#include "app/CameraPlayback.h"
#include "app/ClipExport.h"
#include "app/InProcessTransport.h"
#include "app/RecordedFrame.h"
#include "app/Recorder.h"
#include "app/Replicator.h"
#include "app/Store.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "support/TempDir.h"
#include "support/TestVideo.h"
#include "support/TrapEnv.h"
#include "util/ZUtil.h"

namespace {

constexpr int kCameras = 2;
constexpr int kFramesPerCamera = 40;
constexpr int kGop = 10;
constexpr int64_t kFrameEveryUs = 100000;
// Records per box: the recording fills several boxes, so that the center copies more than one.
constexpr uint32_t kRecordsPerBox = 32;
// The center keeps its copies in this folder of its own drive C:.
constexpr char kCopies[] = "C:\\copies";

// The box files (.bix, .box) under a host folder, as paths relative to it.
std::vector<std::string> BoxFilesUnder(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".bix" || extension == ".box"))
      found.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  return found;
}

// Every frame a camera's playback gives, its video bytes in order.
std::vector<std::vector<uint8_t>> PlayCamera(tool::CameraPlayback* playback) {
  std::vector<std::vector<uint8_t>> played;
  tool::FramePtr frame;
  for (auto move = playback->First(&frame); move == tool::CameraPlayback::Move::kFrame;
       move = playback->Next(&frame)) {
    uint32_t size = 0;
    const uint8_t* video = frame->GetVideoData(&size);
    played.emplace_back(video, video + size);
    if (played.size() > 10 * kFramesPerCamera) break;
  }
  return played;
}

std::string Setting(tool::Store& store, const char* name) {
  return CZUtil::GetRegValueString(store.env(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                                   name);
}

class SiteAndCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
    for (int c = 0; c < kCameras; ++c)
      streams_.push_back(dvrtest::EncodeTestPattern(kFormatH264, c, kFramesPerCamera, kGop));
    trap_ = std::make_unique<dvrtest::ScopedTrapEnv>();
    site_ = std::make_unique<tool::Store>(tool::StoreOptions{siteDir_.path(), ""});
    center_ = std::make_unique<tool::Store>(tool::StoreOptions{centerDir_.path(), ""});
  }

  void TearDown() override {
    center_.reset();
    site_.reset();
    trap_.reset();
  }

  // The site records every camera's frames, interleaved as a recorder receives them.
  void RecordAtTheSite() {
    tool::RecorderOptions options;
    options.boxes = 8;
    options.boxDataSize = 1 << 20;
    options.recordsPerBox = kRecordsPerBox;
    tool::Recorder recorder(site_.get(), options);
    recorder.Start();
    const int64_t startUs = recorder.FirstTimeUs();
    for (int n = 0; n < kFramesPerCamera; ++n) {
      for (int c = 0; c < kCameras; ++c) {
        const dvrtest::EncodedFrame& encoded = streams_[c][n];
        tool::FrameToRecord frame;
        frame.camera = c;
        frame.timeUs = startUs + n * kFrameEveryUs;
        frame.key = encoded.key;
        frame.imageFormat = kFormatH264;
        frame.video = encoded.bytes.data();
        frame.videoSize = static_cast<uint32_t>(encoded.bytes.size());
        ASSERT_TRUE(recorder.Write(frame));
      }
    }
    recorder.Stop();
    startUs_ = startUs;
  }

  // The center fetches copies of every box of the site into its own folder.
  tool::ReplicaCounts ReplicateToTheCenter() {
    EXPECT_TRUE(center_->env()->CreateDirectory(kCopies));
    CConstitutionData catalogue(site_->env());
    CTotalIndexManager indexes(site_->env());
    site_->GatherForViewing(&catalogue, &indexes);
    tool::InProcessTransport transport(site_->env(), &catalogue, &indexes);
    tool::Replicator replicator(center_->env(), kCopies, &transport);
    EXPECT_EQ(replicator.Run(), rc::kOk) << replicator.failure();
    return replicator.counts();
  }

  std::string CopiesHostFolder() {
    std::string host;
    EXPECT_TRUE(center_->env()->ResolveHostPath(kCopies, &host));
    return host;
  }

  // Exports camera 0's whole recording from `playback` into `name` in the output folder; the
  // frames the clip holds.
  int64_t Export(tool::CameraPlayback* playback, const std::string& name) {
    tool::ClipExport clip(playback, startUs_, startUs_ + kFramesPerCamera * kFrameEveryUs,
                          outDir_.path() + "/" + name);
    clip.Run();
    return clip.writer().frames();
  }

  dvrtest::TempDir siteDir_;
  dvrtest::TempDir centerDir_;
  dvrtest::TempDir outDir_;
  std::vector<std::vector<dvrtest::EncodedFrame>> streams_;
  std::unique_ptr<dvrtest::ScopedTrapEnv> trap_;
  std::unique_ptr<tool::Store> site_;
  std::unique_ptr<tool::Store> center_;
  int64_t startUs_ = 0;
};

TEST_F(SiteAndCenterTest, EachStoreWorksThroughItsOwnEnvAndSeesNoneOfTheOthers) {
  RecordAtTheSite();
  const tool::ReplicaCounts counts = ReplicateToTheCenter();
  int siteBoxes = 0;
  site_->BoxSpaceUsed(&siteBoxes);
  const int recordsPerCameraPair = kCameras * kFramesPerCamera;
  EXPECT_EQ(siteBoxes, (recordsPerCameraPair + kRecordsPerBox - 1) / kRecordsPerBox);
  EXPECT_EQ(counts.boxes, siteBoxes);
  EXPECT_EQ(counts.frames, recordsPerCameraPair);

  // Read and exported from each store, camera 0 is the same frames, all of them.
  std::unique_ptr<tool::CameraPlayback> atSite = tool::CameraPlayback::OfSite(site_.get(), 0);
  std::unique_ptr<tool::CameraPlayback> atCenter =
      tool::CameraPlayback::OfCenter(center_->env(), CopiesHostFolder(), 0);
  const std::vector<std::vector<uint8_t>> sitePlays = PlayCamera(atSite.get());
  ASSERT_EQ(sitePlays.size(), static_cast<size_t>(kFramesPerCamera));
  for (int n = 0; n < kFramesPerCamera; ++n) EXPECT_EQ(sitePlays[n], streams_[0][n].bytes) << n;
  EXPECT_TRUE(PlayCamera(atCenter.get()) == sitePlays) << "the copies play other frames";
  EXPECT_EQ(Export(atSite.get(), "site.mp4"), kFramesPerCamera);
  EXPECT_EQ(Export(atCenter.get(), "center.mp4"), kFramesPerCamera);

  // The site's write position, box count and clock description are in the site's settings only.
  EXPECT_NE(Setting(*site_, dvr::kCurrentWriteBoxValue), "");
  EXPECT_EQ(Setting(*center_, dvr::kCurrentWriteBoxValue), "");
  EXPECT_NE(Setting(*site_, dvr::kTotalWritedBoxCountValue), "");
  EXPECT_EQ(Setting(*center_, dvr::kTotalWritedBoxCountValue), "");
  EXPECT_TRUE(site_->RecorderClock().has_value());
  EXPECT_FALSE(center_->RecorderClock().has_value());
  EXPECT_NO_THROW(site_->Site());
  EXPECT_THROW(center_->Site(), tool::AppError) << "the center found the site's recording";

  // Each store's drives are its own.
  EXPECT_EQ(site_->DescribeDrives(), "C: " + siteDir_.path() + "/C");
  EXPECT_EQ(center_->DescribeDrives(), "C: " + centerDir_.path() + "/C");

  // The site's boxes are in its data folder only, the center's copies in its folder only.
  GUID site = site_->Site();
  const std::string siteFolder = "C/ZRV/" + CZUtil::SUIDToString(&site) + "/";
  const std::vector<std::string> siteFiles = BoxFilesUnder(siteDir_.path());
  EXPECT_EQ(siteFiles.size(), static_cast<size_t>(2 * siteBoxes));
  for (const std::string& file : siteFiles)
    EXPECT_EQ(file.rfind(siteFolder, 0), 0u) << file << " is not in the site's data folder";
  const std::vector<std::string> centerFiles = BoxFilesUnder(centerDir_.path());
  EXPECT_EQ(centerFiles.size(), static_cast<size_t>(2 * siteBoxes));
  for (const std::string& file : centerFiles)
    EXPECT_EQ(file.rfind("C/copies/", 0), 0u) << file << " is not in the center's folder";
  EXPECT_FALSE(std::filesystem::exists(centerDir_.path() + "/C/ZRV"))
      << "the center holds recording folders";
}

}  // namespace
