// The center local search: the list of a center's copies, the copy for a time, the walk from
// copy to copy, the frames it passes over, and the calendar answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "box/CenterCopy.h"
#include "format/ResultCodes.h"
#include "platform/Text.h"
#include "playback/CenterBoxList.h"
#include "playback/RCCenterLocalSearch.h"
#include "support/TempDir.h"

namespace {

using centertest::Copy;
using R = CBoxManagerReader;

constexpr char kFolder[] = "C:\\center";
constexpr int32_t kFwd = R::kMoveForward;
constexpr int32_t kBack = R::kMoveBackward;
constexpr int32_t kFirst = CReadController::kMoveSearchFirst;
constexpr int32_t kLoad = R::kMoveLoadFrame;
constexpr int32_t kTest = R::kMoveTestStart;

// The first-frame search, reached from a test.
class CenterSearch : public CRCCenterLocalSearch {
 public:
  using CRCCenterLocalSearch::_SearchFirstFrame;
};

class ListProbe : public CCenterBoxList {
 public:
  using CCenterBoxList::_CompareTime;
};

bool AllPayloads(int32_t) { return true; }

class CenterLocalSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.Sub("C/center"); }

  // A copy of `count` key frames of camera 0, one a second from `startTime`, every payload
  // fetched.
  void AddCopy(int32_t boxId, int32_t startTime, int32_t count = 10) {
    Copy copy;
    copy.boxId = boxId;
    copy.count = count;
    copy.present = {0};
    copy.record = [startTime](int32_t i) { return centertest::SimpleRecord(startTime, i); };
    copy.payload = AllPayloads;
    centertest::MakeCopy(kFolder, copy);
  }
  void AddCopy(const Copy& copy) { centertest::MakeCopy(kFolder, copy); }
  std::string Host(const std::string& name) const { return home_.path() + "/C/center/" + name; }
  void Touch(const std::string& name) const {
    std::FILE* f = std::fopen(Host(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  void Open() {
    ASSERT_EQ(search_.Create(kFolder), rc::kOk);
    search_.SetCameraSelect(-1);
  }
  // The time of the frame a move gives, or its result when it gives none.
  int32_t Move(int32_t flags, int32_t time = 0, int32_t* result = nullptr) {
    CZFrame* frame = nullptr;
    const int32_t r = search_.MoveFrame(flags | kLoad, time, 0, nullptr, &frame);
    std::unique_ptr<CZFrame> owned(frame);
    if (result != nullptr) *result = r;
    if (r != rc::kOk) return -r;
    EXPECT_NE(frame, nullptr);
    return frame->GetIndex()->frameID.lTime;
  }

  dvrtest::TempHome home_;
  CenterSearch search_;
};

TEST_F(CenterLocalSearchTest, TheListHoldsTheFolderCopiesAscending) {
  AddCopy(5, 1100);
  AddCopy(3, 1000);
  AddCopy(10, 1200);
  // Names that do not name a copy in the eight-digit form are not listed.
  for (const char* junk : {"abc.bix", "7.bix", "-0000004.bix", "00000012.box", "00000005.BIX"})
    Touch(junk);
  std::filesystem::create_directory(Host("00000011.bix"));
  CCenterBoxList list;
  EXPECT_EQ(list.GetFirstBoxID(nullptr), rc::kBadArgument);
  int32_t id = 0;
  EXPECT_EQ(list.SearchBox(1000, 1, &id), rc::kNotReady);
  ASSERT_EQ(list.LoadFolder(kFolder), rc::kOk);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < list.GetCount(); ++i) ids.push_back(list.GetBoxIDAt(i));
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 5, 10}));
  EXPECT_EQ(list.GetBoxIDAt(-1), -1);
  EXPECT_EQ(list.GetBoxIDAt(3), -1);
  EXPECT_EQ(list.GetNeighbourBoxID(5, 1), 10);
  EXPECT_EQ(list.GetNeighbourBoxID(4, 0), 3);
  EXPECT_EQ(list.GetNeighbourBoxID(3, 0), -1);
  list.Clear();
  EXPECT_EQ(list.GetFirstBoxID(&id), rc::kNotReady);
}

TEST_F(CenterLocalSearchTest, AListGrowsBeyondItsFirstRoom) {
  for (int32_t i = 0; i < 501; ++i) Touch(dvr::StrFormat("%08d.bix", 1000 - i));
  CCenterBoxList list;
  ASSERT_EQ(list.LoadFolder(kFolder), rc::kOk);
  ASSERT_EQ(list.GetCount(), 501);
  EXPECT_EQ(list.GetBoxIDAt(0), 500);
  EXPECT_EQ(list.GetBoxIDAt(500), 1000);
}

TEST_F(CenterLocalSearchTest, AnEmptyFolderHasNothingToPlay) {
  int32_t a = 0, b = 0, days = -1;
  EXPECT_EQ(search_.GetTimeZone(0, 10, &a, &b), rc::kNotReady);
  EXPECT_EQ(search_.GetMonthInDay(0, &days), rc::kNotReady);
  Open();
  EXPECT_EQ(Move(kFirst | kFwd | kTest, 1000), -rc::kNotReady);
  EXPECT_EQ(search_._SearchFirstFrame(kFwd, 1000), rc::kNotFound);
  EXPECT_EQ(search_.GetTimeZone(0, 10, &a, &b), rc::kNotFound);
  EXPECT_EQ(search_.GetMonthInDay(0, &days), rc::kOk);
  EXPECT_EQ(days, 0);
}

// Copies 3, 5 and 10 hold the seconds 1000-1009, 1100-1109 and 1200-1209; box 4 is missing.
class CenterWalkTest : public CenterLocalSearchTest {
 protected:
  void SetUp() override {
    CenterLocalSearchTest::SetUp();
    AddCopy(5, 1100);
    AddCopy(3, 1000);
    AddCopy(10, 1200);
    Open();
  }
};

TEST_F(CenterWalkTest, TheFirstFrameSearchFindsTheCopyForATime) {
  struct Case {
    int32_t time, direction, frame;  // frame: the time found, or minus the result
  } cases[] = {
      {1005, kFwd, 1005},           {1005, kBack, 1005}, {1050, kFwd, 1100},
      {1050, kBack, 1009},          {900, kFwd, 1000},   {900, kBack, -rc::kNotFound},
      {1300, kFwd, -rc::kNotFound}, {1300, kBack, 1209}, {1209, kFwd, 1209},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.time << " " << c.direction);
    EXPECT_EQ(Move(kFirst | kTest | c.direction, c.time), c.frame);
  }
}

TEST_F(CenterWalkTest, MovesWalkFromCopyToCopyByBoxId) {
  EXPECT_EQ(Move(kFwd), -rc::kNoBoxOpen);
  ASSERT_EQ(Move(kFirst | kTest | kFwd, 1009), 1009);
  EXPECT_EQ(Move(kFwd), 1100);  // box 4 is missing
  EXPECT_EQ(Move(kBack), 1009);
  ASSERT_EQ(Move(kFirst | kTest | kFwd, 1209), 1209);
  EXPECT_EQ(Move(kFwd), -rc::kNoHigherBox);
  EXPECT_EQ(Move(kFwd), -rc::kNoBoxOpen);  // the failed change left no copy open
  ASSERT_EQ(Move(kFirst | kTest | kBack, 1000), 1000);
  EXPECT_EQ(Move(kBack), -rc::kNoLowerBox);
  ASSERT_EQ(Move(kFirst | kTest | kFwd, 1000), 1000);
  EXPECT_EQ(Move(0), -rc::kBadArgument);
  CZFrame* frame = nullptr;
  EXPECT_EQ(search_.MoveFrame(kFwd, 0, 0, nullptr, nullptr), rc::kBadArgument);
  search_.SearchStop(1);
  EXPECT_EQ(search_.MoveFrame(kFwd | kLoad, 0, 0, nullptr, &frame), rc::kStopped);
  EXPECT_EQ(frame, nullptr);
}

TEST_F(CenterWalkTest, AForwardWalkPlaysEveryCopyOnce) {
  std::vector<int32_t> times;
  int32_t result = rc::kOk;
  for (int32_t t = Move(kFirst | kTest | kFwd, 0, &result); result == rc::kOk;
       t = Move(kFwd, 0, &result)) {
    times.push_back(t);
    ASSERT_LE(times.size(), 30u);
  }
  EXPECT_EQ(result, rc::kNoHigherBox);
  ASSERT_EQ(times.size(), 30u);
  EXPECT_EQ(times[10], 1100);
  EXPECT_EQ(times[29], 1209);
}

TEST_F(CenterWalkTest, TimeZoneAndBoxTimesPlaceTimesAgainstCopies) {
  int32_t a = 0, b = 0;
  ASSERT_EQ(search_.GetTimeZone(1005, 1105, &a, &b), rc::kOk);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 5);
  ASSERT_EQ(search_.GetTimeZone(1050, 1250, &a, &b), rc::kOk);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 10);
  EXPECT_EQ(search_.GetTimeZone(1105, 1005, &a, &b), rc::kNotFound);
  EXPECT_EQ(search_.GetTimeZone(1050, 1060, &a, &b), rc::kNotFound);
}

TEST_F(CenterLocalSearchTest, FramesWithoutPayloadAndCopiesWithoutSubBlocksArePassedOver) {
  Copy copy;
  copy.boxId = 3;
  copy.count = 3000;
  copy.present = {0, 2};
  copy.payload = [](int32_t i) { return i % 3 == 0; };
  AddCopy(copy);
  Copy empty;  // box 4: no sub-block fetched
  empty.boxId = 4;
  empty.count = 50;
  AddCopy(empty);
  AddCopy(5, 5000);
  AddCopy(6, 6000);
  AddCopy(7, 7000);
  Open();
  ASSERT_EQ(Move(kFirst | kTest | kFwd, 1001), 1003);
  EXPECT_EQ(Move(kFwd), 1006);
  ASSERT_EQ(Move(kFirst | kTest | kBack, 2100), 2023);  // the last record of sub-block 0
  EXPECT_EQ(Move(kFwd), 1000 + 2049);  // sub-block 1 is missing: 2048 has no payload
  ASSERT_EQ(Move(kFirst | kTest | kBack, 1000 + 2999), 1000 + 2997);
  EXPECT_EQ(Move(kFwd), 5000);  // box 4 holds no record
  EXPECT_EQ(Move(kBack), 1000 + 2997);
  // A copy without a sub-block counts as holding every time: the search that meets it stops.
  EXPECT_EQ(Move(kFirst | kTest | kFwd, 4000), -rc::kBoxEmpty);
}

// Camera 1 records key frames every fourth frame; each dependent frame refers to the key frame
// before it, in time and frame count. Record 40 claims camera 40.
TEST_F(CenterLocalSearchTest, DependentFramesWaitForTheirKeyFrame) {
  Copy copy;
  copy.boxId = 3;
  copy.count = 60;
  copy.present = {0};
  copy.payload = AllPayloads;
  copy.record = [](int32_t i) {
    tagBOX_INDEX r = centertest::SimpleRecord(1000, i);
    r.frameID.byCamera = i == 40 ? 40 : 1;
    r.frameID.byFrameCount = static_cast<uint8_t>(i + 1);
    r.byKeyFrame = i % 4 == 0 ? 1 : 0;
    r.refFrameID = centertest::SimpleRecord(1000, i - i % 4).frameID;
    r.refFrameID.byCamera = 1;
    r.refFrameID.byFrameCount = static_cast<uint8_t>(i - i % 4 + 1);
    return r;
  };
  AddCopy(copy);
  Open();
  EXPECT_EQ(Move(kFirst | kTest | kFwd, 1005), 1008);
  EXPECT_EQ(Move(kFwd), 1009);
  // 1007 to 1005 refer to 1004, which matches the key frame delivered (1008) neither in time
  // nor in frame count.
  EXPECT_EQ(Move(kBack), 1008);
  EXPECT_EQ(Move(kBack), 1004);
  EXPECT_EQ(Move(kFwd), 1005);
  // The key-frame memory has no place for camera 40: its frame is passed over, and so are the
  // frames that refer to it.
  EXPECT_EQ(Move(kFirst | kTest | kFwd, 1040), 1044);
}

TEST_F(CenterLocalSearchTest, MonthDaysMarkTheDaysOfFirstAndLastFrames) {
  constexpr int32_t kMonth = 1'700'000'000;
  Copy copy;
  copy.boxId = 3;
  copy.count = 2;
  copy.present = {0};
  copy.record = [](int32_t i) {
    return centertest::SimpleRecord(kMonth + (i == 0 ? 2 : 4) * 86400 + 100, 0);
  };
  AddCopy(copy);
  Copy outside = copy;  // its frames lie 40 days on
  outside.boxId = 4;
  outside.record = [](int32_t i) { return centertest::SimpleRecord(kMonth + 40 * 86400, i); };
  AddCopy(outside);
  Copy unfetched;
  unfetched.boxId = 5;
  unfetched.count = 10;
  unfetched.record = [](int32_t i) { return centertest::SimpleRecord(kMonth, i); };
  AddCopy(unfetched);
  Open();
  int32_t days = 0;
  ASSERT_EQ(search_.GetMonthInDay(kMonth, &days), rc::kOk);
  EXPECT_EQ(days, 0x14);
}

}  // namespace
