// The site's read controller over what the application's recorder (tool::Recorder) records:
// boxes on alternating drives, the oldest reused once the planned boxes are full, a restart that
// trusts the box lists saved at the stop and resumes the write box, and a viewer that plays the
// box being written. The recorder tells an
// observer what it stored; every frame a controller hands out is checked against that (its
// identity and payload digest), and the walks give every counted frame once, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/RecordedFrame.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "platform/Env.h"
#include "platform/Text.h"
#include "playback/PlaybackSite.h"
#include "playback/RCSiteLocalSearch.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace {

using playbacktest::kBwd;
using playbacktest::kFirst;
using playbacktest::kFwd;
using playbacktest::kLoad;
using playbacktest::kTestStart;

constexpr int kCameras = 4;
constexpr int64_t kPictureEveryUs = 200000;  // five pictures a second per camera
constexpr uint64_t kKeyEvery = 5;            // a key frame a second per camera
constexpr uint32_t kBoxes = 4;
constexpr uint32_t kRecordsPerBox = 48;
constexpr int32_t kLatestTime = 0x7FFFFFFF;

using Key = std::pair<int32_t, uint32_t>;  // box id, record index

// What the recorder said it stored: the frames of every box it keeps, and how many of them the
// box's last completed header write counts.
class StoredFrames : public tool::RecorderObserver {
 public:
  struct Frame {
    tagBOX_FRAMEID id{};
    uint64_t digest = 0;
    bool key = false;
  };
  struct Box {
    std::vector<Frame> frames;
    uint32_t counted = 0;
  };

  void FrameWritten(int32_t boxId, uint32_t index, const tagBOX_FRAMEID& id,
                    uint64_t digest) override {
    std::vector<Frame>& frames = boxes[boxId].frames;
    frames.resize(index);
    frames.push_back({id, digest, false});
    last = {boxId, index};
  }
  void HeaderWritten(int32_t boxId, uint32_t count) override { boxes[boxId].counted = count; }
  void Reusing(int32_t oldId, int32_t) override {
    boxes.erase(oldId);
    ++reuses;
  }
  void NewBox(int32_t boxId) override { boxes[boxId] = Box{}; }
  void Resumed(int32_t boxId, uint32_t count) override {
    boxes[boxId].frames.resize(count);
    ++resumes;
  }
  void Unresumable(int32_t, int32_t) override { ADD_FAILURE() << "the write box was not resumed"; }
  void Saved(int32_t) override {}

  // The counted frames of every box, in box order.
  std::vector<Key> Counted() const {
    std::vector<Key> keys;
    for (const auto& [id, box] : boxes)
      for (uint32_t k = 0; k < box.counted; ++k) keys.push_back({id, k});
    return keys;
  }
  // The counted frames after `from` going forward, or before it going backward (nearest first).
  std::vector<Key> CountedFrom(const Key& from, bool forward) const {
    std::vector<Key> out;
    const std::vector<Key> all = Counted();
    if (forward) {
      for (const Key& key : all)
        if (key > from) out.push_back(key);
    } else {
      for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (*it < from) out.push_back(*it);
    }
    return out;
  }
  // The first counted key frame of the oldest box, or the last one of the newest: where the
  // earliest and the latest Time event lead.
  Key OuterKeyFrame(bool first) const {
    const std::vector<Key> all = Counted();
    if (first) {
      for (const Key& key : all)
        if (boxes.at(key.first).frames[key.second].key) return key;
    } else {
      for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (boxes.at(it->first).frames[it->second].key) return *it;
    }
    return {0, 0};
  }

  std::map<int32_t, Box> boxes;  // the boxes kept, by id
  Key last{};                    // the frame written last
  int reuses = 0;
  int resumes = 0;
};

// A recording of synthetic frames: frame n is camera n % 4's picture n / 4, a key frame every
// second of a camera, with 100 to 2,100 video bytes in runs of 40 frames of about one size, so
// that some boxes fill by their index and others by their data.
class Recording {
 public:
  Recording(const tool::StoreOptions& storeOptions, StoredFrames* stored,
            uint32_t framesPerHeader = 0)
      : store_(storeOptions), stored_(stored), recorder_(&store_, Options(framesPerHeader)) {
    recorder_.Start();
    firstTimeUs_ = recorder_.FirstTimeUs();
  }

  void Feed(int frames) {
    for (int i = 0; i < frames; ++i, ++n_) {
      const uint64_t picture = n_ / kCameras;
      std::vector<uint8_t> video(100 + (n_ / 40) % 3 * 900 + n_ % 200,
                                 static_cast<uint8_t>(n_ * 31));
      const std::string label = dvr::StrFormat("frame %llu ", static_cast<unsigned long long>(n_));
      std::copy(label.begin(), label.end(), video.begin());
      tool::FrameToRecord frame;
      frame.camera = static_cast<int>(n_ % kCameras);
      frame.timeUs = firstTimeUs_ + static_cast<int64_t>(picture) * kPictureEveryUs;
      frame.key = picture % kKeyEvery == 0;
      frame.imageFormat = kFormatH264;
      frame.video = video.data();
      frame.videoSize = static_cast<uint32_t>(video.size());
      ASSERT_TRUE(recorder_.Write(frame));
      stored_->boxes[stored_->last.first].frames[stored_->last.second].key = frame.key;
    }
  }
  // Feeds frames until `done` holds (checked before each frame).
  template <typename Done>
  void FeedUntil(Done done) {
    for (int i = 0; i < 5000 && !done(); ++i) ASSERT_NO_FATAL_FAILURE(Feed(1));
    ASSERT_TRUE(done()) << "the recording did not reach its goal";
  }
  void Stop() { recorder_.Stop(); }

  tool::Store& store() { return store_; }

 private:
  tool::RecorderOptions Options(uint32_t framesPerHeader) {
    tool::RecorderOptions options;
    options.boxes = kBoxes;
    options.boxDataSize = 64 * 1024;
    options.recordsPerBox = kRecordsPerBox;
    options.observer = stored_;
    if (framesPerHeader > 0)
      options.framesToNextHeader = [framesPerHeader] { return framesPerHeader; };
    return options;
  }

  tool::Store store_;
  StoredFrames* stored_;
  tool::Recorder recorder_;
  int64_t firstTimeUs_ = 0;
  uint64_t n_ = 0;
};

// The catalogue and event rings as a viewer gathers them, and a controller over them.
struct Viewer {
  explicit Viewer(tool::Store& store)
      : catalogue(store.env()), indexes(store.env()), controller(store.env()) {
    store.GatherForViewing(&catalogue, &indexes);
    EXPECT_EQ(controller.Create(&catalogue, &indexes), rc::kOk);
    controller.SetCameraSelect(-1);
  }
  // The box ids and drives of the catalogue, in its order.
  std::vector<std::pair<int32_t, char>> Boxes() {
    std::vector<std::pair<int32_t, char>> boxes;
    POSITION pos = kNoPosition;
    for (int32_t r = catalogue.GetFirstItemPos(&pos); r == rc::kOk;
         r = catalogue.GetNextItemPos(&pos)) {
      tagBOX_INFORMATION record{};
      EXPECT_EQ(catalogue.GetPositionItem(&pos, &record), rc::kOk);
      boxes.push_back({record.lBoxID, record.szPath[0]});
    }
    return boxes;
  }

  CConstitutionData catalogue;
  CTotalIndexManager indexes;
  CRCSiteLocalSearch controller;
};

struct Seen {
  int32_t result;
  Key key;  // the frame handed out; {0, 0} when the move failed
};

// One move asking for the frame, which must be the one the recorder stored there.
Seen Move(Viewer& viewer, const StoredFrames& stored, int32_t flags, int32_t time = 0) {
  CZFrame* raw = nullptr;
  const int32_t result = viewer.controller.MoveFrame(flags | kLoad, time, 0, nullptr, &raw);
  std::unique_ptr<CZFrame> frame(raw);
  Seen seen{result, {0, 0}};
  if (result != rc::kOk) {
    EXPECT_EQ(frame, nullptr) << "a failed move gave a frame";
    return seen;
  }
  if (frame == nullptr || frame->GetIndex() == nullptr || frame->GetIndex()->dwItemNo == 0) {
    ADD_FAILURE() << "a move found a frame but gave no written record";
    return seen;
  }
  tagBOX_FILE_INDEXHDR header{};
  viewer.controller.GetCurrentBoxHeader(&header, nullptr);
  const Key key{header.lBoxID, frame->GetIndex()->dwItemNo - 1};
  const auto box = stored.boxes.find(key.first);
  if (box == stored.boxes.end() || key.second >= box->second.frames.size()) {
    ADD_FAILURE() << "box " << key.first << " record " << key.second << " was never stored";
    return seen;
  }
  const StoredFrames::Frame& expected = box->second.frames[key.second];
  const tagBOX_FRAMEID& id = frame->GetIndex()->frameID;
  EXPECT_EQ(id.lTime, expected.id.lTime) << key.first << "/" << key.second;
  EXPECT_EQ(id.byCamera, expected.id.byCamera) << key.first << "/" << key.second;
  EXPECT_EQ(id.byFrameCount, expected.id.byFrameCount) << key.first << "/" << key.second;
  EXPECT_EQ(tool::PayloadDigest(frame->GetData(), frame->GetDataSize()), expected.digest)
      << key.first << "/" << key.second;
  seen.key = key;
  return seen;
}

// The frames of repeated moves with `flags` until one fails; *last gets that result.
std::vector<Key> Walk(Viewer& viewer, const StoredFrames& stored, int32_t flags, int32_t* last) {
  std::vector<Key> keys;
  const size_t most = 2 * stored.Counted().size() + 10;
  for (size_t i = 0; i < most; ++i) {
    const Seen seen = Move(viewer, stored, flags);
    if (seen.result != rc::kOk) {
      *last = seen.result;
      return keys;
    }
    keys.push_back(seen.key);
  }
  ADD_FAILURE() << "the walk did not end";
  *last = -1;
  return keys;
}

std::vector<Key> Reversed(std::vector<Key> keys) {
  std::reverse(keys.begin(), keys.end());
  return keys;
}

class RecorderPlaybackTest : public ::testing::Test {
 protected:
  RecorderPlaybackTest() {
    options_.home = dir_.path();
    options_.drives = "C=" + dir_.Sub("C") + ";D=" + dir_.Sub("D");
  }

  // From the earliest Time event to the start and then to the end, and from the latest to the
  // end and then to the start: every counted frame comes once, in order.
  void CheckFullWalks(tool::Store& store) {
    const std::vector<Key> counted = stored_.Counted();
    ASSERT_FALSE(counted.empty());
    int32_t last = 0;
    for (bool forward : {true, false}) {
      SCOPED_TRACE(forward ? "from the earliest event" : "from the latest event");
      Viewer viewer(store);
      const Seen first = Move(viewer, stored_, kFirst | kTestStart | (forward ? kFwd : kBwd),
                              forward ? 0 : kLatestTime);
      ASSERT_EQ(first.result, rc::kOk);
      EXPECT_EQ(first.key, stored_.OuterKeyFrame(forward));
      EXPECT_EQ(Walk(viewer, stored_, forward ? kBwd : kFwd, &last),
                stored_.CountedFrom(first.key, !forward));
      EXPECT_EQ(last, forward ? rc::kNoPrevious : rc::kNoNext);
      EXPECT_EQ(Walk(viewer, stored_, forward ? kFwd : kBwd, &last),
                forward ? counted : Reversed(counted));
      EXPECT_EQ(last, forward ? rc::kNoNext : rc::kNoPrevious);
    }
  }

  dvrtest::TempDir dir_;
  tool::StoreOptions options_;
  StoredFrames stored_;
};

TEST_F(RecorderPlaybackTest, PlaysEveryCountedFrameThroughReusesAndARestart) {
  {
    Recording recording(options_, &stored_);
    ASSERT_NO_FATAL_FAILURE(recording.FeedUntil([&] {
      return stored_.reuses >= static_cast<int>(2 * kBoxes) &&
             stored_.boxes.rbegin()->second.frames.size() == 7;
    }));
    recording.Stop();
    Viewer viewer(recording.store());
    // The boxes kept, oldest first, on drives taking turns.
    const std::vector<std::pair<int32_t, char>> boxes = viewer.Boxes();
    ASSERT_EQ(boxes.size(), kBoxes);
    auto model = stored_.boxes.begin();
    for (size_t i = 0; i < boxes.size(); ++i, ++model) {
      EXPECT_EQ(boxes[i].first, model->first);
      if (i > 0) {
        EXPECT_NE(boxes[i].second, boxes[i - 1].second) << "box " << boxes[i].first;
      }
    }
    ASSERT_NO_FATAL_FAILURE(CheckFullWalks(recording.store()));
  }

  // Started again, the recorder resumes the box it was writing and goes on through more reuses.
  const int32_t resumed = stored_.last.first;
  const size_t had = stored_.boxes.at(resumed).frames.size();
  Recording again(options_, &stored_);
  EXPECT_EQ(stored_.resumes, 1);
  ASSERT_EQ(had, 7u);
  ASSERT_NO_FATAL_FAILURE(again.Feed(3));
  EXPECT_EQ(stored_.last, Key(resumed, 9u));
  const int reuses = stored_.reuses;
  ASSERT_NO_FATAL_FAILURE(again.FeedUntil([&] { return stored_.reuses >= reuses + 2; }));
  again.Stop();
  ASSERT_NO_FATAL_FAILURE(CheckFullWalks(again.store()));
}

// Counts the box index files opened through it.
class IndexOpenCounter : public dvr::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override {
    if (path.size() > 4 && dvr::ToLowerAscii(path.substr(path.size() - 4)) == ".bix") ++opens;
    return EnvWrapper::OpenFile(path, mode, error);
  }
  int opens = 0;
};

TEST_F(RecorderPlaybackTest, ARestartTrustsTheBoxListsTheRecorderSavedAtItsStop) {
  {
    Recording recording(options_, &stored_);
    ASSERT_NO_FATAL_FAILURE(recording.FeedUntil([&] {
      return stored_.reuses >= static_cast<int>(kBoxes) &&
             stored_.boxes.rbegin()->second.frames.size() == 5;
    }));
    recording.Stop();
    tool::Store& store = recording.store();
    EXPECT_EQ(CZUtil::GetRegValueString(store.env(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                                        dvr::kUpdateBoxListValue),
              "NO");

    // A recorder's gathering takes the boxes, their order and the write box from the lists,
    // without opening a single box.
    IndexOpenCounter counter(store.env());
    CConstitutionData catalogue(&counter);
    CTotalIndexManager indexes(&counter);
    GUID site = store.Site();
    ASSERT_EQ(
        catalogue.GatheringInformation(&site, "dvrstore site", "dvrstore recorder", "", &indexes,
                                       CConstitutionData::kModeRecording, nullptr, nullptr),
        rc::kOk);
    EXPECT_EQ(counter.opens, 0);
    std::vector<int32_t> ids;
    POSITION pos = kNoPosition;
    for (int32_t r = catalogue.GetFirstItemPos(&pos); r == rc::kOk;
         r = catalogue.GetNextItemPos(&pos)) {
      tagBOX_INFORMATION record{};
      ASSERT_EQ(catalogue.GetPositionItem(&pos, &record), rc::kOk);
      ids.push_back(record.lBoxID);
    }
    std::vector<int32_t> kept;
    for (const auto& [id, box] : stored_.boxes) kept.push_back(id);
    EXPECT_EQ(ids, kept);
    int approximate = -1;
    ASSERT_EQ(catalogue.GetFirstWriteFilePos(&pos, &approximate), rc::kOk);
    EXPECT_EQ(approximate, 0);
    tagBOX_INFORMATION written{};
    ASSERT_EQ(catalogue.GetPositionItem(&pos, &written), rc::kOk);
    EXPECT_EQ(written.lBoxID, stored_.last.first);
  }

  // The recorder started again resumes that box where it stood.
  const Key before = stored_.last;
  Recording again(options_, &stored_);
  EXPECT_EQ(stored_.resumes, 1);
  ASSERT_NO_FATAL_FAILURE(again.Feed(1));
  EXPECT_EQ(stored_.last, Key(before.first, before.second + 1));
  again.Stop();
  ASSERT_NO_FATAL_FAILURE(CheckFullWalks(again.store()));
}

TEST_F(RecorderPlaybackTest, AViewerOfTheBoxBeingWrittenSeesItsNewFramesOnceItLoadsItAgain) {
  Recording recording(options_, &stored_, /*framesPerHeader=*/1);
  ASSERT_NO_FATAL_FAILURE(recording.FeedUntil([&] {
    return stored_.boxes.size() == 3 && stored_.boxes.rbegin()->second.frames.size() == 4;
  }));
  const int32_t live = stored_.boxes.rbegin()->first;

  // A viewer plays from the start to the end of the box being written, as it loaded it.
  Viewer viewer(recording.store());
  ASSERT_EQ(Move(viewer, stored_, kFirst | kTestStart | kFwd, 0).result, rc::kOk);
  int32_t last = 0;
  std::vector<Key> seen = Walk(viewer, stored_, kFwd, &last);
  EXPECT_EQ(last, rc::kNoNext);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), Key(live, 3u));

  // The recorder goes on in the same box: the loaded box keeps its count...
  ASSERT_NO_FATAL_FAILURE(recording.Feed(6));
  ASSERT_EQ(stored_.last.first, live);
  EXPECT_EQ(Move(viewer, stored_, kFwd).result, rc::kNoNext);
  // ...and out into the box before and back in, the new frames come, each once.
  Seen back = Move(viewer, stored_, kBwd);
  for (int i = 0; i < 10 && back.result == rc::kOk && back.key.first == live; ++i)
    back = Move(viewer, stored_, kBwd);
  ASSERT_EQ(back.result, rc::kOk);
  ASSERT_LT(back.key.first, live);
  EXPECT_EQ(Walk(viewer, stored_, kFwd, &last), stored_.CountedFrom(back.key, true));
  EXPECT_EQ(last, rc::kNoNext);
  EXPECT_EQ(stored_.CountedFrom(back.key, true).back(), Key(live, 9u));
  recording.Stop();
}

}  // namespace
