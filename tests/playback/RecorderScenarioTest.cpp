// The library driven the way a recorder application drives it, end to end: the start-up
// gathering on empty data folders, recording into boxes on alternating drives with Time events,
// reusing the oldest boxes once the disk is full, saving the catalogue and starting again, and
// playing back with the site's read controller, also while the recorder writes and reuses boxes.
// Every frame a controller hands out is checked against what the recorder wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "box/BoxManagerBase.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "platform/Env.h"
#include "platform/Text.h"
#include "playback/PlaybackSite.h"
#include "playback/RCSiteLocalSearch.h"
#include "playback/RecorderScenario.h"
#include "util/ZUtil.h"

namespace {

using namespace recordertest;

constexpr int32_t kAllCameras = 0xF;

// Counts the box index files opened through it.
class IndexOpenCounter : public dvr::EnvWrapper {
 public:
  IndexOpenCounter() : EnvWrapper(dvr::Env::Default()) {}
  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override {
    if (path.size() > 4 && dvr::ToLowerAscii(path.substr(path.size() - 4)) == ".bix") ++opens;
    return EnvWrapper::OpenFile(path, mode, error);
  }
  int opens = 0;
};

// The base names of the box files of a data folder.
std::set<std::string> BoxFilesOf(char drive, const char* extension) {
  std::vector<dvr::FindData> found;
  dvr::Env::Default()->FindFiles(DataFolder(drive) + "\\*." + extension, &found);
  std::set<std::string> names;
  for (const dvr::FindData& f : found) names.insert(f.name.substr(0, f.name.size() - 4));
  return names;
}

std::vector<int> Reversed(std::vector<int> frames) {
  std::reverse(frames.begin(), frames.end());
  return frames;
}

class RecorderScenarioTest : public ::testing::Test {
 protected:
  // Start-up on a fresh site: the data folders and their event index files exist, no box yet.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MakeDataFolders());
    ASSERT_EQ(Gather(site_.catalogue, site_.indexes), rc::kNoBox);
  }

  static void Play(CRCSiteLocalSearch& controller, CConstitutionData& catalogue,
                   CTotalIndexManager& indexes) {
    ASSERT_EQ(controller.Create(&catalogue, &indexes), rc::kOk);
    controller.SetCameraSelect(kAllCameras);
  }

  // A first-frame search examining the event's own frame.
  Seen First(CRCSiteLocalSearch& controller, int32_t time, bool forward) {
    return Move(controller, model_, kFirst | (forward ? kFwd : kBwd) | kTestStart, time);
  }

  // Full walks both ways: from a first frame to one end of the catalogue, then all the way to the
  // other end. Every visible frame comes back exactly once, in identity order.
  void CheckFullWalks(CConstitutionData& catalogue, CTotalIndexManager& indexes) {
    const std::vector<int> visible = model_.Visible();
    ASSERT_FALSE(visible.empty());
    int32_t last = 0;
    {
      SCOPED_TRACE("forward");
      CRCSiteLocalSearch controller;
      ASSERT_NO_FATAL_FAILURE(Play(controller, catalogue, indexes));
      const Expected expected = model_.FirstFrame(kT0 - 1000, true);
      const Seen first = First(controller, kT0 - 1000, true);
      ASSERT_EQ(first.result, expected.result);
      ASSERT_EQ(first.n, expected.n);
      EXPECT_EQ(Walk(controller, model_, kBwd, &last), model_.VisibleFrom(first.n, false));
      EXPECT_EQ(last, rc::kNoPrevious);
      EXPECT_EQ(Walk(controller, model_, kFwd, &last), visible);
      EXPECT_EQ(last, rc::kNoNext);
    }
    {
      SCOPED_TRACE("backward");
      CRCSiteLocalSearch controller;
      ASSERT_NO_FATAL_FAILURE(Play(controller, catalogue, indexes));
      const int32_t after = FrameTime(model_.next) + 1000;
      const Expected expected = model_.FirstFrame(after, false);
      const Seen first = First(controller, after, false);
      ASSERT_EQ(first.result, expected.result);
      ASSERT_EQ(first.n, expected.n);
      EXPECT_EQ(Walk(controller, model_, kFwd, &last), model_.VisibleFrom(first.n, true));
      EXPECT_EQ(last, rc::kNoNext);
      EXPECT_EQ(Walk(controller, model_, kBwd, &last), Reversed(visible));
      EXPECT_EQ(last, rc::kNoPrevious);
    }
  }

  // First-frame searches in both directions at times around every box, before everything and
  // after everything, with one controller that loads box after box.
  void CheckFirstFrames(CConstitutionData& catalogue, CTotalIndexManager& indexes) {
    std::vector<int32_t> times = {kT0 - 1000, FrameTime(model_.next) + 1000};
    for (const auto& [id, box] : model_.boxes) {
      if (box.frames.empty()) continue;
      const int32_t start = FrameTime(box.frames.front());
      const int32_t end = FrameTime(box.frames.back());
      for (int32_t t : {start - 100, start, start + 30, end, end + 1}) times.push_back(t);
    }
    CRCSiteLocalSearch controller;
    ASSERT_NO_FATAL_FAILURE(Play(controller, catalogue, indexes));
    for (int32_t t : times) {
      for (bool forward : {true, false}) {
        if (t < 0) continue;
        const Expected expected = model_.FirstFrame(t, forward);
        const Seen seen = First(controller, t, forward);
        EXPECT_EQ(seen.result, expected.result) << "time T0" << t - kT0 << " forward " << forward;
        EXPECT_EQ(seen.n, expected.n) << "time T0" << t - kT0 << " forward " << forward;
      }
    }
  }

  // The data folders hold exactly the box files of the catalogue.
  void CheckFilesOnDisk() {
    for (char drive : {'C', 'D'}) {
      std::set<std::string> names;
      for (const auto& [id, box] : model_.boxes)
        if (box.drive == drive) names.insert(box.name);
      EXPECT_EQ(BoxFilesOf(drive, "bix"), names) << drive;
      EXPECT_EQ(BoxFilesOf(drive, "box"), names) << drive;
    }
  }

  // The Time rings of both drives hold the events the model expects.
  void CheckEventCounts() {
    for (char drive : {'C', 'D'}) {
      CIndexManager ring;
      ASSERT_EQ(ring.SetIndexFileName(DataFolder(drive) + "\\Time.inx"), rc::kOk);
      EXPECT_EQ(ring.GetIndexCount(), model_.events[drive].size()) << drive;
    }
  }

  playbacktest::PlaybackSite site_;  // the drives C: and D:; its catalogue and index are ours
  SiteModel model_;
};

TEST_F(RecorderScenarioTest, StartUpRecordsIntoNewBoxesOnAlternatingDrives) {
  // The empty gathering: both data folders take part, there is no box and no write box yet.
  std::string drives;
  ASSERT_EQ(site_.catalogue.GetUsedDrives(&drives), rc::kOk);
  EXPECT_EQ(drives, "CD");
  uint32_t total = 99;
  ASSERT_EQ(site_.catalogue.GetTotalCnt(&total), rc::kOk);
  EXPECT_EQ(total, 0u);

  ScenarioWriter recorder(&model_, &site_.catalogue, &site_.indexes);
  ASSERT_NO_FATAL_FAILURE(recorder.Start());
  ASSERT_NO_FATAL_FAILURE(recorder.RecordUntil(
      [&] { return model_.boxes.size() == kDiskBoxes && model_.Current().frames.size() == 10; }));
  ASSERT_NO_FATAL_FAILURE(recorder.WriteHeader());

  const std::vector<Entry> entries = Entries(site_.catalogue);
  ASSERT_EQ(entries, Entries(model_));
  for (const Entry& e : entries) {
    EXPECT_EQ(e.path, DataFolder(e.id % 2 == 1 ? 'C' : 'D')) << e;
    EXPECT_EQ(e.name, dvr::StrFormat("%08d", e.id)) << e;
  }
  EXPECT_EQ(Setting(dvr::kCurrentWriteBoxValue), "6");
  EXPECT_EQ(Setting(dvr::kMinBoxIDValue), "1");
  EXPECT_EQ(Setting(dvr::kTotalWritedBoxCountValue), "6");

  // Every box on disk: its header counts its frames, its records carry them.
  for (const auto& [id, box] : model_.boxes) {
    SCOPED_TRACE(testing::Message() << "box " << id);
    GUID site{};
    int32_t boxId = 0;
    int32_t count = 0;
    tagBOX_FRAMEID first{};
    tagBOX_FRAMEID last{};
    ASSERT_EQ(CBoxManagerBase::LoadInfo(DataFolder(box.drive) + "\\" + box.name + ".bix", &site,
                                        &boxId, &count, &first, &last),
              rc::kOk);
    EXPECT_EQ(boxId, id);
    EXPECT_EQ(count, static_cast<int32_t>(box.frames.size()));
    EXPECT_EQ(FrameOf(first), box.frames.front());
    EXPECT_EQ(FrameOf(last), box.frames.back());
  }
  ASSERT_NO_FATAL_FAILURE(CheckEventCounts());
  ASSERT_NO_FATAL_FAILURE(CheckFullWalks(site_.catalogue, site_.indexes));
}

TEST_F(RecorderScenarioTest, ReusingTheOldestBoxesWhileViewersPlay) {
  ScenarioWriter recorder(&model_, &site_.catalogue, &site_.indexes);
  ASSERT_NO_FATAL_FAILURE(recorder.Start());
  ASSERT_NO_FATAL_FAILURE(recorder.RecordUntil(
      [&] { return model_.boxes.size() == kDiskBoxes && model_.Current().frames.size() == 5; }));
  ASSERT_NO_FATAL_FAILURE(recorder.WriteHeader());

  // Three viewers: one in the oldest box, one in box 3 and one in box 4.
  CRCSiteLocalSearch inOldest;
  CRCSiteLocalSearch ahead;
  CRCSiteLocalSearch behind;
  std::vector<int> seenAhead;
  std::vector<int> seenBehind;
  for (CRCSiteLocalSearch* c : {&inOldest, &ahead, &behind})
    ASSERT_NO_FATAL_FAILURE(Play(*c, site_.catalogue, site_.indexes));
  Seen first = First(inOldest, kT0, true);
  ASSERT_EQ(first.result, rc::kOk);
  ASSERT_EQ(model_.BoxOf(first.n), 1);
  ASSERT_EQ(Move(inOldest, model_, kFwd).n, first.n + 1);
  seenAhead.push_back(First(ahead, kT0, true).n);
  ASSERT_NO_FATAL_FAILURE(WalkInto(ahead, model_, kFwd, 3, &seenAhead));
  ASSERT_NO_FATAL_FAILURE(WalkInto(ahead, model_, kFwd, 3, &seenAhead));  // its second frame
  seenBehind.push_back(First(behind, kT0, true).n);
  ASSERT_NO_FATAL_FAILURE(WalkInto(behind, model_, kFwd, 4, &seenBehind));
  ASSERT_NO_FATAL_FAILURE(WalkInto(behind, model_, kFwd, 4, &seenBehind));

  // The disk is full: the next box reuses box 1, renumbered to 7.
  ASSERT_NO_FATAL_FAILURE(recorder.RecordUntil(
      [&] { return model_.reused() == 1 && model_.Current().frames.size() == 4; }));
  ASSERT_NO_FATAL_FAILURE(recorder.WriteHeader());
  ASSERT_EQ(model_.current, kDiskBoxes + 1);
  ASSERT_EQ(model_.boxes.begin()->first, 2);
  ASSERT_EQ(model_.Current().name, "00000001");

  // The viewer of the reused box is told so once, then has no box.
  EXPECT_EQ(Move(inOldest, model_, kFwd).result, rc::kBoxReused);
  EXPECT_EQ(Move(inOldest, model_, kFwd).result, rc::kNotReady);
  EXPECT_EQ(Move(inOldest, model_, kBwd).result, rc::kNotReady);
  // The others play on through the catalogue as it is now: every frame once, in order, into the
  // reused box at the end and out at the start without the box that is gone, although every
  // catalogue position moved down by one when box 1 left the start of the list.
  int32_t last = 0;
  EXPECT_EQ(Walk(ahead, model_, kFwd, &last), model_.VisibleFrom(seenAhead.back(), true));
  EXPECT_EQ(last, rc::kNoNext);
  EXPECT_EQ(Walk(behind, model_, kBwd, &last), model_.VisibleFrom(seenBehind.back(), false));
  EXPECT_EQ(last, rc::kNoPrevious);

  // The next reuse removes box 2 and makes box 8 anew, while a viewer plays box 4 backward and
  // another plays box 5 forward.
  CRCSiteLocalSearch back;
  CRCSiteLocalSearch forth;
  std::vector<int> seenBack;
  std::vector<int> seenForth;
  ASSERT_NO_FATAL_FAILURE(Play(back, site_.catalogue, site_.indexes));
  ASSERT_NO_FATAL_FAILURE(Play(forth, site_.catalogue, site_.indexes));
  seenBack.push_back(First(back, kT0, true).n);
  ASSERT_NO_FATAL_FAILURE(WalkInto(back, model_, kFwd, 4, &seenBack));
  seenForth.push_back(First(forth, kT0, true).n);
  ASSERT_NO_FATAL_FAILURE(WalkInto(forth, model_, kFwd, 5, &seenForth));
  ASSERT_NO_FATAL_FAILURE(recorder.RecordUntil(
      [&] { return model_.reused() == 2 && model_.Current().frames.size() == 3; }));
  ASSERT_NO_FATAL_FAILURE(recorder.WriteHeader());
  ASSERT_EQ(model_.Current().name, "00000008");
  EXPECT_EQ(Walk(back, model_, kBwd, &last), model_.VisibleFrom(seenBack.back(), false));
  EXPECT_EQ(last, rc::kNoPrevious);
  EXPECT_EQ(Walk(forth, model_, kFwd, &last), model_.VisibleFrom(seenForth.back(), true));
  EXPECT_EQ(last, rc::kNoNext);

  // Round the disk twice more.
  ASSERT_NO_FATAL_FAILURE(recorder.RecordUntil([&] { return model_.reused() == 3 * kDiskBoxes; }));
  ASSERT_NO_FATAL_FAILURE(recorder.Record(3));
  ASSERT_NO_FATAL_FAILURE(recorder.WriteHeader());
  EXPECT_GT(model_.fullByIndex, 0);
  EXPECT_GT(model_.fullByData, 0);
  EXPECT_EQ(Entries(site_.catalogue), Entries(model_));
  EXPECT_EQ(Setting(dvr::kCurrentWriteBoxValue), dvr::StrFormat("%d", model_.current));
  EXPECT_EQ(Setting(dvr::kMinBoxIDValue), dvr::StrFormat("%d", model_.boxes.begin()->first));
  ASSERT_NO_FATAL_FAILURE(CheckFilesOnDisk());
  ASSERT_NO_FATAL_FAILURE(CheckEventCounts());
  ASSERT_NO_FATAL_FAILURE(CheckFullWalks(site_.catalogue, site_.indexes));
}

TEST_F(RecorderScenarioTest, FirstFrameSearchesAfterReuse) {
  ScenarioWriter recorder(&model_, &site_.catalogue, &site_.indexes);
  ASSERT_NO_FATAL_FAILURE(recorder.Start());
  ASSERT_NO_FATAL_FAILURE(recorder.RecordUntil(
      [&] { return model_.reused() == kDiskBoxes + 3 && model_.Current().frames.size() == 12; }));
  ASSERT_NO_FATAL_FAILURE(recorder.WriteHeader());

  CRCSiteLocalSearch controller;
  ASSERT_NO_FATAL_FAILURE(Play(controller, site_.catalogue, site_.indexes));
  const std::vector<int> visible = model_.Visible();
  ASSERT_FALSE(model_.events['C'].empty());
  ASSERT_FALSE(model_.events['D'].empty());
  const int oldestEvent = std::min(model_.events['C'].front().n, model_.events['D'].front().n);
  const int newestEvent = std::max(model_.events['C'].back().n, model_.events['D'].back().n);

  // Before the oldest surviving recording: the first Time event, which need not be the first
  // frame (the event index knows the key frames that open a minute, not every frame).
  EXPECT_EQ(First(controller, kT0, true).n, oldestEvent);
  EXPECT_GE(oldestEvent, visible.front());
  EXPECT_EQ(First(controller, kT0, false).result, rc::kNotFound);
  // After the newest: nothing forward, the newest event backward.
  const int32_t after = FrameTime(model_.next) + 600;
  EXPECT_EQ(First(controller, after, true).result, rc::kNotFound);
  EXPECT_EQ(First(controller, after, false).n, newestEvent);

  // Inside every box that holds an event, renumbered and remade ones alike: a time ten seconds
  // into the event's minute finds the event itself, whichever way the search goes.
  int renumbered = 0;
  int remade = 0;
  for (const auto& [drive, ring] : model_.events) {
    for (const EventModel& event : ring) {
      const int n = event.n;
      SCOPED_TRACE(testing::Message() << "box " << event.boxId << " frame " << n);
      const BoxModel& box = model_.boxes.at(event.boxId);
      EXPECT_EQ(box.drive, drive);
      if (box.name == dvr::StrFormat("%08d", event.boxId))
        ++remade;
      else
        ++renumbered;
      // A forward search in the minute gives the event that opens it, ten seconds earlier than
      // asked for.
      EXPECT_EQ(First(controller, FrameTime(n) + 10, true).n, n);
      EXPECT_EQ(First(controller, FrameTime(n) + 10, false).n, n);
      int32_t last = 0;
      EXPECT_EQ(Walk(controller, model_, kFwd, &last), model_.VisibleFrom(n, true));
      EXPECT_EQ(last, rc::kNoNext);
    }
  }
  EXPECT_GT(renumbered, 0);
  EXPECT_GT(remade, 0);

  // A filtered walk across the reused boxes: key frames of cameras 0 and 2 only.
  ASSERT_EQ(First(controller, kT0, true).n, oldestEvent);
  controller.SetCameraSelect(0x5);
  std::vector<int> keys;
  for (int n : model_.VisibleFrom(oldestEvent, true))
    if (IsKey(n) && FrameIdOf(n).byCamera % 2 == 0) keys.push_back(n);
  int32_t last = 0;
  EXPECT_EQ(Walk(controller, model_, kFwd | kKeyOnly, &last), keys);
  EXPECT_EQ(last, rc::kNoNext);

  ASSERT_NO_FATAL_FAILURE(CheckFirstFrames(site_.catalogue, site_.indexes));
}

TEST_F(RecorderScenarioTest, RestartTrustsTheSavedBoxLists) {
  ScenarioWriter recorder(&model_, &site_.catalogue, &site_.indexes);
  ASSERT_NO_FATAL_FAILURE(recorder.Start());
  ASSERT_NO_FATAL_FAILURE(recorder.RecordUntil(
      [&] { return model_.reused() == 3 && model_.Current().frames.size() == 6; }));
  ASSERT_NO_FATAL_FAILURE(recorder.Stop());
  const std::vector<Entry> before = Entries(site_.catalogue);
  ASSERT_EQ(before, Entries(model_));
  ASSERT_EQ(site_.catalogue.SaveFileList(), 0);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");

  // The recorder starts again: a new catalogue and index gather from the box lists, without
  // opening a single box.
  IndexOpenCounter trusting;
  CConstitutionData catalogue(&trusting);
  CTotalIndexManager indexes;
  ASSERT_EQ(Gather(catalogue, indexes), rc::kOk);
  EXPECT_EQ(Entries(catalogue), before);
  EXPECT_EQ(trusting.opens, 0);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "YES");
  std::string drives;
  ASSERT_EQ(catalogue.GetUsedDrives(&drives), rc::kOk);
  EXPECT_EQ(drives, "CD");
  int32_t written = 0;
  ASSERT_EQ(catalogue.GetTotalWritedBoxCount(&written), rc::kOk);
  EXPECT_EQ(written, model_.current);
  POSITION pos = kNoPosition;
  int approximate = -1;
  ASSERT_EQ(catalogue.GetFirstWriteFilePos(&pos, &approximate), rc::kOk);
  EXPECT_EQ(approximate, 0);
  tagBOX_INFORMATION record{};
  ASSERT_EQ(catalogue.GetPositionItem(&pos, &record), rc::kOk);
  EXPECT_EQ(record.lBoxID, model_.current);
  ASSERT_NO_FATAL_FAILURE(CheckFullWalks(catalogue, indexes));
  ASSERT_NO_FATAL_FAILURE(CheckFirstFrames(catalogue, indexes));

  // It goes on in the box it was writing, and on through two more reuses.
  const int32_t resumed = model_.current;
  const size_t had = model_.Current().frames.size();
  ScenarioWriter again(&model_, &catalogue, &indexes);
  ASSERT_NO_FATAL_FAILURE(again.Start());
  ASSERT_NO_FATAL_FAILURE(again.RecordUntil(
      [&] { return model_.reused() == 5 && model_.Current().frames.size() == 3; }));
  ASSERT_NO_FATAL_FAILURE(again.Stop());
  ASSERT_EQ(model_.boxes.count(resumed), 1u);
  EXPECT_GT(model_.boxes.at(resumed).frames.size(), had);
  EXPECT_EQ(Entries(catalogue), Entries(model_));
  ASSERT_NO_FATAL_FAILURE(CheckFilesOnDisk());
  ASSERT_NO_FATAL_FAILURE(CheckFullWalks(catalogue, indexes));

  // Started once more without a new save, it scans the data folders and finds the same boxes.
  IndexOpenCounter scanning;
  CConstitutionData scanned(&scanning);
  CTotalIndexManager scannedIndexes;
  ASSERT_EQ(Gather(scanned, scannedIndexes), rc::kOk);
  EXPECT_EQ(Entries(scanned), Entries(model_));
  EXPECT_EQ(scanning.opens, kDiskBoxes);
  ASSERT_NO_FATAL_FAILURE(CheckFullWalks(scanned, scannedIndexes));
  ASSERT_NO_FATAL_FAILURE(CheckFirstFrames(scanned, scannedIndexes));
}

TEST_F(RecorderScenarioTest, RecordingWhilePlaying) {
  ScenarioWriter recorder(&model_, &site_.catalogue, &site_.indexes);
  ASSERT_NO_FATAL_FAILURE(recorder.Start());
  ASSERT_NO_FATAL_FAILURE(recorder.RecordUntil(
      [&] { return model_.boxes.size() == 3 && model_.Current().frames.size() == 4; }));
  ASSERT_NO_FATAL_FAILURE(recorder.WriteHeader());
  const int32_t live = model_.current;

  // A viewer plays from the start into the box being written.
  CRCSiteLocalSearch controller;
  ASSERT_NO_FATAL_FAILURE(Play(controller, site_.catalogue, site_.indexes));
  std::vector<int> seen = {First(controller, kT0, true).n};
  ASSERT_EQ(seen.front(), 0);
  ASSERT_NO_FATAL_FAILURE(WalkInto(controller, model_, kFwd, live, &seen));
  const std::vector<int> loaded = model_.boxes.at(live).frames;  // four frames, all counted

  // The recorder goes on in the same box while the viewer plays; the new count reaches the disk.
  ASSERT_NO_FATAL_FAILURE(recorder.Record(6));
  ASSERT_NO_FATAL_FAILURE(recorder.WriteHeader());
  ASSERT_EQ(model_.current, live);

  // The box keeps the count it had when it was loaded: the walk ends after its fourth frame.
  int32_t last = 0;
  EXPECT_EQ(Walk(controller, model_, kFwd, &last),
            std::vector<int>(loaded.begin() + 1, loaded.end()));
  EXPECT_EQ(last, rc::kNoNext);
  EXPECT_EQ(Move(controller, model_, kFwd).result, rc::kNoNext);
  uint32_t count = 0;
  ASSERT_EQ(controller.GetBoxItemCount(&count), rc::kOk);
  EXPECT_EQ(count, loaded.size());

  // Out to the previous box and back in: the box is loaded anew and the new frames come, once.
  std::vector<int> back;
  ASSERT_NO_FATAL_FAILURE(WalkInto(controller, model_, kBwd, live - 1, &back));
  std::vector<int> expectedBack = Reversed(loaded);
  expectedBack.push_back(model_.boxes.at(live - 1).frames.back());
  EXPECT_EQ(back, expectedBack);
  EXPECT_EQ(Walk(controller, model_, kFwd, &last), model_.VisibleFrom(back.back(), true));
  EXPECT_EQ(last, rc::kNoNext);
  ASSERT_EQ(controller.GetBoxItemCount(&count), rc::kOk);
  EXPECT_EQ(count, model_.boxes.at(live).frames.size());

  // A new first-frame search loads the box anew as well.
  ASSERT_NO_FATAL_FAILURE(recorder.Record(2));
  ASSERT_NO_FATAL_FAILURE(recorder.WriteHeader());
  ASSERT_EQ(model_.current, live);
  const Expected expected = model_.FirstFrame(FrameTime(model_.next), false);
  const Seen again = First(controller, FrameTime(model_.next), false);
  ASSERT_EQ(again.result, expected.result);
  ASSERT_EQ(again.n, expected.n);
  ASSERT_EQ(model_.BoxOf(again.n), live) << "the search is to land in the box being written";
  EXPECT_EQ(Walk(controller, model_, kFwd, &last), model_.VisibleFrom(again.n, true));
  EXPECT_EQ(last, rc::kNoNext);

  // The recorder fills the box and starts the next one. The viewer at the end of the box as it
  // loaded it goes on into the new box: the frames the full box received after it was loaded
  // are passed over, since a box keeps the count it was loaded with; they come back when the
  // box is loaded again on the way back.
  const size_t known = model_.boxes.at(live).frames.size();
  ASSERT_NO_FATAL_FAILURE(recorder.RecordUntil(
      [&] { return model_.current != live && model_.Current().frames.size() == 3; }));
  ASSERT_NO_FATAL_FAILURE(recorder.WriteHeader());
  const std::vector<int>& full = model_.boxes.at(live).frames;
  ASSERT_GT(full.size(), known);
  EXPECT_EQ(Walk(controller, model_, kFwd, &last), model_.Current().frames);
  EXPECT_EQ(last, rc::kNoNext);
  EXPECT_EQ(Walk(controller, model_, kBwd, &last), Reversed(model_.Visible()));
  EXPECT_EQ(last, rc::kNoPrevious);
}

}  // namespace
