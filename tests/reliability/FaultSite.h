// A recording made of the library's own calls that goes on only while the disk lets it, for the
// disk fault and power cut tests: it records the frames of a site into boxes on drive C: of its
// own store, changes boxes when one is full (saving the box lists at each change), reuses the
// oldest box once the disk holds kDiskBoxes (its events dropped, its record and files removed,
// new files made under the new id), adds a Time event for the key frame that opens each box, and
// every few frames writes the header and makes both files durable. It stops at the first error
// that an operation reports (a result code or a file exception) and remembers, per box, how many
// frames a header write followed by a sync had counted. A checker then gathers the site afresh
// and plays it back.
//
// The tests judge the library's calls, so this is not the application's recorder
// (tool::Recorder): that one goes on past a full disk by reusing a box (RecorderSpaceTest), makes
// its boxes durable by the wall clock, and does not say which counts are synced, where these
// tests need each fault reported to them and the synced counts known.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "box/BoxManagerBase.h"
#include "box/BoxManagerLocalWriteReader.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxInformation.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"
#include "platform/DriveMap.h"
#include "platform/Env.h"
#include "platform/FileException.h"
#include "platform/Text.h"
#include "playback/RCSiteLocalSearch.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace faultsite {

using Reader = CBoxManagerReader;

constexpr GUID kSite = {0xFA017E57, 0x0102, 0x0304, {1, 3, 5, 7, 9, 11, 13, 15}};
constexpr int32_t kT0 = 1'700'000'040;
constexpr int kCameras = 2;
constexpr int kBoxFrames = 12;
constexpr int kFrames = 64;    // six boxes, the last one part full
constexpr int kDiskBoxes = 4;  // the disk is full with four boxes
constexpr int kSyncEvery = 5;
constexpr int32_t kIndexSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * kBoxFrames;
constexpr int32_t kDataSize = kBoxFrameHeaderSize + kBoxFrames * 64;
constexpr int32_t kFirst = CReadController::kMoveSearchFirst | CReadController::kMoveIndexMode;

inline std::string DataFolder() { return "C:\\ZRV\\" + CZUtil::SUIDToString(&kSite); }
inline std::string BaseName(int32_t id) { return dvr::StrFormat("%08d", id); }
inline int32_t BoxOf(int n) { return 1 + n / kBoxFrames; }

// Frame n: camera n mod 2, two frames every 20 seconds, so that a box spans two minutes and
// dropping the events of one box's minutes keeps the next box's; a key frame every four frames.
constexpr int32_t kFrameSpacing = 20;
inline tagBOX_FRAMEID FrameIdOf(int n) {
  return tagBOX_FRAMEID{kT0 + n / kCameras * kFrameSpacing, static_cast<uint8_t>(n % kCameras), 0,
                        0};
}
inline int FrameOf(const tagBOX_FRAMEID& id) {
  if (id.lTime < kT0 || (id.lTime - kT0) % kFrameSpacing != 0 || id.byCamera >= kCameras ||
      id.byFrameCount != 0)
    return -1;
  return (id.lTime - kT0) / kFrameSpacing * kCameras + id.byCamera;
}
inline bool IsKey(int n) { return n % 4 == 0; }
inline std::string VideoOf(int n) {
  return dvr::StrFormat("frame %d ", n) + std::string(static_cast<size_t>(n % 20), 'v');
}

// A store of its own: drive C: and a settings database in a fresh folder.
class Store {
 public:
  Store() {
    dvr::EnvOptions options;
    options.drives.Set('C', dir_.Sub("C"));
    options.settingsPath = dir_.path() + "/settings.db";
    options.watermarkKeyPath = dir_.path() + "/watermark.key";
    env_ = dvr::NewPosixEnv(std::move(options));
  }
  dvr::Env* env() { return env_.get(); }
  const std::string& path() const { return dir_.path(); }

 private:
  dvrtest::TempDir dir_;
  std::unique_ptr<dvr::Env> env_;
};

class LibraryRecording {
 public:
  explicit LibraryRecording(dvr::Env* env)
      : env_(env), catalogue_(env), indexes_(env), writer_(env) {}

  // Makes the recorder stop before its next frame once `stopped` holds (the power is off); a
  // sync made then is not counted.
  void StopWhen(std::function<bool()> stopped) { stopped_ = std::move(stopped); }

  // Records until every frame is written or an operation reports an error; true when none did.
  bool Run() {
    try {
      if (!Prepare()) return false;
      for (int n = 0; n < kFrames; ++n) {
        if (!Frame(n)) return false;
      }
      return Sync();
    } catch (const CFileException& error) {
      what_ = error.what();
      return false;
    }
  }
  // What the error was.
  const std::string& what() const { return what_; }
  // Per box id: the frames that a header write followed by a sync counted.
  const std::map<int32_t, int>& synced() const { return synced_; }
  int frames() const { return next_; }

 private:
  bool Reported(const char* call, int32_t result) {
    what_ = dvr::StrFormat("%s answered %d", call, result);
    return false;
  }

  bool Prepare() {
    CZUtil::MakeDirectory(env_, "C:\\ZRV");
    CZUtil::MakeDirectory(env_, DataFolder());
    int32_t result =
        CIndexManager::Create(DataFolder() + "\\", kSite, 0, 44 + 48 * 32, 44 + 48 * 4, env_);
    if (result != rc::kOk) return Reported("CIndexManager::Create", result);
    GUID suid = kSite;
    result = catalogue_.GatheringInformation(&suid, "", "", "", &indexes_,
                                             CConstitutionData::kModeRecording, nullptr, nullptr);
    if (result != rc::kOk && result != rc::kNoBox) return Reported("GatheringInformation", result);
    return true;
  }

  bool Frame(int n) {
    if (stopped_ && stopped_()) {
      what_ = "stopped";
      return false;
    }
    if (n % kBoxFrames == 0 && !ChangeBox(BoxOf(n))) return false;
    tagBOX_INDEX record{};
    record.frameID = FrameIdOf(n);
    record.refFrameID = FrameIdOf(n - n % 4);
    record.byImageFormat = 3;
    record.byKeyFrame = IsKey(n) ? 1 : 0;
    const std::string video = VideoOf(n);
    CZFrame frame;
    frame.SetIndex(&record);
    frame.SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                       static_cast<uint32_t>(video.size()));
    int32_t result = writer_.Write(&frame);
    if (result != rc::kOk) return Reported("Write", result);
    ++next_;
    ++inBox_;
    if (n % kBoxFrames == 0) {
      result = indexes_.AddIndex("C:\\", box_, record.frameID, frame.GetIndex()->dwItemNo,
                                 kIndexKindTime);
      if (result != rc::kOk) return Reported("AddIndex", result);
    }
    return inBox_ % kSyncEvery != 0 || Sync();
  }

  // The header goes to disk, then both files and the event rings are made durable.
  bool Sync() {
    int32_t result = writer_.WriteIndexHeader();
    if (result != rc::kOk) return Reported("WriteIndexHeader", result);
    result = writer_.Flush();
    if (result != rc::kOk) return Reported("Flush", result);
    result = indexes_.Flush();
    if (result != rc::kOk) return Reported("Flush (events)", result);
    if (stopped_ && stopped_()) {
      what_ = "stopped";
      return false;
    }
    synced_[box_] = inBox_;
    return true;
  }

  bool ChangeBox(int32_t id) {
    if (box_ != 0) {
      if (!Sync()) return false;
      writer_.CloseBox();
    }
    if (id > kDiskBoxes && !ReuseOldest(id - kDiskBoxes)) return false;
    const std::string base = DataFolder() + "\\" + BaseName(id);
    tagBOX_FILE_INDEXHDR ih;
    tagBOX_FILE_FRAMEHDR fh;
    int32_t result =
        CBoxManagerBase::CreateBox(base, kSite, id, kIndexSize, kDataSize, &ih, &fh, env_);
    if (result != rc::kOk) return Reported("CreateBox", result);
    tagBOX_INFORMATION information{};
    std::snprintf(information.szPath, sizeof information.szPath, "%s", DataFolder().c_str());
    std::snprintf(information.szName, sizeof information.szName, "%s", BaseName(id).c_str());
    information.lBoxID = id;
    result = catalogue_.AddBox(&information);
    if (result != rc::kOk) return Reported("AddBox", result);
    result = catalogue_.SaveFileList();
    if (result != rc::kOk) return Reported("SaveFileList", result);
    result = writer_.LoadBox(base, kIndexSize, kDataSize, CBoxManagerWriter::kModeNew, &ih, &fh);
    if (result != rc::kOk) return Reported("LoadBox", result);
    box_ = id;
    inBox_ = 0;
    return true;
  }

  // Drops the events up to the oldest box's last frame, then its record and files.
  bool ReuseOldest(int32_t oldest) {
    const int lastFrame = oldest * kBoxFrames - 1;
    int32_t result = indexes_.RemoveIndex(2, FrameIdOf(lastFrame).lTime);
    if (result != rc::kOk) return Reported("RemoveIndex", result);
    // The events go for good before the box lists that leave the box out are saved: after a
    // cut, no event may name a box the lists no longer hold.
    result = indexes_.Flush();
    if (result != rc::kOk) return Reported("Flush (events)", result);
    tagBOX_INFORMATION record{};
    POSITION pos = kNoPosition;
    result = catalogue_.Find(oldest, &record, &pos);
    if (result != rc::kOk) return Reported("Find", result);
    result = catalogue_.RemoveItem(&pos, 0);
    if (result != rc::kOk) return Reported("RemoveItem", result);
    synced_.erase(oldest);
    return true;
  }

  dvr::Env* env_;
  CConstitutionData catalogue_;
  CTotalIndexManager indexes_;
  CBoxManagerWriter writer_;
  int32_t box_ = 0;
  int inBox_ = 0;
  int next_ = 0;
  std::map<int32_t, int> synced_;
  std::string what_;
  std::function<bool()> stopped_;
};

// Checks a frame handed out against what was recorded. Gives its number, -1 when it is wrong.
inline int Check(const CZFrame& frame) {
  const tagBOX_INDEX* record = frame.GetIndex();
  if (record == nullptr) {
    ADD_FAILURE() << "a frame without a record";
    return -1;
  }
  const int n = FrameOf(record->frameID);
  if (n < 0 || n >= kFrames) {
    ADD_FAILURE() << "a frame that was never recorded: time " << record->frameID.lTime;
    return -1;
  }
  EXPECT_EQ(record->dwItemNo, static_cast<uint32_t>(n % kBoxFrames + 1)) << n;
  uint32_t length = 0;
  const uint8_t* video = frame.GetVideoData(&length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(video), length), VideoOf(n)) << n;
  return n;
}

// What a fresh gathering and playback found.
struct Checked {
  int boxes = 0;
  int frames = 0;  // frames played through the controller
};

// Gathers the site afresh, reads every catalogued box to its end and plays the site from its
// first frame: every frame a synced header counted is there, every frame handed out is one that
// was recorded, whole and in order.
inline Checked CheckSite(dvr::Env* env, const std::map<int32_t, int>& synced) {
  Checked checked;
  CConstitutionData catalogue(env);
  CTotalIndexManager indexes(env);
  GUID suid = kSite;
  const int32_t gathered = catalogue.GatheringInformation(
      &suid, "", "", "", &indexes, CConstitutionData::kModeRecording, nullptr, nullptr);
  EXPECT_TRUE(gathered == rc::kOk || gathered == rc::kNoBox) << gathered;
  for (const auto& [id, count] : synced) {
    if (count == 0) continue;
    tagBOX_INFORMATION record{};
    POSITION pos = kNoPosition;
    EXPECT_EQ(catalogue.Find(id, &record, &pos), rc::kOk) << "box " << id << " is not catalogued";
  }
  int expected = 0;  // the next frame the walk may give
  std::map<int32_t, int> found;
  POSITION pos = kNoPosition;
  for (int32_t r = catalogue.GetFirstItemPos(&pos); r == rc::kOk;
       r = catalogue.GetNextItemPos(&pos)) {
    tagBOX_INFORMATION record{};
    catalogue.GetPositionItem(&pos, &record);
    ++checked.boxes;
    CBoxManagerLocalWriteReader reader(env);
    if (reader.LoadBox(std::string(record.szPath) + "\\" + record.szName, Reader::kOpenRead) !=
        rc::kOk)
      continue;
    reader.SetCameraSelect(-1);
    for (int step = 0; step <= kBoxFrames; ++step) {
      CZFrame* raw = nullptr;
      const int32_t result =
          reader.MoveFrame((step == 0 ? Reader::kMoveFromFirst | Reader::kMoveTestStart : 0) |
                               Reader::kMoveForward | Reader::kMoveLoadFrame,
                           0, nullptr, 0, nullptr, &raw);
      std::unique_ptr<CZFrame> frame(raw);
      if (result != rc::kOk) break;
      const int n = Check(*frame);
      EXPECT_GE(n, expected) << "frames out of order";
      expected = n + 1;
      ++found[BoxOf(n)];
    }
  }
  for (const auto& [id, count] : synced) {
    EXPECT_GE(found[id], count) << "box " << id << " lost frames that were synced";
  }

  // The controller plays from the first frame through every box.
  CRCSiteLocalSearch controller(env);
  controller.Create(&catalogue, &indexes);
  controller.SetCameraSelect(-1);
  expected = 0;
  for (int step = 0; step <= kFrames; ++step) {
    CZFrame* raw = nullptr;
    const int32_t flags = (step == 0 ? kFirst | Reader::kMoveTestStart : 0) | Reader::kMoveForward |
                          Reader::kMoveLoadFrame;
    const int32_t result = controller.MoveFrame(flags, kT0, 0, nullptr, &raw);
    std::unique_ptr<CZFrame> frame(raw);
    if (result != rc::kOk) break;
    const int n = Check(*frame);
    EXPECT_GE(n, expected) << "frames out of order";
    expected = n + 1;
    ++checked.frames;
  }
  // The first frame of each box carries an event, added before the box's first sync: once a
  // frame of the oldest box left was synced, every synced frame plays.
  if (!synced.empty() && synced.begin()->second > 0) {
    int total = 0;
    for (const auto& [id, count] : synced) total += count;
    EXPECT_GE(checked.frames, total) << "synced frames do not play";
  }
  return checked;
}

}  // namespace faultsite
