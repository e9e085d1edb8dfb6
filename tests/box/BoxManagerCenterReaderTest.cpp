// The center box reader: moves over present and missing sub-blocks of a center's copy, and the
// copies it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "box/BoxManagerCenterReader.h"
#include "box/CenterCopy.h"
#include "format/ResultCodes.h"
#include "platform/Text.h"
#include "support/TempDir.h"

namespace {

using centertest::Copy;
using R = CBoxManagerReader;

constexpr int32_t kFwd = R::kMoveForward;
constexpr int32_t kBack = R::kMoveBackward;
constexpr int32_t kSkip = R::kMoveSkipMissing;
constexpr int32_t kTest = R::kMoveTestStart;
constexpr int32_t kLoad = R::kMoveLoadFrame;

constexpr char kFolder[] = "C:\\copies";

// Opens every file read-only: a write open fails as on a read-only file.
class ReadOnlyEnv : public dvr::EnvWrapper {
 public:
  using dvr::EnvWrapper::EnvWrapper;
  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override {
    if (mode.write) {
      // Callers may pass null when they do not want the error code, so it is checked before EACCES
      // is stored.
      if (error != nullptr) *error = EACCES;
      return nullptr;
    }
    return dvr::EnvWrapper::OpenFile(path, mode, error);
  }
};

class CenterReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.Sub("C/copies"); }

  // Writes the copy to disk, loads it into reader_ and then selects the cameras. A failed ASSERT
  // in here ends just this helper, and the calling test goes on.
  void Load(const Copy& copy, int32_t select = 0x1) {
    centertest::MakeCopy(kFolder, copy);
    ASSERT_EQ(reader_.LoadBox(centertest::BasePath(kFolder, copy.boxId), 0x0A), rc::kOk);
    reader_.SetCameraSelect(select);
  }
  std::string HostBix(int32_t boxId = 9) const {
    return home_.path() + "/C/copies/" + dvr::StrFormat("%08d", boxId) + ".bix";
  }

  // Writes `value` over the bytes at `offset` of the copy's .bix file.
  template <typename T>
  void PatchBix(size_t offset, T value) {
    // Mode r+b changes bytes in place and keeps the rest of the file, where a w mode would empty
    // it.
    std::FILE* bix = std::fopen(HostBix().c_str(), "r+b");
    ASSERT_NE(bix, nullptr);
    std::fseek(bix, static_cast<long>(offset), SEEK_SET);
    // The width written is that of T, so callers fix the field's type in the argument, as with
    // uint8_t{1} for one table entry.
    std::fwrite(&value, sizeof value, 1, bix);
    std::fclose(bix);
  }

  dvrtest::TempHome home_;
  CBoxManagerCenterReader reader_;
};

TEST_F(CenterReaderTest, MovesOverPresentAndMissingSubBlocks) {
  // With 1024 records to a sub-block, a forward step from 1023 lands on 1024 in sub-block 1. If
  // that is missing, the move stops there and reports 1; with the skip flag it goes on to 2048 in
  // sub-block 2. A move steps before it looks unless kMoveTestStart is set, so from the first it
  // ends on record 1, or on 0 with that flag. The camera cases share no bit between mask and
  // selection, as 0x6 and 0x1 do not overlap.
  struct Case {
    const char* what;
    int32_t count;
    std::vector<int32_t> present;
    uint32_t cameraMask, select;
    int32_t start, flags;
    int32_t result, current, subBlock;  // subBlock -7: the output is left as it was
  } cases[] = {
      {"forward into a missing sub-block", 3000, {0, 2}, 1, 1, 1023, kFwd, 2705, 1024, 1},
      {"forward skips it", 3000, {0, 2}, 1, 1, 1023, kFwd | kSkip, 0, 2048, 2},
      {"backward skips it", 3000, {0, 2}, 1, 1, 2048, kBack | kSkip, 0, 1023, 0},
      {"backward into a missing sub-block", 3000, {0, 2}, 1, 1, 2048, kBack, 2705, 2047, 1},
      {"no present sub-block after", 3000, {0, 1}, 1, 1, 2047, kFwd | kSkip, 2703, 2048, -7},
      {"no present sub-block before", 3000, {2}, 1, 1, 2048, kBack | kSkip, 2704, 2047, -7},
      {"from the first, one step", 3000, {0}, 1, 1, 500, R::kMoveFromFirst | kFwd, 0, 1, 0},
      {"from the first, itself", 3000, {0}, 1, 1, 500, R::kMoveFromFirst | kFwd | kTest, 0, 0, 0},
      {"from the last, backward", 3000, {2}, 1, 1, 0, R::kMoveFromLast | kBack | kTest, 0, 2999, 2},
      {"no direction examines the start", 3000, {0}, 1, 1, 10, 0, 0, 10, 0},
      {"end of the copy", 3000, {2}, 1, 1, 2999, kFwd, 2703, 3000, -7},
      {"start of the copy", 3000, {0}, 1, 1, 0, kBack, 2704, -1, -7},
      {"empty copy, from the last", 0, {}, 1, 1, 0, R::kMoveFromLast | kBack | kTest, 2704, -1, -7},
      {"empty copy, from the first",
       0,
       {},
       1,
       1,
       0,
       R::kMoveFromFirst | kBack | kTest,
       1001,
       0,
       -7},
      {"no selected camera, forward", 3000, {0}, 0x6, 0x1, 5, kFwd, 2703, 5, -7},
      {"no selected camera, backward", 3000, {0}, 0x6, 0x1, 5, kBack, 2704, 5, -7},
      {"no camera selected", 3000, {0}, 1, 0, 5, kFwd, 1004, 5, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Copy copy;
    copy.count = c.count;
    copy.present = c.present;
    copy.cameraMask = c.cameraMask;
    // Each case starts from an empty folder, so no file of an earlier copy is left to be read.
    std::filesystem::remove_all(home_.path() + "/C/copies");
    home_.Sub("C/copies");
    Load(copy, c.select);
    ASSERT_EQ(reader_.SetCurrentOffset(c.start), rc::kOk);
    int32_t subBlock = -7;
    CZFrame* frame = nullptr;
    EXPECT_EQ(reader_.MoveFrame(c.flags | kLoad, 0, nullptr, 0, &subBlock, &frame), c.result);
    // The caller owns the frame, so it is wrapped at once and freed even if an ASSERT below
    // returns early.
    std::unique_ptr<CZFrame> owned(frame);
    EXPECT_EQ(subBlock, c.subBlock);
    tagBOX_INDEX record = centertest::SimpleRecord(1000, c.current);
    if (c.result == rc::kOk) {
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->GetIndex()->frameID.lTime, record.frameID.lTime);
    }
    if (c.result == rc::kOk || c.result == rc::kSubBlockMissing) {
      // The current record is where the move stopped.
      EXPECT_EQ(reader_.SetCurrentOffset(c.current), rc::kOk);
    }
  }
}

TEST_F(CenterReaderTest, AFoundRecordWithoutPayloadGivesTheRecordOnly) {
  Copy copy;
  copy.count = 10;
  copy.present = {0};
  Load(copy);
  CZFrame* frame = nullptr;
  ASSERT_EQ(
      reader_.MoveFrame(R::kMoveFromFirst | kTest | kFwd | kLoad, 0, nullptr, 0, nullptr, &frame),
      rc::kOk);
  std::unique_ptr<CZFrame> owned(frame);
  ASSERT_NE(frame, nullptr);
  // The copy was made without payloads, yet the move succeeds and gives a frame with the record
  // alone. Item number 1 belongs to record 0, which the test flag lets the move examine.
  EXPECT_EQ(frame->GetDataSize(), 0u);
  EXPECT_EQ(frame->GetIndex()->dwItemNo, 1u);
}

TEST_F(CenterReaderTest, AFetchedPayloadComesWithItsRecord) {
  Copy copy;
  copy.count = 10;
  copy.present = {0};
  // Gives each record a payload. Without the test flag the move below steps off record 0 before it
  // looks, so the frame has to carry the payload of record 1.
  copy.payload = [](int32_t) { return true; };
  Load(copy);
  CZFrame* frame = nullptr;
  ASSERT_EQ(reader_.MoveFrame(R::kMoveFromFirst | kFwd | kLoad, 0, nullptr, 0, nullptr, &frame),
            rc::kOk);
  std::unique_ptr<CZFrame> owned(frame);
  const std::string expected = centertest::PayloadOf(centertest::SimpleRecord(1000, 1));
  ASSERT_EQ(frame->GetDataSize(), expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame->GetData()), expected.size()), expected);
}

TEST_F(CenterReaderTest, TargetMovesStopOnTheTargetOrWhenItIsPassed) {
  Copy copy;
  copy.count = 100;
  copy.present = {0};
  Load(copy);
  const int32_t target = R::kMoveToTarget;
  tagBOX_FRAMEID id = centertest::SimpleRecord(1000, 40).frameID;
  EXPECT_EQ(reader_.MoveFrame(target | kFwd, 0, nullptr, 0, nullptr, nullptr), rc::kBadArgument);
  EXPECT_EQ(reader_.MoveFrame(target | kFwd, 0, &id, 0, nullptr, nullptr), rc::kOk);
  // The reader now stands on record 40, so a forward move begins at 41, already past the target,
  // and answers kNotFound.
  EXPECT_EQ(reader_.MoveFrame(target | kFwd, 0, &id, 0, nullptr, nullptr), rc::kNotFound);
  ASSERT_EQ(reader_.SetCurrentOffset(60), rc::kOk);
  EXPECT_EQ(reader_.MoveFrame(target | kBack, 0, &id, 0, nullptr, nullptr), rc::kOk);
}

TEST_F(CenterReaderTest, AStopEndsTheMoveUntilTheBoxIsLoadedAgain) {
  Copy copy;
  copy.count = 100;
  copy.present = {0};
  Load(copy);
  // The stop is set before the move begins and still ends it. LoadBox clears it, which is why the
  // last move succeeds.
  reader_.SetSearchStop(1);
  EXPECT_EQ(reader_.MoveFrame(kFwd, 0, nullptr, 0, nullptr, nullptr), rc::kStopped);
  ASSERT_EQ(reader_.LoadBox(centertest::BasePath(kFolder, 9), 0x0A), rc::kOk);
  reader_.SetCameraSelect(1);
  EXPECT_EQ(reader_.MoveFrame(kFwd, 0, nullptr, 0, nullptr, nullptr), rc::kOk);
}

TEST_F(CenterReaderTest, LoadBoxKeepsAnyModeAndRefusesCopiesItCannotStoreInto) {
  Copy copy;
  copy.count = 10;
  copy.present = {0};
  centertest::MakeCopy(kFolder, copy);
  const std::string base = centertest::BasePath(kFolder, 9);
  tagBOX_INDEX record{};
  // No mode bit is needed; a sub-block can be stored through the reader.
  ASSERT_EQ(reader_.LoadBox(base, 0), rc::kOk);
  EXPECT_EQ(reader_.WriteIndex(0, &record, 0), rc::kOk);
  // Box 10 has no files. The failed load also lets go of box 9, so the reader ends with nothing
  // open instead of the box before.
  EXPECT_EQ(reader_.LoadBox(centertest::BasePath(kFolder, 10), 0x0A), rc::kBoxOpenFailed);
  EXPECT_EQ(reader_.IsOpen(), rc::kNothingOpen);

  ReadOnlyEnv readOnly(dvr::Env::Default());
  CBoxManagerCenterReader onReadOnlyFiles(&readOnly);
  // The same files loaded through the default Env above, so the refusal comes from the write open:
  // a copy has to be writable even for a caller who just wants to read.
  EXPECT_EQ(onReadOnlyFiles.LoadBox(base, 0x0A), rc::kBoxOpenFailed);
  EXPECT_EQ(onReadOnlyFiles.IsOpen(), rc::kNothingOpen);
}

// A copy is built from what a peer sent: damage in it gives a clear code, never a read past the
// end of its files.
TEST_F(CenterReaderTest, DamagedCopiesAreRefused) {
  // The table has 1024 entries of 1024 records, so 1048576 is the largest count LoadBox takes, and
  // one more is refused at once. The other damage loads and is met by the walk. Entry 7 would
  // start at record 7168, past the count of 100, so it does no harm, while the bad payload ends
  // the walk because the frames are asked for.
  struct Case {
    const char* what;
    int32_t count;
    std::vector<int32_t> present, markedOnly;  // markedOnly: present in the table, never stored
    bool payloadBeyondEnd;                     // record 6's payload points past the .box file
    int32_t load, end;                         // LoadBox's result, the result ending the walk
  } cases[] = {
      {"a count beyond the table", 1024 * 1024 + 1, {}, {}, false, 1103, 0},
      {"the largest count", 1024 * 1024, {0}, {}, false, 0, 2703},
      {"a negative count", -5, {}, {}, false, 0, 2703},
      {"records marked present but never stored", 3000, {0}, {1}, false, 0, 1103},
      {"a table entry beyond the count", 100, {0}, {7}, false, 0, 2703},
      {"a payload beyond the data file", 100, {0}, {}, true, 0, 1103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(home_.path() + "/C/copies");
    home_.Sub("C/copies");
    Copy copy;
    // MakeCopy gets a count it can lay out, so -5 becomes 0 here; the damaged value itself is
    // patched into the header afterwards.
    copy.count = std::clamp(c.count, 0, 1024 * 1024);
    copy.present = c.present;
    if (c.payloadBeyondEnd) copy.payload = [](int32_t) { return true; };
    centertest::MakeCopy(kFolder, copy);
    const std::string base = centertest::BasePath(kFolder, 9);
    PatchBix(offsetof(tagBOX_FILE_INDEXHDR, lItemCount), c.count);
    for (int32_t n : c.markedOnly)
      PatchBix(offsetof(tagBOX_FILE_INDEXHDR, abySubBlock) + n, uint8_t{1});
    // Record 6's payload pointed far past the end of the data file.
    if (c.payloadBeyondEnd)
      PatchBix(kBoxIndexHeaderSize + 6 * kBoxIndexRecordSize + offsetof(tagBOX_INDEX, dwDataOffset),
               uint32_t{1} << 30);
    ASSERT_EQ(reader_.LoadBox(base, 0x0A), c.load);
    if (c.load != rc::kOk) continue;
    reader_.SetCameraSelect(1);
    // Walk the whole copy with the frames: the walk ends, with the copy's end or the damage.
    int32_t result = rc::kOk;
    int32_t flags = R::kMoveFromFirst | kTest | kFwd | kSkip | kLoad;
    for (int moves = 0; result == rc::kOk; ++moves) {
      // The bound turns an endless walk into a failure. It suits the largest count too, since just
      // sub-block 0 is present there and 1024 moves find a record.
      ASSERT_LE(moves, 3000);
      CZFrame* frame = nullptr;
      result = reader_.MoveFrame(flags, 0, nullptr, 0, nullptr, &frame);
      delete frame;
      // Later moves drop kMoveFromFirst and kMoveTestStart; with them, each move would examine
      // record 0 again and the walk would not advance.
      flags = kFwd | kSkip | kLoad;
    }
    EXPECT_EQ(result, c.end);
  }
}

}  // namespace
