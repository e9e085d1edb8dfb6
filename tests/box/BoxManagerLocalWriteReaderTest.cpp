/*
 * Checks a box reader that loads a recorded box from its files and moves a current record through
 * its index, handing out the frame there when asked. A test first records a box, often the
 * standard one of 40 records, and may then patch its index file on disk. LoadBox fixes the record
 * count that bounds the moves that follow, so patches and new header writes show only after
 * another load. Most checks compare a result code with where the current record ended up. The last
 * tests load while a writer still records, stop a move from another thread and close the box.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "box/BoxManagerLocalWriteReader.h"
#include "box/BoxTestSupport.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "support/TempDir.h"

namespace {

using boxtest::LocalReader;
using boxtest::Plan;
using boxtest::PlannedRecord;
using boxtest::PlanWriter;
using R = CBoxManagerReader;

// A start flag first puts the current record at one end of the box, then a direction flag moves it
// from there. With kSelf the record at the start is itself examined; without it the move steps
// once before it looks. With cameras 0 to 3 selected, kSelf | kFirst | kFwd ends on record 0 and
// kFirst | kFwd on record 1.
constexpr int32_t kFirst = R::kMoveFromFirst;
constexpr int32_t kLast = R::kMoveFromLast;
constexpr int32_t kMinute = R::kMoveSameMinute;
constexpr int32_t kKey = R::kMoveKeyFrame;
constexpr int32_t kFwd = R::kMoveForward;
constexpr int32_t kBack = R::kMoveBackward;
constexpr int32_t kCam = R::kMoveOneCamera;
constexpr int32_t kTarget = R::kMoveToTarget;
constexpr int32_t kLoad = R::kMoveLoadFrame;
constexpr int32_t kSelf = R::kMoveTestStart;
constexpr int32_t kRead = R::kOpenRead;
// Here the header's count is taken as it stands, even -1 or 1000 in a box of ten records. With
// kRead alone the count is checked against the records.
constexpr int32_t kKeep = R::kOpenRead | R::kOpenKeepCount;  // 0x0A

class BoxManagerLocalWriteReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.Sub("C/box"); }
  // The path in the drive-letter form handed to the reader and the writers; host() gives the place
  // of the same files below the temporary home. Seven zeros go before the number, so the name has
  // eight digits only for ids 0 to 9.
  std::string base(int32_t id = 7) const { return "C:\\box\\0000000" + std::to_string(id); }
  std::string host(const std::string& ext, int32_t id = 7) const {
    return home_.path() + "/C/box/0000000" + std::to_string(id) + "." + ext;
  }
  std::string hostBix(int32_t id = 7) const { return host("bix", id); }

  // The standard box: cameras 0 to 3 (sensors 0, 2, 4, 6), two frames a second per camera from
  // time 657 to 661, every camera's frames 0, 4 and 8 key frames. Record (s, f, c) of second
  // s, frame count f and camera c is number (2 s + f) * 4 + c.
  std::vector<tagBOX_INDEX> Standard() { return boxtest::RecordBox(base(), Plan{}); }

  // Passes null for both outputs, so a test that wants the frame or the sub-block value calls
  // MoveFrame itself.
  int32_t Move(int32_t flags, int32_t camera = 0, const tagBOX_FRAMEID* target = nullptr,
               int32_t minute = 0) {
    return reader_.MoveFrame(flags, camera, target, minute, nullptr, nullptr);
  }

  // Members are destroyed in reverse order, so the reader goes before the home that holds its
  // files. Keep home_ declared first.
  dvrtest::TempHome home_;
  LocalReader reader_;
};

TEST_F(BoxManagerLocalWriteReaderTest, LoadBoxNeedsTheReadFlagAndAWholeBox) {
  Standard();
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  // The box is there and already open, yet the call is refused for its flag and also drops that
  // open box: no failed LoadBox leaves the earlier box usable.
  EXPECT_EQ(reader_.LoadBox(base(), R::kOpenOverWriteCheck), rc::kBadArgument);
  EXPECT_EQ(reader_.IsOpen(), rc::kNothingOpen);
  EXPECT_EQ(reader_.mode(), 0);
  EXPECT_EQ(reader_.LoadBox(base(8), kRead), rc::kBoxOpenFailed);
  EXPECT_EQ(reader_.IsOpen(), rc::kNothingOpen);

  // The files exist this time, but an index cut to 100 bytes cannot be read in full, which gives a
  // code of its own, different from that of the missing box 8.
  std::filesystem::resize_file(hostBix(), 100);
  EXPECT_EQ(reader_.LoadBox(base(), kRead), rc::kShortRecord);
  EXPECT_EQ(reader_.IsOpen(), rc::kNothingOpen);
  EXPECT_EQ(Move(kSelf | kFirst | kFwd), rc::kNotReady);
}

TEST_F(BoxManagerLocalWriteReaderTest, LoadingNeverChangesTheFiles) {
  PlanWriter recorder(base(), Plan{});
  recorder.Append(10);
  recorder.Close();
  // A negative count marks the records as uncounted, so each load has to find the ten records by
  // scanning, and must do so without storing what it found.
  boxtest::PatchCount(hostBix(), -1);
  const auto before = std::filesystem::file_size(hostBix());
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 10);
  reader_.CloseBox();
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);  // the count on disk is still unrecorded
  EXPECT_EQ(reader_.count(), 10);
  EXPECT_EQ(std::filesystem::file_size(hostBix()), before);
}

// How LoadBox fixes the record count. Each case records ten frames of the standard plan (or
// none), then changes the files.
TEST_F(BoxManagerLocalWriteReaderTest, RecordCountFromTheHeaderOrTheEndOfTheData) {
  Plan plan;
  struct Case {
    const char* name;
    int32_t frames;
    bool extend;  // zero bytes after the records, up to the planned size
    std::function<void(const std::string& bix)> change;
    int32_t mode;
    int32_t count;
  };
  auto count = [](int32_t n) {
    return [n](const std::string& bix) { boxtest::PatchCount(bix, n); };
  };
  // Builds a change that sets the header count and replaces record k. The record is rebuilt from
  // the plan with item number k + 1, as the writer numbers it, so only what edit touches differs
  // from the recorded one. The plan is captured by reference and must outlive the cases.
  auto patch = [&plan](int32_t headerCount, int32_t k, std::function<void(tagBOX_INDEX*)> edit) {
    return [=, &plan](const std::string& bix) {
      boxtest::PatchCount(bix, headerCount);
      tagBOX_INDEX r = PlannedRecord(plan, k);
      r.dwItemNo = static_cast<uint32_t>(k + 1);
      edit(&r);
      boxtest::PatchRecord(bix, k, r);
    };
  };
  // Without kKeep the count is settled in two steps. A negative header count is replaced by the
  // length of the run of strictly ascending identities: time 600 at record 6 falls below 657, so
  // the run is 6. Then the last counted record must be written and have a camera up to 15, or the
  // whole box reads as empty. Camera 16 at record 9 still ascends, so the run is 10, but record 9
  // fails the check and the count is 0, not 9.
  const Case cases[] = {
      {"recorded count", 10, false, count(10), kRead, 10},
      {"recorded count below the records", 10, false, count(4), kRead, 4},
      {"unrecorded, records then zeros", 10, true, count(-1), kRead, 10},
      {"unrecorded, the whole index ascends", 10, false, count(-1), kRead, 10},
      {"unrecorded, lowest count", 10, true, count(INT32_MIN), kRead, 10},
      {"unrecorded, identity falls back", 10, false,
       patch(-1, 6, [](tagBOX_INDEX* r) { r->frameID.lTime = 600; }), kRead, 6},
      {"unrecorded, identity repeats", 10, false,
       patch(-1, 6, [&plan](tagBOX_INDEX* r) { r->frameID = PlannedRecord(plan, 5).frameID; }),
       kRead, 6},
      {"unrecorded, last of the run not written", 10, false,
       patch(-1, 9, [](tagBOX_INDEX* r) { r->frameID.byCamera = 16; }), kRead, 0},
      {"unrecorded, header only", 0, false, count(-1), kRead, 0},
      {"unrecorded, zeros only", 0, true, count(-1), kRead, 0},
      {"last counted record not written", 10, false,
       patch(5, 4, [](tagBOX_INDEX* r) { r->dwItemNo = 0; }), kRead, 0},
      {"last counted record of camera 16", 10, false,
       patch(5, 4, [](tagBOX_INDEX* r) { r->frameID.byCamera = 16; }), kRead, 0},
      {"last counted record of camera 15", 10, false,
       patch(5, 4, [](tagBOX_INDEX* r) { r->frameID.byCamera = 15; }), kRead, 5},
      {"count beyond the index file", 10, false, count(1000), kRead, 0},
      {"count beyond the written records", 10, true, count(1000), kRead, 0},
      {"largest count", 10, false, count(INT32_MAX), kRead, 0},
      {"kept: unrecorded", 10, false, count(-1), kKeep, -1},
      {"kept: beyond the records", 10, false, count(1000), kKeep, 1000},
      {"kept: last counted record not written", 10, false,
       patch(5, 4, [](tagBOX_INDEX* r) { r->dwItemNo = 0; }), kKeep, 5},
  };
  for (const Case& c : cases) {
    // Recording anew for each case removes the patch of the case before. The change comes after
    // Close, when the recorder has no more to write over it.
    PlanWriter recorder(base(), plan);
    recorder.Append(c.frames);
    if (c.extend) recorder.Extend();
    recorder.Close();
    c.change(hostBix());
    // A count that does not fit the records is no load error: LoadBox returns kOk even where the
    // box then reads as empty.
    ASSERT_EQ(reader_.LoadBox(base(), c.mode), rc::kOk) << c.name;
    EXPECT_EQ(reader_.count(), c.count) << c.name;
    EXPECT_EQ(reader_.current(), 0) << c.name;
    uint32_t items = 0;
    reader_.GetItemCount(&items);
    // The item count is handed out unsigned, so a kept -1 arrives as 4294967295 and the cast turns
    // it back.
    EXPECT_EQ(static_cast<int32_t>(items), c.count) << c.name;
  }
}

TEST_F(BoxManagerLocalWriteReaderTest, BoxReadAsEmptyEndsEveryMove) {
  Standard();
  // Record 39 is the last of the 40 counted ones. Item number 0 makes it pass for unwritten, and
  // the 39 good records before it are then not offered either.
  tagBOX_INDEX r = PlannedRecord(Plan{}, 39);
  r.dwItemNo = 0;
  boxtest::PatchRecord(hostBix(), 39, r);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  ASSERT_EQ(reader_.count(), 0);
  reader_.SetCameraSelect(0xF);
  EXPECT_EQ(Move(kSelf | kFirst | kFwd), rc::kEndOfBox);
  EXPECT_EQ(Move(kFwd), rc::kEndOfBox);
  EXPECT_EQ(Move(kSelf | kLast | kBack), rc::kStartOfBox);
  EXPECT_EQ(Move(kBack), rc::kStartOfBox);
}

// The table rows fill these fields by position, so a new field belongs at the end, with a default
// that leaves the existing rows as they are.
struct MoveCase {
  const char* name;
  int32_t start;  // the current record before the move
  int32_t flags;
  int32_t result;
  int32_t current;  // the current record after it
  // Bit c stands for camera c, so 0xF selects the four recorded cameras and 0x4 only camera 2,
  // whose first record is number 2.
  int32_t cameraSelect = 0xF;
  // Bit s stands for sensor s, and -1 sets all bits. The cameras have sensors 0, 2, 4 and 6, so
  // 0x10 leads to camera 2 and 0x2 to no record.
  int32_t sensorSelect = -1;
  int32_t camera = 0;
  int32_t target = -1;  // record whose identity is the target; -2 an identity between records
  int32_t minute = 0;
};

// A move that runs off the box leaves the current record just outside it, at 40 or -1, and the
// next move starts from there. When no selected camera is in the box, the edge code comes back at
// once and the current record stays at 5.
TEST_F(BoxManagerLocalWriteReaderTest, MoveFrameFlags) {
  std::vector<tagBOX_INDEX> records = Standard();
  ASSERT_EQ(records.size(), 40u);
  // Time 659 (the last second of minute 600), frame count 5: after every record of 659.
  const tagBOX_FRAMEID between = {659, 0, 5, 0};
  // The rows fix the order in which a record is judged. The minute comes before the camera select:
  // record 24 ends the move though only camera 1 is selected. The single camera comes before the
  // target: looking for record 21 with camera 0 skips 22 and 23 and gives up at 24. The key frame
  // test does not come before the target comparison: 21 is passed over as no key frame, and 22,
  // also none, already ends the search.
  const MoveCase cases[] = {
      {"first record itself", 5, kSelf | kFirst | kFwd, rc::kOk, 0},
      {"first step from record 0", 5, kFirst | kFwd, rc::kOk, 1},
      {"last record itself", 5, kSelf | kLast | kBack, rc::kOk, 39},
      {"first step from the last record", 5, kLast | kBack, rc::kOk, 38},
      {"current record itself", 7, kSelf | kFwd, rc::kOk, 7},
      {"forward from the last record", 39, kFwd, rc::kEndOfBox, 40},
      {"backward from record 0", 0, kBack, rc::kStartOfBox, -1},
      {"from the end backward", 40, kBack, rc::kOk, 39},
      {"both directions: forward wins", 5, kFwd | kBack, rc::kOk, 6},
      {"no direction", 5, 0, rc::kBadArgument, 5},
      {"no direction, start applied", 5, kFirst, rc::kBadArgument, 0},
      {"key frames forward", 0, kFwd | kKey, rc::kOk, 1},
      {"key frames forward, passing dependent frames", 4, kFwd | kKey, rc::kOk, 16},
      {"key frames backward from the last", 5, kSelf | kLast | kBack | kKey, rc::kOk, 35},
      {"key frames of one camera", 2, kFwd | kKey | kCam, rc::kOk, 18, 0xF, -1, 2},
      {"one camera backward, itself", 5, kSelf | kLast | kBack | kCam, rc::kOk, 39, 0xF, -1, 3},
      {"one camera backward", 39, kBack | kCam, rc::kOk, 35, 0xF, -1, 3},
      {"one camera outside the select", 0, kSelf | kFwd | kCam, rc::kEndOfBox, 40, 0x1, -1, 1},
      {"one camera not recorded", 0, kSelf | kFwd | kCam, rc::kEndOfBox, 40, 0xF, -1, 7},
      {"camera select", 0, kSelf | kFirst | kFwd, rc::kOk, 2, 0x4},
      {"camera select, next", 2, kFwd, rc::kOk, 6, 0x4},
      {"camera select backward", 39, kBack, rc::kOk, 38, 0x4},
      {"sensor select", 0, kSelf | kFirst | kFwd, rc::kOk, 2, 0xF, 0x10},
      {"sensor select of unrecorded sensors", 0, kSelf | kFirst | kFwd, rc::kEndOfBox, 40, 0xF,
       0x2},
      {"no selected camera recorded, forward", 5, kFwd, rc::kEndOfBox, 5, 0x10},
      {"no selected camera recorded, backward", 5, kBack, rc::kStartOfBox, 5, 0x10},
      {"no selected camera recorded, no direction", 5, kFirst, rc::kBadArgument, 0, 0x10},
      {"no camera selected", 5, kSelf | kFirst | kFwd, rc::kNotReady, 5, 0},
      {"within the minute", 5, kSelf | kFirst | kFwd | kMinute, rc::kOk, 0, 0xF, -1, 0, -1, 600},
      {"leaving the minute", 23, kFwd | kMinute, rc::kLeftMinute, 24, 0xF, -1, 0, -1, 600},
      {"leaving the minute on a record that would not match", 23, kFwd | kMinute, rc::kLeftMinute,
       24, 0x2, -1, 0, -1, 600},
      {"leaving the minute backward", 24, kBack | kMinute, rc::kLeftMinute, 23, 0xF, -1, 0, -1,
       660},
      {"minute argument that is no minute", 5, kSelf | kFirst | kFwd | kMinute, rc::kLeftMinute, 0,
       0xF, -1, 0, -1, 657},
      {"target forward, selects not applied", 5, kSelf | kFirst | kFwd | kTarget, rc::kOk, 17, 0x1,
       0, 0, 17},
      {"target backward", 5, kSelf | kLast | kBack | kTarget, rc::kOk, 17, 0xF, -1, 0, 17},
      {"target between records, forward", 5, kSelf | kFirst | kFwd | kTarget, rc::kNotFound, 24,
       0xF, -1, 0, -2},
      {"target between records, backward", 5, kSelf | kLast | kBack | kTarget, rc::kNotFound, 23,
       0xF, -1, 0, -2},
      {"target passed already", 20, kFwd | kTarget, rc::kNotFound, 21, 0xF, -1, 0, 17},
      {"target that is no key frame", 5, kSelf | kFirst | kFwd | kTarget | kKey, rc::kNotFound, 22,
       0xF, -1, 0, 21},
      {"target of the one camera", 5, kSelf | kFirst | kFwd | kTarget | kCam, rc::kOk, 21, 0xF, -1,
       1, 21},
      {"target of another camera", 5, kSelf | kFirst | kFwd | kTarget | kCam, rc::kNotFound, 24,
       0xF, -1, 0, 21},
  };
  for (const MoveCase& c : cases) {
    // Loading again puts the current record back to 0 but keeps the selects, so both selects are
    // set for each case.
    ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
    reader_.SetCameraSelect(c.cameraSelect);
    reader_.SetSensorSelect(c.sensorSelect);
    ASSERT_EQ(reader_.SetCurrentOffset(c.start), rc::kOk) << c.name;
    // Without a target the pointer stays null, which is accepted only because those rows do not
    // set kTarget.
    const tagBOX_FRAMEID* target =
        c.target >= 0 ? &records[c.target].frameID : (c.target == -2 ? &between : nullptr);
    EXPECT_EQ(Move(c.flags, c.camera, target, c.minute), c.result) << c.name;
    EXPECT_EQ(reader_.current(), c.current) << c.name;
  }
}

// Moves whose first record would lie outside the box start at its edge instead: the records
// after the count (zero records here, which would pass for camera 0) and before record 0 are never
// examined, and starts just outside the box give what they always gave.
TEST_F(BoxManagerLocalWriteReaderTest, MovesFromOutsideTheBoxStartAtItsEdge) {
  std::vector<tagBOX_INDEX> records = Standard();
  ASSERT_EQ(records.size(), 40u);
  // The box holds records 0 to 39, so a backward move from 45 begins at 39, and with only camera 0
  // selected it goes on to 36, that camera's last record. A move that leads away from the box is
  // not pulled back to the edge: forward from 41 ends at 42, backward from -2 at -3.
  const MoveCase cases[] = {
      {"backward from after the count", 45, kBack, rc::kOk, 39},
      {"backward from the count, itself", 40, kSelf | kBack, rc::kOk, 39},
      {"backward from just after the count", 41, kBack, rc::kOk, 39},
      {"backward from the largest record, itself", INT32_MAX, kSelf | kBack, rc::kOk, 39},
      {"backward for camera 0", 45, kBack, rc::kOk, 36, 0x1},
      {"backward towards a target", 45, kSelf | kBack | kTarget, rc::kOk, 39, 0xF, -1, 0, 39},
      {"backward within a minute", 45, kBack | kMinute, rc::kOk, 39, 0xF, -1, 0, -1, 660},
      {"forward from before record 0, itself", -1, kSelf | kFwd, rc::kOk, 0},
      {"forward from before record 0", -5, kFwd, rc::kOk, 0},
      {"forward from the lowest record, itself", INT32_MIN, kSelf | kFwd, rc::kOk, 0},
      {"forward towards a target", -3, kSelf | kFwd | kTarget, rc::kOk, 0, 0xF, -1, 0, 0},
      // Unchanged: the first step leads into the box, or away from it.
      {"backward from the count", 40, kBack, rc::kOk, 39},
      {"forward from -1", -1, kFwd, rc::kOk, 0},
      {"forward from after the count", 41, kFwd, rc::kEndOfBox, 42},
      {"backward from before record 0", -2, kBack, rc::kStartOfBox, -3},
  };
  for (const MoveCase& c : cases) {
    ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
    reader_.SetCameraSelect(c.cameraSelect);
    reader_.SetSensorSelect(c.sensorSelect);
    ASSERT_EQ(reader_.GetFrameOffset(c.start, nullptr), rc::kOk) << c.name;  // any record number
    const tagBOX_FRAMEID* target = c.target >= 0 ? &records[c.target].frameID : nullptr;
    CZFrame* raw = nullptr;
    // kLoad is added so that the record really read can be compared with the recorded one; the
    // record number alone would not show a read from the wrong place.
    EXPECT_EQ(reader_.MoveFrame(c.flags | kLoad, c.camera, target, c.minute, nullptr, &raw),
              c.result)
        << c.name;
    std::unique_ptr<CZFrame> frame(raw);
    EXPECT_EQ(reader_.current(), c.current) << c.name;
    if (c.result == rc::kOk) {
      ASSERT_NE(frame, nullptr) << c.name;
      EXPECT_EQ(std::memcmp(frame->GetIndex(), &records[c.current], sizeof(tagBOX_INDEX)), 0)
          << c.name;
    }
  }
}

TEST_F(BoxManagerLocalWriteReaderTest, TargetMoveNeedsATarget) {
  Standard();
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  reader_.SetCameraSelect(0xF);
  // The fixture's Move passes a null target by default, so the flag alone is refused as a bad
  // argument.
  EXPECT_EQ(Move(kSelf | kFirst | kFwd | kTarget), rc::kBadArgument);
}

TEST_F(BoxManagerLocalWriteReaderTest, MovesHandOutEveryFrameInBothDirections) {
  std::vector<tagBOX_INDEX> records = Standard();
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  reader_.SetCameraSelect(0xF);
  int32_t subBlock = -7;
  for (int32_t pass = 0; pass < 2; ++pass) {
    const bool forward = pass == 0;
    // Only the first move carries the start flags. Left in, they would send each move back to the
    // same end and the loop would not finish.
    int32_t flags = kLoad | kSelf | (forward ? kFirst | kFwd : kLast | kBack);
    std::vector<int32_t> seen;
    for (;;) {
      CZFrame* raw = nullptr;
      int32_t result = reader_.MoveFrame(flags, 0, nullptr, 0, &subBlock, &raw);
      // A loaded frame belongs to the caller, so it is taken over before the result is looked at
      // and is freed on each way out of the loop.
      std::unique_ptr<CZFrame> frame(raw);
      if (result != rc::kOk) {
        EXPECT_EQ(result, forward ? rc::kEndOfBox : rc::kStartOfBox);
        EXPECT_EQ(frame, nullptr);
        break;
      }
      ASSERT_NE(frame, nullptr);
      const tagBOX_INDEX& expected = records[reader_.current()];
      EXPECT_EQ(std::memcmp(frame->GetIndex(), &expected, sizeof(expected)), 0);
      EXPECT_EQ(boxtest::VideoOf(*frame), boxtest::Video(expected.frameID));
      seen.push_back(reader_.current());
      flags = kLoad | (forward ? kFwd : kBack);
    }
    ASSERT_EQ(seen.size(), records.size());
    for (size_t i = 0; i < seen.size(); ++i)
      EXPECT_EQ(seen[i], forward ? int32_t(i) : int32_t(records.size() - 1 - i));
  }
  EXPECT_EQ(subBlock, -7);  // this reader does not write the sub-block output
  // Loading without an output is no failure.
  EXPECT_EQ(Move(kLoad | kSelf | kFirst | kFwd), rc::kOk);
}

TEST_F(BoxManagerLocalWriteReaderTest, KeyFrameStepsReadTheirRecordsInRunsAndFindEveryKeyFrame) {
  // 640 records, several runs long; camera 0's key frames lie 16 records apart.
  Plan plan;
  // 40 seconds of 4 frames from 4 cameras give 640 records. With camera 0's key frames 16 records
  // apart, that makes 40 of them.
  plan.seconds = 40;
  plan.framesPerSecond = 4;
  const std::vector<tagBOX_INDEX> records = boxtest::RecordBox(base(), plan);
  std::vector<int32_t> keys;
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].byKeyFrame == 1 && records[i].frameID.byCamera == 0)
      keys.push_back(static_cast<int32_t>(i));
  ASSERT_GT(keys.size(), 30u);

  // Used here only to count the reads that reach the files.
  dvr::FaultInjectionEnv env;
  LocalReader reader(&env);
  ASSERT_EQ(reader.LoadBox(base(), kRead), rc::kOk);
  reader.SetCameraSelect(0x1);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    std::vector<int32_t> seen;
    int32_t flags = kKey | kSelf | (forward ? kFirst | kFwd : kLast | kBack);
    for (;;) {
      // Counted for each move, the last one that runs to the edge included. Reading record by
      // record would take 16 reads from one key frame of camera 0 to the next.
      const int64_t readsBefore = env.counters().reads;
      const int32_t result = reader.MoveFrame(flags, 0, nullptr, 0, nullptr, nullptr);
      // One read for the first record examined, then runs that reach the next key frame.
      EXPECT_LE(env.counters().reads - readsBefore, 2);
      if (result != rc::kOk) {
        EXPECT_EQ(result, forward ? rc::kEndOfBox : rc::kStartOfBox);
        break;
      }
      seen.push_back(reader.current());
      flags = kKey | (forward ? kFwd : kBack);
    }
    std::vector<int32_t> expected = keys;
    if (!forward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(BoxManagerLocalWriteReaderTest, FrameWhosePayloadLiesBeyondTheBoxFileIsNotLoaded) {
  std::vector<tagBOX_INDEX> records = Standard();
  tagBOX_INDEX bad = records[5];
  // 200u << 20 is 209715200 bytes. Record 39 is left as it was, so the box still counts 40 records
  // and only loading this frame can fail.
  bad.dwDataSize = 200u << 20;  // within the frame limit, far beyond the file
  boxtest::PatchRecord(hostBix(), 5, bad);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  reader_.SetCameraSelect(0xF);
  reader_.SetCurrentOffset(5);
  CZFrame sentinel;
  // Starts out non-null so that the check below proves a failed load sets the output to null and
  // does not merely leave it alone.
  CZFrame* frame = &sentinel;
  EXPECT_EQ(reader_.MoveFrame(kLoad | kSelf | kFwd, 0, nullptr, 0, nullptr, &frame),
            rc::kShortRecord);
  EXPECT_EQ(frame, nullptr);
  // The move stays on the record whose frame failed, so a caller can step over it: the next
  // forward move loads record 6.
  EXPECT_EQ(reader_.current(), 5);
  // The record itself is found when no frame is asked for, and the next one loads.
  EXPECT_EQ(Move(kSelf | kFwd), rc::kOk);
  ASSERT_EQ(reader_.MoveFrame(kLoad | kFwd, 0, nullptr, 0, nullptr, &frame), rc::kOk);
  std::unique_ptr<CZFrame> next(frame);
  EXPECT_EQ(boxtest::VideoOf(*next), boxtest::Video(records[6].frameID));
}

// A kept count can claim up to 2147483647 records where the file holds 40, so a move must not
// examine each claimed record. It still reports the claimed count as the place where it ended. The
// rows with the extreme counts also guard the arithmetic: the record before INT32_MIN does not fit
// an int32_t, and the backward move ends with the current record at INT32_MIN.
TEST_F(BoxManagerLocalWriteReaderTest, MovesOverRecordsBeyondTheFileStayBounded) {
  Standard();  // 40 records; camera 1 has records 1, 5, ..., 37
  struct Case {
    const char* name;
    int32_t headerCount, mode, start, flags, cameraSelect, result, current;
  } cases[] = {
      {"kept count beyond: forward to the count", 1000, kKeep, 37, kFwd, 0x2, rc::kEndOfBox, 1000},
      // Records beyond the file were never written: not even camera 0 finds one there.
      {"kept count beyond: no record is found beyond the file", 1000, kKeep, 37, kFwd, 0x1,
       rc::kEndOfBox, 1000},
      {"kept count beyond: backward from beyond the file", 1000, kKeep, 999, kBack, 0x1, rc::kOk,
       36},
      {"largest count: forward", INT32_MAX, kKeep, 37, kFwd, 0x2, rc::kEndOfBox, INT32_MAX},
      {"largest count: backward from the end", INT32_MAX, kKeep, INT32_MAX, kBack, 0x2, rc::kOk,
       37},
      {"largest count: from the last record", INT32_MAX, kKeep, 0, kSelf | kLast | kBack, 0x2,
       rc::kOk, 37},
      {"lowest count: from the last record", INT32_MIN, kKeep, 0, kSelf | kLast | kBack, 0x2,
       rc::kStartOfBox, INT32_MIN},
      {"lowest count: forward", INT32_MIN, kKeep, 0, kSelf | kFirst | kFwd, 0x2, rc::kEndOfBox, 0},
  };
  for (const Case& c : cases) {
    // Patched before LoadBox, because the reader takes the count only when it loads.
    boxtest::PatchCount(hostBix(), c.headerCount);
    ASSERT_EQ(reader_.LoadBox(base(), c.mode), rc::kOk) << c.name;
    reader_.SetCameraSelect(c.cameraSelect);
    ASSERT_EQ(reader_.SetCurrentOffset(c.start), rc::kOk) << c.name;
    EXPECT_EQ(Move(c.flags), c.result) << c.name;
    EXPECT_EQ(reader_.current(), c.current) << c.name;
  }

  // A record number far beyond the box, set without a check, and a backward move from it.
  boxtest::PatchCount(hostBix(), 40);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  reader_.SetCameraSelect(0x2);
  ASSERT_EQ(reader_.GetFrameOffset(2000000000, nullptr), rc::kOk);
  EXPECT_EQ(Move(kBack), rc::kOk);
  EXPECT_EQ(reader_.current(), 37);
  // One step forward from here would not fit an int32_t, yet the move has to end like any other
  // beyond the count.
  ASSERT_EQ(reader_.GetFrameOffset(INT32_MAX, nullptr), rc::kOk);
  EXPECT_EQ(Move(kFwd), rc::kEndOfBox);
}

TEST_F(BoxManagerLocalWriteReaderTest, GetIndexReadsOneRecord) {
  std::vector<tagBOX_INDEX> records = Standard();
  tagBOX_INDEX record{};
  EXPECT_EQ(reader_.GetIndex(3, &record), rc::kNotReady);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  ASSERT_EQ(reader_.GetIndex(3, &record), rc::kOk);
  EXPECT_EQ(std::memcmp(&record, &records[3], sizeof(record)), 0);
  // A record number past the end of the file is no error for GetIndex. The caller gets a record
  // with item number 0 and has to check for that.
  ASSERT_EQ(reader_.GetIndex(1000, &record), rc::kOk);  // beyond the file: unwritten
  EXPECT_EQ(record.dwItemNo, 0u);
  EXPECT_EQ(reader_.GetIndex(3, nullptr), rc::kBadArgument);
  EXPECT_EQ(reader_.GetIndexBlock(0, &record, 1), rc::kOk);
}

TEST_F(BoxManagerLocalWriteReaderTest, ReaderSeesTheRecordsPresentWhenItLoadedTheBox) {
  Plan plan;
  PlanWriter recorder(base(), plan);
  recorder.Append(10);
  recorder.WriteHeader();
  // Set before any box is loaded: the select outlasts the loads below and is not given again.
  reader_.SetCameraSelect(0xF);

  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 10);
  recorder.Append(10);  // the header on disk still counts 10
  EXPECT_EQ(Move(kSelf | kLast | kBack), rc::kOk);
  // The last record is 9 although 20 have been appended, since the header counted 10 when the box
  // was loaded.
  EXPECT_EQ(reader_.current(), 9);
  EXPECT_EQ(Move(kFwd), rc::kEndOfBox);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 10);

  // The header now counts 20, but only the next load takes that over; until then the last record
  // stays 9.
  recorder.WriteHeader();
  EXPECT_EQ(Move(kSelf | kLast | kBack), rc::kOk);
  EXPECT_EQ(reader_.current(), 9);  // still the count of its load
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 20);
  CZFrame* raw = nullptr;
  ASSERT_EQ(reader_.MoveFrame(kLoad | kSelf | kLast | kBack, 0, nullptr, 0, nullptr, &raw),
            rc::kOk);
  std::unique_ptr<CZFrame> frame(raw);
  EXPECT_EQ(reader_.current(), 19);
  EXPECT_EQ(boxtest::VideoOf(*frame), boxtest::Video(PlannedRecord(plan, 19).frameID));
}

// A resumed box whose header does not count its records is read by scanning them: its writer
// writes each frame at once, until a header write counts them again.
TEST_F(BoxManagerLocalWriteReaderTest, AResumedUnrecordedCountShowsEachFrameAtOnce) {
  Plan plan;
  {
    PlanWriter recorder(base(), plan);
    recorder.Append(4);
    recorder.WriteHeader();
  }
  boxtest::PatchCount(hostBix(), -1);
  CBoxManagerWriter writer;
  ASSERT_EQ(writer.LoadBox(base(), static_cast<int32_t>(plan.indexFileSize),
                           static_cast<int32_t>(plan.dataFileSize), CBoxManagerWriter::kModeResume,
                           nullptr, nullptr),
            rc::kOk);
  // k is the number of the next record, which equals the number of records already in the box: 4
  // after the recorder, then 5.
  auto append = [&](int32_t k) {
    tagBOX_INDEX record = PlannedRecord(plan, k);
    const std::string video = boxtest::Video(record.frameID);
    CZFrame frame;
    frame.SetIndex(&record);
    frame.SetVideoData(0, reinterpret_cast<const uint8_t*>(video.data()),
                       static_cast<uint32_t>(video.size()));
    ASSERT_EQ(writer.Write(&frame), rc::kOk);
  };
  // The header still says -1, so the reader scans and finds the four old records and the new one.
  append(4);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 5);

  // Counted again: what follows is kept until the next header write.
  ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
  append(5);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 5);
  ASSERT_EQ(writer.WriteIndexHeader(), rc::kOk);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 6);
}

TEST_F(BoxManagerLocalWriteReaderTest, UnrecordedCountFollowsTheWriterAtEachLoad) {
  Plan plan;
  PlanWriter recorder(base(), plan);
  recorder.Append(10);
  recorder.WriteHeader();
  recorder.Append(6);  // after the header was last written
  // In the files, but counted by no header.
  ASSERT_EQ(recorder.writer().Flush(), rc::kOk);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 10);

  // With the count unrecorded the same files now give 10 + 6 = 16 by scanning.
  boxtest::PatchCount(hostBix(), -1);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 16);
  recorder.Append(5);
  ASSERT_EQ(recorder.writer().Flush(), rc::kOk);
  // Five more records are in the files, but the scan ran at load time; the new total of 21 shows
  // only after loading again.
  EXPECT_EQ(reader_.count(), 16);
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 21);
  recorder.Extend();  // zero records up to the planned size end the scan as well
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader_.count(), 21);
}

TEST_F(BoxManagerLocalWriteReaderTest, ReaderLoadsConsistentlyWhileTheWriterRecords) {
  Plan plan;
  constexpr int32_t kBatches = 20;
  constexpr int32_t kBatch = 100;
  PlanWriter recorder(base(), plan);
  // Written before the thread starts, so that even the first load below finds a box it can open.
  recorder.WriteHeader();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int32_t b = 0; b < kBatches; ++b) {
      recorder.Append(kBatch);
      recorder.WriteHeader();
    }
    done = true;
  });

  LocalReader reader;
  reader.SetCameraSelect(0xF);
  int32_t seen = 0;
  int32_t loads = 0;
  bool last = false;
  while (!last) {
    // The flag is read before the load, not after it. If it is set, the last header is already
    // written, so the load that follows sees all 2000 records and the loop can end. Read
    // afterwards, it could end the loop on an older count.
    last = done.load();
    ASSERT_EQ(reader.LoadBox(base(), kRead), rc::kOk);
    ++loads;
    const int32_t count = reader.count();
    // Headers are written only after whole batches, so a count that is no multiple of 100 would
    // mean a load had mixed two states of the box.
    ASSERT_EQ(count % kBatch, 0);
    ASSERT_GE(count, seen);
    seen = count;
    // The first header counts no records, so there may be no last frame to load yet.
    if (count == 0) continue;
    CZFrame* raw = nullptr;
    ASSERT_EQ(reader.MoveFrame(kLoad | kSelf | kLast | kBack, 0, nullptr, 0, nullptr, &raw),
              rc::kOk);
    std::unique_ptr<CZFrame> frame(raw);
    // Item numbers start at 1, so the last record's number equals the count.
    EXPECT_EQ(frame->GetIndex()->dwItemNo, static_cast<uint32_t>(count));
    EXPECT_EQ(boxtest::VideoOf(*frame), boxtest::Video(PlannedRecord(plan, count - 1).frameID));
  }
  writer.join();
  EXPECT_EQ(seen, kBatches * kBatch);
  EXPECT_GE(loads, 1);
}

// Holds the n-th read of an index file until the test lets it go on.
class GateEnv : public dvr::FaultInjectionEnv {
 public:
  GateEnv() {
    // The hook runs within each read, and only paths ending in .bix are counted, so reads of other
    // files neither use up the count nor block.
    OnRead([this](const std::string& path) {
      if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".bix") == 0) BeforeRead();
    });
  }

  // Arm(2) lets one index read pass and holds the second. Arm after loading the box, or the reads
  // of LoadBox are counted as well.
  void Arm(int64_t reads) {
    std::lock_guard<std::mutex> lock(mutex_);
    remaining_ = reads;
    reached_ = released_ = false;
  }
  void WaitReached() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return reached_; });
  }
  // May come before the read is reached: released_ stays set until the next Arm, so the held read
  // then goes straight on.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  void BeforeRead() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Zero means not armed. The count falls with each read, and only the one that brings it to
    // zero goes on to wait; later reads pass freely until Arm is called again.
    if (remaining_ <= 0 || --remaining_ > 0) return;
    reached_ = true;
    changed_.notify_all();
    // Waiting gives up the mutex, which lets WaitReached and Release take it while the read is
    // held.
    changed_.wait(lock, [this] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t remaining_ = 0;
  bool reached_ = false;
  bool released_ = false;
};

TEST_F(BoxManagerLocalWriteReaderTest, SearchStopFromAnotherThreadEndsTheMoveAndLaterMoves) {
  Standard();
  GateEnv env;
  LocalReader reader(&env);
  ASSERT_EQ(reader.LoadBox(base(), kRead), rc::kOk);
  reader.SetCameraSelect(0xF);

  // A move that would examine every record: camera 9 was never recorded.
  env.Arm(2);
  int32_t result = -1;
  std::thread mover([&] {
    result = reader.MoveFrame(kSelf | kFirst | kFwd | kCam, 9, nullptr, 0, nullptr, nullptr);
  });
  env.WaitReached();
  reader.SetSearchStop(1);
  env.Release();
  mover.join();
  // The mover's result may be read without a lock because join comes first.
  EXPECT_EQ(result, rc::kStopped);
  // The bounds show that the move had left record 0 and was ended before it could run off the box
  // at 40.
  EXPECT_GT(reader.current(), 0);
  EXPECT_LT(reader.current(), 40);

  // The flag is not used up by the move it ended: moves in either direction keep returning
  // kStopped until it is cleared.
  for (int32_t flags : {kSelf | kFirst | kFwd, kSelf | kLast | kBack, kFwd, kBack})
    EXPECT_EQ(reader.MoveFrame(flags, 0, nullptr, 0, nullptr, nullptr), rc::kStopped) << flags;

  reader.SetSearchStop(0);
  EXPECT_EQ(reader.MoveFrame(kSelf | kFirst | kFwd, 0, nullptr, 0, nullptr, nullptr), rc::kOk);

  // Loading a box clears the flag too.
  reader.SetSearchStop(1);
  ASSERT_EQ(reader.LoadBox(base(), kRead), rc::kOk);
  EXPECT_EQ(reader.MoveFrame(kSelf | kFirst | kFwd, 0, nullptr, 0, nullptr, nullptr), rc::kOk);
}

TEST_F(BoxManagerLocalWriteReaderTest, CloseBoxResetsTheCurrentRecord) {
  Standard();
  ASSERT_EQ(reader_.LoadBox(base(), kRead), rc::kOk);
  // Moved away from 0 first, so that the check after CloseBox shows a reset.
  reader_.SetCurrentOffset(12);
  EXPECT_EQ(reader_.CloseBox(), rc::kOk);
  EXPECT_EQ(reader_.current(), 0);
  EXPECT_EQ(reader_.IsOpen(), rc::kNothingOpen);
  reader_.SetCameraSelect(0xF);
  EXPECT_EQ(Move(kSelf | kFirst | kFwd), rc::kNotReady);
}

}  // namespace
