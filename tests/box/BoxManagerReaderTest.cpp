/*
 * Exercises the common box reader against boxes recorded on disk in a temporary home: selecting
 * cameras and sensors, positioning, searching by identity and by time, loading payloads and asking
 * the catalogue about reuse. A test usually records a box, loads it through a small concrete
 * reader, and compares the answers with the records the recording helper returned. Some tests
 * patch bytes of the index file between recording and loading, so the reader meets counts, offsets
 * or sub-block marks that the recorder did not write. The searches leave their result in the
 * reader's current record number, so most checks look at both the return code and that number.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "box/BoxManagerReader.h"
#include "box/BoxTestSupport.h"
#include "catalogue/ConstitutionData.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "support/TempDir.h"

namespace {

using boxtest::Plan;
using boxtest::RecordBox;
using R = CBoxManagerReader;

// The common reader with the simplest opening: the box's header as it stands, the mode kept as
// given. Its moves are not under test here.
class PlainReader : public CBoxManagerReader {
 public:
  using CBoxManagerReader::_BinSearch;
  using CBoxManagerReader::_IsMatchItem;
  using CBoxManagerReader::_LoadZFrame;
  using CBoxManagerReader::CBoxManagerReader;

  // Closes first, so a test can load a second box, or the same one in another mode, without
  // calling CloseBox itself. A failed open is closed again before its code is returned.
  int32_t LoadBox(const std::string& basePath, int32_t mode) override {
    CloseBox();
    int32_t result = OpenBox(basePath, kZFileOpenRead);
    if (result != rc::kOk) {
      CloseBox();
      return result;
    }
    // Set only after the open succeeded. The base class tests these bits later: without kOpenRead,
    // record access answers kNotReady even though the files are open.
    m_lOpenFlags = mode;
    return rc::kOk;
  }
  // Present so that the class can be instantiated. It reports success without writing either
  // output, so no test may rely on it to move.
  int32_t MoveFrame(int32_t, int32_t, const tagBOX_FRAMEID*, int32_t, int32_t*,
                    CZFrame**) override {
    return rc::kOk;
  }

  // A record number counted from 0, not a byte offset; a failed search by identity leaves -1 here.
  int32_t current() const { return m_lCurrentOffset; }
  int32_t stopFlag() const { return m_bSearchStop; }
};

class BoxManagerReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.Sub("C/box"); }
  // Seven zeros and the id give the eight-digit name only for one-digit ids: 7 becomes
  // C:\box\00000007, while 10 would give nine digits.
  std::string base(int32_t id) const { return "C:\\box\\0000000" + std::to_string(id); }
  // The same index file as base(id) names, but as a host path, for tests that patch its bytes
  // without going through the reader.
  std::string hostBix(int32_t id) const {
    return home_.path() + "/C/box/0000000" + std::to_string(id) + ".bix";
  }
  // Records the standard box (four cameras, two frames a second, five seconds) as box `id`.
  std::vector<tagBOX_INDEX> Standard(int32_t id = 7) {
    Plan plan;
    plan.boxId = id;
    return RecordBox(base(id), plan);
  }

  // Declared before the reader, so it is destroyed after it: the reader is gone before the
  // temporary home is. Each test gets a new fixture, so no selection or open box carries over.
  dvrtest::TempHome home_;
  PlainReader reader_;
};

TEST_F(BoxManagerReaderTest, SelectsStartAtNoCameraAndEverySensorAndSurviveClosing) {
  int32_t mask = 1;
  EXPECT_EQ(reader_.GetCameraSelect(&mask), rc::kOk);
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(reader_.GetSensorSelect(&mask), rc::kOk);
  EXPECT_EQ(mask, -1);

  Standard();
  // CheckSelect answers the selection narrowed to what the box holds. Cameras: 0x16 is bits 1, 2
  // and 4, the box has 0x0F, which leaves 0x06. Sensors: 0x0C is bits 2 and 3, the box has 0x55,
  // which leaves 0x04.
  reader_.SetCameraSelect(0x16);
  reader_.SetSensorSelect(0x0C);
  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  EXPECT_EQ(reader_.CheckSelect(R::kSelectCamera, &mask), rc::kOk);
  EXPECT_EQ(mask, 0x06);  // cameras 0 to 3 recorded
  EXPECT_EQ(reader_.CheckSelect(R::kSelectSensor, &mask), rc::kOk);
  EXPECT_EQ(mask, 0x04);  // sensors 0, 2, 4, 6 recorded
  EXPECT_EQ(reader_.CheckSelect(1, &mask), rc::kBadArgument);
  EXPECT_EQ(reader_.CheckSelect(3, &mask), rc::kBadArgument);

  reader_.CloseBox();
  // The selection comes back as it was set, 0x16 and not the narrowed 0x06, so narrowing must not
  // be stored in the reader.
  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  EXPECT_EQ(reader_.GetCameraSelect(&mask), rc::kOk);
  EXPECT_EQ(mask, 0x16);
  EXPECT_EQ(reader_.GetSensorSelect(&mask), rc::kOk);
  EXPECT_EQ(mask, 0x0C);
}

// Matching uses only the record and the two selections, so no box is loaded. Both bits must be
// set: ~0x80 clears only bit 7 and so rejects sensor 7. The INT32_MIN case has only bit 31 set,
// which checks that the sign bit counts like the others.
TEST_F(BoxManagerReaderTest, MatchTestsCameraAndSensorBitsModulo32) {
  struct Case {
    uint8_t camera, sensor;
    int32_t cameraSelect, sensorSelect;
    bool match;
  } cases[] = {
      {3, 7, 0x8, -1, true},
      {3, 7, 0x8, ~0x80, false},
      {3, 7, 0x4, -1, false},
      {3, 7, 0x8, 0x80, true},
      {35, 39, 0x8, 0x80, true},  // bits 3 and 7
      {31, 31, INT32_MIN, INT32_MIN, true},
      {0, 0, 0, -1, false},
  };
  for (const Case& c : cases) {
    tagBOX_INDEX record{};
    record.frameID.byCamera = c.camera;
    record.bySensor = c.sensor;
    reader_.SetCameraSelect(c.cameraSelect);
    reader_.SetSensorSelect(c.sensorSelect);
    EXPECT_EQ(reader_._IsMatchItem(&record, 12345), c.match)
        << int(c.camera) << "/" << int(c.sensor) << " " << c.cameraSelect << "/" << c.sensorSelect;
  }
}

TEST_F(BoxManagerReaderTest, OperationsNeedAnOpenBoxAndTheReadFlag) {
  tagBOX_FRAMEID id{};
  tagBOX_INDEX record{};
  CZFrame* frame = nullptr;
  int32_t position = 0;
  // Closed.
  EXPECT_EQ(reader_.SetCurrentOffset(0), rc::kNotReady);
  EXPECT_EQ(reader_.GetFrameOffset(0, &frame), rc::kNotReady);
  EXPECT_EQ(reader_.SearchFrame(&id, 0), rc::kNotReady);
  EXPECT_EQ(reader_.LineSearch(0), rc::kNotReady);
  EXPECT_EQ(reader_.TimeCheck(0), rc::kNotReady);
  EXPECT_EQ(reader_.GetLastIndex(&record), rc::kNotReady);
  EXPECT_EQ(reader_.TimeCompare(0, &position), rc::kNotReady);
  // The literal 0 matches the integer parameter exactly, so this calls the search by time and
  // direction; the call above with &id is the search by identity.
  EXPECT_EQ(reader_.SearchFrame(0, 1), rc::kNotReady);
  EXPECT_EQ(frame, nullptr);

  // Open, but without the read flag: record access is refused, the searches by time work.
  std::vector<tagBOX_INDEX> records = Standard();
  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenOverWriteCheck), rc::kOk);
  EXPECT_EQ(reader_.SetCurrentOffset(0), rc::kNotReady);
  EXPECT_EQ(reader_.GetFrameOffset(0, &frame), rc::kNotReady);
  EXPECT_EQ(reader_.SearchFrame(&records[3].frameID, 0), rc::kNotReady);
  EXPECT_EQ(reader_.LineSearch(records[3].frameID.lTime), rc::kOk);
  // TimeCheck answers a place, not a result code: 0 means the time belongs to the box.
  EXPECT_EQ(reader_.TimeCheck(records[3].frameID.lTime), 0);
  EXPECT_EQ(reader_.GetLastIndex(&record), rc::kOk);
  // Records are numbered from 1, so the number of the last one equals the count.
  EXPECT_EQ(record.dwItemNo, records.size());
  EXPECT_EQ(frame, nullptr);
}

TEST_F(BoxManagerReaderTest, SetCurrentOffsetAllowsTheCountAndNothingBeyond) {
  std::vector<tagBOX_INDEX> records = Standard();
  const int32_t count = static_cast<int32_t>(records.size());
  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  // The count itself is one past the last record and is a legal position. A refused offset leaves
  // the current record where it was, as the checks after the two refusals show.
  EXPECT_EQ(reader_.SetCurrentOffset(count), rc::kOk);
  EXPECT_EQ(reader_.current(), count);
  EXPECT_EQ(reader_.SetCurrentOffset(count + 1), rc::kBeyondCount);
  EXPECT_EQ(reader_.SetCurrentOffset(-1), rc::kBeyondCount);
  EXPECT_EQ(reader_.current(), count);
  EXPECT_EQ(reader_.SetCurrentOffset(0), rc::kOk);
  EXPECT_EQ(reader_.current(), 0);
}

TEST_F(BoxManagerReaderTest, SearchFrameByIdentityFindsEveryRecordFromTheGivenRecordOn) {
  std::vector<tagBOX_INDEX> records = Standard();
  const int32_t count = static_cast<int32_t>(records.size());
  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  for (int32_t k = 0; k < count; ++k) {
    ASSERT_EQ(reader_.SearchFrame(&records[k].frameID, 0), rc::kOk) << k;
    EXPECT_EQ(reader_.current(), k);
    // The starting record is itself searched: starting at k still finds k.
    ASSERT_EQ(reader_.SearchFrame(&records[k].frameID, k), rc::kOk) << k;
    EXPECT_EQ(reader_.current(), k);
  }

  // Records before the first record searched are not found.
  EXPECT_EQ(reader_.SearchFrame(&records[5].frameID, 6), rc::kNotFound);
  EXPECT_EQ(reader_.current(), -1);

  struct Missing {
    const char* name;
    tagBOX_FRAMEID id;
  } missing[] = {
      {"before the first", {records[0].frameID.lTime - 1, 0, 0, 0}},
      {"after the last", {records[count - 1].frameID.lTime + 1, 0, 0, 0}},
      {"camera not recorded", {records[0].frameID.lTime, 9, 0, 0}},
      {"frame count not recorded", {records[0].frameID.lTime, 0, 7, 0}},
  };
  for (const Missing& m : missing) {
    // Puts the reader on a real record first, so the -1 below must come from this search and not
    // from the case before.
    reader_.SetCurrentOffset(3);
    EXPECT_EQ(reader_.SearchFrame(&m.id, 0), rc::kNotFound) << m.name;
    EXPECT_EQ(reader_.current(), -1) << m.name;
  }
  EXPECT_EQ(reader_.SearchFrame(nullptr, 0), rc::kBadArgument);
}

TEST_F(BoxManagerReaderTest, LineSearchLandsOnTheTimeOrANeighbour) {
  // Five seconds 657..661 and, after a gap, five seconds 700..704.
  Plan plan;
  plan.cameras = 0x3;
  plan.framesPerSecond = 1;
  boxtest::PlanWriter recorder(base(7), plan);
  // Two cameras at one frame a second give two records a second, so these ten are records 0 to 9.
  // The loop below adds one record for each late second, numbers 10 to 14.
  recorder.Append(10);
  for (int32_t s = 0; s < 5; ++s) {
    tagBOX_INDEX r = boxtest::PlannedRecord(plan, 0);
    r.frameID.lTime = 700 + s;
    recorder.Write(r, "late");
  }
  // The header carries the record count, so it has to be written after the last record and before
  // the box is loaded.
  recorder.WriteHeader();
  recorder.Close();
  const std::vector<tagBOX_INDEX>& records = recorder.records();
  const int32_t last = static_cast<int32_t>(records.size()) - 1;

  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  for (int32_t time : {657, 659, 661, 700, 702, 704}) {
    ASSERT_EQ(reader_.LineSearch(time), rc::kOk);
    ASSERT_GE(reader_.current(), 0);
    ASSERT_LE(reader_.current(), last);
    // Compares times, not positions: each early second has two records, and the search may land on
    // either.
    EXPECT_EQ(records[reader_.current()].frameID.lTime, time);
  }
  // A time outside the box is not an error for LineSearch: it stops at the nearest end and still
  // answers kOk.
  EXPECT_EQ(reader_.LineSearch(100), rc::kOk);
  EXPECT_EQ(reader_.current(), 0);
  EXPECT_EQ(reader_.LineSearch(900), rc::kOk);
  EXPECT_EQ(reader_.current(), last);
  // In the gap: the last record of 661 or the first of 700.
  EXPECT_EQ(reader_.LineSearch(680), rc::kOk);
  EXPECT_TRUE(reader_.current() == 9 || reader_.current() == 10) << reader_.current();
}

TEST_F(BoxManagerReaderTest, EmptyBoxSearchesAndChecks) {
  tagBOX_FILE_INDEXHDR ih;
  ASSERT_EQ(CBoxManagerBase::CreateBox(base(7), boxtest::kSite, 7, 0, 0, &ih, nullptr), rc::kOk);
  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  // With a count of 0, offset 0 is still allowed because it equals the count; offset 1 is refused
  // at the end of this test.
  reader_.SetCurrentOffset(0);
  // kOk with current record 0 does not prove that a record exists; GetLastIndex is the call that
  // reports kBoxEmpty.
  EXPECT_EQ(reader_.LineSearch(1000), rc::kOk);
  EXPECT_EQ(reader_.current(), 0);
  tagBOX_INDEX record;
  EXPECT_EQ(reader_.GetLastIndex(&record), rc::kBoxEmpty);
  EXPECT_EQ(reader_.TimeCheck(1000), -1);
  tagBOX_FRAMEID id{};
  EXPECT_EQ(reader_.SearchFrame(&id, 0), rc::kNotFound);
  EXPECT_EQ(reader_.SetCurrentOffset(1), rc::kBeyondCount);
}

// The last record covers its whole minute. With seconds 657 to 661, time 720 (661 + 59) still
// gives 0 and 721 gives 1. The INT32 extremes catch a comparison that overflows when 60 is added
// or a difference is taken.
TEST_F(BoxManagerReaderTest, TimeCheckPlacesTheTimeAgainstTheBoxAndTheLastMinute) {
  std::vector<tagBOX_INDEX> records = Standard();
  const int32_t first = records.front().frameID.lTime;
  const int32_t last = records.back().frameID.lTime;
  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  struct Case {
    int32_t time, expected;
  } cases[] = {
      {first - 1, -1}, {first, 0},     {last, 0},       {last + 59, 0},
      {last + 60, 1},  {INT32_MAX, 1}, {INT32_MIN, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(reader_.TimeCheck(c.time), c.expected) << c.time;
}

TEST_F(BoxManagerReaderTest, GetLastIndexReadsTheLastCountedRecord) {
  std::vector<tagBOX_INDEX> records = Standard();
  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  tagBOX_INDEX record;
  ASSERT_EQ(reader_.GetLastIndex(&record), rc::kOk);
  EXPECT_EQ(std::memcmp(&record, &records.back(), sizeof(record)), 0);
  EXPECT_EQ(reader_.GetLastIndex(nullptr), rc::kBadArgument);
}

TEST_F(BoxManagerReaderTest, GetFrameOffsetGivesTheRecordAndItsPayload) {
  std::vector<tagBOX_INDEX> records = Standard();
  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  for (int32_t k : {0, 13, static_cast<int32_t>(records.size()) - 1}) {
    CZFrame* raw = nullptr;
    ASSERT_EQ(reader_.GetFrameOffset(k, &raw), rc::kOk);
    // GetFrameOffset hands over a frame the caller must delete, so it is wrapped at once, before a
    // failing check can leave the test.
    std::unique_ptr<CZFrame> frame(raw);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(reader_.current(), k);
    EXPECT_EQ(std::memcmp(frame->GetIndex(), &records[k], sizeof(tagBOX_INDEX)), 0);
    EXPECT_EQ(frame->GetDataSize(), records[k].dwDataSize);
    EXPECT_EQ(boxtest::VideoOf(*frame), boxtest::Video(records[k].frameID));
  }
  // Without an output nothing is loaded, and the record becomes current all the same.
  EXPECT_EQ(reader_.GetFrameOffset(5, nullptr), rc::kOk);
  EXPECT_EQ(reader_.current(), 5);
}

TEST_F(BoxManagerReaderTest, RecordWithoutPayloadGivesAFrameHoldingOnlyTheRecord) {
  Plan plan;
  boxtest::PlanWriter recorder(base(7), plan);
  recorder.Append(3);
  tagBOX_INDEX bare = boxtest::PlannedRecord(plan, 3);
  // The writer stores the size the record states, and the reader goes by that size: 0 means there
  // is no payload to load, yet a frame with the record is still returned.
  bare.dwDataSize = 0;
  ASSERT_EQ(recorder.writer().Write(&bare, 0, nullptr, 0, nullptr, 0, nullptr), rc::kOk);
  recorder.WriteHeader();
  recorder.Close();

  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  CZFrame* raw = nullptr;
  ASSERT_EQ(reader_.GetFrameOffset(3, &raw), rc::kOk);
  std::unique_ptr<CZFrame> frame(raw);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetDataSize(), 0u);
  EXPECT_EQ(frame->GetIndex()->dwItemNo, 4u);
  EXPECT_TRUE(boxtest::SameIdentity(frame->GetIndex()->frameID, bare.frameID));
}

// Only record 2 in the index is patched; the .box file keeps its length. The wrapping case is
// 0xFFFFFF00 + 0x200 = 0x100000100, which 32 bits would cut to 0x100, a small end that looks
// acceptable. The bounds check therefore needs a wider sum.
TEST_F(BoxManagerReaderTest, PayloadReachingBeyondTheBoxFileIsNotLoaded) {
  std::vector<tagBOX_INDEX> records = Standard();
  const tagBOX_INDEX& last = records.back();
  const uint32_t end = last.dwDataOffset + last.dwDataSize;  // the .box file's length
  struct Case {
    const char* name;
    uint32_t offset, size;
    int32_t expected;
  } cases[] = {
      {"ends exactly at the end", end - 20, 20, rc::kOk},
      {"one byte beyond", end - 20, 21, rc::kShortRecord},
      {"starts beyond", end + 100, 1, rc::kShortRecord},
      {"large size", 32, 100u << 20, rc::kShortRecord},
      {"above the frame limit", 32, CZFrame::kMaxDataSize + 1, rc::kShortRecord},
      {"offset and size wrap 32 bits", 0xFFFFFF00u, 0x200, rc::kShortRecord},
      {"largest size", 32, 0xFFFFFFFFu, rc::kShortRecord},
  };
  dvr::FaultInjectionEnv env;
  PlainReader reader(&env);
  for (const Case& c : cases) {
    tagBOX_INDEX bad = records[2];
    bad.dwDataOffset = c.offset;
    bad.dwDataSize = c.size;
    boxtest::PatchRecord(hostBix(7), 2, bad);
    ASSERT_EQ(reader.LoadBox(base(7), R::kOpenRead), rc::kOk);

    CZFrame sentinel;
    CZFrame* raw = &sentinel;  // the output is always written
    // Reset after LoadBox, so the reads made while opening are not counted with those of
    // GetFrameOffset.
    env.ResetCounters();
    EXPECT_EQ(reader.GetFrameOffset(2, &raw), c.expected) << c.name;
    // The record is read; a payload outside the file is not even tried.
    EXPECT_EQ(env.counters().reads.load(), c.expected == rc::kOk ? 2 : 1) << c.name;
    // Has to stop the test before the unique_ptr takes raw: if the output were left untouched, the
    // pointer would delete the sentinel on the stack.
    ASSERT_NE(raw, &sentinel) << c.name;
    std::unique_ptr<CZFrame> frame(raw);
    if (c.expected == rc::kOk) {
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->GetDataSize(), c.size);
    } else {
      EXPECT_EQ(frame, nullptr) << c.name;
    }
    // The protected loader answers with a truth value.
    CZFrame* direct = nullptr;
    EXPECT_EQ(reader._LoadZFrame(&direct, &bad), c.expected == rc::kOk ? 1 : 0) << c.name;
    delete direct;
    // With no output asked for there is nothing to load, so the answer is 1 even for a record
    // whose payload lies outside the file.
    EXPECT_EQ(reader._LoadZFrame(nullptr, &bad), 1);
  }
}

// The count in the header is taken from disk and can be any number. INT32_MAX would overflow a
// midpoint computed as a plain sum, and negative counts must not lead the searches to a negative
// position.
TEST_F(BoxManagerReaderTest, BinarySearchesStayBoundedOnAbsurdCounts) {
  std::vector<tagBOX_INDEX> records = Standard();
  for (int32_t count : {INT32_MAX, INT32_MIN, -1}) {
    boxtest::PatchCount(hostBix(7), count);
    ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
    // The records beyond the file read as zeros; nothing overflows or runs away.
    EXPECT_EQ(reader_.LineSearch(records[0].frameID.lTime), rc::kOk);
    EXPECT_GE(reader_.current(), 0);
    tagBOX_FRAMEID id = records[1].frameID;
    int32_t result = reader_.SearchFrame(&id, INT32_MIN);
    // Either answer is accepted; the test asks only that the search ends with one of them.
    EXPECT_TRUE(result == rc::kOk || result == rc::kNotFound) << result;
    EXPECT_EQ(reader_._BinSearch(id.lTime, INT32_MAX), INT32_MAX);
  }
}

// Makes a segmented copy of box 9: 3000 records, one a second from time 1000, with the given
// sub-blocks marked present.
class SegmentedSearchTest : public BoxManagerReaderTest {
 protected:
  // Record k has time 1000 + k. A sub-block spans 1024 records: block 0 is 0 to 1023, block 1 is
  // 1024 to 2047, block 2 is 2048 to 2999. All records stay in the file, so only the marks tell
  // the reader what to skip. They are patched before LoadBox.
  void MakeCopy(std::initializer_list<int> present) {
    Plan plan;
    plan.boxId = 9;
    plan.startTime = 1000;
    plan.cameras = 0x1;
    plan.framesPerSecond = 1;
    plan.seconds = 3000;
    records_ = RecordBox(base(9), plan);
    for (int n : present)
      boxtest::Patch(hostBix(9), offsetof(tagBOX_FILE_INDEXHDR, abySubBlock) + n, uint8_t{1});
    ASSERT_EQ(reader_.LoadBox(base(9), R::kOpenRead), rc::kOk);
  }
  int32_t TimeOf(int32_t k) const { return records_[k].frameID.lTime; }
  std::vector<tagBOX_INDEX> records_;
};

TEST_F(SegmentedSearchTest, SearchByTimeWalksThePresentSubBlocks) {
  MakeCopy({0, 2});
  const int32_t inBlock1 = TimeOf(1500);
  // Record 1500 lies in the absent block 1. Direction 1 goes forward to the first present record,
  // 2048; direction 0 goes backward to the last one before it, 1023.
  ASSERT_EQ(reader_.SearchFrame(inBlock1, 1), rc::kOk);
  EXPECT_EQ(reader_.current(), 2048);
  ASSERT_EQ(reader_.SearchFrame(inBlock1, 0), rc::kOk);
  EXPECT_EQ(reader_.current(), 1023);
  ASSERT_EQ(reader_.SearchFrame(TimeOf(10), 1), rc::kOk);
  EXPECT_EQ(reader_.current(), 10);
  ASSERT_EQ(reader_.SearchFrame(TimeOf(2500), 0), rc::kOk);
  EXPECT_EQ(reader_.current(), 2500);
  // There is no fallback to the other side: forward past the last record and backward before the
  // first both answer kNotFound.
  EXPECT_EQ(reader_.SearchFrame(TimeOf(2999) + 1, 1), rc::kNotFound);
  EXPECT_EQ(reader_.SearchFrame(TimeOf(0) - 1, 0), rc::kNotFound);
}

TEST_F(SegmentedSearchTest, BackwardSearchAfterEverythingLandsOnTheLastPresentRecord) {
  MakeCopy({0});
  // Time 4099 is later than the whole box, but records 1024 to 2999 are absent, so the backward
  // search ends at 1023. Forward from record 1500 nothing present is left.
  ASSERT_EQ(reader_.SearchFrame(TimeOf(2999) + 100, 0), rc::kOk);
  EXPECT_EQ(reader_.current(), 1023);
  EXPECT_EQ(reader_.SearchFrame(TimeOf(1500), 1), rc::kNotFound);
}

TEST_F(SegmentedSearchTest, WithoutPresentSubBlocksTheSearchesAnswerEmpty) {
  MakeCopy({});
  // A value TimeCompare does not produce, to show that the output stays untouched when the answer
  // is kBoxEmpty, although the header counts 3000 records.
  int32_t position = 5;
  EXPECT_EQ(reader_.SearchFrame(TimeOf(10), 1), rc::kBoxEmpty);
  EXPECT_EQ(reader_.SearchFrame(TimeOf(10), 0), rc::kBoxEmpty);
  EXPECT_EQ(reader_.TimeCompare(TimeOf(10), &position), rc::kBoxEmpty);
  EXPECT_EQ(position, 5);
}

TEST_F(SegmentedSearchTest, TimeCompareIncludesBothEndsOfThePresentRecords) {
  struct Case {
    std::vector<int> present;
    // The last record is the smaller of the block's end and the box's end: block 2 would reach
    // 3071, but the box stops at 2999.
    int32_t first, last;  // records
  } cases[] = {{{0, 2}, 0, 2999}, {{1}, 1024, 2047}, {{2}, 2048, 2999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    records_.clear();
    home_.Sub("C/box");
    Plan plan;
    plan.boxId = 9;
    plan.startTime = 1000;
    plan.cameras = 0x1;
    plan.framesPerSecond = 1;
    plan.seconds = 3000;
    // Recorded again for each case, because marks patched for one case would otherwise still be
    // set in the next: {1} needs block 0 absent.
    records_ = RecordBox(base(9), plan);
    for (int n : c.present)
      boxtest::Patch(hostBix(9), offsetof(tagBOX_FILE_INDEXHDR, abySubBlock) + n, uint8_t{1});
    ASSERT_EQ(reader_.LoadBox(base(9), R::kOpenRead), rc::kOk);
    int32_t position = 9;
    ASSERT_EQ(reader_.TimeCompare(TimeOf(c.first), &position), rc::kOk);
    EXPECT_EQ(position, 0);
    ASSERT_EQ(reader_.TimeCompare(TimeOf(c.last), &position), rc::kOk);
    EXPECT_EQ(position, 0);
    ASSERT_EQ(reader_.TimeCompare(TimeOf(c.first) - 1, &position), rc::kOk);
    EXPECT_EQ(position, -1);
    ASSERT_EQ(reader_.TimeCompare(TimeOf(c.last) + 1, &position), rc::kOk);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(reader_.TimeCompare(0, nullptr), rc::kBadArgument);
  }
}

TEST_F(BoxManagerReaderTest, CloseBoxResetsTheCurrentRecordAndTheStopFlag) {
  Standard();
  ASSERT_EQ(reader_.LoadBox(base(7), R::kOpenRead), rc::kOk);
  // Both values are made nonzero first, so the zeros after CloseBox show a real reset.
  reader_.SetCurrentOffset(9);
  reader_.SetSearchStop(1);
  EXPECT_EQ(reader_.stopFlag(), 1);
  EXPECT_EQ(reader_.CloseBox(), rc::kOk);
  EXPECT_EQ(reader_.current(), 0);
  EXPECT_EQ(reader_.stopFlag(), 0);
  EXPECT_EQ(reader_.IsOpen(), rc::kNothingOpen);
}

// The catalogue gathered over the folder C:\cat, which holds boxes 5 and 6.
class OverWriteCheckTest : public BoxManagerReaderTest {
 protected:
  // Box 3 is recorded in C:\box, outside the gathered folder, and after the gathering, so the
  // catalogue knows only ids 5 and 6.
  void SetUp() override {
    BoxManagerReaderTest::SetUp();
    home_.Sub("C/cat");
    for (int32_t id : {5, 6}) {
      Plan plan;
      plan.boxId = id;
      plan.seconds = 1;
      RecordBox("C:\\cat\\0000000" + std::to_string(id), plan);
    }
    GUID site = boxtest::kSite;
    ASSERT_EQ(
        catalogue_.GatheringInformation(&site, "", "", "C:\\cat", nullptr, 0, nullptr, nullptr),
        rc::kOk);
    Standard(3);  // a box older than every catalogued one
    reader_.SetConstitutionData(&catalogue_);
  }
  CConstitutionData catalogue_;
};

TEST_F(OverWriteCheckTest, BoxBelowTheLowestCatalogueIdCountsAsReused) {
  // The check compares ids: box 3 is below the lowest catalogued id, 5, so its place counts as
  // reused.
  ASSERT_EQ(reader_.LoadBox(base(3), R::kOpenRead | R::kOpenOverWriteCheck), rc::kOk);
  EXPECT_EQ(reader_.OverWriteCheck(), rc::kBoxReused);
  // Without the flag the catalogue is not asked.
  ASSERT_EQ(reader_.LoadBox(base(3), R::kOpenRead), rc::kOk);
  EXPECT_EQ(reader_.OverWriteCheck(), rc::kOk);
}

TEST_F(OverWriteCheckTest, BoxBecomesReusedWhenTheCatalogueMovesPastIt) {
  ASSERT_EQ(reader_.LoadBox("C:\\cat\\00000005", R::kOpenRead | R::kOpenOverWriteCheck), rc::kOk);
  EXPECT_EQ(reader_.OverWriteCheck(), rc::kOk);
  // The recorder takes box 5 over as box 9: the lowest catalogued id is now 6.
  ASSERT_EQ(catalogue_.ChangeBoxID(5, 9), rc::kOk);
  EXPECT_EQ(reader_.OverWriteCheck(), rc::kBoxReused);
  ASSERT_EQ(reader_.LoadBox("C:\\cat\\00000006", R::kOpenRead | R::kOpenOverWriteCheck), rc::kOk);
  // Box 6 equals the lowest id and is still valid; only ids strictly below it count as reused.
  EXPECT_EQ(reader_.OverWriteCheck(), rc::kOk);
}

TEST_F(OverWriteCheckTest, WithoutCatalogueOrRecordsNothingSaysReused) {
  ASSERT_EQ(reader_.LoadBox(base(3), R::kOpenRead | R::kOpenOverWriteCheck), rc::kOk);
  reader_.SetConstitutionData(nullptr);
  EXPECT_EQ(reader_.OverWriteCheck(), rc::kOk);
  CConstitutionData empty;
  // An empty catalogue has no lowest id to compare with, so it gives the same answer as no
  // catalogue: kOk.
  reader_.SetConstitutionData(&empty);
  EXPECT_EQ(reader_.OverWriteCheck(), rc::kOk);
}

}  // namespace
