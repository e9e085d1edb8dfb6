// A site under every kind of concurrent use at once: a writer recording new boxes, eight
// controllers playing the same and neighbouring boxes, a thread adding, renumbering and removing
// catalogue records, one stopping the controllers' moves, and a center storing copies fetched
// from the site while it plays them. Built with ThreadSanitizer as well; every frame handed out
// must be one that was recorded, whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "box/BoxManagerBase.h"
#include "box/BoxManagerReader.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxInformation.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"
#include "platform/Text.h"
#include "playback/RCCenterLocalSearch.h"
#include "playback/RCCenterRemoteSearch.h"
#include "playback/RCSiteLocalSearch.h"
#include "playback/RCSiteRemoteSearch.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace {

using Reader = CBoxManagerReader;

constexpr GUID kSite = {0x7123AD5E, 0x0102, 0x0304, {9, 8, 7, 6, 5, 4, 3, 2}};
constexpr int32_t kT0 = 1'700'000'040;
constexpr int kCameras = 4;
constexpr int kBoxFrames = 48;  // frames per box: 12 seconds of four cameras
constexpr int kFirstBoxes = 4;  // recorded before the threads start
constexpr int kNewBoxes = 12;   // recorded by the writer thread
constexpr int kControllers = 8;
constexpr int32_t kIndexSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * kBoxFrames;
constexpr int32_t kDataSize = kBoxFrameHeaderSize + kBoxFrames * 128;
constexpr int32_t kFirst = CReadController::kMoveSearchFirst | CReadController::kMoveIndexMode;
constexpr int32_t kCenterPlayedBox = 2;

std::string DataFolder() { return "C:\\ZRV\\" + CZUtil::SUIDToString(&kSite); }
std::string BaseName(int32_t id) { return dvr::StrFormat("%08d", id); }
std::string BasePath(int32_t id) { return DataFolder() + "\\" + BaseName(id); }

// Frame n of the site: camera n mod 4, a second for every four frames, a key frame every eight
// frames of a camera; its video bytes name it.
tagBOX_FRAMEID FrameIdOf(int n) {
  return tagBOX_FRAMEID{kT0 + n / kCameras, static_cast<uint8_t>(n % kCameras), 0, 0};
}
int FrameOf(const tagBOX_FRAMEID& id) {
  if (id.lTime < kT0 || id.byCamera >= kCameras || id.byFrameCount != 0) return -1;
  return (id.lTime - kT0) * kCameras + id.byCamera;
}
bool IsKey(int n) { return (n / kCameras) % 8 == 0; }
std::string VideoOf(int n) {
  return dvr::StrFormat("frame %d ", n) + std::string(static_cast<size_t>(n % 50), 'v');
}

// Checks a frame handed out against what was recorded: a frame of the site, whole, with its
// video when it carries a payload. Gives the frame number, -1 when the frame is wrong.
int Check(const CZFrame& frame, bool payloadRequired) {
  const tagBOX_INDEX* record = frame.GetIndex();
  if (record == nullptr) {
    ADD_FAILURE() << "a frame without a record";
    return -1;
  }
  const int n = FrameOf(record->frameID);
  if (n < 0) {
    ADD_FAILURE() << "a frame that was never recorded: time " << record->frameID.lTime;
    return -1;
  }
  EXPECT_EQ(record->byKeyFrame, IsKey(n) ? 1 : 0) << n;
  EXPECT_EQ(record->dwItemNo, static_cast<uint32_t>(n % kBoxFrames + 1)) << n;
  if (!payloadRequired && record->dwDataSize == 0) return n;
  uint32_t length = 0;
  const uint8_t* video = frame.GetVideoData(&length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(video), length), VideoOf(n)) << n;
  return n;
}

// The catalogue record of box `id`.
tagBOX_INFORMATION InformationOf(int32_t id) {
  tagBOX_INFORMATION information{};
  std::snprintf(information.szPath, sizeof information.szPath, "%s", DataFolder().c_str());
  std::snprintf(information.szName, sizeof information.szName, "%s", BaseName(id).c_str());
  information.lBoxID = id;
  return information;
}

// Records boxes into the data folder and their key frames into the event index, as a recorder
// does. A new box is added to the catalogue here when a catalogue is given; else `created` tells
// the thread that changes the catalogue which boxes exist (positions of the catalogue hold only
// while one thread changes it).
class Writer {
 public:
  Writer(CConstitutionData* catalogue, CTotalIndexManager* indexes,
         std::atomic<int32_t>* created = nullptr)
      : catalogue_(catalogue), indexes_(*indexes), created_(created) {}

  void RecordBox(int32_t id) {
    tagBOX_FILE_INDEXHDR ih;
    tagBOX_FILE_FRAMEHDR fh;
    ASSERT_EQ(CBoxManagerBase::CreateBox(BasePath(id), kSite, id, kIndexSize, kDataSize, &ih, &fh),
              rc::kOk);
    CBoxManagerWriter writer;
    ASSERT_EQ(
        writer.LoadBox(BasePath(id), kIndexSize, kDataSize, CBoxManagerWriter::kModeNew, &ih, &fh),
        rc::kOk);
    if (catalogue_) {
      const tagBOX_INFORMATION information = InformationOf(id);
      ASSERT_EQ(catalogue_->AddBox(&information), rc::kOk);
    } else {
      *created_ = id;
    }
    for (int k = 0; k < kBoxFrames; ++k) {
      const int n = (id - 1) * kBoxFrames + k;
      tagBOX_INDEX record{};
      record.frameID = FrameIdOf(n);
      record.refFrameID = FrameIdOf(n - (n / kCameras) % 8 * kCameras);
      record.byImageFormat = 3;
      record.byKeyFrame = IsKey(n) ? 1 : 0;
      const std::string video = VideoOf(n);
      CZFrame frame;
      frame.SetIndex(&record);
      frame.SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                         static_cast<uint32_t>(video.size()));
      ASSERT_EQ(writer.Write(&frame), rc::kOk);
      if (k % 7 == 6) {
        ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
      }
      if (IsKey(n) && n % kCameras == 0)
        indexes_.AddIndex("C:\\", id, record.frameID, frame.GetIndex()->dwItemNo, kIndexKindTime);
    }
    ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
    writer.CloseBox();
  }

 private:
  CConstitutionData* catalogue_;
  CTotalIndexManager& indexes_;
  std::atomic<int32_t>* created_;
};

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CZUtil::MakeDirectory("C:\\ZRV"), 1);
    ASSERT_EQ(CZUtil::MakeDirectory(DataFolder()), 1);
    ASSERT_EQ(CZUtil::MakeDirectory("C:\\center"), 1);
    ASSERT_EQ(CIndexManager::Create(DataFolder() + "\\", kSite, 0, 44 + 48 * 256, 44 + 48 * 8),
              rc::kOk);
    Gather();
    Writer writer(&catalogue_, &indexes_);
    for (int32_t id = 1; id <= kFirstBoxes; ++id) ASSERT_NO_FATAL_FAILURE(writer.RecordBox(id));
    Gather();
  }

  // A gathering in recording mode; the first finds no box yet (2401).
  void Gather() {
    indexes_.Destroy();
    GUID suid = kSite;
    const int32_t result = catalogue_.GatheringInformation(
        &suid, "", "", "", &indexes_, CConstitutionData::kModeRecording, nullptr, nullptr);
    ASSERT_TRUE(result == rc::kOk || result == rc::kNoBox) << result;
  }

  dvrtest::TempHome home_;
  CConstitutionData catalogue_;
  CTotalIndexManager indexes_;
};

// Plays around box `box` (and into its neighbours) until told to stop; counts the frames seen.
void Play(CRCSiteLocalSearch* controller, int32_t box, const std::atomic<bool>* done,
          std::atomic<int64_t>* frames) {
  for (int round = 0; !done->load() || round < 6; ++round) {
    const int32_t time = kT0 + ((box - 1) * kBoxFrames + (round * 7) % kBoxFrames) / kCameras;
    const int32_t direction = round % 2 ? Reader::kMoveBackward : Reader::kMoveForward;
    for (int step = 0; step < 40; ++step) {
      CZFrame* raw = nullptr;
      const int32_t flags = (step == 0 ? kFirst | Reader::kMoveTestStart : 0) | direction |
                            Reader::kMoveLoadFrame | (round % 3 == 2 ? Reader::kMoveKeyFrame : 0);
      const int32_t result = controller->MoveFrame(flags, time, 0, nullptr, &raw);
      std::unique_ptr<CZFrame> frame(raw);
      if (result != rc::kOk) {
        EXPECT_EQ(frame, nullptr) << "a failed move gave a frame";
        break;
      }
      if (frame == nullptr) {
        ADD_FAILURE() << "a move found a frame but gave none";
        break;
      }
      if (Check(*frame, true) < 0) return;
      ++*frames;
    }
  }
}

// The center side: copies the finished boxes from the site, sub-block and frame by frame, while
// its own moves run between the stores.
void StoreCopies(CConstitutionData* catalogue, CTotalIndexManager* indexes,
                 std::atomic<int64_t>* stored) {
  CRCSiteRemoteSearch site;
  ASSERT_EQ(site.Create(catalogue, indexes), rc::kOk);
  site.SetCameraSelect(-1);
  CRCCenterRemoteSearch center;
  ASSERT_EQ(center.Create("C:\\center"), rc::kOk);
  center.SetCameraSelect(-1);
  std::vector<tagBOX_INDEX> records(kSubBlockRecords);
  for (int32_t id = 1; id <= kFirstBoxes; ++id) {
    const tagIDENTIFY box{id};
    tagBOX_FILE_INDEXHDR header{};
    ASSERT_EQ(site.GetBoxHeader(&box, &header), rc::kOk);
    ASSERT_EQ(center.AddBox(&header), rc::kOk);
    // The new copy is loaded; its one sub-block is missing.
    tagIDENTIFY out{};
    int32_t missing = -1;
    ASSERT_EQ(center.MoveFrame(CReadController::kMoveLoadGivenBox | Reader::kMoveForward |
                                   Reader::kMoveTestStart,
                               0, nullptr, 0, &box, 0, &out, &missing, nullptr),
              rc::kSubBlockMissing);
    ASSERT_EQ(missing, 0);
    int32_t count = kSubBlockRecords;
    ASSERT_EQ(site.GetIndexBlock(&box, 0, records.data(), &count), rc::kOk);
    ASSERT_EQ(count, kBoxFrames);
    ASSERT_EQ(center.AddIndex(0, records.data(), count), rc::kOk);
    for (uint32_t item = 1; item <= static_cast<uint32_t>(count); ++item) {
      CZFrame* raw = nullptr;
      ASSERT_EQ(site.GetFrame(&box, item, &raw), rc::kOk);
      std::unique_ptr<CZFrame> frame(raw);
      ASSERT_NE(frame, nullptr);
      Check(*frame, true);
      ASSERT_EQ(center.WriteFrame(frame.get()), rc::kOk);
      ++*stored;
      if (item % 8 == 0) {
        tagIDENTIFY found{};
        int32_t subBlock = -1;
        CZFrame* moved = nullptr;
        const int32_t result = center.MoveFrame(
            CReadController::kMoveSearchFirst | Reader::kMoveForward | Reader::kMoveLoadFrame, 0,
            nullptr, item, &box, 0, &found, &subBlock, &moved);
        std::unique_ptr<CZFrame> got(moved);
        if (result == rc::kOk && got) Check(*got, false);
      }
    }
  }
}

// Plays the center's copies while they are being stored.
void PlayCopies(const std::atomic<bool>* done, std::atomic<int64_t>* frames) {
  for (int round = 0; !done->load() || round < 2; ++round) {
    CRCCenterLocalSearch center;
    if (center.Create("C:\\center") != rc::kOk) continue;
    center.SetCameraSelect(-1);
    const int32_t time =
        kT0 + ((kCenterPlayedBox - 1) * kBoxFrames + round % kBoxFrames) / kCameras;
    for (int step = 0; step < 30; ++step) {
      CZFrame* raw = nullptr;
      const int32_t flags = (step == 0 ? CReadController::kMoveSearchFirst : 0) |
                            Reader::kMoveForward | Reader::kMoveLoadFrame;
      const int32_t result = center.MoveFrame(flags, time, 0, nullptr, &raw);
      std::unique_ptr<CZFrame> frame(raw);
      if (result != rc::kOk) break;
      if (frame) {
        Check(*frame, false);
        ++*frames;
      }
    }
  }
}

// The one thread that changes the catalogue: adds the boxes the writer creates, and renumbers,
// removes and adds records while keeping the recorded boxes (RemoveItem deletes a box's files):
// an empty spare box goes back and forth between two ids and is rewritten in place, and records
// of boxes that do not exist come and go.
void ChangeCatalogue(CConstitutionData* catalogue, const std::atomic<int32_t>* created,
                     const std::atomic<bool>* done, std::atomic<int64_t>* changes) {
  int32_t added = kFirstBoxes;
  tagBOX_FILE_INDEXHDR header;
  CBoxManagerBase::MakeNewBoxHeaders(kSite, 900, &header, nullptr);
  ASSERT_EQ(CBoxManagerBase::CreateBox(DataFolder(), &header), rc::kOk);
  tagBOX_INFORMATION spare{};
  std::snprintf(spare.szPath, sizeof spare.szPath, "%s", DataFolder().c_str());
  std::snprintf(spare.szName, sizeof spare.szName, "%s", BaseName(900).c_str());
  spare.lBoxID = 900;
  ASSERT_EQ(catalogue->AddBox(&spare), rc::kOk);
  int32_t spareId = 900;
  for (int round = 0; !done->load() || round < 60 || added < created->load(); ++round) {
    while (added < created->load()) {
      const tagBOX_INFORMATION information = InformationOf(++added);
      EXPECT_EQ(catalogue->AddBox(&information), rc::kOk);
    }
    EXPECT_EQ(catalogue->ChangeBoxID(spareId, spareId == 900 ? 901 : 900), rc::kOk);
    spareId = spareId == 900 ? 901 : 900;

    tagBOX_INFORMATION record{};
    POSITION pos = kNoPosition;
    if (catalogue->Find(spareId, &record, &pos) == rc::kOk) {
      EXPECT_EQ(catalogue->SetItem(&pos, &record), rc::kOk);
    }

    tagBOX_INFORMATION ghost = spare;
    ghost.lBoxID = 2000 + round % 50;
    std::snprintf(ghost.szName, sizeof ghost.szName, "%s", BaseName(ghost.lBoxID).c_str());
    if (catalogue->AddBox(&ghost) == rc::kOk && catalogue->Find(ghost.lBoxID, &ghost, &pos) == 0) {
      EXPECT_EQ(catalogue->RemoveItem(&pos, 0), rc::kOk);
    }
    int32_t lowest = 0;
    catalogue->GetMinBoxID(&lowest);
    uint32_t total = 0;
    catalogue->GetTotalCnt(&total);
    ++*changes;
  }
}

TEST_F(ThreadsTest, WriterControllersCatalogueStopsAndCenterAtOnce) {
  std::vector<std::unique_ptr<CRCSiteLocalSearch>> controllers;
  for (int i = 0; i < kControllers; ++i) {
    controllers.push_back(std::make_unique<CRCSiteLocalSearch>());
    ASSERT_EQ(controllers.back()->Create(&catalogue_, &indexes_), rc::kOk);
    controllers.back()->SetCameraSelect(-1);
  }

  std::atomic<bool> recorded{false};
  std::atomic<int32_t> created{kFirstBoxes};
  std::atomic<bool> copied{false};
  std::atomic<int64_t> played{0}, centerPlayed{0}, stored{0}, changes{0}, stops{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    Writer writer(nullptr, &indexes_, &created);
    for (int32_t id = kFirstBoxes + 1; id <= kFirstBoxes + kNewBoxes; ++id) {
      writer.RecordBox(id);
      if (::testing::Test::HasFatalFailure()) break;
    }
    recorded = true;
  });
  for (int i = 0; i < kControllers; ++i) {
    // Two controllers on each of boxes 2 to 5: the same box, and its neighbours, the newest of
    // them the one the writer records first.
    const int32_t box = 2 + i / 2;
    threads.emplace_back(
        [&, i, box] { Play(controllers[static_cast<size_t>(i)].get(), box, &recorded, &played); });
  }
  threads.emplace_back([&] { ChangeCatalogue(&catalogue_, &created, &recorded, &changes); });
  threads.emplace_back([&] {
    for (int round = 0; !recorded.load() || round < 400; ++round) {
      CRCSiteLocalSearch& controller = *controllers[static_cast<size_t>(round % kControllers)];
      controller.SearchStop(1);
      std::this_thread::yield();
      controller.SearchStop(0);
      ++stops;
    }
  });
  threads.emplace_back([&] {
    StoreCopies(&catalogue_, &indexes_, &stored);
    copied = true;
  });
  threads.emplace_back([&] { PlayCopies(&copied, &centerPlayed); });
  for (std::thread& thread : threads) thread.join();

  EXPECT_GT(played.load(), 0);
  EXPECT_GT(centerPlayed.load(), 0);
  EXPECT_EQ(stored.load(), kFirstBoxes * kBoxFrames);
  EXPECT_GT(changes.load(), 0);
  EXPECT_GT(stops.load(), 0);
  std::printf(
      "threads: %lld site frames played, %lld copies' frames played, %lld stored, "
      "%lld catalogue rounds, %lld stops\n",
      static_cast<long long>(played.load()), static_cast<long long>(centerPlayed.load()),
      static_cast<long long>(stored.load()), static_cast<long long>(changes.load()),
      static_cast<long long>(stops.load()));

  // Afterwards every recorded frame plays, in order, through a fresh gathering.
  Gather();
  CRCSiteLocalSearch controller;
  ASSERT_EQ(controller.Create(&catalogue_, &indexes_), rc::kOk);
  controller.SetCameraSelect(-1);
  int expected = 0;
  for (int step = 0; step < (kFirstBoxes + kNewBoxes) * kBoxFrames + 2; ++step) {
    CZFrame* raw = nullptr;
    const int32_t flags = (step == 0 ? kFirst | Reader::kMoveTestStart : 0) | Reader::kMoveForward |
                          Reader::kMoveLoadFrame;
    const int32_t result = controller.MoveFrame(flags, kT0, 0, nullptr, &raw);
    std::unique_ptr<CZFrame> frame(raw);
    if (result != rc::kOk) break;
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(Check(*frame, true), expected);
    ++expected;
  }
  EXPECT_EQ(expected, (kFirstBoxes + kNewBoxes) * kBoxFrames);
}

}  // namespace
