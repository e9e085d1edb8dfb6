// The recordings the end-to-end playback scenarios lay out, written box by box through the
// library's writer, catalogue and event index into boxes on the fixed drives C: and D: (room
// checks before every frame, boxes changed when full and alternated between the drives, a Time
// event for the key frame that opens each minute, the header written every kHeaderEvery frames),
// reusing the oldest box once the disk holds kDiskBoxes boxes, with a model of what was written:
// the boxes, their frames, the part of each box whose count is on disk, and the Time events of
// each drive.
//
// These are shapes the application's recorder (tool::Recorder, whose recordings
// RecorderPlaybackTest plays back) does not make, and the scenarios need them: the viewers share
// the writer's own catalogue and event index while it reuses boxes (the recorder keeps its
// catalogue to itself), a reuse takes turns between renumbering the oldest box and removing it
// for new files named by the new id (the recorder only renumbers), the reused box's events go by
// the minute (RemoveIndex, where the recorder drops exactly that box's events), one Time event a
// minute into rings of four entries (the recorder adds one per key frame), and boxes of 1.4 KB
// of frames with sensor numbers and frame counts the recorder does not give.
//
// Frame n of the site: two frames every four seconds (frame count 0 and 1 within the second), a
// key frame every ten frames, and the key frame of every thirtieth frame opens a minute and gets a
// Time event. Payload sizes vary, so that boxes fill by their index or by their data.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "box/BoxManagerBase.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxInformation.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"
#include "platform/Text.h"
#include "playback/PlaybackSite.h"
#include "playback/RCSiteLocalSearch.h"
#include "util/ZUtil.h"

namespace recordertest {

using playbacktest::DataFolder;
using playbacktest::kBwd;
using playbacktest::kFirst;
using playbacktest::kFwd;
using playbacktest::kKeyOnly;
using playbacktest::kLoad;
using playbacktest::kSite;
using playbacktest::kT0;
using playbacktest::kTestStart;

constexpr int kBoxRecords = 30;
constexpr int32_t kBoxIndexSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * kBoxRecords;
constexpr int32_t kBoxDataSize = kBoxFrameHeaderSize + 1400;
constexpr int kDiskBoxes = 6;   // the disk is full with six boxes
constexpr int kEventSlots = 5;  // each Time ring holds four entries
constexpr int kEventRingLength = 44 + 48 * kEventSlots;
constexpr int kHeaderEvery = 7;  // frames between two header writes
constexpr int kEventEvery = 30;  // frames: one minute
constexpr int kKeyEvery = 10;

// --- The frames of the site ---------------------------------------------------------------------

inline int32_t FrameTime(int n) { return kT0 + (n / 2) * 4; }

inline tagBOX_FRAMEID FrameIdOf(int n) {
  return tagBOX_FRAMEID{FrameTime(n), static_cast<uint8_t>((n + n / 4) % 4),
                        static_cast<uint8_t>(n % 2), 0};
}
inline uint8_t SensorOf(int n) { return static_cast<uint8_t>((n / 3) % 5); }
inline bool IsKey(int n) { return n % kKeyEvery == 0; }
inline bool HasEvent(int n) { return n % kEventEvery == 0; }
inline std::string VideoOf(int n) {
  return dvr::StrFormat("frame %d ", n) + std::string(static_cast<size_t>((n * 37) % 60), 'v');
}

// The frame number of an identity of the site, -1 for any other identity.
inline int FrameOf(const tagBOX_FRAMEID& id) {
  int32_t offset = id.lTime - kT0;
  if (offset < 0 || offset % 4 != 0 || id.byFrameCount > 1) return -1;
  return static_cast<int>(offset / 4 * 2 + id.byFrameCount);
}

// --- The model
// -------------------------------------------------------------------------------------

struct BoxModel {
  char drive = 0;
  std::string name;         // base name of its files
  std::vector<int> frames;  // in record order
  size_t onDisk = 0;        // records the header on disk counts
};

struct EventModel {
  int32_t boxId;
  int n;
  uint32_t itemNo;
};

// What a first-frame search should give: a result code and, on success, the frame.
struct Expected {
  int32_t result;
  int n;
};

struct SiteModel {
  std::map<int32_t, BoxModel> boxes;              // the catalogued boxes, by id
  std::map<char, std::deque<EventModel>> events;  // Time events per drive, oldest first
  int32_t current = 0;                            // the box being written; 0 before the first
  int next = 0;                                   // the next frame to record
  int fullByIndex = 0;
  int fullByData = 0;
  int renumbered = 0;  // boxes reused by a new id for the same files
  int recreated = 0;   // boxes reused by removing them and making new files

  int reused() const { return renumbered + recreated; }
  BoxModel& Current() { return boxes.at(current); }

  // The frames a reader finds: of every box, in id order, the records its header on disk counts.
  std::vector<int> Visible() const {
    std::vector<int> frames;
    for (const auto& [id, box] : boxes)
      frames.insert(frames.end(), box.frames.begin(), box.frames.begin() + box.onDisk);
    return frames;
  }
  // The visible frames after n going forward, or before n going backward (nearest first).
  std::vector<int> VisibleFrom(int n, bool forward) const {
    std::vector<int> all = Visible();
    std::vector<int> out;
    if (forward) {
      for (int f : all)
        if (f > n) out.push_back(f);
    } else {
      for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (*it < n) out.push_back(*it);
    }
    return out;
  }
  // The box and the record number (from 1) of frame n; false when no catalogued box holds it.
  bool Locate(int n, int32_t* boxId, uint32_t* itemNo) const {
    for (const auto& [id, box] : boxes) {
      for (size_t i = 0; i < box.frames.size(); ++i) {
        if (box.frames[i] != n) continue;
        *boxId = id;
        *itemNo = static_cast<uint32_t>(i + 1);
        return true;
      }
    }
    return false;
  }
  int32_t BoxOf(int n) const {
    int32_t id = 0;
    uint32_t itemNo = 0;
    return Locate(n, &id, &itemNo) ? id : 0;
  }

  // The first-frame search of a site controller at time t (the event's own frame examined): each
  // drive, in the order the gathering registered them (C:, then D:), answers with its event in
  // the minute of t, else its earliest one after the minute (forward) or its latest one before it
  // (backward); of those the one nearest to t wins, the first drive on equal distance.
  Expected FirstFrame(int32_t t, bool forward) const {
    const int32_t minute = t / 60 * 60;
    const EventModel* best = nullptr;
    int32_t bestTime = 0;
    for (char drive : {'C', 'D'}) {
      auto found = events.find(drive);
      if (found == events.end()) continue;
      const EventModel* candidate = nullptr;
      for (const EventModel& e : found->second) {
        int32_t time = FrameTime(e.n);
        if (time >= minute && time <= minute + 59) {
          candidate = &e;
          break;
        }
        if (forward && time > minute + 59 && candidate == nullptr) candidate = &e;
        if (!forward && time < minute) candidate = &e;
      }
      if (candidate == nullptr) continue;
      int32_t time = FrameTime(candidate->n);
      if (std::abs(t - time) < std::abs(t - bestTime)) {
        best = candidate;
        bestTime = time;
      }
    }
    if (best == nullptr) return {rc::kNotFound, -1};
    auto box = boxes.find(best->boxId);
    if (box == boxes.end()) return {rc::kNotFound, -1};
    if (best->itemNo - 1 > box->second.onDisk) return {rc::kBeyondCount, -1};
    if (best->itemNo - 1 == box->second.onDisk) {
      ADD_FAILURE() << "an event on the edge of the counted records is not modelled";
      return {-1, -1};
    }
    return {rc::kOk, best->n};
  }
};

// --- The catalogue as records
// ----------------------------------------------------------------------

struct Entry {
  std::string path;
  std::string name;
  int32_t id;
  bool operator==(const Entry& other) const {
    return path == other.path && name == other.name && id == other.id;
  }
};
inline std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << e.id << "=" << e.path << "\\" << e.name;
}

inline std::vector<Entry> Entries(CConstitutionData& catalogue) {
  std::vector<Entry> entries;
  POSITION pos = 0;
  int32_t result = catalogue.GetFirstItemPos(&pos);
  while (result == rc::kOk) {
    tagBOX_INFORMATION record{};
    if (catalogue.GetPositionItem(&pos, &record) != rc::kOk) break;
    entries.push_back({dvr::FromFixed(record.szPath, sizeof record.szPath),
                       dvr::FromFixed(record.szName, sizeof record.szName), record.lBoxID});
    result = catalogue.GetNextItemPos(&pos);
  }
  return entries;
}

// The catalogue the model expects.
inline std::vector<Entry> Entries(const SiteModel& model) {
  std::vector<Entry> entries;
  for (const auto& [id, box] : model.boxes)
    entries.push_back({DataFolder(box.drive), box.name, id});
  return entries;
}

inline std::string Setting(const char* name) {
  return CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name);
}

inline std::string BaseOf(const tagBOX_INFORMATION& record) {
  return dvr::FromFixed(record.szPath, sizeof record.szPath) + "\\" +
         dvr::FromFixed(record.szName, sizeof record.szName);
}

// The data folders of both drives with their event index files, as the recorder prepares them.
inline void MakeDataFolders() {
  for (char drive : {'C', 'D'}) {
    ASSERT_EQ(CZUtil::MakeDirectory(DataFolder(drive)), 1);
    ASSERT_EQ(CIndexManager::Create(DataFolder(drive) + "\\", kSite, 0, kEventRingLength,
                                    kEventRingLength),
              rc::kOk);
  }
}

// The recorder's gathering: a drive walk in recording mode.
inline int32_t Gather(CConstitutionData& catalogue, CTotalIndexManager& indexes) {
  GUID site = kSite;
  return catalogue.GatheringInformation(&site, "site", "recorder", "", &indexes,
                                        CConstitutionData::kModeRecording, nullptr, nullptr);
}

// --- The writer
// -------------------------------------------------------------------------------------

class ScenarioWriter {
 public:
  ScenarioWriter(SiteModel* model, CConstitutionData* catalogue, CTotalIndexManager* indexes)
      : model_(*model), catalogue_(*catalogue), indexes_(*indexes) {}

  // Chooses the box to record into: the stored write box when the catalogue holds it, which is
  // resumed; else a new box.
  void Start() {
    POSITION pos = kNoPosition;
    int approximate = -1;
    int32_t result = catalogue_.GetFirstWriteFilePos(&pos, &approximate);
    if (result == rc::kOk && approximate == 0) {
      tagBOX_INFORMATION record{};
      ASSERT_EQ(catalogue_.GetPositionItem(&pos, &record), rc::kOk);
      ASSERT_EQ(record.lBoxID, model_.current) << "the stored write box";
      ASSERT_EQ(writer_.LoadBox(BaseOf(record), kBoxIndexSize, kBoxDataSize,
                                CBoxManagerWriter::kModeResume, nullptr, nullptr),
                rc::kOk);
      uint32_t count = 0;
      writer_.GetItemCount(&count);
      ASSERT_EQ(count, model_.Current().frames.size()) << "the resumed box's count";
      open_ = true;
      return;
    }
    ASSERT_EQ(result, rc::kNotFound) << "a fresh site has no write box";
    ASSERT_EQ(model_.current, 0);
    ASSERT_NO_FATAL_FAILURE(NewBox());
  }

  // Records `count` frames.
  void Record(int count) {
    for (int i = 0; i < count; ++i) ASSERT_NO_FATAL_FAILURE(RecordFrame());
  }
  // Records frames until `done` holds (checked before each frame).
  void RecordUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) ASSERT_NO_FATAL_FAILURE(RecordFrame());
    ASSERT_TRUE(done()) << "the recording did not reach its goal";
  }

  // Brings the count on disk up to date.
  void WriteHeader() {
    ASSERT_EQ(writer_.WriteIndexHeader(), rc::kOk);
    model_.Current().onDisk = model_.Current().frames.size();
    sinceHeader_ = 0;
  }
  // Ends the writing: the header goes to disk and the box is closed (not finished).
  void Stop() {
    ASSERT_NO_FATAL_FAILURE(WriteHeader());
    writer_.CloseBox();
    open_ = false;
  }

 private:
  void RecordFrame() {
    ASSERT_TRUE(open_);
    const int n = model_.next;
    const std::string video = VideoOf(n);
    const uint32_t payload = static_cast<uint32_t>(video.size()) + 8;
    const bool indexFull = writer_.IsIndexFull() == 1;
    const bool dataFull = writer_.IsDataFull(payload) == 1;
    if (indexFull || dataFull) {
      model_.fullByIndex += indexFull;
      model_.fullByData += dataFull && !indexFull;
      ASSERT_NO_FATAL_FAILURE(FinishBox());
      ASSERT_NO_FATAL_FAILURE(NewBox());
    }

    tagBOX_INDEX record{};
    record.frameID = FrameIdOf(n);
    record.refFrameID = FrameIdOf(n - n % kKeyEvery);
    record.bySensor = SensorOf(n);
    record.byImageFormat = 3;
    record.byKeyFrame = IsKey(n) ? 1 : 0;
    CZFrame frame;
    ASSERT_TRUE(frame.SetIndex(&record));
    ASSERT_TRUE(frame.SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                                   static_cast<uint32_t>(video.size())));
    ASSERT_EQ(writer_.Write(&frame), rc::kOk);
    BoxModel& box = model_.Current();
    box.frames.push_back(n);
    const uint32_t itemNo = static_cast<uint32_t>(box.frames.size());
    ASSERT_EQ(frame.GetIndex()->dwItemNo, itemNo);
    ASSERT_EQ(frame.GetIndex()->dwDataSize, payload);

    if (HasEvent(n)) {
      const std::string root = std::string(1, box.drive) + ":\\";
      ASSERT_EQ(indexes_.AddIndex(root, model_.current, FrameIdOf(n), itemNo, kIndexKindTime),
                rc::kOk);
      std::deque<EventModel>& ring = model_.events[box.drive];
      ring.push_back({model_.current, n, itemNo});
      if (ring.size() > kEventSlots - 1) ring.pop_front();
    }
    ++model_.next;
    if (++sinceHeader_ == kHeaderEvery) {
      ASSERT_NO_FATAL_FAILURE(WriteHeader());
    }
  }

  // The full box goes to disk at its planned sizes and is closed.
  void FinishBox() {
    ASSERT_NO_FATAL_FAILURE(WriteHeader());
    ASSERT_EQ(writer_.SeekEndPos(), rc::kOk);
    writer_.CloseBox();
    open_ = false;
  }

  // Starts the next box: a new one while the disk has room, else the oldest one reused.
  void NewBox() {
    uint32_t total = 0;
    ASSERT_EQ(catalogue_.GetTotalCnt(&total), rc::kOk);
    int32_t highest = 0;
    int32_t result = catalogue_.GetMaxBoxID(&highest);
    ASSERT_TRUE(result == rc::kOk || (result == rc::kNoBox && total == 0)) << result;
    const int32_t id = highest + 1;
    const char drive = model_.current == 0 ? 'C' : (model_.Current().drive == 'C' ? 'D' : 'C');

    std::string base;
    tagBOX_FILE_INDEXHDR indexHeader;
    tagBOX_FILE_FRAMEHDR frameHeader;
    bool renumbered = false;
    if (total >= kDiskBoxes) {
      ASSERT_NO_FATAL_FAILURE(ReuseOldest(id, drive, &base, &renumbered));
    } else {
      tagIDENTIFY identify{id};
      BoxModel& box = model_.boxes[id];
      box.drive = drive;
      box.name = CZUtil::BoxIDToString(&identify);
      base = DataFolder(drive) + "\\" + box.name;
      tagBOX_INFORMATION record{};
      std::snprintf(record.szPath, sizeof record.szPath, "%s", DataFolder(drive).c_str());
      std::snprintf(record.szName, sizeof record.szName, "%s", box.name.c_str());
      record.lBoxID = id;
      ASSERT_EQ(catalogue_.AddBox(&record), rc::kOk);
    }
    if (renumbered) {
      // A renumbered box keeps its files, which still hold the old frames: CreateBox refuses to
      // empty them, and the writer's new mode does it with the new box's headers.
      CBoxManagerBase::MakeNewBoxHeaders(kSite, id, &indexHeader, &frameHeader);
    } else {
      ASSERT_EQ(CBoxManagerBase::CreateBox(base, kSite, id, kBoxIndexSize, kBoxDataSize,
                                           &indexHeader, &frameHeader),
                rc::kOk);
    }
    ASSERT_EQ(writer_.LoadBox(base, kBoxIndexSize, kBoxDataSize, CBoxManagerWriter::kModeNew,
                              &indexHeader, &frameHeader),
              rc::kOk);
    open_ = true;
    model_.current = id;
    sinceHeader_ = 0;

    tagBOX_INFORMATION record{};
    POSITION pos = kNoPosition;
    ASSERT_EQ(catalogue_.Find(id, &record, &pos), rc::kOk);
    ASSERT_EQ(BaseOf(record), base);
    ASSERT_EQ(catalogue_.SetCurrentWriteFilePos(&pos), rc::kOk);
    ASSERT_EQ(catalogue_.SetTotalWritedBoxCount(id), rc::kOk);
  }

  // Drops the events of the oldest box on its drive and gives the box the new id, by turns
  // renumbering its record (the files keep their names; *renumbered is set) or removing it and
  // making new files named by the new id. *base is where the new box's files go.
  void ReuseOldest(int32_t id, char drive, std::string* base, bool* renumbered) {
    POSITION pos = kNoPosition;
    tagBOX_INFORMATION oldest{};
    ASSERT_EQ(catalogue_.GetFirstItemPos(&pos), rc::kOk);
    ASSERT_EQ(catalogue_.GetPositionItem(&pos, &oldest), rc::kOk);
    ASSERT_EQ(oldest.lBoxID, model_.boxes.begin()->first);
    BoxModel old = model_.boxes.begin()->second;
    ASSERT_EQ(old.drive, drive) << "the drives alternate also through reuse";

    int32_t first = 0;
    int32_t last = 0;
    ASSERT_EQ(CBoxManagerBase::GetTimeArea(BaseOf(oldest), &first, &last), rc::kOk);
    ASSERT_EQ(first, FrameTime(old.frames.front()));
    ASSERT_EQ(last, FrameTime(old.frames.back()));
    ASSERT_EQ(indexes_.RemoveIndex(drive - 'A', last), rc::kOk);
    // The backward search for the minute of `last` finds the drive's event in that minute or the
    // latest one before it; that event and every older one go.
    std::deque<EventModel>& ring = model_.events[drive];
    while (!ring.empty() && FrameTime(ring.front().n) < last / 60 * 60 + 60) ring.pop_front();

    BoxModel reused;
    reused.drive = drive;
    if (model_.reused() % 2 == 0) {
      ASSERT_EQ(catalogue_.ChangeBoxID(oldest.lBoxID, id), rc::kOk);
      reused.name = old.name;
      *base = BaseOf(oldest);
      *renumbered = true;
      ++model_.renumbered;
    } else {
      ASSERT_EQ(catalogue_.RemoveItem(&pos, 0), rc::kOk);
      tagIDENTIFY identify{id};
      reused.name = CZUtil::BoxIDToString(&identify);
      *base = DataFolder(drive) + "\\" + reused.name;
      tagBOX_INFORMATION record{};
      std::snprintf(record.szPath, sizeof record.szPath, "%s", DataFolder(drive).c_str());
      std::snprintf(record.szName, sizeof record.szName, "%s", reused.name.c_str());
      record.lBoxID = id;
      ASSERT_EQ(catalogue_.AddBox(&record), rc::kOk);
      ++model_.recreated;
    }
    model_.boxes.erase(model_.boxes.begin());
    model_.boxes[id] = reused;
  }

  SiteModel& model_;
  CConstitutionData& catalogue_;
  CTotalIndexManager& indexes_;
  CBoxManagerWriter writer_;
  bool open_ = false;
  int sinceHeader_ = 0;
};

// --- Playing back
// ------------------------------------------------------------------------------------

struct Seen {
  int32_t result;
  int n;  // the frame found, -1 when the move failed
};

// Which frame of the site a frame handed out is, checking its record and payload against what
// was recorded: its identity, sensor, key flag, the key frame it depends on, its record number in
// its box and its video bytes.
inline int Identify(CZFrame& frame, const SiteModel& model) {
  const tagBOX_INDEX* record = frame.GetIndex();
  if (record == nullptr) {
    ADD_FAILURE() << "a frame without a record";
    return -1;
  }
  const int n = FrameOf(record->frameID);
  if (n < 0 || n >= model.next) {
    ADD_FAILURE() << "a frame that was never recorded, time " << record->frameID.lTime;
    return -1;
  }
  EXPECT_EQ(record->frameID.byCamera, FrameIdOf(n).byCamera) << n;
  EXPECT_EQ(record->bySensor, SensorOf(n)) << n;
  EXPECT_EQ(record->byKeyFrame, IsKey(n) ? 1 : 0) << n;
  EXPECT_EQ(FrameOf(record->refFrameID), n - n % kKeyEvery) << n;
  int32_t boxId = 0;
  uint32_t itemNo = 0;
  EXPECT_TRUE(model.Locate(n, &boxId, &itemNo)) << "frame " << n << " is in no catalogued box";
  EXPECT_EQ(record->dwItemNo, itemNo) << n;
  uint32_t length = 0;
  const uint8_t* video = frame.GetVideoData(&length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(video), length), VideoOf(n)) << n;
  return n;
}

// One MoveFrame of a controller, asking for the frame.
inline Seen Move(CRCSiteLocalSearch& controller, const SiteModel& model, int32_t flags,
                 int32_t time = 0) {
  CZFrame* raw = nullptr;
  const int32_t result = controller.MoveFrame(flags | kLoad, time, 0, nullptr, &raw);
  std::unique_ptr<CZFrame> frame(raw);
  Seen seen{result, -1};
  if (result == rc::kOk) {
    if (frame)
      seen.n = Identify(*frame, model);
    else
      ADD_FAILURE() << "a move found a frame but gave none";
  } else if (frame) {
    ADD_FAILURE() << "a failed move gave a frame";
  }
  return seen;
}

// The frames of repeated moves with `flags` until one fails; *last gets that result.
inline std::vector<int> Walk(CRCSiteLocalSearch& controller, const SiteModel& model, int32_t flags,
                             int32_t* last) {
  std::vector<int> frames;
  for (int i = 0; i < 2 * model.next + 10; ++i) {
    Seen seen = Move(controller, model, flags);
    if (seen.result != rc::kOk) {
      *last = seen.result;
      return frames;
    }
    frames.push_back(seen.n);
  }
  ADD_FAILURE() << "the walk did not end";
  *last = -1;
  return frames;
}

// Walks forward (or backward) until a frame of box `boxId` comes; the frames seen go to *frames.
inline void WalkInto(CRCSiteLocalSearch& controller, const SiteModel& model, int32_t flags,
                     int32_t boxId, std::vector<int>* frames) {
  for (int i = 0; i < 2 * model.next + 10; ++i) {
    Seen seen = Move(controller, model, flags);
    ASSERT_EQ(seen.result, rc::kOk) << "before reaching box " << boxId;
    frames->push_back(seen.n);
    if (model.BoxOf(seen.n) == boxId) return;
  }
  FAIL() << "box " << boxId << " never came";
}

}  // namespace recordertest
