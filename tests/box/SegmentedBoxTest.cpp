// Segmented boxes: a site gives out sub-blocks and frames, a center stores them into its copy and
// finds its way through the sub-blocks that are present. What a center passes to a site and what
// a fetched answer carries into a copy come from another machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "box/BoxManagerLocalWriteReader.h"
#include "box/BoxManagerReader.h"
#include "box/BoxTestSupport.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/FileException.h"
#include "support/HostBytes.h"
#include "support/TempDir.h"

namespace {

using boxtest::Plan;
using dvrtest::Bytes;
using dvrtest::ReadHost;
using R = CBoxManagerReader;

// Records a box as a site does, creates a center's copy of it from a header alone, and fills that
// copy with sub-blocks of records and then with payloads. Both boxes live in one temporary home
// under the same base name, in different folders. Records reach the copy with their payload fields
// cleared, and a stored payload is appended to the copy's .box before its record is pointed at it.
// A search by identity finds records of stored sub-blocks, so those are stored first, while a
// store by item number needs just a number within the count. Most outcomes are judged by the
// result code and by the raw bytes of both files.
constexpr int32_t kBoxId = 9;
constexpr int32_t kStartTime = 1000;
// Byte n of the table, at kTableOffset + n in the .bix, is 1 once sub-block n is stored. Tests
// read it from the file to see what is on disk, apart from what a reader holds in memory.
constexpr size_t kTableOffset = offsetof(tagBOX_FILE_INDEXHDR, abySubBlock);

// The reader a center keeps its copies with: both files opened read-write, the mode kept as
// given. Its moves are not under test here.
class CopyReader : public CBoxManagerReader {
 public:
  using CBoxManagerReader::_GetFirstSubItem;
  using CBoxManagerReader::_GetLastSubItem;
  using CBoxManagerReader::_GetNextSubItem;
  using CBoxManagerReader::_GetPrevSubItem;
  using CBoxManagerReader::_IsValidSubID;
  using CBoxManagerReader::_MoveIndexOffset;
  using CBoxManagerReader::_WriteIndex;
  using CBoxManagerReader::CBoxManagerReader;

  // Closes first, so one reader can be loaded again and again: the navigation test makes a new
  // copy per case without closing the last one. A failed open is closed too, which leaves the
  // reader in its closed state instead of half open.
  int32_t LoadBox(const std::string& basePath, int32_t mode) override {
    CloseBox();
    int32_t result = OpenBox(basePath, kZFileOpenReadWrite);
    if (result != rc::kOk) {
      CloseBox();
      return result;
    }
    // Set after the open has succeeded. The flags decide which stores are accepted, and a test may
    // pass kOpenStore or kOpenOverWriteCheck alone to see that.
    m_lOpenFlags = mode;
    return rc::kOk;
  }
  // Answers kOk without touching the outputs, so a caller would find its own starting values in
  // them.
  int32_t MoveFrame(int32_t, int32_t, const tagBOX_FRAMEID*, int32_t, int32_t*,
                    CZFrame**) override {
    return rc::kOk;
  }

  int32_t current() const { return m_lCurrentOffset; }
  // Needs a loaded box, since it asks the open index file.
  int64_t indexPosition() { return m_pIndexFile->Tell(); }
  // Here k counts from 0, while item numbers start at 1: record 7 is item 8.
  void StoredRecordForTest(int32_t k, tagBOX_INDEX* record) { ReadRecord(k, record); }
};

// The header a site gives out for a box of `count` records of camera 0.
tagBOX_FILE_INDEXHDR SiteHeader(int32_t count) {
  // The count is taken unchecked, because some tests need a header that claims INT32_MAX or a
  // negative number of records. No frame header is asked for, hence the null.
  tagBOX_FILE_INDEXHDR header;
  CBoxManagerBase::MakeNewBoxHeaders(boxtest::kSite, kBoxId, &header, nullptr);
  header.lItemCount = count;
  header.dwCameraMask = 0x1;
  return header;
}

// Records `from` to `from + n - 1` as a site gives them to a center: the payload fields cleared.
std::vector<tagBOX_INDEX> FetchedRecords(const std::vector<tagBOX_INDEX>& site, int32_t from,
                                         int32_t n) {
  // The range must lie within the site's records: from + n may be at most their number.
  std::vector<tagBOX_INDEX> records(site.begin() + from, site.begin() + from + n);
  // The offsets are places in the site's .box and mean nothing in the copy's. A size of 0 marks a
  // record whose payload has not been fetched, and reading such a record gives a frame without
  // data.
  for (tagBOX_INDEX& r : records) r.dwDataOffset = r.dwDataSize = 0;
  return records;
}

// A frame holding `record` and `payload` as its data.
std::unique_ptr<CZFrame> MakeFrame(const tagBOX_INDEX& record, const std::string& payload) {
  // The buffer takes its size from the payload, but the record's dwDataSize is left as the caller
  // set it. Callers set it to the payload's size when the frame is to be accepted, or to a wrong
  // one on purpose, such as 5 for a buffer of 4 bytes.
  auto frame = std::make_unique<CZFrame>();
  frame->Create(static_cast<uint32_t>(payload.size()));
  std::memcpy(frame->GetData(), payload.data(), payload.size());
  frame->SetIndex(&record);
  return frame;
}

// Holds the temporary home with one folder for the site's box and one for the copy, and the reader
// that keeps the copy open. The library is given paths on drive C:, while the tests read and
// resize the same files through their host paths, so their view does not pass through the reader
// under test.
class SegmentedBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Sub("C/site");
    home_.Sub("C/copy");
  }

  // Both base names are kBoxId written with eight digits and have to follow it if it changes.
  static std::string SiteBase() { return "C:\\site\\00000009"; }
  static std::string CopyBase() { return "C:\\copy\\00000009"; }
  std::string CopyBix() const { return home_.path() + "/C/copy/00000009.bix"; }
  std::string CopyBox() const { return home_.path() + "/C/copy/00000009.box"; }

  // Records a site box of `records` frames of camera 0, one a second from kStartTime.
  std::vector<tagBOX_INDEX> RecordSite(int32_t records) {
    // With one camera and one frame a second, record i has time 1000 + i and frame count 0, so
    // record 1500 has time 2500. The tests use this to work out expected positions and to make up
    // identities that match nothing. The plan's index file keeps its default room of 8192 records,
    // which bounds the number to ask for.
    Plan plan;
    plan.boxId = kBoxId;
    plan.startTime = kStartTime;
    plan.cameras = 0x1;
    plan.framesPerSecond = 1;
    plan.seconds = records;
    return boxtest::RecordBox(SiteBase(), plan);
  }
  // Creates the copy from a header, as a center does, and loads it into copy_.
  void MakeCopy(const tagBOX_FILE_INDEXHDR& header, int32_t mode = R::kOpenRead) {
    // A failed assertion here ends this helper, not the test that called it.
    ASSERT_EQ(CBoxManagerBase::CreateBox("C:\\copy", &header), rc::kOk);
    ASSERT_EQ(copy_.LoadBox(CopyBase(), mode), rc::kOk);
  }
  // Takes the whole of sub-block n, the last one being shorter: of 3000 records, sub-blocks 0 and
  // 1 hold 1024 each and sub-block 2 holds 952. The site's records must all be passed, because
  // their number gives the count.
  void StoreSubBlock(const std::vector<tagBOX_INDEX>& site, int32_t n) {
    const int32_t size = SubBlockRecordCount(static_cast<int32_t>(site.size()), n);
    std::vector<tagBOX_INDEX> records = FetchedRecords(site, n * 1024, size);
    ASSERT_EQ(copy_.WriteIndex(n, records.data(), size), rc::kOk) << n;
  }

  // Declared before copy_ so that it outlives it: members are destroyed in reverse order, and the
  // reader goes before the home that holds its files.
  dvrtest::TempHome home_;
  CopyReader copy_;
};

// Walks the table of present sub-blocks from inside and outside its range. The table is set in the
// header before the copy is created, so no records have to be stored, and the reader works from
// what it loaded.
TEST_F(SegmentedBoxTest, NavigationFindsThePresentSubBlocks) {
  struct Case {
    std::vector<int> present;
    int32_t first, last;
    // Next and previous are strict: from 5, which is present itself, they give 1023 and 0. The
    // answer -1 means there is none. Numbers outside the table act as positions before or after
    // it, so next of INT32_MIN is 0 and previous of INT32_MAX is 1023, with no overflow on the
    // way.
    struct Step {
      int32_t n, next, prev;
    };
    std::vector<Step> steps;
  } cases[] = {
      {{}, -1, -1, {{-1, -1, -1}, {0, -1, -1}, {1024, -1, -1}}},
      {{0, 5, 1023},
       0,
       1023,
       {{INT32_MIN, 0, -1},
        {-1, 0, -1},
        {0, 5, -1},
        {3, 5, 0},
        {5, 1023, 0},
        {1023, -1, 5},
        {1024, -1, 1023},
        {INT32_MAX, -1, 1023}}},
      {{7}, 7, 7, {{6, 7, -1}, {7, -1, -1}, {8, -1, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.present.size());
    tagBOX_FILE_INDEXHDR header = SiteHeader(1024 * 1024);
    for (int n : c.present) header.abySubBlock[n] = 1;
    MakeCopy(header);
    EXPECT_EQ(copy_._GetFirstSubItem(), c.first);
    EXPECT_EQ(copy_._GetLastSubItem(), c.last);
    for (const auto& s : c.steps) {
      EXPECT_EQ(copy_._GetNextSubItem(s.n), s.next) << s.n;
      EXPECT_EQ(copy_._GetPrevSubItem(s.n), s.prev) << s.n;
    }
    // The list holds the numbers that the cases mark, 0, 5, 7 and 1023, so a number present in one
    // case is probed as absent in another. The rest lie outside the table and must be refused
    // without an access beyond it.
    for (int32_t n : {INT32_MIN, -1, 0, 5, 7, 1023, 1024, INT32_MAX}) {
      const bool present = std::count(c.present.begin(), c.present.end(), n) > 0;
      EXPECT_EQ(copy_._IsValidSubID(n), present) << n;
      EXPECT_EQ(copy_.IsSubBlockValid(n), present ? rc::kOk : rc::kSubBlockMissing2) << n;
    }
  }
}

// A record's sub-block is its number divided by 1024, so 2047 is in 1 and 2048 in 2. An identity
// has to be looked up in the stored records first, which is why all three sub-blocks are filled.
TEST_F(SegmentedBoxTest, SubBlockNumbersOfRecordsAndIdentities) {
  std::vector<tagBOX_INDEX> site = RecordSite(3000);
  MakeCopy(SiteHeader(3000));
  for (int32_t n : {0, 1, 2}) StoreSubBlock(site, n);
  struct Case {
    int32_t record, subBlock;
  } cases[] = {{0, 0}, {1023, 0}, {1024, 1}, {2047, 1}, {2048, 2}, {2999, 2}};
  // No call answers -7, so finding it later shows that a failed call left the output alone.
  int32_t subBlock = -7;
  for (const Case& c : cases) {
    EXPECT_EQ(copy_.GetSubID(c.record, &subBlock), rc::kOk);
    EXPECT_EQ(subBlock, c.subBlock) << c.record;
    EXPECT_EQ(copy_.GetSubID(&site[c.record].frameID, &subBlock), rc::kOk);
    EXPECT_EQ(subBlock, c.subBlock) << c.record;
  }
  // Without an identity: the sub-block of the last record. The current record stays.
  ASSERT_EQ(copy_.GetSubID(nullptr, &subBlock), rc::kOk);
  EXPECT_EQ(subBlock, 2);
  EXPECT_EQ(copy_.current(), 0);

  // The site's records all have frame count 0, so time and camera match record 5 but the identity
  // as a whole matches none.
  tagBOX_FRAMEID missing = site[5].frameID;
  missing.byFrameCount = 3;
  subBlock = -7;
  EXPECT_EQ(copy_.GetSubID(&missing, &subBlock), rc::kNotFound);
  EXPECT_EQ(copy_.GetSubID(-1, &subBlock), rc::kBadArgument);
  EXPECT_EQ(copy_.GetSubID(0, nullptr), rc::kBadArgument);
  EXPECT_EQ(copy_.GetSubID(nullptr, nullptr), rc::kBadArgument);
  EXPECT_EQ(subBlock, -7);

  // A copy without records has no last record.
  copy_.CloseBox();
  // Three different answers to the same question: the last record's sub-block when there is one,
  // kNotFound in an open box without records, kNotReady in a closed one.
  MakeCopy(SiteHeader(0));
  EXPECT_EQ(copy_.GetSubID(nullptr, &subBlock), rc::kNotFound);
  copy_.CloseBox();
  EXPECT_EQ(copy_.GetSubID(nullptr, &subBlock), rc::kNotReady);
  EXPECT_EQ(copy_.IsSubBlockValid(0), rc::kNotReady);
}

// The 1476 records make one full sub-block and one of 452. The room goes in as the number of
// records the buffer can take and comes out as the number copied, so it is set again before a call
// that depends on it.
TEST_F(SegmentedBoxTest, SiteGivesOutEverySubBlockWithinTheCount) {
  std::vector<tagBOX_INDEX> site = RecordSite(1024 + 452);
  CBoxManagerLocalWriteReader reader;
  ASSERT_EQ(reader.LoadBox(SiteBase(), R::kOpenRead), rc::kOk);
  std::vector<tagBOX_INDEX> out(1024);

  int32_t room = 1024;
  ASSERT_EQ(reader.GetIndexSubBlock(0, out.data(), &room), rc::kOk);
  EXPECT_EQ(room, 1024);
  EXPECT_EQ(std::memcmp(out.data(), site.data(), 1024 * sizeof(tagBOX_INDEX)), 0);

  room = 1024;
  ASSERT_EQ(reader.GetIndexSubBlock(1, out.data(), &room), rc::kOk);
  EXPECT_EQ(room, 452);
  EXPECT_EQ(std::memcmp(out.data(), &site[1024], 452 * sizeof(tagBOX_INDEX)), 0);
  // Too little room: nothing is copied and the room stays as given.
  room = 400;
  EXPECT_EQ(reader.GetIndexSubBlock(1, out.data(), &room), rc::kLimitReached);
  EXPECT_EQ(room, 400);

  // Sub-block 2 is refused because 1476 records reach only into sub-block 1. Too little room is a
  // different answer from a bad number, a negative room counts as too little, and a refused call
  // leaves the room as it was.
  struct Case {
    int32_t subBlock, room, result, roomAfter;
  } cases[] = {
      {-1, 1024, rc::kBadArgument, 1024},
      {2, 1024, rc::kBadArgument, 1024},
      {INT32_MIN, 1024, rc::kBadArgument, 1024},
      {INT32_MAX, 1024, rc::kBadArgument, 1024},
      {0, -5, rc::kLimitReached, -5},
      {0, 1023, rc::kLimitReached, 1023},
  };
  for (const Case& c : cases) {
    room = c.room;
    EXPECT_EQ(reader.GetIndexSubBlock(c.subBlock, out.data(), &room), c.result) << c.subBlock;
    EXPECT_EQ(room, c.roomAfter) << c.subBlock;
  }
  // The room is still 1023 from the last case, too little for sub-block 0, so kBadArgument here
  // also shows that null pointers are refused before the room is looked at.
  EXPECT_EQ(reader.GetIndexSubBlock(0, nullptr, &room), rc::kBadArgument);
  EXPECT_EQ(reader.GetIndexSubBlock(0, out.data(), nullptr), rc::kBadArgument);
  reader.CloseBox();
  EXPECT_EQ(reader.GetIndexSubBlock(0, out.data(), &room), rc::kNotReady);
}

// The site's file holds 2048 records while its header is patched to claim something else. The
// number asked for is judged by the claimed count and by the table's 1024 entries, and the read
// itself by what the file really holds.
TEST_F(SegmentedBoxTest, SiteSubBlocksOfCountsTheFileDoesNotBear) {
  std::vector<tagBOX_INDEX> site = RecordSite(2048);
  const std::string siteBix = home_.path() + "/C/site/00000009.bix";
  // Filled with nonzero values, so that a zero item number later can come from the call alone. The
  // cases that copy no records leave it as it is.
  std::vector<tagBOX_INDEX> out(1024, tagBOX_INDEX{1, 2, 3, {}, {}, 4, 5, 6, 7, {}});
  struct Case {
    const char* what;
    // With 2048 records, sub-block 2 would start right at the end and is answered with no records
    // instead of an error. A count of 2000000 would reach sub-block 1953, yet 1500 is refused as
    // lying beyond the table. Sub-block 3 starts at record 3072, past the recorded ones, so the
    // read comes up short and the room stays 1024.
    int32_t count, subBlock, result, room;
  } cases[] = {
      {"just after a multiple of 1024", 2048, 2, rc::kOk, 0},
      {"a count not recorded", -1, 0, rc::kOk, 0},
      {"a count not recorded, sub-block 1", -1, 1, rc::kBadArgument, 1024},
      {"a count beyond the file", 2'000'000, 3, rc::kLimitReached, 1024},
      {"beyond the table", 2'000'000, 1500, rc::kBadArgument, 1024},
  };
  for (const Case& c : cases) {
    // Patched while no reader of this test has the box open, and before the load that reads the
    // header. kOpenKeepCount is added to the load because the patched count is what these cases
    // are about.
    boxtest::PatchCount(siteBix, c.count);
    CBoxManagerLocalWriteReader reader;
    ASSERT_EQ(reader.LoadBox(SiteBase(), R::kOpenRead | R::kOpenKeepCount), rc::kOk);
    int32_t room = 1024;
    EXPECT_EQ(reader.GetIndexSubBlock(c.subBlock, out.data(), &room), c.result) << c.what;
    EXPECT_EQ(room, c.room) << c.what;
    // Records that did not arrive are zero, never what the buffer held before.
    if (c.result == rc::kLimitReached) {
      EXPECT_EQ(out[5].dwItemNo, 0u) << c.what;
    }
  }
}

// Passes a box of 3000 records through both ends, site reader to copy. Sub-block 1, records 1024
// to 2047, is left out on purpose, so that searches have to cross a gap in the copy.
TEST_F(SegmentedBoxTest, CopyFilledFromTheSiteReadsBackTheSite) {
  std::vector<tagBOX_INDEX> site = RecordSite(3000);
  CBoxManagerLocalWriteReader siteReader;
  ASSERT_EQ(siteReader.LoadBox(SiteBase(), R::kOpenRead), rc::kOk);
  tagBOX_FILE_INDEXHDR header;
  ASSERT_EQ(siteReader.GetFileHeader(&header, nullptr), rc::kOk);
  MakeCopy(header);

  for (int32_t n : {0, 2}) {
    std::vector<tagBOX_INDEX> records(1024);
    int32_t room = 1024;
    ASSERT_EQ(siteReader.GetIndexSubBlock(n, records.data(), &room), rc::kOk);
    // Cuts the buffer to the records that arrived, 1024 for sub-block 0 and 952 for sub-block 2,
    // and clears their payload fields.
    records = FetchedRecords(records, 0, room);
    ASSERT_EQ(copy_.WriteIndex(n, records.data(), room), rc::kOk);
  }
  EXPECT_EQ(copy_.IsSubBlockValid(0), rc::kOk);
  EXPECT_EQ(copy_.IsSubBlockValid(1), rc::kSubBlockMissing2);
  EXPECT_EQ(copy_.IsSubBlockValid(2), rc::kOk);

  // A time inside sub-block 1's span: forward to the first record of sub-block 2, backward to
  // the last one of sub-block 0.
  const int32_t inBlock1 = site[1500].frameID.lTime;
  // The time is 2500, that of record 1500, which the copy lacks. The second argument chooses the
  // direction, 1 for forward and 0 for backward.
  ASSERT_EQ(copy_.SearchFrame(inBlock1, 1), rc::kOk);
  EXPECT_EQ(copy_.current(), 2048);
  ASSERT_EQ(copy_.SearchFrame(inBlock1, 0), rc::kOk);
  EXPECT_EQ(copy_.current(), 1023);

  // The exact search looks into the one sub-block it is given.
  ASSERT_EQ(copy_.SearchFrameRemote(2, &site[2500].frameID), rc::kOk);
  EXPECT_EQ(copy_.current(), 2500);
  EXPECT_EQ(copy_.SearchFrameRemote(0, &site[2500].frameID), rc::kNotFound);
  // A search that finds nothing leaves the current record one past the sub-block it looked into:
  // sub-block 0 covers 0 to 1023, so 1024.
  EXPECT_EQ(copy_.current(), 1024);
  // The search names a missing sub-block with kSubBlockMissing, while IsSubBlockValid answers
  // kSubBlockMissing2; a caller has to tell the two apart. Numbers outside the table get the same
  // answer as an absent sub-block.
  EXPECT_EQ(copy_.SearchFrameRemote(1, &site[1500].frameID), rc::kSubBlockMissing);
  for (int32_t n : {-1, 1024, INT32_MAX})
    EXPECT_EQ(copy_.SearchFrameRemote(n, &site[0].frameID), rc::kSubBlockMissing) << n;
  EXPECT_EQ(copy_.SearchFrameRemote(0, nullptr), rc::kBadArgument);

  // Frames fetched one by one: the copy gives back the site's payloads, wherever they landed.
  for (int32_t k : {2999, 5, 2048}) {
    // GetFrameOffset hands a frame to the caller, who frees it, hence the owner right after each
    // call. The records are fetched out of order, 2999 first, so their payloads do not lie in
    // record order in the copy's .box.
    CZFrame* fetched = nullptr;
    ASSERT_EQ(siteReader.GetFrameOffset(k, &fetched), rc::kOk);
    std::unique_ptr<CZFrame> owned(fetched);
    ASSERT_EQ(copy_.SetData(fetched), rc::kOk) << k;
    CZFrame* stored = nullptr;
    ASSERT_EQ(copy_.GetFrameOffset(k, &stored), rc::kOk);
    std::unique_ptr<CZFrame> back(stored);
    EXPECT_EQ(boxtest::VideoOf(*back), boxtest::Video(site[k].frameID)) << k;
    // SetData writes the new offset into the frame it was given as well, so the fetched frame now
    // names a place in the copy's .box and no longer one in the site's.
    EXPECT_EQ(back->GetIndex()->dwDataOffset, fetched->GetIndex()->dwDataOffset);
  }
  // A record whose payload has not been fetched gives a frame holding the record only.
  CZFrame* bare = nullptr;
  // Record 6 belongs to a stored sub-block, so its record is there, but its payload was never set.
  ASSERT_EQ(copy_.GetFrameOffset(6, &bare), rc::kOk);
  std::unique_ptr<CZFrame> ownedBare(bare);
  EXPECT_EQ(bare->GetDataSize(), 0u);

  // Another reader of the copy sees the table on disk.
  CopyReader other;
  // Loaded while copy_ is still open: the table entries are in the file once WriteIndex returns,
  // not when the box is closed.
  ASSERT_EQ(other.LoadBox(CopyBase(), R::kOpenRead), rc::kOk);
  EXPECT_EQ(other.IsSubBlockValid(0), rc::kOk);
  EXPECT_EQ(other.IsSubBlockValid(1), rc::kSubBlockMissing2);
  EXPECT_EQ(other.IsSubBlockValid(2), rc::kOk);
  // Starts at 9, outside the answers -1, 0 and 1, so the 0 has to come from the call. It means
  // that the time lies within the copy's span, here at its very last record.
  int32_t position = 9;
  ASSERT_EQ(other.TimeCompare(site[2999].frameID.lTime, &position), rc::kOk);
  EXPECT_EQ(position, 0);
}

// Sub-block 5 of 6000 records starts at record 5120 and holds the last 880. Storing it alone must
// leave the earlier records empty and change a single byte of the header.
TEST_F(SegmentedBoxTest, WriteIndexOfSubBlock5MarksItOnDisk) {
  std::vector<tagBOX_INDEX> site = RecordSite(6000);
  MakeCopy(SiteHeader(6000));
  const Bytes before = ReadHost(CopyBix());
  StoreSubBlock(site, 5);  // 880 records
  EXPECT_EQ(copy_.IsSubBlockValid(5), rc::kOk);
  EXPECT_EQ(copy_.IsSubBlockValid(1024), rc::kSubBlockMissing2);

  const Bytes after = ReadHost(CopyBix());
  // The file ends right after record 5999, at 1080 + 6000 * 40 = 241080 bytes.
  ASSERT_EQ(after.size(), BoxRecordOffset(6000));
  Bytes header = before;
  // The one byte that may differ from the header as created; the count and the camera mask stay
  // what the site gave out.
  header[kTableOffset + 5] = 1;
  EXPECT_TRUE(std::equal(header.begin(), header.end(), after.begin()));
  std::vector<tagBOX_INDEX> expected = FetchedRecords(site, 5120, 880);
  EXPECT_EQ(std::memcmp(&after[BoxRecordOffset(5120)], expected.data(), 880 * 40), 0);
  // Nothing before the sub-block was written.
  EXPECT_TRUE(std::all_of(after.begin() + kBoxIndexHeaderSize,
                          after.begin() + BoxRecordOffset(5120), [](uint8_t b) { return b == 0; }));

  // The seek of a sub-block lands at its start.
  ASSERT_EQ(copy_._MoveIndexOffset(3), rc::kOk);
  // Sub-block 3 starts at record 3 * 1024 = 3072, so the position is 1080 + 3072 * 40 = 123960.
  EXPECT_EQ(copy_.indexPosition(), BoxRecordOffset(3072));
  EXPECT_EQ(copy_._MoveIndexOffset(-1), rc::kLimitReached);
}

// A payload stored twice leaves both in the .box, the older one unchanged, and the record points
// to the newer. The three ways to store are run one after another on the same record, number 7,
// which is item 8.
TEST_F(SegmentedBoxTest, StoringAPayloadAgainAppendsIt) {
  std::vector<tagBOX_INDEX> site = RecordSite(100);
  MakeCopy(SiteHeader(100), R::kOpenStore);
  StoreSubBlock(site, 0);
  struct Store {
    const char* how;
    std::function<int32_t(const std::string& payload)> store;
  } stores[] = {
      {"WriteData",
       [&](const std::string& p) {
         return copy_.WriteData(8, p.data(), static_cast<uint32_t>(p.size()));
       }},
      {"SetData by identity",
       [&](const std::string& p) {
         return copy_.SetData(&site[7].frameID, p.data(), static_cast<uint32_t>(p.size()));
       }},
      {"SetData of a frame",
       [&](const std::string& p) {
         tagBOX_INDEX record = site[7];
         // The frame's record has to state the payload's size itself, since that is the number of
         // bytes SetData stores.
         record.dwDataSize = static_cast<uint32_t>(p.size());
         std::unique_ptr<CZFrame> frame = MakeFrame(record, p);
         const int32_t result = copy_.SetData(frame.get());
         // The frame's record now points where its payload landed.
         EXPECT_EQ(frame->GetIndex()->dwDataOffset, ReadHost(CopyBox()).size() - p.size());
         return result;
       }},
  };
  for (const Store& s : stores) {
    SCOPED_TRACE(s.how);
    const std::string first = std::string("first payload of ") + s.how;
    const std::string second = "second, longer payload";
    // Taken anew for each way, because the file keeps the payloads of the ways before. For
    // WriteData the two payloads have 26 and 22 bytes, so the second lies at start + 26 and the
    // file grows by 48.
    const size_t start = ReadHost(CopyBox()).size();
    ASSERT_EQ(s.store(first), rc::kOk);
    ASSERT_EQ(s.store(second), rc::kOk);
    const Bytes box = ReadHost(CopyBox());
    ASSERT_EQ(box.size(), start + first.size() + second.size());
    EXPECT_EQ(std::string(box.begin() + start, box.begin() + start + first.size()), first);

    // Storing needs no read flag; reading back does.
    CopyReader reader;
    ASSERT_EQ(reader.LoadBox(CopyBase(), R::kOpenRead), rc::kOk);
    CZFrame* frame = nullptr;
    ASSERT_EQ(reader.GetFrameOffset(7, &frame), rc::kOk);
    std::unique_ptr<CZFrame> owned(frame);
    EXPECT_EQ(frame->GetIndex()->dwDataOffset, start + first.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->GetData()), frame->GetDataSize()),
              second);
    EXPECT_TRUE(boxtest::SameIdentity(frame->GetIndex()->frameID, site[7].frameID));
    // Storing a payload changes where the record points, not which record it is: identity and item
    // number are still those of record 7.
    EXPECT_EQ(frame->GetIndex()->dwItemNo, 8u);
  }
}

// A copy of a 3000-record box with sub-block 0 stored, and a hostile call on it.
TEST_F(SegmentedBoxTest, HostileInputsAreRefusedAndLeaveTheFilesAsTheyWere) {
  std::vector<tagBOX_INDEX> site = RecordSite(3000);
  MakeCopy(SiteHeader(3000));
  StoreSubBlock(site, 0);
  // Longer than the largest positive count tried, 1025, so a count wrongly accepted would show as
  // a changed file and not as a read past this buffer.
  std::vector<tagBOX_INDEX> records(1100, site[0]);
  const char payload[] = "payload";

  // Item number, claimed size and real buffer size are given apart, so a frame can contradict
  // itself in exactly one of them.
  auto frameOf = [&](uint32_t itemNo, uint32_t dataSize, uint32_t bufferSize) {
    tagBOX_INDEX record = site[0];
    record.dwItemNo = itemNo;
    record.dwDataSize = dataSize;
    return MakeFrame(record, std::string(bufferSize, 'x'));
  };
  auto setFrame = [&](uint32_t itemNo, uint32_t dataSize, uint32_t bufferSize) {
    std::unique_ptr<CZFrame> frame = frameOf(itemNo, dataSize, bufferSize);
    // A refused frame must come back with its record unchanged, above all without an offset into
    // the copy's .box, so the record is compared byte for byte.
    const tagBOX_INDEX before = *frame->GetIndex();
    const int32_t result = copy_.SetData(frame.get());
    EXPECT_EQ(std::memcmp(frame->GetIndex(), &before, sizeof(before)), 0);
    return result;
  };
  auto writeIndex = [&](int32_t n, int32_t count) {
    return copy_.WriteIndex(n, records.data(), count);
  };
  // The same mistake has different answers: a frame with an item number outside 1 to 3000 gives
  // kNotFound, WriteData with such a number kBadArgument. Sub-block 2 holds 952 records, so 953
  // are refused, and sub-block 3 is refused even with none. Items start at 1; item 0 would lie 40
  // bytes before the first record, in the header, which is why _WriteIndex has to refuse it.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t result;
  } cases[] = {
      {"WriteIndex sub-block -1", [&] { return writeIndex(-1, 1024); }, rc::kBadArgument},
      {"WriteIndex sub-block 1024", [&] { return writeIndex(1024, 1024); }, rc::kBadArgument},
      {"WriteIndex sub-block INT32_MIN", [&] { return writeIndex(INT32_MIN, 1); },
       rc::kBadArgument},
      {"WriteIndex sub-block INT32_MAX", [&] { return writeIndex(INT32_MAX, 1); },
       rc::kBadArgument},
      {"WriteIndex sub-block beyond the count", [&] { return writeIndex(3, 0); }, rc::kBadArgument},
      {"WriteIndex count 1025", [&] { return writeIndex(1, 1025); }, rc::kBadArgument},
      {"WriteIndex count -1", [&] { return writeIndex(1, -1); }, rc::kBadArgument},
      {"WriteIndex count INT32_MIN", [&] { return writeIndex(1, INT32_MIN); }, rc::kBadArgument},
      {"WriteIndex count beyond the box", [&] { return writeIndex(2, 953); }, rc::kBadArgument},
      {"WriteIndex null records", [&] { return copy_.WriteIndex(1, nullptr, 1); },
       rc::kBadArgument},
      {"SetData item 0", [&] { return setFrame(0, 4, 4); }, rc::kNotFound},
      {"SetData item count + 1", [&] { return setFrame(3001, 4, 4); }, rc::kNotFound},
      {"SetData item UINT32_MAX", [&] { return setFrame(UINT32_MAX, 4, 4); }, rc::kNotFound},
      {"SetData size beyond the frame's data", [&] { return setFrame(1, 5, 4); }, rc::kBadArgument},
      {"SetData size UINT32_MAX", [&] { return setFrame(1, UINT32_MAX, 4); }, rc::kBadArgument},
      {"SetData null frame", [&] { return copy_.SetData(static_cast<CZFrame*>(nullptr)); },
       rc::kBadArgument},
      {"SetData frame without record",
       [&] {
         CZFrame empty;
         return copy_.SetData(&empty);
       },
       rc::kMissingRecord},
      {"SetData unknown identity",
       [&] {
         // No recorded frame has count 9, so the search in the stored sub-block comes back empty.
         tagBOX_FRAMEID id = site[3].frameID;
         id.byFrameCount = 9;
         return copy_.SetData(&id, payload, 7);
       },
       rc::kNotFound},
      {"SetData identity of a missing sub-block",
       [&] { return copy_.SetData(&site[2500].frameID, payload, 7); }, rc::kNotFound},
      {"SetData identity of zeros",
       [&] {
         // A record that was never written holds this identity, and the search must not take one
         // for a match.
         tagBOX_FRAMEID zeros{};
         return copy_.SetData(&zeros, payload, 7);
       },
       rc::kNotFound},
      {"SetData null identity", [&] { return copy_.SetData(nullptr, payload, 7); },
       rc::kBadArgument},
      {"SetData null data", [&] { return copy_.SetData(&site[3].frameID, nullptr, 7); },
       rc::kBadArgument},
      {"SetData length above a frame's",
       [&] { return copy_.SetData(&site[3].frameID, payload, CZFrame::kMaxDataSize + 1); },
       rc::kBadArgument},
      {"WriteData item 0", [&] { return copy_.WriteData(0, payload, 7); }, rc::kBadArgument},
      {"WriteData item count + 1", [&] { return copy_.WriteData(3001, payload, 7); },
       rc::kBadArgument},
      {"WriteData item UINT32_MAX", [&] { return copy_.WriteData(UINT32_MAX, payload, 7); },
       rc::kBadArgument},
      {"WriteData null data", [&] { return copy_.WriteData(1, nullptr, 7); }, rc::kBadArgument},
      {"WriteData length above a frame's",
       [&] { return copy_.WriteData(1, payload, CZFrame::kMaxDataSize + 1); }, rc::kBadArgument},
      {"record write over the header", [&] { return copy_._WriteIndex(0, &site[0]); },
       rc::kBadArgument},
      {"record write beyond the count", [&] { return copy_._WriteIndex(3001, &site[0]); },
       rc::kBadArgument},
  };
  // The files are read again for each case, so that a change is blamed on the call that made it
  // and not on a later one.
  for (const Case& c : cases) {
    const Bytes bix = ReadHost(CopyBix());
    const Bytes box = ReadHost(CopyBox());
    EXPECT_EQ(c.call(), c.result) << c.what;
    EXPECT_TRUE(ReadHost(CopyBix()) == bix) << c.what;
    EXPECT_TRUE(ReadHost(CopyBox()) == box) << c.what;
    // Sub-blocks 1 and 2 are within the count but not stored, and 3 is beyond it; a refused call
    // may mark none of them.
    for (int32_t n : {1, 2, 3})
      EXPECT_EQ(copy_.IsSubBlockValid(n), rc::kSubBlockMissing2) << c.what << " " << n;
  }
}

// Creating and loading a copy succeeds whatever the count, so it is the stores that have to hold
// the limit.
TEST_F(SegmentedBoxTest, CopyHeadersWithAbsurdCountsKeepTheStoresInsideTheTable) {
  // A header from a peer may claim any count; a copy holds at most 1024 sub-blocks of 1024.
  for (int32_t count : {INT32_MAX, -1, INT32_MIN}) {
    SCOPED_TRACE(count);
    MakeCopy(SiteHeader(count));
    const Bytes bix = ReadHost(CopyBix());
    tagBOX_INDEX record{};
    // Item 1048577 is the first one past 1024 sub-blocks of 1024. With a count of INT32_MAX it is
    // within the count, so the table's size alone refuses it.
    record.dwItemNo = 1024 * 1024 + 1;
    std::unique_ptr<CZFrame> frame = MakeFrame(record, "x");
    EXPECT_EQ(copy_.WriteData(1024 * 1024 + 1, "x", 1), rc::kBadArgument);
    EXPECT_EQ(copy_.SetData(frame.get()), rc::kNotFound);
    EXPECT_EQ(copy_.WriteIndex(1024, &record, 1), rc::kBadArgument);
    // A negative count leaves no valid item and no valid sub-block, not even the first. It must
    // not turn into a huge number when compared with an unsigned item number.
    if (count < 0) {
      EXPECT_EQ(copy_.WriteData(1, "x", 1), rc::kBadArgument);
      EXPECT_EQ(copy_.WriteIndex(0, &record, 1), rc::kBadArgument);
    }
    EXPECT_TRUE(ReadHost(CopyBix()) == bix);
    copy_.CloseBox();
  }
}

TEST_F(SegmentedBoxTest, PayloadsStayWithinTheReachOfA32BitOffset) {
  std::vector<tagBOX_INDEX> site = RecordSite(10);
  MakeCopy(SiteHeader(10));
  StoreSubBlock(site, 0);
  // A .box file that has grown to just below 4 GiB (sparse).
  const uint64_t length = uint64_t{UINT32_MAX} - 10;
  std::filesystem::resize_file(CopyBox(), length);
  const Bytes bix = ReadHost(CopyBix());
  const std::string payload(20, 'p');
  std::unique_ptr<CZFrame> frame = MakeFrame(site[2], payload);
  frame->GetIndex()->dwDataSize = 20;
  EXPECT_EQ(copy_.WriteData(3, payload.data(), 20), rc::kLimitReached);
  EXPECT_EQ(copy_.SetData(&site[2].frameID, payload.data(), 20), rc::kLimitReached);
  EXPECT_EQ(copy_.SetData(frame.get()), rc::kLimitReached);
  // The .box is checked by its length alone, as reading nearly 4 GiB would be too much; the .bix
  // is small enough to compare whole.
  EXPECT_EQ(std::filesystem::file_size(CopyBox()), length);
  EXPECT_TRUE(ReadHost(CopyBix()) == bix);
  // A payload that still fits lands at the end.
  ASSERT_EQ(copy_.WriteData(3, payload.data(), 10), rc::kOk);
  tagBOX_INDEX record;
  // Item 3 is record 2. It is read from the file and not through the reader, to see the offset as
  // stored, without a sign or a cut.
  std::memcpy(&record, &ReadHost(CopyBix())[BoxRecordOffset(2)], sizeof(record));
  EXPECT_EQ(record.dwDataOffset, length);
  EXPECT_EQ(record.dwDataSize, 10u);
}

// Tries the four ways to store on boxes that do not allow it. The frame, the identity and the item
// number are valid, so the state of the box is all that can refuse them.
TEST_F(SegmentedBoxTest, BoxesNotOpenForWritingRefuseToStore) {
  std::vector<tagBOX_INDEX> site = RecordSite(100);
  const std::string siteBix = home_.path() + "/C/site/00000009.bix";
  const std::string siteBox = home_.path() + "/C/site/00000009.box";
  const Bytes bix = ReadHost(siteBix);
  const Bytes box = ReadHost(siteBox);
  std::unique_ptr<CZFrame> frame = MakeFrame(site[3], "abc");
  frame->GetIndex()->dwDataSize = 3;
  auto storesAll = [&](CBoxManagerReader& reader) {
    EXPECT_EQ(reader.SetData(frame.get()), rc::kNotReady);
    EXPECT_EQ(reader.SetData(&site[3].frameID, "abc", 3), rc::kNotReady);
    EXPECT_EQ(reader.WriteData(4, "abc", 3), rc::kNotReady);
    EXPECT_EQ(reader.WriteIndex(0, site.data(), 100), rc::kNotReady);
  };
  // The recorder's own reader opens its boxes read-only: they stay as they are.
  CBoxManagerLocalWriteReader local;
  // Asking for kOpenStore does not help here: this reader has its files open for reading, and the
  // flag does not change that.
  ASSERT_EQ(local.LoadBox(SiteBase(), R::kOpenRead | R::kOpenStore), rc::kOk);
  storesAll(local);
  // Closed.
  CopyReader closed;
  storesAll(closed);
  EXPECT_TRUE(ReadHost(siteBix) == bix);
  EXPECT_TRUE(ReadHost(siteBox) == box);

  // Storing a frame also needs kOpenRead or kOpenStore.
  MakeCopy(SiteHeader(100), R::kOpenOverWriteCheck);
  StoreSubBlock(site, 0);
  EXPECT_EQ(copy_.SetData(frame.get()), rc::kNotReady);
  EXPECT_EQ(copy_.SetData(&site[3].frameID, "abc", 3), rc::kNotReady);
  EXPECT_EQ(copy_.WriteData(4, "abc", 3), rc::kOk);
}

// A failed write must surface as an exception and leave the copy claiming nothing it does not
// hold. For a sub-block the records are written before its table entry, for a payload the bytes
// before the record that points to them.
TEST_F(SegmentedBoxTest, WriteErrorsReachTheCallerAndMarkNothing) {
  std::vector<tagBOX_INDEX> site = RecordSite(3000);
  const tagBOX_FILE_INDEXHDR header = SiteHeader(3000);
  ASSERT_EQ(CBoxManagerBase::CreateBox("C:\\copy", &header), rc::kOk);
  std::vector<tagBOX_INDEX> records = FetchedRecords(site, 1024, 1024);
  // Bytes that still reach the disk: none, part of the records, all records and none of the
  // header.
  for (int64_t budget : {0, 4000, 1024 * 40}) {
    SCOPED_TRACE(budget);
    dvr::FaultInjectionEnv faults;
    CopyReader reader(&faults);
    ASSERT_EQ(reader.LoadBox(CopyBase(), R::kOpenRead), rc::kOk);
    faults.FailWritesAfter(budget);
    EXPECT_THROW(reader.WriteIndex(1, records.data(), 1024), CFileException);
    // Asked both of the reader and of the file: the entry in memory must not run ahead of the one
    // on disk.
    EXPECT_EQ(reader.IsSubBlockValid(1), rc::kSubBlockMissing2);
    EXPECT_EQ(ReadHost(CopyBix())[kTableOffset + 1], 0);
    // The reader stays usable: with room on the disk again the sub-block is stored.
    faults.FailWritesAfter(-1);
    ASSERT_EQ(reader.WriteIndex(1, records.data(), 1024), rc::kOk);
    EXPECT_EQ(ReadHost(CopyBix())[kTableOffset + 1], 1);
    // Creating the copy again clears the table entry, so the next budget starts from a copy
    // without sub-block 1.
    ASSERT_EQ(CBoxManagerBase::CreateBox("C:\\copy", &header), rc::kOk);
  }

  // Payload stores: the disk fills before the payload, or after the payload before the record.
  const std::string payload = "payload bytes";
  const uint32_t length = static_cast<uint32_t>(payload.size());
  // Record 1499 is the first one the search by identity reads.
  tagBOX_INDEX record = site[1499];
  record.dwDataSize = length;
  // With 0 the payload itself fails; with 13, the payload's length, it is written and the record
  // fails.
  for (int64_t budget : {int64_t{0}, int64_t{length}}) {
    SCOPED_TRACE(budget);
    dvr::FaultInjectionEnv faults;
    CopyReader reader(&faults);
    ASSERT_EQ(reader.LoadBox(CopyBase(), R::kOpenRead), rc::kOk);
    ASSERT_EQ(reader.WriteIndex(1, records.data(), 1024), rc::kOk);
    const Bytes bix = ReadHost(CopyBix());
    std::unique_ptr<CZFrame> frame = MakeFrame(record, payload);
    // Set again before each of the three stores, since the one before has used up the budget.
    faults.FailWritesAfter(budget);
    EXPECT_THROW(reader.SetData(frame.get()), CFileException);
    // The caller's frame keeps its record.
    EXPECT_EQ(std::memcmp(frame->GetIndex(), &record, sizeof(record)), 0);
    faults.FailWritesAfter(budget);
    EXPECT_THROW(reader.WriteData(1500, payload.data(), length), CFileException);
    faults.FailWritesAfter(budget);
    EXPECT_THROW(reader.SetData(&site[1499].frameID, payload.data(), length), CFileException);
    // The record still has no payload. The .box is not compared: with the larger budget it may
    // have grown by bytes that no record points to, which does no harm to a reader.
    EXPECT_TRUE(ReadHost(CopyBix()) == bix);
  }
}

// A batch of fetched frames is stored with one sync of each file, payloads before records: a cut
// at any sync or write leaves every record that points to a payload pointing to its whole bytes.
TEST_F(SegmentedBoxTest, ABatchOfFramesIsStoredWithOneSyncOfEachFile) {
  std::vector<tagBOX_INDEX> site = RecordSite(3000);
  const tagBOX_FILE_INDEXHDR header = SiteHeader(3000);
  // Two runs of ten in different sub-blocks, so the batch has to reach records that lie far apart
  // in the .bix.
  std::vector<int32_t> items;  // 0-based records of sub-blocks 0 and 1
  for (int32_t k = 0; k < 10; ++k) items.push_back(k);
  for (int32_t k = 1500; k < 1510; ++k) items.push_back(k);
  // Made anew for every batch, because storing writes offsets into the frames' records.
  auto frames = [&] {
    std::vector<std::unique_ptr<CZFrame>> made;
    for (int32_t k : items) {
      const std::string video = boxtest::Video(site[k].frameID);
      tagBOX_INDEX record = site[k];
      record.dwDataSize = static_cast<uint32_t>(video.size());
      made.push_back(MakeFrame(record, video));
    }
    return made;
  };
  // The batch takes plain pointers; the frames stay owned by the vector they came from, which has
  // to outlive the call.
  auto pointers = [](const std::vector<std::unique_ptr<CZFrame>>& made) {
    std::vector<CZFrame*> raw;
    for (const auto& f : made) raw.push_back(f.get());
    return raw;
  };
  // Starts over with an empty copy and sub-blocks 0 and 1 stored without payloads. An assertion in
  // a lambda leaves just the lambda, so the callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
  // test.
  auto makeCopy = [&](CopyReader* reader) {
    ASSERT_EQ(CBoxManagerBase::CreateBox("C:\\copy", &header), rc::kOk);
    ASSERT_EQ(reader->LoadBox(CopyBase(), R::kOpenRead), rc::kOk);
    for (int32_t n : {0, 1}) {
      std::vector<tagBOX_INDEX> records = FetchedRecords(site, n * 1024, 1024);
      ASSERT_EQ(reader->WriteIndex(n, records.data(), 1024), rc::kOk);
    }
  };
  // Every record with a payload gives back its own video; *stored counts them.
  auto expectSound = [&](int* stored) {
    // A new reader without the faulty environment, so it sees what the files hold and not what the
    // storing reader remembers.
    CopyReader reader;
    ASSERT_EQ(reader.LoadBox(CopyBase(), R::kOpenRead), rc::kOk);
    *stored = 0;
    for (int32_t k : items) {
      CZFrame* raw = nullptr;
      ASSERT_EQ(reader.GetFrameOffset(k, &raw), rc::kOk) << k;
      std::unique_ptr<CZFrame> back(raw);
      // A record without a payload is sound: after a cut it merely has to be fetched again.
      if (back->GetDataSize() == 0) continue;
      const std::string data(reinterpret_cast<const char*>(back->GetData()), back->GetDataSize());
      EXPECT_EQ(data, boxtest::Video(site[k].frameID)) << k;
      ++*stored;
    }
  };

  {
    dvr::FaultInjectionEnv faults;
    CopyReader reader(&faults);
    ASSERT_NO_FATAL_FAILURE(makeCopy(&reader));
    std::vector<std::unique_ptr<CZFrame>> made = frames();
    std::vector<CZFrame*> raw = pointers(made);
    // Making the copy may sync too, so the counting starts here.
    faults.ResetCounters();
    // Any value but -1 would do: the call has to set it to -1 to say that no frame was refused.
    int32_t refused = 7;
    ASSERT_EQ(reader.SetDataBatch(raw.data(), static_cast<int32_t>(raw.size()), &refused), rc::kOk);
    EXPECT_EQ(refused, -1);
    // One for the .box and one for the .bix, however many frames the batch has.
    EXPECT_EQ(faults.counters().flushes.load(), 2);
    int stored = 0;
    ASSERT_NO_FATAL_FAILURE(expectSound(&stored));
    EXPECT_EQ(stored, static_cast<int>(items.size()));
    // The frames' records carry their payloads' offsets, as the copy holds them.
    for (size_t i = 0; i < items.size(); ++i) {
      tagBOX_INDEX held;
      reader.StoredRecordForTest(items[i], &held);
      EXPECT_EQ(std::memcmp(&held, made[i]->GetIndex(), sizeof(held)), 0) << items[i];
    }
    // An empty batch is accepted even with a null array; the same array with a count of 1 is
    // refused further down.
    EXPECT_EQ(reader.SetDataBatch(nullptr, 0), rc::kOk);
  }

  // One refused frame refuses the batch before anything is written.
  struct Refusal {
    const char* what;
    std::function<void(CZFrame*)> spoil;
    int32_t result;
  };
  const Refusal refusals[] = {
      {"item 0", [](CZFrame* f) { f->GetIndex()->dwItemNo = 0; }, rc::kNotFound},
      {"item above the count", [](CZFrame* f) { f->GetIndex()->dwItemNo = 3001; }, rc::kNotFound},
      {"a size beyond the frame's data", [](CZFrame* f) { f->GetIndex()->dwDataSize += 1; },
       rc::kBadArgument},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    CopyReader reader;
    ASSERT_NO_FATAL_FAILURE(makeCopy(&reader));
    const Bytes bix = ReadHost(CopyBix());
    const Bytes box = ReadHost(CopyBox());
    std::vector<std::unique_ptr<CZFrame>> made = frames();
    // Frame 12 is record 1502, with twelve good frames ahead of it. That the files stay unchanged
    // shows that the whole batch is checked before the first write, and the index given back is
    // the place in the batch, not the item number.
    r.spoil(made[12].get());
    std::vector<CZFrame*> raw = pointers(made);
    int32_t refused = -1;
    EXPECT_EQ(reader.SetDataBatch(raw.data(), static_cast<int32_t>(raw.size()), &refused),
              r.result);
    EXPECT_EQ(refused, 12);
    EXPECT_TRUE(ReadHost(CopyBix()) == bix);
    EXPECT_TRUE(ReadHost(CopyBox()) == box);
  }
  {
    CopyReader reader;
    ASSERT_NO_FATAL_FAILURE(makeCopy(&reader));
    std::vector<CZFrame*> none = {nullptr};
    EXPECT_EQ(reader.SetDataBatch(none.data(), 1), rc::kBadArgument);
    EXPECT_EQ(reader.SetDataBatch(nullptr, 1), rc::kBadArgument);
    EXPECT_EQ(reader.SetDataBatch(none.data(), -1), rc::kBadArgument);
  }

  // A power cut at the batch's first or second sync, or at any of its writes.
  std::mt19937 random(7);
  // Twenty frames take one write for the payload and one for the record each, 40 in all. Steps 1
  // to 40 cut at a write, steps 41 and 42 at the first and second sync.
  const int64_t writes = static_cast<int64_t>(items.size()) * 2;
  for (int64_t at = 1; at <= writes + 2; ++at) {
    const bool atSync = at > writes;
    SCOPED_TRACE((atSync ? "sync " : "write ") + std::to_string(atSync ? at - writes : at));
    {
      // Made by a reader outside the fault environment, so that the cut concerns the batch alone
      // and the sub-blocks are there afterwards.
      CopyReader made;
      ASSERT_NO_FATAL_FAILURE(makeCopy(&made));
    }
    dvr::FaultInjectionEnv faults;
    faults.TrackUnsyncedWrites(true);
    {
      // The reader goes out of scope before the files are put into their state after the cut, and
      // before they are read again.
      CopyReader reader(&faults);
      ASSERT_EQ(reader.LoadBox(CopyBase(), R::kOpenRead), rc::kOk);
      std::vector<std::unique_ptr<CZFrame>> made = frames();
      std::vector<CZFrame*> raw = pointers(made);
      if (atSync)
        faults.CutPowerAtSync(at - writes);
      else
        faults.CutPowerAtWrite(at);
      reader.SetDataBatch(raw.data(), static_cast<int32_t>(raw.size()));
    }
    faults.RestoreAfterCut(&random, true);
    // How many payloads survive depends on the cut, so the number is not checked; what counts is
    // that a record with a payload gives back its own video.
    int stored = 0;
    ASSERT_NO_FATAL_FAILURE(expectSound(&stored));
  }
}

// A file that is never made durable: the random rounds below store thousands of times.
class NoSyncEnv : public dvr::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  // A file that could not be opened stays null, with the error set by the wrapped environment; a
  // good one is handed over to the wrapper, which owns it from then on.
  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override {
    std::unique_ptr<dvr::File> file = EnvWrapper::OpenFile(path, mode, error);
    return file ? std::make_unique<NoSyncFile>(std::move(file)) : nullptr;
  }

 private:
  struct NoSyncFile : dvr::FileWrapper {
    using FileWrapper::FileWrapper;
    // Fit for tests that do not ask what survives a power cut; reads and writes still go to the
    // wrapped file.
    void Flush() override {}
  };
};

// Random peer input into a copy, checked against a model of both files byte for byte.
TEST_F(SegmentedBoxTest, RandomPeerInputKeepsTheCopySound) {
  constexpr int32_t kCount = 4500;  // sub-blocks 0 to 4, the last one of 404 records
  const tagBOX_FILE_INDEXHDR header = SiteHeader(kCount);
  ASSERT_EQ(CBoxManagerBase::CreateBox("C:\\copy", &header), rc::kOk);
  NoSyncEnv env(home_.env());
  CopyReader copy(&env);
  ASSERT_EQ(copy.LoadBox(CopyBase(), R::kOpenRead), rc::kOk);

  // The seed is fixed, so a failing round comes up again in the next run.
  std::mt19937 rng(20240607);
  auto pick = [&rng](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(rng);
  };
  // An accepted sub-block starts at 1099 at the latest and takes at most 1024 records, so it ends
  // before 2200. The records are random bytes, with item numbers, offsets and sizes that need not
  // make sense, since WriteIndex stores what it is given.
  std::vector<tagBOX_INDEX> pool(2200);
  for (tagBOX_INDEX& r : pool) {
    auto* bytes = reinterpret_cast<uint8_t*>(&r);
    for (size_t i = 0; i < sizeof(r); ++i) bytes[i] = static_cast<uint8_t>(rng());
  }

  // Zero stands for a record never written, as a gap in the .bix reads.
  std::vector<tagBOX_INDEX> records(kCount, tagBOX_INDEX{});
  tagBOX_FILE_INDEXHDR expectedHeader = header;
  Bytes box = ReadHost(CopyBox());
  // One time in ten any 32-bit number, one time in ten the first one past the range, otherwise one
  // within it.
  auto randomNumber = [&](int64_t low, int64_t high) -> int64_t {
    switch (pick(0, 9)) {
      case 0:
        return pick(INT32_MIN, INT32_MAX);
      case 1:
        return high + 1;
      default:
        return pick(low, high);
    }
  };

  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    switch (pick(0, 2)) {
      case 0: {  // a sub-block
        // Sub-blocks 0 to 4 exist, so -2, -1 and anything from 5 on must be refused.
        const int32_t n = static_cast<int32_t>(randomNumber(-2, 6));
        const int32_t size = n >= 0 && n < 1024 ? SubBlockRecordCount(kCount, n) : 0;
        // A quarter of the rounds ask for exactly the full size, which a random count would seldom
        // hit, least of all the 404 of the last sub-block.
        const int32_t count = static_cast<int32_t>(pick(0, 3) == 0 ? size : randomNumber(-2, 1100));
        const tagBOX_INDEX* from = &pool[static_cast<size_t>(pick(0, 1099))];
        // A count of 0 or one short of the full size is accepted too and still marks the sub-block
        // as present.
        const bool fits = size > 0 && count >= 0 && count <= size;
        ASSERT_EQ(copy.WriteIndex(n, from, count), fits ? rc::kOk : rc::kBadArgument)
            << n << " " << count;
        if (!fits) break;
        // Replaces the payload fields as well, so a payload stored earlier is no longer pointed
        // to, though its bytes stay in the .box.
        std::copy(from, from + count, records.begin() + n * 1024);
        expectedHeader.abySubBlock[n] = 1;
        break;
      }
      case 1: {  // a frame
        // A negative number turns into a huge unsigned one, which has to be refused as above the
        // count.
        const uint32_t itemNo = static_cast<uint32_t>(randomNumber(0, kCount));
        const uint32_t buffer = static_cast<uint32_t>(pick(0, 64));
        tagBOX_INDEX record = pool[static_cast<size_t>(pick(0, 2199))];
        record.dwItemNo = itemNo;
        record.dwDataSize = static_cast<uint32_t>(randomNumber(0, buffer));
        std::string payload(buffer, '\0');
        for (char& ch : payload) ch = static_cast<char>(rng());
        std::unique_ptr<CZFrame> frame = MakeFrame(record, payload);
        // The item number is judged before the size, so a frame wrong in both gives kNotFound.
        const int32_t expected = itemNo == 0 || itemNo > uint32_t{kCount} ? rc::kNotFound
                                 : record.dwDataSize > buffer             ? rc::kBadArgument
                                                                          : rc::kOk;
        ASSERT_EQ(copy.SetData(frame.get()), expected) << itemNo << " " << record.dwDataSize;
        if (expected != rc::kOk) break;
        record.dwDataOffset = static_cast<uint32_t>(box.size());
        // As many bytes as the record claims are stored, not the whole buffer: with a size of 10
        // in a buffer of 64, the .box grows by 10.
        box.insert(box.end(), payload.begin(), payload.begin() + record.dwDataSize);
        // A frame replaces the whole record, in a sub-block that is stored or not, and leaves the
        // table alone.
        records[itemNo - 1] = record;
        break;
      }
      default: {  // a payload by item number
        const uint32_t itemNo = static_cast<uint32_t>(randomNumber(0, kCount));
        std::string payload(static_cast<size_t>(pick(0, 64)), 'p');
        const bool inside = itemNo >= 1 && itemNo <= uint32_t{kCount};
        ASSERT_EQ(copy.WriteData(itemNo, payload.data(), static_cast<uint32_t>(payload.size())),
                  inside ? rc::kOk : rc::kBadArgument)
            << itemNo;
        if (!inside) break;
        // Unlike a frame, a payload by number changes these two fields and keeps the rest of the
        // record.
        records[itemNo - 1].dwDataOffset = static_cast<uint32_t>(box.size());
        records[itemNo - 1].dwDataSize = static_cast<uint32_t>(payload.size());
        box.insert(box.end(), payload.begin(), payload.end());
        break;
      }
    }
  }
  copy.CloseBox();

  // Both files hold exactly what was accepted, and nothing beyond the box's records.
  const Bytes bix = ReadHost(CopyBix());
  ASSERT_GE(bix.size(), kBoxIndexHeaderSize);
  // The file ends with the last record ever written, so it may be shorter than 4500 records but
  // never longer.
  ASSERT_LE(bix.size(), BoxRecordOffset(kCount));
  EXPECT_EQ(std::memcmp(bix.data(), &expectedHeader, sizeof(expectedHeader)), 0);
  Bytes expectedRecords(reinterpret_cast<const uint8_t*>(records.data()),
                        reinterpret_cast<const uint8_t*>(records.data() + kCount));
  EXPECT_TRUE(std::equal(bix.begin() + kBoxIndexHeaderSize, bix.end(), expectedRecords.begin()));
  // Whatever the model holds past the file's end must be zero; otherwise an accepted record is
  // missing from the file.
  EXPECT_TRUE(std::all_of(expectedRecords.begin() + (bix.size() - kBoxIndexHeaderSize),
                          expectedRecords.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(ReadHost(CopyBox()) == box);

  // Reading it back: every answer is one of the operation's own.
  CopyReader reader(&env);
  ASSERT_EQ(reader.LoadBox(CopyBase(), R::kOpenRead), rc::kOk);
  // The stored times are random and in no order, so no particular position can be expected. The
  // searches have to come to an end and give one of their known answers.
  for (int i = 0; i < 200; ++i) {
    const int32_t time = static_cast<int32_t>(randomNumber(INT32_MIN, INT32_MAX));
    for (int32_t forward : {0, 1}) {
      const int32_t result = reader.SearchFrame(time, forward);
      EXPECT_TRUE(result == rc::kOk || result == rc::kNotFound || result == rc::kBoxEmpty);
    }
    int32_t position = 0;
    const int32_t compared = reader.TimeCompare(time, &position);
    EXPECT_TRUE(compared == rc::kBoxEmpty ||
                (compared == rc::kOk && position >= -1 && position <= 1));
    const tagBOX_INDEX& probe = records[static_cast<size_t>(pick(0, kCount - 1))];
    const int32_t n = static_cast<int32_t>(randomNumber(-1, 5));
    const int32_t found = reader.SearchFrameRemote(n, &probe.frameID);
    EXPECT_TRUE(found == rc::kOk || found == rc::kNotFound || found == rc::kSubBlockMissing);
  }
  for (int32_t k = 0; k < kCount; ++k) {
    CZFrame* frame = nullptr;
    const int32_t result = reader.GetFrameOffset(k, &frame);
    std::unique_ptr<CZFrame> owned(frame);
    // Random records may point past the end of the .box, which gives kShortRecord; a frame that is
    // returned has the size its record states.
    ASSERT_TRUE(result == rc::kOk || result == rc::kShortRecord) << k;
    if (result == rc::kOk) {
      EXPECT_EQ(frame->GetDataSize(), records[k].dwDataSize) << k;
    }
  }
}

}  // namespace
