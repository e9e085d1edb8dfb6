// The center's remote search on small copies built here from headers and records: what a move
// reports when a copy lacks a sub-block or a box, what storing does to the records, and how every
// number a site sends is bounded before it reaches a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "box/BoxManagerBase.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"
#include "playback/RCCenterRemoteSearch.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace {

using Reader = CBoxManagerReader;
using FramePtr = std::unique_ptr<CZFrame>;

constexpr GUID kSite = {0x7E570002, 0x0203, 0x0405, {6, 7, 8, 9, 10, 11, 12, 13}};
constexpr int32_t kT0 = 1'700'000'040;
constexpr char kFolder[] = "C:\\Center";
constexpr int32_t kFwd = Reader::kMoveForward;
constexpr int32_t kBwd = Reader::kMoveBackward;
constexpr int32_t kHere = Reader::kMoveTestStart;
constexpr int32_t kLoad = Reader::kMoveLoadFrame;
constexpr int32_t kAtItem = CReadController::kMoveSearchFirst;
constexpr int32_t kGivenBox = CReadController::kMoveLoadGivenBox;

// MakeNewBoxHeaders fills the index header for kSite and the given box; the null argument leaves
// out the frame file's header, which AddBox does not take. The default camera mask 0x3 has the
// bits of cameras 0 and 1, the two that SiteRecords uses.
tagBOX_FILE_INDEXHDR HeaderOf(int32_t boxId, int32_t count, uint32_t cameraMask = 0x3) {
  tagBOX_FILE_INDEXHDR header;
  CBoxManagerBase::MakeNewBoxHeaders(kSite, boxId, &header, nullptr);
  header.lItemCount = count;
  header.dwCameraMask = cameraMask;
  return header;
}

// The site's records of sub-block n of a box of `count` records: two cameras taking turns, each
// pointing at a payload in the site's files.
std::vector<tagBOX_INDEX> SiteRecords(int32_t subBlock, int32_t count) {
  // The last sub-block may be short: a box of 3000 records has 1024 in sub-blocks 0 and 1 and 952
  // in sub-block 2.
  std::vector<tagBOX_INDEX> records(SubBlockRecordCount(count, subBlock));
  for (size_t i = 0; i < records.size(); ++i) {
    // k counts from 0 over the whole box while item numbers count from 1, so the first record of
    // sub-block 1 has k 1024 and item number 1025.
    const uint32_t k = static_cast<uint32_t>(subBlock) * kSubBlockRecords + i;
    tagBOX_INDEX& r = records[i];
    r.dwItemNo = k + 1;
    // Offset and size must not be 0 here, or the tests could not tell that storing the records
    // clears them.
    r.dwDataOffset = 32 + 100 * k;
    r.dwDataSize = 100;
    // Two records share each second, one for each camera, so time and camera together differ from
    // record to record: k 4 and k 5 both lie at kT0 + 2, with cameras 0 and 1.
    r.frameID = {kT0 + static_cast<int32_t>(k / 2), static_cast<uint8_t>(k % 2), 0, 0};
    r.refFrameID = r.frameID;
    r.byKeyFrame = 1;
    r.byImageFormat = 3;
  }
  return records;
}

// A frame as the site sends it for item number itemNo: the record and a small payload.
FramePtr SiteFrame(int32_t count, uint32_t itemNo, const std::vector<uint8_t>& video) {
  // itemNo must lie between 1 and count. Item 1025 gives sub-block 1 and index 0; 0 would wrap
  // around in the unsigned subtraction, and a number above the count would index past the records.
  const int32_t subBlock = static_cast<int32_t>((itemNo - 1) / kSubBlockRecords);
  tagBOX_INDEX record = SiteRecords(subBlock, count)[(itemNo - 1) % kSubBlockRecords];
  auto frame = std::make_unique<CZFrame>();
  frame->SetVideoData(0, video.data(), static_cast<uint32_t>(video.size()));
  // The size is taken from the frame after its video is set, because WriteFrame refuses a record
  // whose size goes beyond the frame's data.
  record.dwDataSize = frame->GetDataSize();
  frame->SetIndex(&record);
  return frame;
}

// Gives each test a fresh folder and one center over it. AddCopy puts copies on disk through
// AddBox and AddIndex without loading them; Move loads one when its flags name a box or an item,
// and the loaded copy then stays open for later moves, for WriteFrame and for the AddIndex that
// takes no box.
class CenterRemoteSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CZUtil::MakeDirectory(kFolder), 1);
    center_.Create(kFolder);
    // -1 sets every bit of the camera mask, so no record or copy is passed over for its cameras
    // until a test narrows the select.
    center_.SetCameraSelect(-1);
  }

  // A copy of box `boxId` with `count` records holding the given sub-blocks.
  void AddCopy(int32_t boxId, int32_t count, const std::vector<int32_t>& subBlocks,
               uint32_t cameraMask = 0x3) {
    const tagBOX_FILE_INDEXHDR header = HeaderOf(boxId, count, cameraMask);
    ASSERT_EQ(center_.AddBox(&header), rc::kOk);
    // An empty sub-block list leaves a copy that has its header but no records, which is how
    // several tests get a copy that answers with a missing sub-block.
    const tagIDENTIFY box{boxId};
    for (int32_t n : subBlocks) {
      // The array is built anew for each sub-block because AddIndex changes the records it is
      // given.
      std::vector<tagBOX_INDEX> records = SiteRecords(n, count);
      ASSERT_EQ(center_.AddIndex(&box, n, records.data(), static_cast<int32_t>(records.size())),
                rc::kOk);
    }
  }

  std::string HostPath(int32_t boxId, const char* extension) {
    const tagIDENTIFY id{boxId};
    // The test home keeps drive C: in its folder C, so this is the host's name for C:\Center. The
    // extension is passed with its dot.
    return home_.path() + "/C/Center/" + CZUtil::BoxIDToString(&id) + extension;
  }

  // The -1 defaults stand for outputs that a move did not fill in.
  struct Moved {
    int32_t result = -1;
    int32_t boxOut = -1;
    int32_t subBlockOut = -1;
    uint32_t itemNo = 0;  // of the frame given, 0 for none
    FramePtr frame;
  };

  // Makes one move that also asks for the frame. Without kAtItem or kGivenBox the box and item
  // arguments keep their zeros and the move goes on from the position in the loaded copy. Camera
  // and target are fixed at 0 and null, so tests of those arguments call MoveFrame directly.
  Moved Move(int32_t flags, int32_t boxId = 0, uint32_t itemNumber = 0) {
    Moved m;
    const tagIDENTIFY box{boxId};
    tagIDENTIFY out{-1};
    CZFrame* frame = nullptr;
    m.result = center_.MoveFrame(flags | kLoad, 0, nullptr, itemNumber, &box, 0, &out,
                                 &m.subBlockOut, &frame);
    m.boxOut = out.lBoxID;
    // The frame comes out as a raw pointer that the caller owns; Moved takes it over here and
    // frees it.
    m.frame.reset(frame);
    if (frame != nullptr) m.itemNo = frame->GetIndex()->dwItemNo;
    return m;
  }

  // Declared before center_ so that it is destroyed after it: the center lets go of its files
  // before the folder goes away.
  dvrtest::TempHome home_;
  CRCCenterRemoteSearch center_;
};

// Of the 3000 records, items 1 to 1024 and 2049 to 3000 are stored and 1025 to 2048 are missing.
// The application has to learn which sub-block to fetch, so a move that reaches the gap must stop
// there and name it.
TEST_F(CenterRemoteSearchTest, AMoveReportsTheMissingSubBlockInsteadOfSkippingIt) {
  AddCopy(5, 3000, {0, 2});
  struct Case {
    const char* what;
    int32_t flags;
    uint32_t itemNumber;
    int32_t result;
    int32_t subBlockOut;
    uint32_t itemNo;  // of the frame given
  };
  // With kHere the named record itself is examined, without it the move begins at its neighbour.
  // So 1024 forward looks at 1025, and 2049 backward looks at 2048, both in sub-block 1. The bare
  // 2705 is the result other tests call kSubBlockMissing.
  const Case cases[] = {
      {"the first record of a missing sub-block", kAtItem | kFwd | kHere, 1025, 2705, 1, 0},
      {"the last record of a present one", kAtItem | kFwd | kHere, 1024, 0, 0, 1024},
      {"stepping forward into a missing one", kAtItem | kFwd, 1024, 2705, 1, 0},
      {"the skip flag is not passed on", kAtItem | kFwd | kHere | Reader::kMoveSkipMissing, 1025,
       2705, 1, 0},
      {"the first record after the gap", kAtItem | kBwd | kHere, 2049, 0, 2, 2049},
      {"stepping backward into a missing one", kAtItem | kBwd, 2049, 2705, 1, 0},
      {"the last item number", kAtItem | kBwd | kHere, 3000, 0, 2, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row names its own start by item number, so no row depends on where the one before it
    // stopped.
    Moved m = Move(c.flags, 5, c.itemNumber);
    EXPECT_EQ(m.result, c.result);
    // The box is reported on failure too, since box and sub-block together tell the application
    // what to fetch.
    EXPECT_EQ(m.boxOut, 5);
    EXPECT_EQ(m.subBlockOut, c.subBlockOut);
    EXPECT_EQ(m.itemNo, c.itemNo);
  }
}

TEST_F(CenterRemoteSearchTest, AMoveRefusesWhatItCannotStartFrom) {
  AddCopy(5, 3000, {0});
  struct Case {
    const char* what;
    int32_t flags;
    int32_t boxId;
    uint32_t itemNumber;
    int32_t result;
  };
  // The first row must come before the rows that load copy 5, as it needs a center with nothing
  // open. The copy holds 3000 records and 3001 names its end, so 3002 is the lowest number beyond
  // it.
  const Case cases[] = {
      {"no copy loaded yet", kFwd, 5, 1, rc::kNoBoxOpen},
      {"item number 0", kAtItem | kFwd | kHere, 5, 0, rc::kBeyondCount},
      {"an item number beyond the end of the copy", kAtItem | kFwd | kHere, 5, 3002,
       rc::kBeyondCount},
      {"an item number far beyond any box", kAtItem | kFwd | kHere, 5, 0xFFFFFFFFu,
       rc::kBeyondCount},
      {"a box without a copy, by item number", kAtItem | kFwd | kHere, 6, 1, rc::kBoxOpenFailed},
      {"a box without a copy, given", kGivenBox | kFwd | kHere, 6, 1, rc::kBoxOpenFailed},
      {"a negative box id", kGivenBox | kFwd | kHere, -1, 1, rc::kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Move(c.flags, c.boxId, c.itemNumber).result, c.result);
  }
  // A failed load leaves no copy open.
  EXPECT_EQ(Move(kFwd).result, rc::kNoBoxOpen);

  const tagIDENTIFY box{5};
  // Cameras are numbered 0 to 31, so 32 is the first that a one-camera move has to refuse. Box 5
  // has a copy, which leaves the camera as the reason for the refusal.
  EXPECT_EQ(center_.MoveFrame(kGivenBox | kFwd | Reader::kMoveOneCamera, 32, nullptr, 0, &box, 0,
                              nullptr, nullptr, nullptr),
            rc::kBadArgument);
  // A move to a target needs the target's frame identity, and the third argument is null.
  EXPECT_EQ(center_.MoveFrame(kGivenBox | kFwd | Reader::kMoveToTarget, 0, nullptr, 0, &box, 0,
                              nullptr, nullptr, nullptr),
            rc::kBadArgument);
  EXPECT_EQ(
      center_.MoveFrame(kGivenBox | kFwd, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr),
      rc::kBadArgument);
  // Copy 5 exists on disk, but a center that was not created has no folder to look in, so
  // kNotReady comes before anything about the box.
  CRCCenterRemoteSearch uncreated;
  EXPECT_EQ(
      uncreated.MoveFrame(kGivenBox | kFwd, 0, nullptr, 0, &box, 0, nullptr, nullptr, nullptr),
      rc::kNotReady);
}

TEST_F(CenterRemoteSearchTest, AStoredSubBlockIsSeenAtOnceAndItsFramesOnlyOnceStored) {
  AddCopy(5, 3000, {0});
  // The move fails, yet copy 5 stays loaded and the position stays at item 1025. The next two
  // steps rest on both.
  ASSERT_EQ(Move(kAtItem | kFwd | kHere, 5, 1025).result, rc::kSubBlockMissing);
  std::vector<tagBOX_INDEX> records = SiteRecords(1, 3000);
  // This AddIndex takes no box and stores into the loaded copy.
  ASSERT_EQ(center_.AddIndex(1, records.data(), 1024), rc::kOk);

  // No box or item is named, so this goes on from the position the failed move left and shows that
  // the open reader sees the new sub-block without loading the copy again.
  Moved m = Move(kFwd | kHere);
  ASSERT_EQ(m.result, rc::kOk);
  EXPECT_EQ(m.itemNo, 1025u);
  EXPECT_EQ(m.subBlockOut, 1);
  EXPECT_EQ(m.frame->GetDataSize(), 0u) << "a frame not fetched yet holds the record only";

  const std::vector<uint8_t> video = {1, 2, 3, 4, 5};
  FramePtr fetched = SiteFrame(3000, 1025, video);
  // WriteFrame finds the record by the frame's item number in the loaded copy and fills in its
  // payload, so the same move by item number now brings the video as well.
  ASSERT_EQ(center_.WriteFrame(fetched.get()), rc::kOk);
  m = Move(kAtItem | kFwd | kHere, 5, 1025);
  ASSERT_EQ(m.result, rc::kOk);
  uint32_t length = 0;
  const uint8_t* stored = m.frame->GetVideoData(&length);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + length), video);
}

// The offsets and sizes a site sends refer to its own files. In the copy they would point at data
// that is not there, so a stored record must carry zeros until its frame has been written.
TEST_F(CenterRemoteSearchTest, StoredRecordsLoseTheSitesPayloadFieldsInTheCallersArrayToo) {
  struct Case {
    const char* what;
    bool intoLoadedBox;
  };
  for (const Case& c : {Case{"into the loaded copy", true}, Case{"into a named copy", false}}) {
    SCOPED_TRACE(c.what);
    // The second round replaces the copy the first one filled, so both ways of storing start from
    // a copy without sub-blocks.
    AddCopy(7, 100, {});
    std::vector<tagBOX_INDEX> records = SiteRecords(0, 100);
    const tagIDENTIFY box{7};
    if (c.intoLoadedBox) {
      // The copy has no sub-block yet, so the move can only report that. It is made because it
      // leaves copy 7 loaded for the AddIndex below.
      ASSERT_EQ(Move(kGivenBox | kFwd | kHere, 7).result, rc::kSubBlockMissing);
      ASSERT_EQ(center_.AddIndex(0, records.data(), 100), rc::kOk);
    } else {
      ASSERT_EQ(center_.AddIndex(&box, 0, records.data(), 100), rc::kOk);
    }
    for (const tagBOX_INDEX& r : records) {
      EXPECT_EQ(r.dwDataOffset, 0u);
      EXPECT_EQ(r.dwDataSize, 0u);
    }
    for (uint32_t item : {1u, 50u, 100u}) {
      Moved m = Move(kAtItem | kFwd | kHere, 7, item);
      ASSERT_EQ(m.result, rc::kOk);
      EXPECT_EQ(m.frame->GetIndex()->dwDataOffset, 0u);
      EXPECT_EQ(m.frame->GetIndex()->dwDataSize, 0u);
      // Only the payload fields are cleared; the identity must survive. Item 50 has k 49 and so
      // keeps the time kT0 + 24.
      EXPECT_EQ(m.frame->GetIndex()->frameID.lTime, SiteRecords(0, 100)[item - 1].frameID.lTime);
    }
  }
}

TEST_F(CenterRemoteSearchTest, MovesGoOnFromCopyToCopyAndNameTheBoxWithoutOne) {
  AddCopy(0, 10, {0});
  AddCopy(41, 10, {0});
  // Mask 0x4 stands for camera 2 alone.
  AddCopy(43, 10, {0}, 0x4);  // holds no camera of the select below
  struct Case {
    const char* what;
    int32_t flags;
    int32_t boxId;
    uint32_t itemNumber;
    int32_t result;
    int32_t boxOut;
    uint32_t itemNo;
  };
  // The copies are 0, 41 and 43, so 41 lacks both neighbours. Each row starts on the last record
  // in its direction, which makes the very next step a change of box.
  const Case cases[] = {
      {"past the end of 41, no copy of 42", kAtItem | kFwd, 41, 10, rc::kNoCopyYet, 42, 0},
      {"before the start of 41, no copy of 40", kAtItem | kBwd, 41, 1, rc::kNoCopyYet, 40, 0},
      {"before the start of box 0", kAtItem | kBwd, 0, 1, rc::kNoLowerBox, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Moved m = Move(c.flags, c.boxId, c.itemNumber);
    EXPECT_EQ(m.result, c.result);
    EXPECT_EQ(m.boxOut, c.boxOut);
    EXPECT_EQ(m.itemNo, c.itemNo);
    // The copy is closed before the neighbour is opened, so kNoCopyYet leaves nothing to go on
    // from. Below box 0 there is no box to change to, so copy 0 stays open and the forward move
    // succeeds.
    EXPECT_EQ(Move(kFwd).result, c.result == rc::kNoCopyYet ? rc::kNoBoxOpen : rc::kOk)
        << "a failed box change leaves no copy open";
  }

  // The application fetches box 42 and goes on from its first record.
  const tagBOX_FILE_INDEXHDR header = HeaderOf(42, 10);
  ASSERT_EQ(center_.AddBox(&header), rc::kOk);
  const tagIDENTIFY box42{42};
  std::vector<tagBOX_INDEX> records = SiteRecords(0, 10);
  ASSERT_EQ(center_.AddIndex(&box42, 0, records.data(), 10), rc::kOk);
  // kMoveFromFirst places the move at the first record and kHere makes it examine that record too,
  // which gives item 1.
  Moved m = Move(kGivenBox | kFwd | Reader::kMoveFromFirst | kHere, 42);
  ASSERT_EQ(m.result, rc::kOk);
  EXPECT_EQ(m.boxOut, 42);
  EXPECT_EQ(m.itemNo, 1u);

  // Now 41 runs on into 42, and 42 back into 41.
  m = Move(kAtItem | kFwd, 41, 10);
  EXPECT_EQ(m.result, rc::kOk);
  EXPECT_EQ(m.boxOut, 42);
  EXPECT_EQ(m.itemNo, 1u);
  m = Move(kAtItem | kBwd, 42, 1);
  EXPECT_EQ(m.result, rc::kOk);
  EXPECT_EQ(m.boxOut, 41);
  EXPECT_EQ(m.itemNo, 10u);

  // Copy 43 holds none of the selected cameras: the move passes it and names 44.
  center_.SetCameraSelect(0x3);
  m = Move(kAtItem | kFwd, 42, 10);
  EXPECT_EQ(m.result, rc::kNoCopyYet);
  EXPECT_EQ(m.boxOut, 44);
}

// The item number one above a copy's count names its end: a forward move from there goes on with
// the next copy's first record, a backward one examines the copy's last record.
TEST_F(CenterRemoteSearchTest, TheItemNumberAfterTheLastPlacesTheMoveAtTheEndOfTheCopy) {
  // Copies 5 and 6 are neighbours, 7 is absent, and 8 stands alone.
  AddCopy(5, 5, {0});
  AddCopy(6, 10, {0});
  AddCopy(8, 5, {0});
  struct Case {
    const char* what;
    int32_t flags;
    int32_t boxId;
    uint32_t itemNumber;
    int32_t result;
    int32_t boxOut;
    uint32_t itemNo;
  };
  // Copy 5 has five records, so 6 is its end and 7 is refused in either direction. There is no
  // record at the end to examine, so kHere changes nothing: both forward rows give item 1 of box
  // 6.
  const Case cases[] = {
      {"forward", kAtItem | kFwd, 5, 6, rc::kOk, 6, 1},
      {"forward from the end itself", kAtItem | kFwd | kHere, 5, 6, rc::kOk, 6, 1},
      {"backward", kAtItem | kBwd, 5, 6, rc::kOk, 5, 5},
      {"forward with no copy of the next box", kAtItem | kFwd, 6, 11, rc::kNoCopyYet, 7, 0},
      {"one above the end", kAtItem | kFwd, 5, 7, rc::kBeyondCount, -1, 0},
      {"one above the end, backward", kAtItem | kBwd, 8, 7, rc::kBeyondCount, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Moved m = Move(c.flags, c.boxId, c.itemNumber);
    EXPECT_EQ(m.result, c.result);
    EXPECT_EQ(m.boxOut, c.boxOut);
    EXPECT_EQ(m.itemNo, c.itemNo);
  }
}

TEST_F(CenterRemoteSearchTest, ACopyWhoseHeaderNamesAnotherBoxIsRefused) {
  AddCopy(3, 10, {0});
  AddCopy(5, 10, {0});
  // Copy 5's files in box 4's place: box changes would step from 5 back to 4 for ever.
  for (const char* extension : {".bix", ".box"})
    std::filesystem::rename(HostPath(5, extension), HostPath(4, extension));
  // The files are now named for box 4 while the header inside still says 5. Each call that opens
  // the copy by its name must compare the two and answer kShortRecord.
  const tagIDENTIFY box{4};
  EXPECT_EQ(Move(kGivenBox | kFwd | kHere, 4).result, rc::kShortRecord);
  EXPECT_EQ(Move(kFwd).result, rc::kNoBoxOpen);
  EXPECT_EQ(center_.IsSubIDExist(&box, 0), rc::kShortRecord);
  uint32_t count = 0;
  EXPECT_EQ(center_.GetItemCount(&box, &count), rc::kShortRecord);
  std::vector<tagBOX_INDEX> records = SiteRecords(0, 10);
  EXPECT_EQ(center_.AddIndex(&box, 0, records.data(), 10), rc::kShortRecord);
  // Reached by a box change, the mismatched copy counts as no copy at all: the move names box 4,
  // so the application can fetch it.
  Moved m = Move(kAtItem | kFwd, 3, 10);
  EXPECT_EQ(m.result, rc::kNoCopyYet);
  EXPECT_EQ(m.boxOut, 4);
}

TEST_F(CenterRemoteSearchTest, AddingTheLoadedBoxClosesItAndStartsItEmpty) {
  AddCopy(5, 3000, {0, 1});
  // Loads copy 5, so that AddBox below has to replace files its own reader holds open.
  ASSERT_EQ(Move(kAtItem | kFwd | kHere, 5, 1).result, rc::kOk);
  const tagBOX_FILE_INDEXHDR header = HeaderOf(5, 3000);
  ASSERT_EQ(center_.AddBox(&header), rc::kOk);
  EXPECT_EQ(Move(kFwd).result, rc::kNoBoxOpen);
  const tagIDENTIFY box{5};
  // Sub-block 0 was stored before, so its absence shows that AddBox emptied the copy. IsSubIDExist
  // reports this with kSubBlockMissing2, where a move gives kSubBlockMissing.
  EXPECT_EQ(center_.IsSubIDExist(&box, 0), rc::kSubBlockMissing2) << "the copy was replaced";
}

TEST_F(CenterRemoteSearchTest, AbsurdHeadersMakeNoCopy) {
  struct Case {
    const char* what;
    int32_t boxId;
    int32_t count;
    uint32_t magic;
    int32_t result;
  };
  // A copy has 1024 sub-blocks of 1024 records, 1048576 in all, so the last row is one record too
  // many.
  const Case cases[] = {
      {"a foreign magic", 9, 10, 0x12345678, rc::kShortRecord},
      {"a negative box id", -9, 10, kBoxIndexMagic, rc::kBadArgument},
      {"a negative count", 9, -1, kBoxIndexMagic, rc::kBadArgument},
      {"more records than a copy holds", 9, 1024 * 1024 + 1, kBoxIndexMagic, rc::kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tagBOX_FILE_INDEXHDR header = HeaderOf(c.boxId, c.count);
    // Set after HeaderOf, which has already written the right magic.
    header.dwMagic = c.magic;
    EXPECT_EQ(center_.AddBox(&header), c.result);
    // A refused header must be turned down before any file is made, or a later move could find a
    // copy built from it.
    EXPECT_FALSE(std::filesystem::exists(home_.path() + "/C/Center/00000009.bix"));
  }
  EXPECT_EQ(center_.AddBox(nullptr), rc::kMissingRecord);
  CRCCenterRemoteSearch uncreated;
  const tagBOX_FILE_INDEXHDR header = HeaderOf(9, 10);
  EXPECT_EQ(uncreated.AddBox(&header), rc::kNotReady);

  // The largest count is taken, and a site's table never marks a sub-block present here.
  tagBOX_FILE_INDEXHDR full = HeaderOf(9, 1024 * 1024);
  // Marks each sub-block as present, as a site that has them all may send it. The marks must be
  // dropped, since the copy has no records yet and a move would otherwise read records that were
  // not stored.
  std::fill(std::begin(full.abySubBlock), std::end(full.abySubBlock), 1);
  ASSERT_EQ(center_.AddBox(&full), rc::kOk);
  const tagIDENTIFY box{9};
  for (int32_t n : {0, 500, 1023}) EXPECT_EQ(center_.IsSubIDExist(&box, n), rc::kSubBlockMissing2);
  uint32_t count = 0;
  EXPECT_EQ(center_.GetItemCount(&box, &count), rc::kOk);
  EXPECT_EQ(count, 1024u * 1024u);
}

TEST_F(CenterRemoteSearchTest, AbsurdSubBlocksAreRefusedAndChangeNothing) {
  AddCopy(5, 3000, {});
  const tagIDENTIFY box{5};
  // Loads the empty copy, so that the AddIndex without a box has somewhere to store and a refusal
  // comes from its arguments.
  ASSERT_EQ(Move(kGivenBox | kFwd | kHere, 5).result, rc::kSubBlockMissing);
  struct Case {
    const char* what;
    int32_t subBlock;
    int32_t count;
    bool nullRecords;
    int cameraOf7;  // the camera of record 7, -1 to keep it
  };
  // Sub-block 3 would begin at item 3073, past the 3000 of the header. Sub-block 2 holds 3000 -
  // 2048 = 952 records, so 953 is one too many.
  const Case cases[] = {
      {"a negative sub-block", -1, 1024, false, -1},
      {"sub-block 1024", 1024, 1024, false, -1},
      {"a sub-block beyond the count", 3, 10, false, -1},
      {"a negative count", 0, -1, false, -1},
      {"more than 1024 records", 0, 1025, false, -1},
      {"more records than the last sub-block holds", 2, 953, false, -1},
      {"no records", 0, 1, true, -1},
      {"a camera of 32", 0, 1024, false, 32},
      {"a camera of 255", 0, 1024, false, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool named : {false, true}) {
      SCOPED_TRACE(named ? "into a named copy" : "into the loaded copy");
      std::vector<tagBOX_INDEX> records = SiteRecords(0, 3000);
      // Lengthened so that the row with 1025 records passes a count its array really has.
      records.resize(1100);
      // The bad camera sits in record 7, behind good ones, so checking the first record alone
      // would not find it.
      if (c.cameraOf7 >= 0) records[7].frameID.byCamera = static_cast<uint8_t>(c.cameraOf7);
      tagBOX_INDEX* p = c.nullRecords ? nullptr : records.data();
      const int32_t result = named ? center_.AddIndex(&box, c.subBlock, p, c.count)
                                   : center_.AddIndex(c.subBlock, p, c.count);
      EXPECT_EQ(result, rc::kBadArgument);
      // Size 100 in record 0 shows that the whole array is checked before the payload fields of
      // any record are cleared.
      EXPECT_EQ(records[0].dwDataSize, 100u) << "the caller's records are left as they were";
      for (int32_t n : {0, 1, 2}) EXPECT_EQ(center_.IsSubIDExist(&box, n), rc::kSubBlockMissing2);
    }
  }

  std::vector<tagBOX_INDEX> records = SiteRecords(0, 3000);
  const tagIDENTIFY missing{6};
  // Must come before copy 6 is added below.
  EXPECT_EQ(center_.AddIndex(&missing, 0, records.data(), 1024), rc::kBoxOpenFailed);
  CRCCenterRemoteSearch uncreated;
  EXPECT_EQ(uncreated.AddIndex(0, records.data(), 1024), rc::kNotReady);
  const tagBOX_FILE_INDEXHDR other = HeaderOf(6, 10);
  ASSERT_EQ(center_.AddBox(&other), rc::kOk);
  // The failed load of box 99 closes copy 5. Copy 6 exists on disk but is not loaded, so the
  // AddIndex without a box has no target.
  ASSERT_EQ(Move(kGivenBox | kFwd | kHere, 99).result, rc::kBoxOpenFailed);
  EXPECT_EQ(center_.AddIndex(0, records.data(), 10), rc::kNoBoxOpen);
}

TEST_F(CenterRemoteSearchTest, AFrameIsStoredOnlyOverItsOwnRecord) {
  AddCopy(5, 3000, {0});
  const std::vector<uint8_t> video = {9, 8, 7};
  // WriteFrame takes no box, so it needs a loaded copy, and none has been loaded yet.
  EXPECT_EQ(center_.WriteFrame(SiteFrame(3000, 1, video).get()), rc::kNotReady) << "nothing open";
  ASSERT_EQ(Move(kGivenBox | kFwd | kHere, 5).result, rc::kOk);

  struct Case {
    const char* what;
    uint32_t itemNo;     // the frame's record's
    int32_t timeShift;   // added to its identity
    uint32_t sizeExtra;  // added to its dwDataSize
    int32_t result;
  };
  // Item 10 has k 9, time kT0 + 4 and camera 1. One second later is the identity of item 12, a
  // real frame of the box but not the one this record describes, so it must not be stored there.
  const Case cases[] = {
      {"item number 0", 0, 0, 0, rc::kNotFound},
      {"beyond the count", 3001, 0, 0, rc::kNotFound},
      {"far beyond any box", 0xFFFFFFFFu, 0, 0, rc::kNotFound},
      {"its sub-block not stored yet", 1025, 0, 0, rc::kSubBlockMissing},
      {"another frame's identity", 10, 1, 0, rc::kNotFound},
      {"a size beyond its data", 10, 0, 1, rc::kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SiteFrame can build only items that exist, so the rows outside 1 to 3000 start as item 1 and
    // get their number in the altered record.
    FramePtr frame = SiteFrame(3000, c.itemNo == 0 || c.itemNo > 3000 ? 1 : c.itemNo, video);
    tagBOX_INDEX record = *frame->GetIndex();
    record.dwItemNo = c.itemNo;
    record.frameID.lTime += c.timeShift;
    record.dwDataSize += c.sizeExtra;
    frame->SetIndex(&record);
    EXPECT_EQ(center_.WriteFrame(frame.get()), c.result);
    // In a batch it refuses the whole batch.
    FramePtr before = SiteFrame(3000, 5, video);
    FramePtr after = SiteFrame(3000, 6, video);
    // The bad frame stands between two good ones, so a writer that stored frames while still
    // checking would already have written item 5. The index reported counts from 0, hence 1.
    CZFrame* batch[] = {before.get(), frame.get(), after.get()};
    int32_t refused = -1;
    EXPECT_EQ(center_.WriteFrames(batch, 3, &refused), c.result);
    EXPECT_EQ(refused, 1);
  }
  EXPECT_EQ(center_.WriteFrame(nullptr), rc::kBadArgument);
  CZFrame* noFrame[] = {nullptr};
  EXPECT_EQ(center_.WriteFrames(noFrame, 1), rc::kBadArgument);
  EXPECT_EQ(center_.WriteFrames(nullptr, 1), rc::kBadArgument);
  // Items 5 and 6 were the good frames in each refused batch. Size 0 shows that a batch is stored
  // whole or not at all.
  for (uint32_t item : {5u, 6u}) {
    Moved untouched = Move(kAtItem | kFwd | kHere, 5, item);
    ASSERT_EQ(untouched.result, rc::kOk);
    EXPECT_EQ(untouched.frame->GetDataSize(), 0u) << item;
  }
  // This frame was given no record, so there is no item number to store it under.
  CZFrame empty;
  EXPECT_EQ(center_.WriteFrame(&empty), rc::kMissingRecord);
  // None of them reached the copy.
  Moved m = Move(kAtItem | kFwd | kHere, 5, 10);
  ASSERT_EQ(m.result, rc::kOk);
  EXPECT_EQ(m.frame->GetDataSize(), 0u);

  FramePtr frame = SiteFrame(3000, 10, video);
  const tagBOX_INDEX sent = *frame->GetIndex();
  ASSERT_EQ(center_.WriteFrame(frame.get()), rc::kOk);
  m = Move(kAtItem | kFwd | kHere, 5, 10);
  ASSERT_EQ(m.result, rc::kOk);
  EXPECT_EQ(m.frame->GetIndex()->dwDataSize, sent.dwDataSize);
  // The payload begins directly behind the header of the .box file. That makes it the first one
  // stored, so none of the refused writes left data in the file.
  EXPECT_EQ(m.frame->GetIndex()->dwDataOffset, kBoxFrameHeaderSize);

  // A batch stores each frame over its own record.
  std::vector<FramePtr> frames;
  std::vector<CZFrame*> batch;
  for (uint32_t item : {20u, 21u, 1000u}) {
    // The first byte tells the payloads apart: 20, 21 and, for item 1000 cut to eight bits, 232.
    frames.push_back(SiteFrame(3000, item, {static_cast<uint8_t>(item), 1, 2}));
    batch.push_back(frames.back().get());
  }
  // Starts at 5 so that the -1 expected below must have been written by the call.
  int32_t refused = 5;
  ASSERT_EQ(center_.WriteFrames(batch.data(), 3, &refused), rc::kOk);
  EXPECT_EQ(refused, -1);
  for (uint32_t item : {20u, 21u, 1000u}) {
    m = Move(kAtItem | kFwd | kHere, 5, item);
    ASSERT_EQ(m.result, rc::kOk);
    uint32_t length = 0;
    const uint8_t* stored = m.frame->GetVideoData(&length);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(stored, stored + length),
              (std::vector<uint8_t>{static_cast<uint8_t>(item), 1, 2}));
  }
}

TEST_F(CenterRemoteSearchTest, QuestionsAboutCopiesLookAtTheFilesTheyNeed) {
  AddCopy(1, 3000, {0});
  AddCopy(2, 20, {0});
  // Leaves box 2 with its .bix alone.
  ASSERT_TRUE(std::filesystem::remove(HostPath(2, ".box")));
  struct Case {
    const char* what;
    int32_t boxId;
    int32_t exists;
    int32_t sub0;
    int32_t sub1;
    int32_t countResult;
    uint32_t count;
  };
  // IsBoxExist is content with the .bix, so it still answers kOk for box 2; the sub-block and
  // count questions open the copy and need both files. For a negative id IsBoxExist says there is
  // no such box, while the others refuse the argument.
  const Case cases[] = {
      {"a copy with sub-block 0", 1, rc::kOk, rc::kOk, rc::kSubBlockMissing2, rc::kOk, 3000},
      {"a copy whose .box is missing", 2, rc::kOk, rc::kBoxOpenFailed, rc::kBoxOpenFailed,
       rc::kBoxOpenFailed, 0},
      {"no copy", 3, rc::kBoxOpenFailed, rc::kBoxOpenFailed, rc::kBoxOpenFailed, rc::kBoxOpenFailed,
       0},
      {"a negative box id", -1, rc::kBoxOpenFailed, rc::kBadArgument, rc::kBadArgument,
       rc::kBadArgument, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tagIDENTIFY box{c.boxId};
    EXPECT_EQ(center_.IsBoxExist(&box), c.exists);
    EXPECT_EQ(center_.IsSubIDExist(&box, 0), c.sub0);
    EXPECT_EQ(center_.IsSubIDExist(&box, 1), c.sub1);
    uint32_t count = 0;
    EXPECT_EQ(center_.GetItemCount(&box, &count), c.countResult);
    EXPECT_EQ(count, c.count);
  }
  const tagIDENTIFY box{1};
  // Sub-blocks are numbered 0 to 1023, so these numbers lie outside the table and must be answered
  // without a look into it.
  for (int32_t n : {-1, 1024, 0x7FFFFFFF}) EXPECT_EQ(center_.IsSubIDExist(&box, n), 2708);

  CRCCenterRemoteSearch uncreated;
  uint32_t count = 0;
  EXPECT_EQ(uncreated.IsBoxExist(&box), rc::kNotReady);
  EXPECT_EQ(uncreated.IsSubIDExist(&box, 0), rc::kNotReady);
  EXPECT_EQ(uncreated.GetItemCount(&box, &count), rc::kNotReady);
  EXPECT_EQ(center_.GetItemCount(&box, nullptr), rc::kBadArgument);
}

TEST_F(CenterRemoteSearchTest, TheLoadedCopysCountComesFromItsHeader) {
  AddCopy(1, 3000, {0});
  // The reader opens both files here and keeps them open. Removing them below needs a system that
  // lets open files be deleted.
  ASSERT_EQ(Move(kGivenBox | kFwd | kHere, 1).result, rc::kOk);
  // With its files gone from the folder, only the open reader still knows the count.
  ASSERT_TRUE(std::filesystem::remove(HostPath(1, ".bix")));
  ASSERT_TRUE(std::filesystem::remove(HostPath(1, ".box")));
  const tagIDENTIFY box{1};
  uint32_t count = 0;
  EXPECT_EQ(center_.GetItemCount(&box, &count), rc::kOk);
  EXPECT_EQ(count, 3000u);
}

}  // namespace
