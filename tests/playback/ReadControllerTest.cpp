// The read controller's shared operations: opening boxes with the controller's settings, moving
// to the neighbouring box of the catalogue, the index-mode box search, the accessors, Destroy and
// the search stop. The concrete controller used is the site local search.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "box/BoxManagerLocalWriteReader.h"
#include "format/BoxInformation.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/Text.h"
#include "playback/PlaybackSite.h"
#include "playback/RCSiteLocalSearch.h"
#include "playback/ReadController.h"

namespace {

using namespace playbacktest;

// Reaches the protected operations and state of a controller.
template <typename Base>
class Exposed : public Base {
 public:
  using Base::_GetBoxOpenFlag;
  using Base::_GetNextBox;
  using Base::_IndexModeSearchBoxOpen;
  using Base::_LoadBox;
  using Base::Base;
  POSITION posBox() const { return this->m_posBox; }
  void SetSearchMode(int32_t mode) { this->m_lSearchMode = mode; }
};

using Controller = Exposed<CReadController>;
using Search = Exposed<CRCSiteLocalSearch>;

// The index file path of the box a controller has loaded, "" when none.
template <typename C>
std::string LoadedBox(C& controller) {
  std::string path;
  if (controller.GetCurrentBoxPath(&path) != rc::kOk) return "";
  return path;
}

std::string IndexPath(int box) { return BasePath(box) + ".bix"; }

TEST(ReadControllerOpenFlagsTest, FollowTheSearchMode) {
  const struct {
    int32_t mode;
    int32_t flags;
  } cases[] = {{0, 0}, {1, 0x22}, {2, 0x22}, {3, 0x0A}, {4, 0x0A},
               {5, 0}, {6, 0x02}, {7, 0x02}, {8, 0},    {-1, 0}};
  for (const auto& c : cases) {
    Controller controller;
    controller.SetSearchMode(c.mode);
    EXPECT_EQ(controller._GetBoxOpenFlag(), c.flags) << "mode " << c.mode;
  }
}

class ReadControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(site_.Build()); }

  // A site search over the site with every camera selected.
  void Start(CRCSiteLocalSearch& search, int32_t cameraSelect = 0xF) {
    ASSERT_EQ(search.Create(&site_.catalogue, &site_.indexes), rc::kOk);
    ASSERT_EQ(search.SetCameraSelect(cameraSelect), rc::kOk);
  }
  // Loads a box through a first-frame search for its first frame.
  void LoadFirstFrame(CRCSiteLocalSearch& search, int box) {
    Moved moved = Move(search, kFirst | kFwd | kTestStart, BoxStart(box));
    ASSERT_EQ(moved.result, rc::kOk);
    ASSERT_EQ(moved.frame, (FrameRef{box, 0}));
  }

  PlaybackSite site_;
};

// --- Before Create, and Destroy --------------------------------------------------------------

TEST_F(ReadControllerTest, NothingIsOpenedBeforeCreate) {
  Controller controller;
  CBoxManagerLocalWriteReader reader;
  EXPECT_EQ(controller._LoadBox(BasePath(1), -1, &reader), rc::kNotReady);
  EXPECT_EQ(reader.IsOpen(), rc::kNothingOpen);
  EXPECT_EQ(controller.SearchStop(1), rc::kNotReady);
  uint32_t count = 77;
  EXPECT_EQ(controller.GetBoxItemCount(&count), rc::kNotReady);
  EXPECT_EQ(count, 77u);
  tagBOX_FILE_INDEXHDR header{};
  EXPECT_EQ(controller.GetCurrentBoxHeader(&header, nullptr), rc::kNotReady);
  std::string path;
  EXPECT_EQ(controller.GetCurrentBoxPath(&path), rc::kNotReady);

  Search search;
  EXPECT_EQ(Move(search, kFirst | kFwd | kTestStart, kT0).result, rc::kNotReady);
  EXPECT_EQ(Move(search, kFwd).result, rc::kNotReady);
}

TEST_F(ReadControllerTest, LoadBoxHandsTheControllersSettingsToTheReader) {
  Controller controller;
  controller.SetCameraSelect(0x5);
  controller.SetSensorSelect(0x4);
  controller.SetSearchMode(CReadController::kSearchModeSiteLocal);
  CBoxManagerLocalWriteReader reader;
  ASSERT_EQ(controller._LoadBox(BasePath(2), -1, &reader), rc::kOk);
  int32_t mask = 0;
  ASSERT_EQ(reader.GetCameraSelect(&mask), rc::kOk);
  EXPECT_EQ(mask, 0x5);
  ASSERT_EQ(reader.GetSensorSelect(&mask), rc::kOk);
  EXPECT_EQ(mask, 0x4);
  CZFrame* raw = nullptr;
  ASSERT_EQ(reader.MoveFrame(kFwd | kTestStart | kLoad, 0, nullptr, 0, nullptr, &raw), rc::kOk);
  std::unique_ptr<CZFrame> frame(raw);
  EXPECT_EQ(RefOf(*frame), (FrameRef{2, 8}));  // the first frame of sensor 2

  EXPECT_EQ(controller._LoadBox(BasePath(9), -1, &reader), rc::kBoxOpenFailed);
  EXPECT_EQ(reader.IsOpen(), rc::kNothingOpen);

  // A stop requested earlier reaches the box opened now, although opening it closes the previous
  // box, which clears the reader's own flag.
  Search search;
  Start(search);
  ASSERT_EQ(search.SearchStop(1), rc::kOk);
  ASSERT_EQ(search._LoadBox(BasePath(2), -1, &reader), rc::kOk);
  EXPECT_EQ(reader.MoveFrame(kFwd | kTestStart, 0, nullptr, 0, nullptr, nullptr), rc::kStopped);
  ASSERT_EQ(search.SearchStop(0), rc::kOk);
  ASSERT_EQ(search._LoadBox(BasePath(2), -1, &reader), rc::kOk);
  EXPECT_EQ(reader.MoveFrame(kFwd | kTestStart, 0, nullptr, 0, nullptr, nullptr), rc::kOk);
}

TEST_F(ReadControllerTest, DestroyResetsThePlaybackState) {
  Search search;
  Start(search);
  search.SetSensorSelect(0x4);
  search.SetSearchStatus(2);
  ASSERT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(2)).result, rc::kOk);
  ASSERT_EQ(search.posBox(), 1);

  ASSERT_EQ(search.Destroy(), rc::kOk);
  int32_t value = -7;
  search.GetCameraSelect(&value);
  EXPECT_EQ(value, 0);
  search.GetSensorSelect(&value);
  EXPECT_EQ(value, -1);
  search.GetSearchStatus(&value);
  EXPECT_EQ(value, 2);  // kept
  CTotalIndexManager* manager = nullptr;
  search.GetIndexManager(&manager);
  EXPECT_EQ(manager, &site_.indexes);  // kept
  EXPECT_EQ(search.posBox(), kNoPosition);
  EXPECT_EQ(search._GetBoxOpenFlag(), 0);
  EXPECT_EQ(LoadedBox(search), "");
  EXPECT_EQ(search.SearchStop(1), rc::kNotReady);

  // Created again, the controller selects no camera until told.
  ASSERT_EQ(search.Create(&site_.catalogue, &site_.indexes), rc::kOk);
  EXPECT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(2)).result, rc::kNotReady);
  search.SetCameraSelect(0xF);
  EXPECT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(2)).frame, (FrameRef{2, 0}));
}

// --- Selects, status and accessors -------------------------------------------------------------

TEST_F(ReadControllerTest, SelectsAndStatusAreKeptApart) {
  Search search;
  Start(search);
  search.SetSensorSelect(0x4);
  ASSERT_EQ(search.SetSearchStatus(3), rc::kOk);
  int32_t value = 0;
  ASSERT_EQ(search.GetSearchStatus(&value), rc::kOk);
  EXPECT_EQ(value, 3);
  ASSERT_EQ(search.GetSensorSelect(&value), rc::kOk);
  EXPECT_EQ(value, 0x4);
  EXPECT_EQ(search.SetSkipStatus(), rc::kReserved);
  EXPECT_EQ(search.GetSkipStatus(), rc::kReserved);
  ASSERT_EQ(search.GetSearchStatus(&value), rc::kOk);
  EXPECT_EQ(value, 3);

  // The sensor select reaches every box loaded afterwards: from the Time event at frame 12 of
  // box 1 (sensor 3) the first frame of sensor 2 is frame 8 of box 2.
  EXPECT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(1) + 60).frame, (FrameRef{2, 8}));
  // The camera select takes effect at once on the box loaded: box 2 holds no camera 1.
  search.SetSensorSelect(-1);
  search.SetCameraSelect(0x2);
  EXPECT_EQ(Move(search, kFwd).frame, (FrameRef{3, 1}));
}

TEST_F(ReadControllerTest, NullOutputsAreRefused) {
  Search search;
  Start(search);
  EXPECT_EQ(search.GetCameraSelect(nullptr), rc::kBadArgument);
  EXPECT_EQ(search.GetSensorSelect(nullptr), rc::kBadArgument);
  EXPECT_EQ(search.GetSearchStatus(nullptr), rc::kBadArgument);
  EXPECT_EQ(search.GetCurrentPosFrame(nullptr), rc::kBadArgument);
  EXPECT_EQ(search.GetNeedBox(nullptr), rc::kBadArgument);
  EXPECT_EQ(search.GetIndexManager(nullptr), rc::kBadArgument);
  EXPECT_EQ(search.GetBoxItemCount(nullptr), rc::kBadArgument);
  EXPECT_EQ(search.GetCurrentBoxPath(nullptr), rc::kBadArgument);
}

TEST_F(ReadControllerTest, AccessorsDescribeTheLoadedBox) {
  Search search;
  Start(search);
  uint32_t count = 0;
  EXPECT_EQ(search.GetBoxItemCount(&count), rc::kNotReady);  // a reader, but no box yet
  EXPECT_EQ(search.GetCurrentBoxHeader(nullptr, nullptr), rc::kNotReady);
  ASSERT_NO_FATAL_FAILURE(LoadFirstFrame(search, 2));

  ASSERT_EQ(search.GetBoxItemCount(&count), rc::kOk);
  EXPECT_EQ(count, static_cast<uint32_t>(kFramesPerBox));
  tagBOX_FILE_INDEXHDR indexHeader{};
  tagBOX_FILE_FRAMEHDR frameHeader{};
  ASSERT_EQ(search.GetCurrentBoxHeader(&indexHeader, &frameHeader), rc::kOk);
  EXPECT_EQ(indexHeader.lBoxID, 2);
  EXPECT_EQ(indexHeader.lItemCount, kFramesPerBox);
  EXPECT_EQ(indexHeader.dwCameraMask, 0x5u);
  EXPECT_EQ(frameHeader.lBoxID, 2);
  EXPECT_TRUE(frameHeader.guidSite == kSite);
  EXPECT_EQ(LoadedBox(search), IndexPath(2));
  CTotalIndexManager* manager = nullptr;
  ASSERT_EQ(search.GetIndexManager(&manager), rc::kOk);
  EXPECT_EQ(manager, &site_.indexes);
  tagIDENTIFY need{55};
  ASSERT_EQ(search.GetNeedBox(&need), rc::kOk);
  EXPECT_EQ(need.lBoxID, 0);
  CZFrame sentinel;
  CZFrame* frame = &sentinel;
  ASSERT_EQ(search.GetCurrentPosFrame(&frame), rc::kOk);
  EXPECT_EQ(frame, nullptr);
}

// --- Moving from box to box ------------------------------------------------------------------

TEST_F(ReadControllerTest, NextBoxWalksTheCatalogueInBoxIdOrder) {
  const struct {
    int from;
    int forward;
    int32_t result;
    POSITION pos;
    int loaded;
  } cases[] = {
      {1, 1, rc::kOk, 1, 2}, {2, 1, rc::kOk, 2, 3}, {3, 1, rc::kNoNext, 2, 3},
      {3, 0, rc::kOk, 1, 2}, {2, 0, rc::kOk, 0, 1}, {1, 0, rc::kNoPrevious, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from box " << c.from << " forward " << c.forward);
    Search search;
    Start(search);
    ASSERT_NO_FATAL_FAILURE(LoadFirstFrame(search, c.from));
    EXPECT_EQ(search._GetNextBox(c.forward), c.result);
    EXPECT_EQ(search.posBox(), c.pos);
    EXPECT_EQ(LoadedBox(search), IndexPath(c.loaded));
    if (c.result == rc::kOk) {
      // The new box is open with its current record at 0.
      EXPECT_EQ(Move(search, kFwd | kTestStart).frame, (FrameRef{c.loaded, 0}));
    }
  }
}

TEST_F(ReadControllerTest, NextBoxWithoutAPositionOrCatalogue) {
  Search search;
  Start(search);
  EXPECT_EQ(search._GetNextBox(1), rc::kPositionRange);
  EXPECT_EQ(search._GetNextBox(0), rc::kPositionRange);
  EXPECT_EQ(search.posBox(), kNoPosition);

  CConstitutionData notGathered;
  ASSERT_EQ(search.Create(&notGathered, &site_.indexes), rc::kOk);
  EXPECT_EQ(search._GetNextBox(1), rc::kNotReady);
  EXPECT_EQ(search.posBox(), kNoPosition);

  ASSERT_EQ(search.Create(nullptr, &site_.indexes), rc::kOk);
  EXPECT_EQ(search._GetNextBox(1), rc::kMissingRecord);
  EXPECT_EQ(search.posBox(), kNoPosition);
}

TEST_F(ReadControllerTest, NextBoxPassesOverBoxesThatCannotBeLoaded) {
  const struct {
    const char* name;
    std::vector<int> unloadable;  // their index files are deleted
    int from;
    int forward;
    int32_t result;
    POSITION pos;
    int loaded;  // 0: none
  } cases[] = {
      {"forward over box 2", {2}, 1, 1, rc::kOk, 2, 3},
      {"backward over box 2", {2}, 3, 0, rc::kOk, 0, 1},
      {"forward: none left", {2, 3}, 1, 1, rc::kNoNext, 2, 0},
      {"backward: none left", {1, 2}, 3, 0, rc::kNoPrevious, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackSite site;
    ASSERT_NO_FATAL_FAILURE(site.Build());
    for (int box : c.unloadable) ASSERT_TRUE(dvr::Env::Default()->DeleteFile(IndexPath(box)));
    Search search;
    ASSERT_EQ(search.Create(&site.catalogue, &site.indexes), rc::kOk);
    search.SetCameraSelect(0xF);
    ASSERT_NO_FATAL_FAILURE(LoadFirstFrame(search, c.from));
    EXPECT_EQ(search._GetNextBox(c.forward), c.result);
    EXPECT_EQ(search.posBox(), c.pos);
    EXPECT_EQ(LoadedBox(search), c.loaded ? IndexPath(c.loaded) : "");
    if (c.loaded) continue;
    // The controller stays on the last box passed over: the same way answers the end again, the
    // other way loads the box it came from.
    EXPECT_EQ(search._GetNextBox(c.forward), c.result);
    EXPECT_EQ(search._GetNextBox(!c.forward), rc::kOk);
    EXPECT_EQ(LoadedBox(search), IndexPath(c.from));
  }
}

TEST_F(ReadControllerTest, NextBoxFindsTheLoadedBoxAgainAfterTheCatalogueChanged) {
  // Box 2 is loaded; box 1 then leaves the catalogue, and every later record moves down by one.
  // Its record may come back naming the same files in a folder spelled in other letters.
  for (bool otherCase : {false, true}) {
    SCOPED_TRACE(otherCase ? "folder in other letters" : "same folder");
    PlaybackSite site;
    ASSERT_NO_FATAL_FAILURE(site.Build());
    Search search;
    ASSERT_EQ(search.Create(&site.catalogue, &site.indexes), rc::kOk);
    search.SetCameraSelect(0xF);
    ASSERT_NO_FATAL_FAILURE(LoadFirstFrame(search, 2));
    ASSERT_EQ(search.posBox(), 1);
    POSITION pos = 0;
    ASSERT_EQ(site.catalogue.RemoveItem(&pos, 0), rc::kOk);
    if (otherCase) {
      tagBOX_INFORMATION record{};
      ASSERT_EQ(site.catalogue.GetPositionItem(&pos, &record), rc::kOk);
      dvr::CopyToFixed(record.szPath, sizeof record.szPath, dvr::ToLowerAscii(record.szPath));
      ASSERT_EQ(site.catalogue.SetItem(&pos, &record), rc::kOk);
    }
    EXPECT_EQ(search._GetNextBox(1), rc::kOk);
    EXPECT_EQ(search.posBox(), 1);
    EXPECT_EQ(LoadedBox(search), IndexPath(3));
    EXPECT_EQ(search._GetNextBox(0), rc::kOk);
    EXPECT_EQ(search.posBox(), 0);
    EXPECT_EQ(search._GetNextBox(0), rc::kNoPrevious);
  }
}

TEST_F(ReadControllerTest, NextBoxStopsAtARecordWithoutABoxId) {
  tagBOX_INFORMATION record{};
  std::snprintf(record.szPath, sizeof(record.szPath), "%s", DataFolder('C').c_str());
  std::snprintf(record.szName, sizeof(record.szName), "00000000");
  record.lBoxID = 0;
  ASSERT_EQ(site_.catalogue.AddBox(&record), rc::kOk);
  Search search;
  Start(search);
  ASSERT_NO_FATAL_FAILURE(LoadFirstFrame(search, 1));
  ASSERT_EQ(search.posBox(), 1);
  EXPECT_EQ(search._GetNextBox(0), rc::kNoPrevious);
  EXPECT_EQ(search.posBox(), 1);  // still on the box that is loaded
  EXPECT_EQ(LoadedBox(search), IndexPath(1));
}

// --- Index-mode box search ---------------------------------------------------------------------

TEST_F(ReadControllerTest, IndexModeSearchOpensTheBoxOfTheNearestEvent) {
  const struct {
    const char* name;
    int32_t kind;
    int32_t time;
    int forward;
    int32_t result;
    int box;
  } cases[] = {
      {"Time, forward over an empty minute", kIndexKindTime, kT0 + 200, 1, rc::kOk, 2},
      {"Time, backward over an empty minute", kIndexKindTime, kT0 + 200, 0, rc::kOk, 1},
      {"Sensor, forward", kIndexKindSensor, kT0 + 200, 1, rc::kOk, 3},
      {"Sensor, backward: none before", kIndexKindSensor, kT0 + 200, 0, rc::kNotFound, 0},
      {"PreAlarm: no event at all", kIndexKindPreAlarm, kT0, 1, rc::kNotFound, 0},
      {"no such kind", 4, kT0, 1, rc::kBadArgument, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Search search;
    Start(search);
    search.SetSearchStatus(c.kind);
    EXPECT_EQ(search._IndexModeSearchBoxOpen(c.time, c.forward, nullptr), c.result);
    if (c.result != rc::kOk) {
      EXPECT_EQ(LoadedBox(search), "");
      continue;
    }
    EXPECT_EQ(search.posBox(), c.box - 1);
    EXPECT_EQ(LoadedBox(search), IndexPath(c.box));
    // The event's record is not made current: the box starts at record 0.
    EXPECT_EQ(Move(search, kFwd | kTestStart).frame, (FrameRef{c.box, 0}));
  }
}

TEST_F(ReadControllerTest, IndexModeSearchForABoxNotCatalogued) {
  site_.AddRawEvent('C', 99, kT0 + 900, 1);
  Search search;
  Start(search);
  ASSERT_NO_FATAL_FAILURE(LoadFirstFrame(search, 1));
  EXPECT_EQ(search._IndexModeSearchBoxOpen(kT0 + 900, 1, nullptr), rc::kNotFound);
  EXPECT_EQ(search.posBox(), kNoPosition);

  ASSERT_EQ(search.Create(&site_.catalogue, nullptr), rc::kOk);
  EXPECT_EQ(search._IndexModeSearchBoxOpen(kT0, 1, nullptr), rc::kMissingRecord);
}

// --- Search stop ---------------------------------------------------------------------------------

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(ReadControllerTest, StopFromAnotherThreadEndsAMoveThatCrossesBoxes) {
  // A forward move for a camera that no box holds examines every record of every box. The stop
  // comes from another thread while the move reads box 2: on its first read (the header, while the
  // controller changes boxes) or among its records.
  for (int stopAtRead : {0, 1, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "stop at read " << stopAtRead << " of box 2");
    dvr::FaultInjectionEnv env;
    Search search(&env);
    Start(search);
    ASSERT_NO_FATAL_FAILURE(LoadFirstFrame(search, 1));
    int reads = 0;
    env.OnRead([&](const std::string& path) {
      if (!EndsWith(path, "00000002.bix") || ++reads != stopAtRead) return;
      std::thread stopper([&search] { EXPECT_EQ(search.SearchStop(1), rc::kOk); });
      stopper.join();
    });
    int32_t result = Move(search, kFwd | kOneCamera, 0, 9).result;
    env.OnRead(nullptr);
    if (stopAtRead == 0) {
      // Unstopped, the move runs over the whole catalogue.
      EXPECT_EQ(result, rc::kNoNext);
      EXPECT_EQ(LoadedBox(search), IndexPath(3));
      continue;
    }
    EXPECT_EQ(result, rc::kStopped);
    EXPECT_EQ(LoadedBox(search), IndexPath(2));
    // Every later move is stopped too, whatever it asks, until the stop is lifted.
    EXPECT_EQ(Move(search, kFwd).result, rc::kStopped);
    EXPECT_EQ(Move(search, kBwd | kKeyOnly).result, rc::kStopped);
    EXPECT_EQ(Move(search, kFirst | kFwd | kTestStart, BoxStart(3)).result, rc::kStopped);
    EXPECT_EQ(Move(search, kFwd).result, rc::kStopped);
    ASSERT_EQ(search.SearchStop(0), rc::kOk);
    EXPECT_EQ(Move(search, kFwd | kTestStart).frame, (FrameRef{3, 0}));
  }
}

TEST_F(ReadControllerTest, StopSetBeforeTheMove) {
  const struct {
    const char* name;
    int loaded;  // the box loaded before the stop, 0 for none
    int32_t cameraSelect;
    int32_t flags;
    int32_t time;
    int32_t unstopped;  // what the same move answers once the stop is lifted
  } cases[] = {
      {"a step in the loaded box", 1, 0xF, kFwd, 0, rc::kOk},
      {"a first-frame search, which loads a box", 0, 0xF, kFirst | kFwd | kTestStart, kT0 + 300,
       rc::kOk},
      {"a walk over boxes that hold no selected camera", 2, 0x8, kFwd, 0, rc::kNoNext},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Search search;
    Start(search);
    if (c.loaded) {
      ASSERT_NO_FATAL_FAILURE(LoadFirstFrame(search, c.loaded));
    }
    search.SetCameraSelect(c.cameraSelect);
    ASSERT_EQ(search.SearchStop(1), rc::kOk);
    EXPECT_EQ(Move(search, c.flags, c.time).result, rc::kStopped);
    EXPECT_EQ(Move(search, c.flags, c.time).result, rc::kStopped);
    ASSERT_EQ(search.SearchStop(0), rc::kOk);
    EXPECT_EQ(Move(search, c.flags, c.time).result, c.unstopped);
  }
}

}  // namespace
