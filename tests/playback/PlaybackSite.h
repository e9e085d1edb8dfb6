// A recorded site for the playback tests: three boxes over two fixed drives (boxes 1 and 3 on C:,
// box 2 on D:), sixteen frames each, five seconds apart, with Time events at frames 0 and 12 of
// every box and one Sensor event, gathered into a catalogue and a total index manager. A test may
// lay the boxes out otherwise (SiteBox): other drives, and boxes that share a box id.
//
//   box 1  cameras 0 1 2 3 0 1 2 3 ...  starts at kT0
//   box 2  cameras 0 2 0 2 ...          starts at kT0 + 300
//   box 3  cameras 0 1 2 0 1 2 ...      starts at kT0 + 600
// Frame k of every box: sensor (k / 4) % 4, a key frame when (k / 4) is even, payload video
// "box<b> frame<k>". Frames 0 to 11 lie in the box's first minute, 12 to 15 in the next one.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "box/BoxManagerBase.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"
#include "platform/Env.h"
#include "platform/Text.h"
#include "playback/ReadController.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace playbacktest {

constexpr GUID kSite = {0x5EED1234, 0x4321, 0x0ACE, {0x10, 0x20, 0x30, 0x40, 5, 6, 7, 8}};
constexpr int32_t kT0 = 1'700'000'040;  // the start of a minute
constexpr int kBoxCount = 3;
constexpr int kFramesPerBox = 16;
constexpr int kEventFrames[] = {0, 12};
constexpr int kRingLength = 44 + 48 * 64;
constexpr int32_t kIndexFileSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * 64;
constexpr int32_t kDataFileSize = kBoxFrameHeaderSize + 64 * 64;

// Move flags used by the tests.
using Reader = CBoxManagerReader;
constexpr int32_t kFirst = CReadController::kMoveSearchFirst | CReadController::kMoveIndexMode;
constexpr int32_t kFwd = Reader::kMoveForward;
constexpr int32_t kBwd = Reader::kMoveBackward;
constexpr int32_t kTestStart = Reader::kMoveTestStart;
constexpr int32_t kFromFirst = Reader::kMoveFromFirst;
constexpr int32_t kFromLast = Reader::kMoveFromLast;
constexpr int32_t kLoad = Reader::kMoveLoadFrame;
constexpr int32_t kKeyOnly = Reader::kMoveKeyFrame;
constexpr int32_t kSameMinute = Reader::kMoveSameMinute;
constexpr int32_t kOneCamera = Reader::kMoveOneCamera;
constexpr int32_t kToTarget = Reader::kMoveToTarget;

inline char BoxDrive(int box) { return box == 2 ? 'D' : 'C'; }
inline int32_t BoxStart(int box) { return kT0 + (box - 1) * 300; }

struct FramePlan {
  int32_t time;
  uint8_t camera;
  uint8_t sensor;
  bool key;
};

inline FramePlan PlannedFrame(int box, int k) {
  FramePlan s;
  s.time = BoxStart(box) + 5 * k;
  s.camera = static_cast<uint8_t>(box == 1 ? k % 4 : box == 2 ? (k % 2) * 2 : k % 3);
  s.sensor = static_cast<uint8_t>((k / 4) % 4);
  s.key = (k / 4) % 2 == 0;
  return s;
}

inline tagBOX_FRAMEID FrameIdOf(int box, int k) {
  FramePlan s = PlannedFrame(box, k);
  return tagBOX_FRAMEID{s.time, s.camera, static_cast<uint8_t>(k), 0};
}

inline std::string VideoOf(int box, int k) { return dvr::StrFormat("box%d frame%d", box, k); }

// One frame of the site.
struct FrameRef {
  int box = 0;
  int k = -1;
  bool operator==(const FrameRef& other) const { return box == other.box && k == other.k; }
};
inline std::ostream& operator<<(std::ostream& out, const FrameRef& f) {
  return out << "(" << f.box << "," << f.k << ")";
}

// What a test asks of the frames: the selects and the key-frame and one-camera filters.
struct Filter {
  int32_t cameraSelect = 0xF;
  int32_t sensorSelect = -1;
  bool keyOnly = false;
  int oneCamera = -1;  // -1: any camera
};

// Whether frame k of a box passes the filter.
inline bool Passes(const Filter& filter, int box, int k) {
  FramePlan s = PlannedFrame(box, k);
  if (!((static_cast<uint32_t>(filter.cameraSelect) >> s.camera) & 1)) return false;
  if (!((static_cast<uint32_t>(filter.sensorSelect) >> s.sensor) & 1)) return false;
  if (filter.keyOnly && !s.key) return false;
  if (filter.oneCamera >= 0 && s.camera != filter.oneCamera) return false;
  return true;
}

// The frames of the boxes `contents` (in that order, kFramesPerBox each) that pass the filter.
inline std::vector<FrameRef> PassingIn(const std::vector<int>& contents, const Filter& filter) {
  std::vector<FrameRef> frames;
  for (int box : contents)
    for (int k = 0; k < kFramesPerBox; ++k)
      if (Passes(filter, box, k)) frames.push_back({box, k});
  return frames;
}

// The frames of PassingIn(contents, filter) up to frame `from` of those boxes, nearest first.
inline std::vector<FrameRef> PassingBackIn(const std::vector<int>& contents, const Filter& filter,
                                           FrameRef from) {
  std::vector<FrameRef> frames;
  for (int box : contents) {
    for (int k = 0; k < kFramesPerBox; ++k) {
      if (Passes(filter, box, k)) frames.insert(frames.begin(), FrameRef{box, k});
      if (FrameRef{box, k} == from) return frames;
    }
  }
  ADD_FAILURE() << from << " is in none of the boxes";
  return frames;
}

// The frames that pass the filter, in catalogue order; box 3 holds `framesOfBox3` frames.
inline std::vector<FrameRef> Passing(const Filter& filter, int framesOfBox3 = kFramesPerBox) {
  std::vector<FrameRef> frames;
  for (int box = 1; box <= kBoxCount; ++box) {
    int n = box == 3 ? framesOfBox3 : kFramesPerBox;
    for (int k = 0; k < n; ++k)
      if (Passes(filter, box, k)) frames.push_back({box, k});
  }
  return frames;
}

// The part of `frames` from `from` on (forward) or up to it, reversed (backward).
inline std::vector<FrameRef> From(const std::vector<FrameRef>& frames, FrameRef from,
                                  bool forward) {
  auto before = [](FrameRef a, FrameRef b) {
    return a.box < b.box || (a.box == b.box && a.k < b.k);
  };
  std::vector<FrameRef> out;
  if (forward) {
    for (const FrameRef& f : frames)
      if (!before(f, from)) out.push_back(f);
  } else {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it)
      if (!before(from, *it)) out.push_back(*it);
  }
  return out;
}

// Which frame of the site a frame handed out is; checks that its record and payload belong to it.
inline FrameRef RefOf(CZFrame& frame) {
  const tagBOX_INDEX* record = frame.GetIndex();
  if (record == nullptr) {
    ADD_FAILURE() << "a frame without a record";
    return {};
  }
  int32_t offset = record->frameID.lTime - kT0;
  FrameRef ref{offset / 300 + 1, (offset % 300) / 5};
  FramePlan s = PlannedFrame(ref.box, ref.k);
  EXPECT_EQ(record->frameID.byCamera, s.camera) << ref;
  EXPECT_EQ(record->bySensor, s.sensor) << ref;
  EXPECT_EQ(record->byKeyFrame, s.key ? 1 : 0) << ref;
  EXPECT_EQ(record->dwItemNo, static_cast<uint32_t>(ref.k + 1)) << ref;
  uint32_t length = 0;
  const uint8_t* video = frame.GetVideoData(&length);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(video), length), VideoOf(ref.box, ref.k));
  return ref;
}

struct Moved {
  int32_t result;
  FrameRef frame;
};

// One MoveFrame of a controller, asking for the frame.
template <typename Controller>
Moved Move(Controller& controller, int32_t flags, int32_t time = 0, int32_t camera = 0,
           const tagBOX_FRAMEID* target = nullptr) {
  CZFrame* raw = nullptr;
  int32_t result = controller.MoveFrame(flags | kLoad, time, camera, target, &raw);
  std::unique_ptr<CZFrame> frame(raw);
  Moved moved{result, {}};
  if (result == rc::kOk) {
    if (frame)
      moved.frame = RefOf(*frame);
    else
      ADD_FAILURE() << "a move found a frame but gave none";
  } else if (frame) {
    ADD_FAILURE() << "a failed move gave a frame";
  }
  return moved;
}

// The frames of repeated moves with `flags` until one fails; *last gets that result.
template <typename Controller>
std::vector<FrameRef> Walk(Controller& controller, int32_t flags, int32_t* last, int32_t time = 0,
                           int32_t camera = 0) {
  std::vector<FrameRef> frames;
  for (int i = 0; i < 4 * kBoxCount * kFramesPerBox; ++i) {
    Moved moved = Move(controller, flags, time, camera);
    if (moved.result != rc::kOk) {
      *last = moved.result;
      return frames;
    }
    frames.push_back(moved.frame);
  }
  ADD_FAILURE() << "the walk did not end";
  *last = -1;
  return frames;
}

inline std::string DataFolder(char drive) {
  return dvr::StrFormat("%c:\\ZRV\\%s", drive, CZUtil::SUIDToString(&kSite).c_str());
}

// The base path of the box files named by `id` in the data folder of a drive.
inline std::string BasePathOn(char drive, int32_t id) {
  tagIDENTIFY identify{id};
  return DataFolder(drive) + "\\" + CZUtil::BoxIDToString(&identify);
}

inline std::string BasePath(int box) { return BasePathOn(BoxDrive(box), box); }

inline std::string DriveRoot(int box) { return std::string(1, BoxDrive(box)) + ":\\"; }

// Appends frames `from` to `to` - 1 of a box to an open writer.
inline void WriteFrames(CBoxManagerWriter& writer, int box, int from, int to) {
  for (int k = from; k < to; ++k) {
    FramePlan s = PlannedFrame(box, k);
    tagBOX_INDEX record{};
    record.frameID = FrameIdOf(box, k);
    record.refFrameID = record.frameID;
    record.bySensor = s.sensor;
    record.byImageFormat = 3;
    record.byKeyFrame = s.key ? 1 : 0;
    CZFrame frame;
    std::string video = VideoOf(box, k);
    ASSERT_TRUE(frame.SetIndex(&record));
    ASSERT_TRUE(frame.SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                                   static_cast<uint32_t>(video.size())));
    ASSERT_EQ(writer.Write(&frame), rc::kOk);
  }
}

// One box of a site: the frames of box `content` (PlannedFrame(content, k)), in files named by `id`
// on a drive, with a header that says `id`; `events` adds its Time events at kEventFrames.
struct SiteBox {
  char drive;
  int32_t id;
  int content;
  bool events = true;
};

// The boxes of the standard site: box b holds the frames of box b, on BoxDrive(b).
inline std::vector<SiteBox> StandardBoxes() {
  std::vector<SiteBox> boxes;
  for (int box = 1; box <= kBoxCount; ++box) boxes.push_back({BoxDrive(box), box, box});
  return boxes;
}

// The site on disk, gathered. Each test builds its own in its own temporary folders.
class PlaybackSite {
  // First, so that the drive map and the settings are in place before anything else is made.
  dvrtest::TempDir drives_;
  std::string drivesText_;
  dvrtest::TempHome home_;

 public:
  PlaybackSite()
      : drivesText_("C=" + drives_.Sub("C") + ";D=" + drives_.Sub("D")), home_(drivesText_) {}

  // Writes the boxes and the index files, gathers the catalogue and adds the events: the Time
  // events of every box that has them, and a Sensor event at frame 8 of the frames of box 3.
  void Build(const std::vector<SiteBox>& boxes = StandardBoxes()) {
    for (char drive : {'C', 'D'}) {
      ASSERT_EQ(CZUtil::MakeDirectory(DataFolder(drive)), 1);
      ASSERT_EQ(CIndexManager::Create(DataFolder(drive) + "\\", kSite, 0, kRingLength, kRingLength),
                rc::kOk);
    }
    for (const SiteBox& box : boxes) ASSERT_NO_FATAL_FAILURE(WriteBox(box));
    ASSERT_NO_FATAL_FAILURE(Gather());
    for (const SiteBox& box : boxes) {
      if (!box.events) continue;
      const std::string root = std::string(1, box.drive) + ":\\";
      for (int k : kEventFrames) {
        ASSERT_EQ(indexes.AddIndex(root, box.id, FrameIdOf(box.content, k), k + 1, kIndexKindTime),
                  rc::kOk);
      }
      if (box.content == 3) {
        ASSERT_EQ(indexes.AddIndex(root, box.id, FrameIdOf(3, 8), 9, kIndexKindSensor), rc::kOk);
      }
    }
  }

  // A drive walk over the data folders, trusting their box list files when the settings say so.
  void Gather() {
    indexes.Destroy();
    GUID site = kSite;
    ASSERT_EQ(catalogue.GatheringInformation(&site, "", "", "", &indexes, 2, nullptr, nullptr),
              rc::kOk);
  }

  // Records the box's sixteen frames into new files.
  static void WriteBox(const SiteBox& box) {
    const std::string base = BasePathOn(box.drive, box.id);
    tagBOX_FILE_INDEXHDR indexHeader;
    tagBOX_FILE_FRAMEHDR frameHeader;
    ASSERT_EQ(CBoxManagerBase::CreateBox(base, kSite, box.id, kIndexFileSize, kDataFileSize,
                                         &indexHeader, &frameHeader),
              rc::kOk);
    CBoxManagerWriter writer;
    ASSERT_EQ(writer.LoadBox(base, kIndexFileSize, kDataFileSize, CBoxManagerWriter::kModeNew,
                             &indexHeader, &frameHeader),
              rc::kOk);
    WriteFrames(writer, box.content, 0, kFramesPerBox);
    ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
  }

  // An event of `kind` for frame k of a box, on the box's drive.
  void AddEvent(int box, int k, int32_t kind) {
    ASSERT_EQ(indexes.AddIndex(DriveRoot(box), box, FrameIdOf(box, k), k + 1, kind), rc::kOk);
  }
  // A Time event with any entry values, on a drive.
  void AddRawEvent(char drive, int32_t boxId, int32_t time, uint32_t itemNo) {
    tagBOX_FRAMEID id{time, 0, 0, 0};
    ASSERT_EQ(indexes.AddIndex(std::string(1, drive) + ":\\", boxId, id, itemNo, kIndexKindTime),
              rc::kOk);
  }

  CTotalIndexManager indexes;
  CConstitutionData catalogue;
};

}  // namespace playbacktest
