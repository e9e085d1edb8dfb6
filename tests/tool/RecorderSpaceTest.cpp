// The recorder on a small disk: it keeps only the boxes that fit the drive, a disk that fills up
// all the same ends the box being written and reuses the oldest so that the recording goes on,
// also after a restart, and a file error names the file on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/AppError.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "format/BoxFormat.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/Text.h"
#include "tool/RecordingPlayback.h"

namespace {

using namespace tooltest;

constexpr int kCameras = 2;
constexpr int kFps = 5;
constexpr int64_t kMicros = 1000000;
constexpr uint32_t kVideoBytes = 1000;  // some 64 frames fill a box of 64 KiB
constexpr uint64_t kBoxDataSize = 64 << 10;

// A store whose drive C: lies on a disk of the capacity the test gives, and a recorder of small
// boxes over it whose notices the test reads.
class SmallDiskTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenNewStore(); }
  void TearDown() override {
    store_.reset();
    disk_.reset();
  }

  void OpenNewStore(bool twoDrives = false) {
    TearDown();
    home_ = std::make_unique<StoreHome>(twoDrives);
    store_ = std::make_unique<tool::Store>(home_->options());
    disk_ = std::make_unique<dvr::FaultInjectionEnv>(store_->env());
    store_->RouteThrough(disk_.get());
  }

  tool::RecorderOptions Options(uint32_t boxes) {
    tool::RecorderOptions options;
    options.boxes = boxes;
    options.boxDataSize = kBoxDataSize;
    options.eventRingLength = 44 + 48 * 256;
    options.notice = [this](const std::string& text) { notices_.push_back(text); };
    return options;
  }

  // Writes `seconds` of frames of every camera from the recorder's first time on, `fromSecond`
  // seconds after it; a key frame every second. False when the recorder refused one.
  bool RecordSeconds(tool::Recorder& recorder, int fromSecond, int seconds) {
    const std::vector<uint8_t> video(kVideoBytes, 0x5a);
    for (int n = fromSecond * kFps; n < (fromSecond + seconds) * kFps; ++n) {
      for (int c = 0; c < kCameras; ++c) {
        tool::FrameToRecord frame;
        frame.camera = c;
        frame.timeUs = startUs_ + int64_t{n} * kMicros / kFps;
        frame.key = n % kFps == 0;
        frame.imageFormat = kFormatH264;
        frame.video = video.data();
        frame.videoSize = kVideoBytes;
        if (!recorder.Write(frame)) return false;
      }
    }
    return true;
  }

  // Fills the disk with another program's file until `left` bytes are free.
  void FillDiskLeaving(uint64_t left) {
    dvr::DiskSpace space;
    ASSERT_TRUE(disk_->GetDiskSpace("C:\\", &space));
    ASSERT_GT(space.freeToCaller, left);
    dvr::OpenMode mode;
    mode.write = mode.create = true;
    std::unique_ptr<dvr::File> filler = disk_->OpenFile("C:\\other.bin", mode, nullptr);
    ASSERT_TRUE(filler);
    const std::string bytes(space.freeToCaller - left, 'f');
    filler->Write(bytes.data(), bytes.size());
  }

  // Every frame from the oldest one kept to the newest plays, in order, for every camera; and
  // every Time event names a catalogued box. Gives the boxes catalogued.
  uint32_t ExpectEveryFrameKeptPlays(int seconds) {
    CConstitutionData catalogue(store_->env());
    CTotalIndexManager indexes(store_->env());
    store_->GatherForViewing(&catalogue, &indexes);
    uint32_t boxes = 0;
    EXPECT_EQ(catalogue.GetTotalCnt(&boxes), rc::kOk);
    const std::vector<PlayedFrame> played = PlayAll(store_->env(), &catalogue, &indexes);
    for (int c = 0; c < kCameras; ++c) {
      const std::vector<PlayedFrame> camera = OfCamera(played, c);
      EXPECT_FALSE(camera.empty()) << "camera " << c;
      if (camera.empty()) continue;
      const int64_t first = (camera.front().timeUs - startUs_) * kFps / kMicros;
      std::vector<int64_t> expected, times;
      for (int64_t n = first; n < int64_t{seconds} * kFps; ++n)
        expected.push_back(startUs_ + n * kMicros / kFps);
      for (const PlayedFrame& frame : camera) times.push_back(frame.timeUs);
      EXPECT_EQ(times, expected) << "camera " << c << " from frame " << first;
    }
    for (int64_t t = startUs_ / kMicros; t <= startUs_ / kMicros + seconds; ++t) {
      tagTimeIndex event{};
      if (indexes.Search(static_cast<int32_t>(t), &event, 1, kIndexKindTime) != rc::kOk) continue;
      tagBOX_INFORMATION box{};
      EXPECT_EQ(catalogue.Find(event.lBoxID, &box, nullptr), rc::kOk)
          << "an event of box " << event.lBoxID << " at " << t;
    }
    return boxes;
  }

  std::string HostC() const { return home_->path() + "/C"; }

  // The catalogued boxes on each drive.
  std::map<char, uint32_t> BoxesPerDrive() {
    CConstitutionData catalogue(store_->env());
    CTotalIndexManager indexes(store_->env());
    store_->GatherForViewing(&catalogue, &indexes);
    std::map<char, uint32_t> boxes;
    POSITION pos = kNoPosition;
    for (int32_t r = catalogue.GetFirstItemPos(&pos); r == rc::kOk;
         r = catalogue.GetNextItemPos(&pos)) {
      tagBOX_INFORMATION record{};
      if (catalogue.GetPositionItem(&pos, &record) == rc::kOk) ++boxes[record.szPath[0]];
    }
    return boxes;
  }

  std::unique_ptr<StoreHome> home_;
  std::unique_ptr<tool::Store> store_;
  std::unique_ptr<dvr::FaultInjectionEnv> disk_;
  std::vector<std::string> notices_;
  int64_t startUs_ = 0;
};

// What a box of the test takes on the disk: its two files in whole blocks.
constexpr uint64_t kBoxTakes =
    (kBoxIndexHeaderSize + 256 * kBoxIndexRecordSize + 4095) / 4096 * 4096 + kBoxDataSize;

TEST_F(SmallDiskTest, TheBoxesKeptAreThoseThatFitTheDrive) {
  struct Case {
    uint64_t capacity;
    uint32_t planned;
    bool fewer;  // the drive holds fewer boxes than planned
  } cases[] = {
      {1 << 20, 16, true},
      {1 << 20, 4, false},
      {2 << 20, 32, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.planned) + " boxes on a disk of " + std::to_string(c.capacity));
    OpenNewStore();
    notices_.clear();
    disk_->LimitDiskTo(c.capacity);
    tool::Recorder recorder(store_.get(), Options(c.planned));
    recorder.Start();
    startUs_ = recorder.FirstTimeUs();
    // Long enough to fill every box that fits, and more.
    const int seconds = static_cast<int>(c.capacity / kBoxTakes + 4) * 7;
    ASSERT_TRUE(RecordSeconds(recorder, 0, seconds));
    const tool::RecorderStats stats = recorder.stats();
    recorder.Stop();

    EXPECT_EQ(disk_->faultsInjected(), 0) << "the disk filled up";
    EXPECT_LE(disk_->diskUsed(), c.capacity);
    EXPECT_EQ(stats.fullDisks, 0u);
    EXPECT_GT(stats.boxesReused, 0u) << "the recording did not outgrow its space";
    const uint32_t kept = recorder.boxLimit();
    EXPECT_EQ(stats.boxesMade, kept);
    EXPECT_EQ(ExpectEveryFrameKeptPlays(seconds), kept);
    if (c.fewer) {
      EXPECT_LT(kept, c.planned);
      EXPECT_GE(kept, c.capacity / kBoxTakes - 3) << "the rings and lists take a few boxes' room";
      ASSERT_EQ(notices_.size(), 1u);
      EXPECT_NE(notices_[0].find(dvr::StrFormat("room for %u of the %u boxes", kept, c.planned)),
                std::string::npos)
          << notices_[0];
      EXPECT_NE(notices_[0].find("drive C: (" + HostC() + ")"), std::string::npos) << notices_[0];
    } else {
      EXPECT_EQ(kept, c.planned);
      EXPECT_TRUE(notices_.empty()) << notices_[0];
    }
  }
}

TEST_F(SmallDiskTest, ADriveThatHoldsFewerThanTwoBoxesIsRefusedAtStart) {
  disk_->LimitDiskTo(kBoxTakes * 3);  // less the rings' and lists' room
  tool::Recorder recorder(store_.get(), Options(16));
  try {
    recorder.Start();
    FAIL() << "the recording started";
  } catch (const tool::AppError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("room for 1 of the 16 boxes of 64.0 KiB"), std::string::npos) << message;
    EXPECT_NE(message.find("drive C: (" + HostC() + ")"), std::string::npos) << message;
    EXPECT_EQ(error.remedy(), tool::AppError::Remedy::kSmallerBoxSize);
    EXPECT_EQ(message.find("--"), std::string::npos) << "the recorder names a flag: " << message;
  }
  EXPECT_EQ(disk_->faultsInjected(), 0);
  EXPECT_FALSE(recorder.recording());
}

// Drives of their own file systems each hold their share: new boxes go to a drive whose file
// system has room for them, so that neither fills up.
TEST_F(SmallDiskTest, NewBoxesGoWhereTheirDriveHasRoom) {
  OpenNewStore(/*twoDrives=*/true);
  disk_->LimitDriveTo('C', 1 << 20);
  disk_->LimitDriveTo('D', 300 << 10);
  tool::Recorder recorder(store_.get(), Options(16));
  recorder.Start();
  startUs_ = recorder.FirstTimeUs();
  ASSERT_TRUE(RecordSeconds(recorder, 0, 150));
  const tool::RecorderStats stats = recorder.stats();
  recorder.Stop();

  EXPECT_EQ(disk_->faultsInjected(), 0) << "a drive filled up";
  EXPECT_GT(stats.boxesReused, 0u) << "the recording did not outgrow its space";
  const std::map<char, uint32_t> boxes = BoxesPerDrive();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_LE(boxes.at('D'), (300u << 10) / kBoxTakes);
  EXPECT_GT(boxes.at('C'), 2 * boxes.at('D'));
  EXPECT_EQ(boxes.at('C') + boxes.at('D'), recorder.boxLimit());
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("drive D: (" + home_->path() + "/D)"), std::string::npos)
      << notices_[0];
  EXPECT_EQ(ExpectEveryFrameKeptPlays(150), recorder.boxLimit());
}

// Another program's file fills the disk during the recording: the box being written ends where
// it stands and the oldest box is reused, with no frame lost and the operator told; a restart on
// the full disk goes on in the boxes there are.
TEST_F(SmallDiskTest, AFullDiskEndsTheBoxAndReusesTheOldestSoTheRecordingGoesOn) {
  disk_->LimitDiskTo(1 << 20);
  tool::Recorder recorder(store_.get(), Options(8));
  recorder.Start();
  startUs_ = recorder.FirstTimeUs();
  EXPECT_EQ(recorder.boxLimit(), 8u);
  ASSERT_TRUE(RecordSeconds(recorder, 0, 20));  // some three boxes
  FillDiskLeaving(40 << 10);
  ASSERT_TRUE(RecordSeconds(recorder, 20, 100));
  const tool::RecorderStats stats = recorder.stats();
  recorder.Stop();

  EXPECT_GT(disk_->faultsInjected(), 0) << "the disk never filled up";
  EXPECT_GE(stats.fullDisks, 1u);
  EXPECT_GT(stats.boxesReused, 3u);
  EXPECT_LT(recorder.boxLimit(), 8u);
  const auto full = std::find_if(notices_.begin(), notices_.end(), [&](const std::string& text) {
    return text.find("drive C: (" + HostC() + ") is full: box ") == 0;
  });
  ASSERT_NE(full, notices_.end()) << "no notice of the full disk";
  EXPECT_NE(full->find("is reused as box"), std::string::npos) << *full;
  EXPECT_EQ(ExpectEveryFrameKeptPlays(120), recorder.boxLimit());

  notices_.clear();
  const int64_t faults = disk_->faultsInjected();
  tool::Recorder restarted(store_.get(), Options(8));
  restarted.Start();
  startUs_ = restarted.FirstTimeUs();
  ASSERT_TRUE(RecordSeconds(restarted, 0, 60));
  const tool::RecorderStats again = restarted.stats();
  restarted.Stop();
  EXPECT_EQ(again.boxesMade, 0u) << "a new box on the full disk";
  EXPECT_GT(again.boxesReused, 2u);
  EXPECT_EQ(disk_->faultsInjected(), faults) << "the restart kept to the boxes there are";
  EXPECT_EQ(ExpectEveryFrameKeptPlays(60), restarted.boxLimit());
}

// A full drive met while the box lists are saved leaves them marked as not current: the
// recording goes on, the operator is told once, and a later gathering reads the folders.
TEST_F(SmallDiskTest, BoxListsThatAFullDriveKeepsFromBeingSavedLeaveTheRecordingGoing) {
  disk_->FailWritesTo(
      [](const std::string& path) {
        return dvr::ToLowerAscii(path).find("box.lst") != std::string::npos;
      },
      ENOSPC);
  tool::Recorder recorder(store_.get(), Options(4));
  recorder.Start();
  startUs_ = recorder.FirstTimeUs();
  ASSERT_TRUE(RecordSeconds(recorder, 0, 60));
  const tool::RecorderStats stats = recorder.stats();
  recorder.Stop();
  disk_->FailWritesTo(nullptr, 0);

  EXPECT_GT(disk_->faultsInjected(), 0) << "no box list was written";
  EXPECT_GT(stats.boxesReused, 0u) << "the recording did not outgrow its space";
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0].find("the box lists cannot be saved on " + HostC() + "/ZRV/"), 0u)
      << notices_[0];
  EXPECT_NE(notices_[0].find("No space left on device"), std::string::npos) << notices_[0];
  EXPECT_EQ(ExpectEveryFrameKeptPlays(60), 4u);
}

// A write error other than a full disk ends the recording with one message that names the file
// on the host as well as the library's path.
TEST_F(SmallDiskTest, AFileErrorNamesTheFileOnTheHost) {
  tool::Recorder recorder(store_.get(), Options(4));
  recorder.Start();
  startUs_ = recorder.FirstTimeUs();
  disk_->FailWriteAt(1, EIO, true);
  try {
    RecordSeconds(recorder, 0, 30);
    FAIL() << "the write error was not reported";
  } catch (const tool::AppError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("C:\\ZRV\\"), std::string::npos) << message;
    EXPECT_NE(message.find("(" + HostC() + "/ZRV/"), std::string::npos) << message;
    EXPECT_NE(message.find("Input/output error"), std::string::npos) << message;
  }
}

}  // namespace
