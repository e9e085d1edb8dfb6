// Playback on the recorder: the first-frame search through the Time index, moves that pass from
// box to box in catalogue order with the reader's filters, the overwrite check, and a box that the
// writer is still filling. The site is the one of PlaybackSite.h.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "box/BoxManagerWriter.h"
#include "format/BoxInformation.h"
#include "platform/Env.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/Text.h"
#include "playback/PlaybackSite.h"
#include "playback/RCCurrentScreenSearch.h"
#include "playback/RCSiteLocalSearch.h"

namespace {

using namespace playbacktest;

// Gives the expected path of a box's index file, in the form that LoadedBox returns for the box a
// controller holds.
std::string IndexPath(int box) { return BasePath(box) + ".bix"; }

// Turns the controller's box path into a plain value for EXPECT_EQ. An empty string stands for any
// answer other than kOk, so comparing with "" checks that no box is loaded.
template <typename C>
std::string LoadedBox(C& controller) {
  std::string path;
  if (controller.GetCurrentBoxPath(&path) != rc::kOk) return "";
  return path;
}

// Typed fixture that builds a new site for each test, so events or boxes that one test adds never
// reach another. The search objects are locals of the test bodies and die before site_, which
// keeps the catalogue and index pointers they were given valid.
template <typename Search>
class SiteSearchTest : public ::testing::Test {
 protected:
  // An ASSERT inside Build returns only from Build; the wrapper makes SetUp stop there too, and
  // gtest then skips the test body.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(site_.Build()); }

  // Hands the search the site's catalogue and Time indexes, then sets the two selects. The other
  // fields of the filter are not passed on here: key frames and the camera argument travel with
  // each move.
  void Start(Search& search, const Filter& filter = {}) {
    ASSERT_EQ(search.Create(&site_.catalogue, &site_.indexes), rc::kOk);
    search.SetCameraSelect(filter.cameraSelect);
    search.SetSensorSelect(filter.sensorSelect);
  }

  PlaybackSite site_;
};

// The second class name behaves exactly as the first: both run every typed test.
using SearchClasses = ::testing::Types<CRCSiteLocalSearch, CRCCurrentScreenSearch>;
TYPED_TEST_SUITE(SiteSearchTest, SearchClasses);

// Every case uses a new search, so no position is left over from the case before. The camera 1
// case shows the steps: the time leads to the event at {2, 0}, box 2 holds no camera 1, and the
// move runs on into box 3, whose first record of camera 1 is {3, 1}.
TYPED_TEST(SiteSearchTest, FirstFrameSearchLandsOnTheEventsFrame) {
  const struct {
    const char* name;
    // Bit n selects camera n: 0x2 is camera 1 alone, 0xF is cameras 0 to 3.
    int32_t cameraSelect;
    int32_t flags;
    int32_t time;
    int32_t result;
    // Compared only when the result is kOk; the failing cases leave it empty.
    FrameRef frame;
  } cases[] = {
      {"the event of the minute", 0xF, kFwd | kTestStart, kT0 + 67, rc::kOk, {1, 12}},
      {"the event at the minute's start", 0xF, kFwd | kTestStart, kT0 + 10, rc::kOk, {1, 0}},
      {"an empty minute: the next event, in box 2 on the other drive",
       0xF,
       kFwd | kTestStart,
       kT0 + 200,
       rc::kOk,
       {2, 0}},
      {"without examining the event's frame itself", 0xF, kFwd, kT0 + 200, rc::kOk, {2, 1}},
      {"backward: the previous event", 0xF, kBwd | kTestStart, kT0 + 200, rc::kOk, {1, 12}},
      {"backward without examining the event's frame", 0xF, kBwd, kT0 + 200, rc::kOk, {1, 11}},
      {"the event's frame filtered out, and box 2 holds no camera 1",
       0x2,
       kFwd | kTestStart,
       kT0 + 200,
       rc::kOk,
       {3, 1}},
      {"no event after the time", 0xF, kFwd | kTestStart, kT0 + 900, rc::kNotFound, {}},
      {"no event before the time", 0xF, kBwd | kTestStart, kT0 - 120, rc::kNotFound, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam search;
    this->Start(search, Filter{c.cameraSelect});
    Moved moved = Move(search, kFirst | c.flags, c.time);
    EXPECT_EQ(moved.result, c.result);
    if (c.result == rc::kOk) {
      EXPECT_EQ(moved.frame, c.frame);
    }
  }
}

// Expected frames come from the recording plan, filtered by Passing, and are compared with what a
// first-frame search followed by single moves delivers. Comparing whole lists catches a skipped
// frame, a repeated one and a wrong box order alike.
TYPED_TEST(SiteSearchTest, MovesCrossFromBoxToBoxInCatalogueOrder) {
  const struct {
    const char* name;
    Filter filter;
    // Must agree with the filter beside it. The filter shapes the expected list, while kKeyOnly
    // and kOneCamera tell the search the same thing, since Start passes on nothing but the camera
    // and sensor selects.
    int32_t flags;
  } cases[] = {
      {"every camera", {}, 0},
      {"camera 1, which box 2 lacks", {0x2}, 0},
      {"cameras 0 and 2", {0x5}, 0},
      {"sensor 2", {0xF, 0x4}, 0},
      {"cameras 1 and 2 with sensors 0 and 3", {0x6, 0x9}, 0},
      {"key frames", {0xF, -1, true}, kKeyOnly},
      {"key frames of camera 3, which only box 1 holds", {0x8, -1, true}, kKeyOnly},
      {"the camera argument", {0xF, -1, false, 2}, kOneCamera},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FrameRef> passing = Passing(c.filter);
    // Handed to every move, but meant for the kOneCamera case, where the select stays 0xF and the
    // argument alone narrows playback to camera 2.
    const int camera = c.filter.oneCamera;
    {
      TypeParam search;
      this->Start(search, c.filter);
      std::vector<FrameRef> frames;
      Moved first = Move(search, kFirst | kFwd | kTestStart | c.flags, kT0, camera);
      ASSERT_EQ(first.result, rc::kOk);
      frames.push_back(first.frame);
      int32_t last = 0;
      // The walk begins with the record after the first frame, so that frame is pushed beforehand.
      // The code that ended the walk arrives in last.
      for (const FrameRef& f : Walk(search, kFwd | c.flags, &last, 0, camera)) frames.push_back(f);
      EXPECT_EQ(frames, passing);
      EXPECT_EQ(last, rc::kNoNext);
    }
    {
      // Backward from the Time event at frame 12 of box 3.
      TypeParam search;
      this->Start(search, c.filter);
      std::vector<FrameRef> frames;
      // The event's frame need not pass the filter. For camera 1, box 3 has records 1, 4, 7, 10
      // and 13, so the search that starts at {3, 12} first answers {3, 10}.
      Moved first = Move(search, kFirst | kBwd | kTestStart | c.flags, BoxStart(3) + 60, camera);
      ASSERT_EQ(first.result, rc::kOk);
      frames.push_back(first.frame);
      int32_t last = 0;
      for (const FrameRef& f : Walk(search, kBwd | c.flags, &last, 0, camera)) frames.push_back(f);
      // With false, From runs backward: the passing frames from {3, 12} down to the start of box
      // 1, in the order a backward walk meets them.
      EXPECT_EQ(frames, From(passing, {3, 12}, false));
      EXPECT_EQ(last, rc::kNoPrevious);
    }
  }
}

// Derives from one instantiation of the typed fixture, so plain TEST_F bodies can use Start and
// site_ directly. These tests run for CRCSiteLocalSearch alone.
class SiteLocalSearchTest : public SiteSearchTest<CRCSiteLocalSearch> {};

// The expected frames are written out rather than taken from Passing, which gives a check that
// does not depend on that helper. Camera 1 is every fourth record of box 1 and every third of box
// 3, so {1, 13} is followed directly by {3, 1}.
TEST_F(SiteLocalSearchTest, BoxesWithoutTheSelectedCameraArePassedOver) {
  CRCSiteLocalSearch search;
  Start(search, Filter{0x2});
  int32_t last = 0;
  std::vector<FrameRef> frames = {Move(search, kFirst | kFwd | kTestStart, kT0).frame};
  for (const FrameRef& f : Walk(search, kFwd, &last)) frames.push_back(f);
  EXPECT_EQ(frames,
            (std::vector<FrameRef>{
                {1, 1}, {1, 5}, {1, 9}, {1, 13}, {3, 1}, {3, 4}, {3, 7}, {3, 10}, {3, 13}}));
  EXPECT_EQ(last, rc::kNoNext);
}

// Reaching an end puts the reader just outside its box while the box stays loaded. The steps build
// on one another: each check starts from the position that the move before it left, so their order
// matters.
TEST_F(SiteLocalSearchTest, TheEndsOfTheCatalogueKeepTheirBoxLoaded) {
  CRCSiteLocalSearch search;
  Start(search);
  ASSERT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(3)).result, rc::kOk);
  int32_t last = 0;
  Walk(search, kFwd, &last);
  EXPECT_EQ(last, rc::kNoNext);
  // Moving on from the end answers the same and does not step the reader beyond its box.
  EXPECT_EQ(Move(search, kFwd).result, rc::kNoNext);
  EXPECT_EQ(Move(search, kFwd | kTestStart).result, rc::kNoNext);
  // The box must survive the refused moves, because turning round reads its last record without a
  // new first-frame search.
  EXPECT_EQ(LoadedBox(search), IndexPath(3));
  // Turning round, the box's own last record comes first, also when the move examines its start.
  EXPECT_EQ(Move(search, kBwd | kTestStart).frame, (FrameRef{3, 15}));
  // Goes back to the end, so that the turn can be tried once more, now without kTestStart.
  Walk(search, kFwd, &last);
  ASSERT_EQ(last, rc::kNoNext);
  EXPECT_EQ(Move(search, kFwd).result, rc::kNoNext);
  EXPECT_EQ(Move(search, kBwd).frame, (FrameRef{3, 15}));
  // The turn gave record 15 again; from here on moves step normally, hence 14.
  EXPECT_EQ(Move(search, kBwd).frame, (FrameRef{3, 14}));
  // A move from the first or last record of the box starts afresh.
  Walk(search, kFwd, &last);
  ASSERT_EQ(last, rc::kNoNext);
  // kFromFirst ignores the position past the end, and kTestStart makes record 0 itself a
  // candidate; the answer is therefore {3, 0}.
  EXPECT_EQ(Move(search, kFwd | kFromFirst | kTestStart).frame, (FrameRef{3, 0}));

  ASSERT_EQ(Move(search, kFirst | kBwd | kTestStart, BoxStart(1) + 10).frame, (FrameRef{1, 0}));
  EXPECT_EQ(Move(search, kBwd).result, rc::kNoPrevious);
  EXPECT_EQ(Move(search, kBwd).result, rc::kNoPrevious);
  // A narrower filter changes nothing at the start of the catalogue: the answer is still
  // kNoPrevious and box 1 stays loaded.
  EXPECT_EQ(Move(search, kBwd | kKeyOnly).result, rc::kNoPrevious);
  EXPECT_EQ(LoadedBox(search), IndexPath(1));
  EXPECT_EQ(Move(search, kFwd | kTestStart).frame, (FrameRef{1, 0}));
  // The reader stands on {1, 0}, so this walk delivers no frame and serves to put it before the
  // box again.
  Walk(search, kBwd, &last);
  ASSERT_EQ(last, rc::kNoPrevious);
  EXPECT_EQ(Move(search, kBwd).result, rc::kNoPrevious);
  EXPECT_EQ(Move(search, kFwd).frame, (FrameRef{1, 0}));
  EXPECT_EQ(Move(search, kFwd).frame, (FrameRef{1, 1}));
  Walk(search, kBwd, &last);
  ASSERT_EQ(last, rc::kNoPrevious);
  // The mirror of the kFromFirst move above: from before the first record, kFromLast begins at
  // record 15 of the same box.
  EXPECT_EQ(Move(search, kBwd | kFromLast | kTestStart).frame, (FrameRef{1, 15}));
}

// The end of the catalogue is an answer for the moment, not a final state. The search is left
// alone while a fourth box appears, and its next forward move has to find that box without a new
// first-frame search.
TEST_F(SiteLocalSearchTest, AWalkEndedAtTheLastBoxGoesOnIntoABoxRecordedSince) {
  CRCSiteLocalSearch search;
  Start(search);
  ASSERT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(3)).result, rc::kOk);
  int32_t last = 0;
  Walk(search, kFwd, &last);
  ASSERT_EQ(last, rc::kNoNext);
  EXPECT_EQ(Move(search, kFwd).result, rc::kNoNext);

  // The recorder starts box 4 and catalogues it.
  tagBOX_FILE_INDEXHDR indexHeader;
  tagBOX_FILE_FRAMEHDR frameHeader;
  ASSERT_EQ(CBoxManagerBase::CreateBox(BasePath(4), kSite, 4, kIndexFileSize, kDataFileSize,
                                       &indexHeader, &frameHeader),
            rc::kOk);
  CBoxManagerWriter writer;
  ASSERT_EQ(writer.LoadBox(BasePath(4), kIndexFileSize, kDataFileSize, CBoxManagerWriter::kModeNew,
                           &indexHeader, &frameHeader),
            rc::kOk);
  // The last argument is an exclusive bound: this writes frames 0, 1 and 2.
  ASSERT_NO_FATAL_FAILURE(WriteFrames(writer, 4, 0, 3));
  // Written before the box is catalogued, so that a search which finds the new record can load the
  // box together with its frames.
  ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
  tagBOX_INFORMATION record{};
  std::snprintf(record.szPath, sizeof(record.szPath), "%s", DataFolder('C').c_str());
  std::snprintf(record.szName, sizeof(record.szName), "00000004");
  record.lBoxID = 4;
  // From this call on the box can be reached by a move; until then it existed as files alone.
  ASSERT_EQ(site_.catalogue.AddBox(&record), rc::kOk);

  // The first frame of the new box is {4, 0}, not {4, 1}: the position past box 3's end does not
  // swallow a record when the walk crosses over.
  EXPECT_EQ(Move(search, kFwd).frame, (FrameRef{4, 0}));
  EXPECT_EQ(Move(search, kFwd).frame, (FrameRef{4, 1}));
}

// A move with kSameMinute answers kLeftMinute when the next frame lies in another minute, even
// where more frames or boxes follow. From kT0 the walk gives records 0 to 11 of box 1 and stops,
// since record 12 belongs to the minute of kT0 + 60. That minute's walk ends at {1, 15} because
// box 2 starts in a later one.
TEST_F(SiteLocalSearchTest, OneMinuteFilter) {
  const struct {
    const char* name;
    int32_t minute;
    int32_t direction;
    std::vector<FrameRef> frames;
    int32_t last;
  } cases[] = {
      {"box 1's first minute",
       kT0,
       kFwd,
       {{1, 0},
        {1, 1},
        {1, 2},
        {1, 3},
        {1, 4},
        {1, 5},
        {1, 6},
        {1, 7},
        {1, 8},
        {1, 9},
        {1, 10},
        {1, 11}},
       rc::kLeftMinute},
      {"the minute that ends with box 1",
       kT0 + 60,
       kFwd,
       {{1, 12}, {1, 13}, {1, 14}, {1, 15}},
       rc::kLeftMinute},
      {"backward out of the minute", kT0 + 60, kBwd, {{1, 12}}, rc::kLeftMinute},
      {"backward into the previous box", BoxStart(2), kBwd, {{2, 0}}, rc::kLeftMinute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRCSiteLocalSearch search;
    Start(search);
    Moved first = Move(search, kFirst | c.direction | kTestStart | kSameMinute, c.minute);
    ASSERT_EQ(first.result, rc::kOk);
    std::vector<FrameRef> frames = {first.frame};
    int32_t last = 0;
    // The minute goes along with every move of the walk, not just with the first-frame search.
    for (const FrameRef& f : Walk(search, c.direction | kSameMinute, &last, c.minute))
      frames.push_back(f);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(last, c.last);
  }
}

// The move looks for one exact record, starting from {1, 0}. Frame {1, 5} is of camera 1, which
// the select 0x1 leaves out, yet it is found. An identity one second after frame 5 matches no
// record and gives kNotFound rather than the nearest frame.
TEST_F(SiteLocalSearchTest, TargetIdentity) {
  const struct {
    const char* name;
    int32_t cameraSelect;
    tagBOX_FRAMEID target;
    int32_t result;
    FrameRef frame;
  } cases[] = {
      {"in the box", 0xF, FrameIdOf(1, 5), rc::kOk, {1, 5}},
      {"the selects do not apply", 0x1, FrameIdOf(1, 5), rc::kOk, {1, 5}},
      {"in the next box", 0xF, FrameIdOf(2, 3), rc::kOk, {2, 3}},
      {"between two records",
       0xF,
       tagBOX_FRAMEID{PlannedFrame(1, 5).time + 1, 0, 0, 0},
       rc::kNotFound,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRCSiteLocalSearch search;
    Start(search, Filter{c.cameraSelect});
    ASSERT_EQ(Move(search, kFirst | kFwd | kTestStart, kT0).frame, (FrameRef{1, 0}));
    // Time and camera are 0 because the target alone says where to go.
    Moved moved = Move(search, kFwd | kToTarget, 0, 0, &c.target);
    EXPECT_EQ(moved.result, c.result);
    if (c.result == rc::kOk) {
      EXPECT_EQ(moved.frame, c.frame);
    }
  }
}

TEST_F(SiteLocalSearchTest, FirstFrameSearchNeedsTheIndexMode) {
  CRCSiteLocalSearch search;
  Start(search);
  // With 0x10000 in place of kFirst the call is refused before a box is loaded, which is why the
  // plain move after it answers kNotReady.
  EXPECT_EQ(Move(search, 0x10000 | kFwd | kTestStart, kT0).result, rc::kBadArgument);
  EXPECT_EQ(LoadedBox(search), "");
  EXPECT_EQ(Move(search, kFwd).result, rc::kNotReady);  // no box loaded yet

  // Create accepts a null index, and the same object is set up a second time. What fails is the
  // first-frame search, which has no Time index to look in.
  ASSERT_EQ(search.Create(&site_.catalogue, nullptr), rc::kOk);
  search.SetCameraSelect(0xF);
  EXPECT_EQ(Move(search, kFirst | kFwd | kTestStart, kT0).result, rc::kMissingRecord);
}

TEST_F(SiteLocalSearchTest, EventRecordNumbers) {
  // Events for box 2, each alone in its minute, with record numbers of every kind.
  const struct {
    // Record numbers count from 1, so 16 is record 15, the last of box 2. The number just past the
    // count, 17, is still accepted and acts as a position after the last record; 0 and anything
    // from 18 up answer kBeyondCount.
    uint32_t itemNo;
    int32_t direction;
    int32_t result;
    FrameRef frame;
  } cases[] = {
      {16, kFwd, rc::kOk, {2, 15}},
      {17, kFwd, rc::kOk, {3, 0}},   // just past the count: the move starts with the next box
      {17, kBwd, rc::kOk, {2, 15}},  // or, backward, with the box's last record
      {18, kFwd, rc::kBeyondCount, {}},
      {1000, kFwd, rc::kBeyondCount, {}},
      {0, kFwd, rc::kBeyondCount, {}},
  };
  // The site keeps the events of earlier cases, so each case takes a minute of its own; otherwise
  // a search could land on the event of another case.
  int32_t minute = kT0 + 900;  // after every event of the site
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "record number " << c.itemNo << " direction " << c.direction);
    // Box 2 lies on D:, so its event goes to that drive's index.
    site_.AddRawEvent('D', 2, minute + 1, c.itemNo);
    CRCSiteLocalSearch search;
    Start(search);
    Moved moved = Move(search, kFirst | c.direction | kTestStart, minute + 1);
    EXPECT_EQ(moved.result, c.result);
    if (c.result == rc::kOk) {
      EXPECT_EQ(moved.frame, c.frame);
    }
    minute += 60;
  }
}

// The event is found, but its box 99 is not in the catalogue. The failed search must not disturb
// what was playing: box 1 stays loaded, and the walk goes on with {1, 13}, the record after the
// last frame shown.
TEST_F(SiteLocalSearchTest, EventOfABoxNotCataloguedLeavesThePlaybackAsItWas) {
  site_.AddRawEvent('C', 99, kT0 + 900, 1);
  CRCSiteLocalSearch search;
  Start(search);
  ASSERT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(1) + 60).frame, (FrameRef{1, 12}));
  EXPECT_EQ(Move(search, kFirst | kFwd | kTestStart, kT0 + 900).result, rc::kNotFound);
  EXPECT_EQ(LoadedBox(search), IndexPath(1));
  int32_t last = 0;
  std::vector<FrameRef> frames = Walk(search, kFwd, &last);
  EXPECT_EQ(frames, From(Passing({}), {1, 13}, true));
  EXPECT_EQ(last, rc::kNoNext);
}

TEST_F(SiteLocalSearchTest, ReusedBoxAnswers2707ThenNotReady) {
  CRCSiteLocalSearch search;
  Start(search);
  ASSERT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(1)).frame, (FrameRef{1, 0}));
  ASSERT_EQ(Move(search, kFwd).frame, (FrameRef{1, 1}));
  // The recorder reuses box 1 for new recording: the catalogue's lowest id is now 2.
  ASSERT_EQ(site_.catalogue.ChangeBoxID(1, 4), rc::kOk);
  // The loaded box still has id 1, below the catalogue's lowest, so its contents may be
  // overwritten. The move reports this once and gives up the box; with nothing loaded, later moves
  // in either direction answer kNotReady until a first-frame search succeeds.
  EXPECT_EQ(Move(search, kFwd).result, rc::kBoxReused);
  EXPECT_EQ(LoadedBox(search), "");
  EXPECT_EQ(Move(search, kFwd).result, rc::kNotReady);
  EXPECT_EQ(Move(search, kBwd).result, rc::kNotReady);
  // A new first-frame search plays again.
  EXPECT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(2)).frame, (FrameRef{2, 0}));
}

TEST_F(SiteLocalSearchTest, ARecordWithoutABoxIdEndsTheWalkWithoutReplayingABox) {
  tagBOX_INFORMATION record{};
  std::snprintf(record.szPath, sizeof(record.szPath), "%s", DataFolder('C').c_str());
  std::snprintf(record.szName, sizeof(record.szName), "00000000");
  // No files are made for this record; it exists in the catalogue alone.
  record.lBoxID = 0;
  ASSERT_EQ(site_.catalogue.AddBox(&record), rc::kOk);
  CRCSiteLocalSearch search;
  Start(search);
  ASSERT_EQ(Move(search, kFirst | kBwd | kTestStart, BoxStart(1) + 60).frame, (FrameRef{1, 12}));
  int32_t last = 0;
  // Starts at {1, 11} because the first-frame search already gave {1, 12}. The walk must end
  // before box 1 instead of taking the id 0 for a box to load.
  EXPECT_EQ(Walk(search, kBwd, &last), From(Passing({}), {1, 11}, false));
  EXPECT_EQ(last, rc::kNoPrevious);
  // Turning round, the walk goes on through boxes 1, 2 and 3 once each.
  EXPECT_EQ(Walk(search, kFwd, &last), Passing({}));
  EXPECT_EQ(last, rc::kNoNext);
}

TEST_F(SiteLocalSearchTest, AWriterAppendsToTheBoxBeingPlayed) {
  CBoxManagerWriter writer;
  // Resumes the box that Build recorded, so the new frames are appended after its sixteen records.
  ASSERT_EQ(writer.LoadBox(BasePath(3), kIndexFileSize, kDataFileSize,
                           CBoxManagerWriter::kModeResume, nullptr, nullptr),
            rc::kOk);
  CRCSiteLocalSearch search;
  Start(search);
  ASSERT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(3)).frame, (FrameRef{3, 0}));

  // Adds the records 16 to 19 to the files while the search has the box loaded.
  ASSERT_NO_FATAL_FAILURE(WriteFrames(writer, 3, kFramesPerBox, kFramesPerBox + 4));
  ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);

  // The box as it was loaded: sixteen records.
  int32_t last = 0;
  // The search keeps the count it read when loading the box. The walk ends at {3, 15} although the
  // header on disk already covers twenty records.
  EXPECT_EQ(Walk(search, kFwd, &last), From(Passing({}), {3, 1}, true));
  EXPECT_EQ(last, rc::kNoNext);
  uint32_t count = 0;
  ASSERT_EQ(search.GetBoxItemCount(&count), rc::kOk);
  EXPECT_EQ(count, static_cast<uint32_t>(kFramesPerBox));

  // Out to box 2 and back in: the box is loaded anew and holds the new frames.
  for (int k = kFramesPerBox - 1; k >= 0; --k)
    ASSERT_EQ(Move(search, kBwd).frame, (FrameRef{3, k}));
  // Leaving box 3 is what drops the old count. The loop before needs sixteen moves, since the
  // first one after the end gives record 15 again.
  ASSERT_EQ(Move(search, kBwd).frame, (FrameRef{2, 15}));
  // The second argument of Passing extends the plan of the last box to twenty frames, so the
  // expected list now runs from {3, 0} to {3, 19}.
  EXPECT_EQ(Walk(search, kFwd, &last), From(Passing({}, kFramesPerBox + 4), {3, 0}, true));
  EXPECT_EQ(last, rc::kNoNext);
  ASSERT_EQ(search.GetBoxItemCount(&count), rc::kOk);
  EXPECT_EQ(count, static_cast<uint32_t>(kFramesPerBox + 4));
}

// --- Boxes that share a box id -----------------------------------------------------------------

// Two boxes 2: C:'s files 00000002 hold the frames of box 4, D:'s those of box 2. The drive walk
// catalogues C: before D:, and equal ids keep that order. Only the boxes 1, 2 on D: and 3 have
// Time events.
const std::vector<SiteBox> kSharedId = {{'C', 1, 1}, {'C', 2, 4, false}, {'D', 2, 2}, {'C', 3, 3}};
// The recorded contents of the kSharedId boxes, entry for entry and in catalogue order; both lists
// have to change together. Frames are named by contents, so {4, 0} is the first frame of C:'s box
// 2 and {2, 0} that of D:'s, which tells the two boxes apart in the results.
const std::vector<int> kSharedIdContents = {1, 4, 2, 3};

// After this many file reads the search is stopped, so that a move that would never end fails
// the test with 3101 instead of hanging it.
constexpr int kReadsBeforeStop = 20000;

// Runs a search over a site with two boxes of the same id, reading through an Env that counts file
// reads. A search that found its place by id alone could replay one of the two or miss the other.
class SharedBoxIdTest : public ::testing::Test {
 protected:
  // search_ keeps a pointer to env_, so env_ has to be declared before it: members are built in
  // that order and destroyed in reverse.
  SharedBoxIdTest() : search_(&env_) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(site_.Build(kSharedId));
    tagBOX_INFORMATION first{};
    tagBOX_INFORMATION second{};
    // Positions count from 0, so 1 and 2 are the two boxes with id 2. The expected lists rely on
    // C: coming first, and a different order should fail here rather than in the tests.
    POSITION pos = 1;
    ASSERT_EQ(site_.catalogue.GetPositionItem(&pos, &first), rc::kOk);
    pos = 2;
    ASSERT_EQ(site_.catalogue.GetPositionItem(&pos, &second), rc::kOk);
    ASSERT_EQ(std::string(first.szPath), DataFolder('C'));
    ASSERT_EQ(std::string(second.szPath), DataFolder('D'));
    // The comparison is == rather than >=, so the stop is requested once per count; Start sets the
    // count back to 0.
    env_.OnRead([this](const std::string&) {
      if (++reads_ == kReadsBeforeStop) search_.SearchStop(1);
    });
  }
  // The hook captures this fixture and uses search_, which is destroyed before env_. Removing it
  // makes sure no read calls into a dead object.
  void TearDown() override { env_.OnRead(nullptr); }

  void Start(const Filter& filter = {}) {
    // Gives each start the full allowance of reads, as one test may start the search several
    // times.
    reads_ = 0;
    ASSERT_EQ(search_.Create(&site_.catalogue, &site_.indexes), rc::kOk);
    search_.SetCameraSelect(filter.cameraSelect);
    search_.SetSensorSelect(filter.sensorSelect);
  }

  PlaybackSite site_;
  dvr::FaultInjectionEnv env_;
  int reads_ = 0;
  CRCSiteLocalSearch search_;
};

// The full lists hold the frames of both boxes 2 in catalogue order, so a box played twice or left
// out shows up as a difference. One more move after each end checks that the answer stays the
// same.
TEST_F(SharedBoxIdTest, EachBoxPlaysOnceInEachDirection) {
  const struct {
    const char* name;
    Filter filter;
    int32_t flags;
  } cases[] = {
      {"every camera", {}, 0},
      {"camera 1, which box 2 lacks", {0x2}, 0},
      {"key frames", {0xF, -1, true}, kKeyOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FrameRef> passing = PassingIn(kSharedIdContents, c.filter);
    int32_t last = 0;
    ASSERT_NO_FATAL_FAILURE(Start(c.filter));
    std::vector<FrameRef> frames = {Move(search_, kFirst | kFwd | kTestStart | c.flags, kT0).frame};
    for (const FrameRef& f : Walk(search_, kFwd | c.flags, &last)) frames.push_back(f);
    EXPECT_EQ(frames, passing);
    EXPECT_EQ(last, rc::kNoNext);
    EXPECT_EQ(Move(search_, kFwd | c.flags).result, rc::kNoNext);

    // Backward from the Time event at frame 12 of box 3.
    ASSERT_NO_FATAL_FAILURE(Start(c.filter));
    frames = {Move(search_, kFirst | kBwd | kTestStart | c.flags, BoxStart(3) + 60).frame};
    for (const FrameRef& f : Walk(search_, kBwd | c.flags, &last)) frames.push_back(f);
    EXPECT_EQ(frames, PassingBackIn(kSharedIdContents, c.filter, {3, 12}));
    EXPECT_EQ(last, rc::kNoPrevious);
    EXPECT_EQ(Move(search_, kBwd | c.flags).result, rc::kNoPrevious);
  }
}

TEST_F(SharedBoxIdTest, AMoveOverADuplicateWithoutASelectedCameraEnds) {
  // Camera 3 occurs in box 1 only.
  const std::vector<FrameRef> passing = PassingIn(kSharedIdContents, Filter{0x8});
  // Pins down the plan that the test rests on: camera 3 is every fourth record of box 1 and occurs
  // in no other box here.
  ASSERT_EQ(passing, (std::vector<FrameRef>{{1, 3}, {1, 7}, {1, 11}, {1, 15}}));
  ASSERT_NO_FATAL_FAILURE(Start(Filter{0x8}));
  ASSERT_EQ(Move(search_, kFirst | kFwd | kTestStart, kT0).frame, (FrameRef{1, 3}));
  int32_t last = 0;
  EXPECT_EQ(Walk(search_, kFwd, &last), (std::vector<FrameRef>{{1, 7}, {1, 11}, {1, 15}}));
  EXPECT_EQ(last, rc::kNoNext);
  // The move after {1, 15} went through both boxes 2 and box 3 without a match, and it leaves the
  // last box loaded, not box 1.
  EXPECT_EQ(LoadedBox(search_), IndexPath(3));

  // Backward from box 3, the first-frame search passes over both boxes 2 in one call.
  ASSERT_NO_FATAL_FAILURE(Start(Filter{0x8}));
  ASSERT_EQ(Move(search_, kFirst | kBwd | kTestStart, BoxStart(3) + 60).frame, (FrameRef{1, 15}));
  EXPECT_EQ(Walk(search_, kBwd, &last), (std::vector<FrameRef>{{1, 11}, {1, 7}, {1, 3}}));
  EXPECT_EQ(last, rc::kNoPrevious);
}

// C:'s box 2 is loaded from position 1. Once box 1's record goes, it stands at 0, D:'s box 2 at 1
// and box 3 at 2. A search that simply stepped from its remembered position 1 to 2 would land on
// box 3 and never play D:'s box.
TEST_F(SharedBoxIdTest, PositionsThatShiftWhileADuplicateIsLoaded) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Move(search_, kFirst | kFwd | kTestStart, BoxStart(1) + 60).frame, (FrameRef{1, 12}));
  for (int k = 13; k < kFramesPerBox; ++k) ASSERT_EQ(Move(search_, kFwd).frame, (FrameRef{1, k}));
  ASSERT_EQ(Move(search_, kFwd).frame, (FrameRef{4, 0}));  // C:'s box 2
  // The recorder reuses box 1: its record goes, and every later record moves down by one.
  POSITION pos = 0;
  ASSERT_EQ(site_.catalogue.RemoveItem(&pos, 0), rc::kOk);
  std::vector<FrameRef> rest = PassingIn({4, 2, 3}, {});
  // {4, 0} was already delivered before the removal, so the rest begins with {4, 1}.
  rest.erase(rest.begin());
  int32_t last = 0;
  EXPECT_EQ(Walk(search_, kFwd, &last), rest);
  EXPECT_EQ(last, rc::kNoNext);
}

// --- Boxes that cannot be loaded ---------------------------------------------------------------

// How a crash leaves a box half made.
enum class Damage {
  kFrameFileMissing,    // catalogued by a gathering that trusts the box list saved before
  kFrameHeaderForeign,  // catalogued through a trusted box list, which names it
};

// Supplies the text that PrintToString uses for the test names below. gtest allows only letters,
// digits and underscores there, so a new name must keep to them.
std::ostream& operator<<(std::ostream& out, Damage damage) {
  return out << (damage == Damage::kFrameFileMissing ? "FrameFileMissing" : "FrameHeaderForeign");
}

// Boxes 1, 2 and 3 on C:, one of them damaged after recording.
void BuildWithDamagedBox(PlaybackSite& site, int damaged, Damage damage) {
  ASSERT_NO_FATAL_FAILURE(site.Build({{'C', 1, 1}, {'C', 2, 2}, {'C', 3, 3}}));
  const std::string frameFile = BasePathOn('C', damaged) + ".box";
  // A scan passes over a box without a sound frame data header; a list saved before the damage
  // still names it.
  ASSERT_EQ(site.catalogue.SaveFileList(), rc::kOk);
  if (damage == Damage::kFrameFileMissing) {
    ASSERT_TRUE(dvr::Env::Default()->DeleteFile(frameFile));
  } else {
    dvr::OpenMode mode;
    mode.write = true;
    // The file is closed when this block ends, which is before Gather reads the folder again.
    std::unique_ptr<dvr::File> file = dvr::Env::Default()->OpenFile(frameFile, mode, nullptr);
    ASSERT_TRUE(file);
    const uint32_t foreign = 0;
    file->Write(&foreign, sizeof foreign);
  }
  ASSERT_NO_FATAL_FAILURE(site.Gather());
  uint32_t count = 0;
  ASSERT_EQ(site.catalogue.GetTotalCnt(&count), rc::kOk);
  // The damaged box must still be catalogued; if it were missing, the tests would pass without
  // ever trying to load it.
  ASSERT_EQ(count, 3u);
}

// The boxes that can still be loaded, in ascending order, in the form PassingIn expects:
// Without(2) gives {1, 3}.
std::vector<int> Without(int box) {
  std::vector<int> boxes;
  for (int b = 1; b <= kBoxCount; ++b)
    if (b != box) boxes.push_back(b);
  return boxes;
}

// Counterpart of the fixtures' Start for tests that build their own site, several in one test
// body, and so have no site_ member.
void Start(CRCSiteLocalSearch& search, PlaybackSite& site) {
  ASSERT_EQ(search.Create(&site.catalogue, &site.indexes), rc::kOk);
  search.SetCameraSelect(0xF);
}

// Holds no state; the parameter picks the kind of damage, and each test builds its site itself.
class DamagedBoxTest : public ::testing::TestWithParam<Damage> {};

// The damaged box lies at the start, in the middle or at the end in turn. With box 3 damaged, the
// forward walk tries it after {2, 15} and has to answer kNoNext; with box 1 damaged, the backward
// walk likewise ends with kNoPrevious at {2, 0}.
TEST_P(DamagedBoxTest, PlaybackPassesOverABoxThatCannotBeLoaded) {
  // Each box in turn is the damaged one, in its own site.
  for (int damaged = 1; damaged <= kBoxCount; ++damaged) {
    SCOPED_TRACE(testing::Message() << "box " << damaged << " damaged");
    PlaybackSite site;
    ASSERT_NO_FATAL_FAILURE(BuildWithDamagedBox(site, damaged, GetParam()));
    const std::vector<int> loadable = Without(damaged);
    const std::vector<FrameRef> passing = PassingIn(loadable, {});
    CRCSiteLocalSearch search;
    ASSERT_NO_FATAL_FAILURE(Start(search, site));
    int32_t last = 0;

    std::vector<FrameRef> frames = {
        Move(search, kFirst | kFwd | kTestStart, BoxStart(loadable.front())).frame};
    for (const FrameRef& f : Walk(search, kFwd, &last)) frames.push_back(f);
    EXPECT_EQ(frames, passing);
    EXPECT_EQ(last, rc::kNoNext);
    // Moves after the end answer the end, and turning round plays the last frame again.
    EXPECT_EQ(Move(search, kFwd).result, rc::kNoNext);
    EXPECT_EQ(Move(search, kFwd | kTestStart).result, rc::kNoNext);
    // The failed attempt to go further must not cost the position: the last loadable box still
    // gives its last frame.
    EXPECT_EQ(Move(search, kBwd).frame, passing.back());

    // The backward start has to be an event of a loadable box: {3, 12}, or {2, 12} when box 3 is
    // the damaged one.
    const FrameRef event{loadable.back(), 12};
    frames = {Move(search, kFirst | kBwd | kTestStart, BoxStart(event.box) + 60).frame};
    for (const FrameRef& f : Walk(search, kBwd, &last)) frames.push_back(f);
    EXPECT_EQ(frames, PassingBackIn(loadable, {}, event));
    EXPECT_EQ(last, rc::kNoPrevious);
    EXPECT_EQ(Move(search, kBwd).result, rc::kNoPrevious);
    EXPECT_EQ(Move(search, kBwd | kTestStart).result, rc::kNoPrevious);
    EXPECT_EQ(Move(search, kFwd).frame, passing.front());
  }
}

// Unlike a move that crosses a damaged box, a first-frame search whose event lies in it reports
// the load failure. The search still remembers where that box stands, so a following move goes to
// its neighbour: {3, 0} forward, {1, 15} backward.
TEST_P(DamagedBoxTest, AFirstFrameInABoxThatCannotBeLoaded) {
  PlaybackSite site;
  ASSERT_NO_FATAL_FAILURE(BuildWithDamagedBox(site, 2, GetParam()));
  // The two kinds of damage fail at different points of loading, and each has its own code.
  const int32_t loadFailure =
      GetParam() == Damage::kFrameFileMissing ? rc::kBoxOpenFailed : rc::kShortRecord;
  for (int32_t direction : {kFwd, kBwd}) {
    SCOPED_TRACE(testing::Message() << "direction " << direction);
    CRCSiteLocalSearch search;
    ASSERT_NO_FATAL_FAILURE(Start(search, site));
    // The event's box is named, not passed over; the controller stays at its place.
    EXPECT_EQ(Move(search, kFirst | direction | kTestStart, BoxStart(2)).result, loadFailure);
    EXPECT_EQ(LoadedBox(search), "");
    EXPECT_EQ(Move(search, kFwd).frame, (FrameRef{3, 0}));
    // Repeated because the forward move has left box 2's place; the backward move has to start
    // from there as well.
    ASSERT_EQ(Move(search, kFirst | direction | kTestStart, BoxStart(2)).result, loadFailure);
    EXPECT_EQ(Move(search, kBwd).frame, (FrameRef{1, 15}));
    // A move that names no direction has no box to move in.
    ASSERT_EQ(Move(search, kFirst | direction | kTestStart, BoxStart(2)).result, loadFailure);
    // kLoad is given without kFwd or kBwd, so neither neighbour can be chosen, and with no box
    // loaded the answer is kNotReady.
    EXPECT_EQ(Move(search, kLoad).result, rc::kNotReady);
  }
}

INSTANTIATE_TEST_SUITE_P(HalfMadeBoxes, DamagedBoxTest,
                         ::testing::Values(Damage::kFrameFileMissing, Damage::kFrameHeaderForeign),
                         [](const ::testing::TestParamInfo<Damage>& testCase) {
                           // Names each test after its damage instead of a bare index, which makes
                           // a failure readable in the log.
                           return ::testing::PrintToString(testCase.param);
                         });

}  // namespace
