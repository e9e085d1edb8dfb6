// A deterministic bad-input sweep over box file pairs: a small box recorded by the writer is cut
// short, overwritten field by field with random and extreme values and bit-flipped, and every
// reading entry point is run over each damaged copy. Each must answer one of its result codes,
// throw nothing, read nothing outside the files, end every move sequence within the records the
// index file holds, and leave the files as they were.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "box/BoxManagerLocalWriteReader.h"
#include "box/BoxManagerWriter.h"
#include "box/BoxTestSupport.h"
#include "format/ResultCodes.h"
#include "support/HostBytes.h"
#include "support/TempDir.h"

namespace {

using boxtest::LocalReader;
using boxtest::Plan;
using R = CBoxManagerReader;
using dvrtest::Bytes;
using dvrtest::Put;
using dvrtest::ReadHost;
using dvrtest::WriteHost;
using Codes = std::set<int32_t>;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The two files of a box as bytes.
struct BoxFiles {
  Bytes bix;
  Bytes box;
  bool operator==(const BoxFiles&) const = default;
};

// One damaged copy of the box.
struct Corruption {
  std::string what;
  std::function<void(BoxFiles*)> apply;
};

// A field of a header or record: its offset and width in bytes.
struct Field {
  const char* name;
  int64_t offset;
  int size;
};

constexpr int64_t kCountOffset = offsetof(tagBOX_FILE_INDEXHDR, lItemCount);
constexpr int64_t kSubBlockOffset = offsetof(tagBOX_FILE_INDEXHDR, abySubBlock);
constexpr int64_t kCameraOffset =
    offsetof(tagBOX_INDEX, frameID) + offsetof(tagBOX_FRAMEID, byCamera);

constexpr Field kIndexHeaderFields[] = {
    {"dwMagic", offsetof(tagBOX_FILE_INDEXHDR, dwMagic), 4},
    {"dwVersion", offsetof(tagBOX_FILE_INDEXHDR, dwVersion), 4},
    {"guidSite.Data1", offsetof(tagBOX_FILE_INDEXHDR, guidSite), 4},
    {"lBoxID", offsetof(tagBOX_FILE_INDEXHDR, lBoxID), 4},
    {"lItemCount", offsetof(tagBOX_FILE_INDEXHDR, lItemCount), 4},
    {"dwCameraMask", offsetof(tagBOX_FILE_INDEXHDR, dwCameraMask), 4},
    {"dwSensorMask", offsetof(tagBOX_FILE_INDEXHDR, dwSensorMask), 4},
    {"dwStatus2CameraMask", offsetof(tagBOX_FILE_INDEXHDR, dwStatus2CameraMask), 4},
    {"dwStatus4CameraMask", offsetof(tagBOX_FILE_INDEXHDR, dwStatus4CameraMask), 4},
    {"abySubBlock[0]", kSubBlockOffset, 1},
    {"abySubBlock[1]", kSubBlockOffset + 1, 1},
    {"abySubBlock[1023]", kSubBlockOffset + 1023, 1},
    {"dwReserved2", offsetof(tagBOX_FILE_INDEXHDR, dwReserved2), 4},
};

constexpr Field kFrameHeaderFields[] = {
    {"dwMagic", offsetof(tagBOX_FILE_FRAMEHDR, dwMagic), 4},
    {"dwVersion", offsetof(tagBOX_FILE_FRAMEHDR, dwVersion), 4},
    {"lBoxID", offsetof(tagBOX_FILE_FRAMEHDR, lBoxID), 4},
};

constexpr Field kRecordFields[] = {
    {"dwItemNo", offsetof(tagBOX_INDEX, dwItemNo), 4},
    {"dwDataOffset", offsetof(tagBOX_INDEX, dwDataOffset), 4},
    {"dwDataSize", offsetof(tagBOX_INDEX, dwDataSize), 4},
    {"frameID.lTime", offsetof(tagBOX_INDEX, frameID), 4},
    {"frameID.byCamera", kCameraOffset, 1},
    {"frameID.byFrameCount", kCameraOffset + 1, 1},
    {"refFrameID.lTime", offsetof(tagBOX_INDEX, refFrameID), 4},
    {"dwStatus", offsetof(tagBOX_INDEX, dwStatus), 4},
    {"bySensor", offsetof(tagBOX_INDEX, bySensor), 1},
    {"byImageFormat", offsetof(tagBOX_INDEX, byImageFormat), 1},
    {"byKeyFrame", offsetof(tagBOX_INDEX, byKeyFrame), 1},
};

// The extreme values fields are tried with, besides random ones and those derived from the box:
// sign and byte edges, the largest offsets, and the frame size limit and one above it.
const uint64_t kExtremes[] = {0,
                              1,
                              0x7F,
                              0x80,
                              0xFF,
                              0x7FFFFFFF,
                              0x80000000,
                              0xFFFFFFFF,
                              0xFFFFFFFE,
                              256u << 20,
                              (256u << 20) + 1};

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The damaged copies of one box, drawn from `rng`.
std::vector<Corruption> MakeCorruptions(const BoxFiles& pristine,
                                        const std::vector<tagBOX_INDEX>& written,
                                        std::mt19937* rng) {
  const int32_t count = static_cast<int32_t>(written.size());
  std::vector<Corruption> out;
  auto random = [rng](uint64_t below) {
    return below == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, below - 1)(*rng);
  };
  auto pick = [&](const auto& table) { return table[random(std::size(table))]; };

  // Cuts: at 0, inside the headers, on and inside records, at and inside payloads, and at random
  // lengths.
  auto cut = [&](bool index, int64_t length) {
    const Bytes& file = index ? pristine.bix : pristine.box;
    if (length < 0 || length >= static_cast<int64_t>(file.size())) return;
    out.push_back({std::string(index ? ".bix" : ".box") + " cut to " + std::to_string(length),
                   [index, length](BoxFiles* f) { (index ? f->bix : f->box).resize(length); }});
  };
  for (int64_t length : {0, 1, 4, 31, 32, 33, 1079, 1080, 1081}) {
    cut(true, length);
    cut(false, length);
  }
  for (int32_t k : {1, count / 2, count - 1, count}) {
    cut(true, BoxRecordOffset(k));
    cut(true, BoxRecordOffset(k) - 1 - static_cast<int64_t>(random(kBoxIndexRecordSize - 1)));
  }
  for (int32_t k : {0, count / 2, count - 1}) {
    const tagBOX_INDEX& r = written[static_cast<size_t>(k)];
    cut(false, r.dwDataOffset);
    cut(false, r.dwDataOffset + r.dwDataSize / 2);
    cut(false, r.dwDataOffset + r.dwDataSize - 1);
  }
  cut(true, static_cast<int64_t>(pristine.bix.size()) - 1);
  cut(false, static_cast<int64_t>(pristine.box.size()) - 1);
  for (int i = 0; i < 8; ++i) {
    cut(true, static_cast<int64_t>(random(pristine.bix.size())));
    cut(false, static_cast<int64_t>(random(pristine.box.size())));
  }

  // Header fields: an extreme and a random value each, and the count's neighbours.
  auto overwrite = [&](bool index, const std::string& name, int64_t offset, int size,
                       uint64_t value) {
    out.push_back({std::string(index ? ".bix " : ".box ") + name + " = " + Hex(value),
                   [=](BoxFiles* f) { Put(index ? &f->bix : &f->box, offset, value, size); }});
  };
  auto any = [&](int size) { return random(uint64_t{1} << (8 * size)); };
  for (const Field& field : kIndexHeaderFields) {
    overwrite(true, field.name, field.offset, field.size, pick(kExtremes));
    overwrite(true, field.name, field.offset, field.size, any(field.size));
  }
  const int64_t counts[] = {-1,        -2,   0,       1,    count - 1, count + 1,
                            2 * count, 1000, 1 << 20, kMin, kMax,      int64_t{kMax} - 1};
  for (int64_t value : counts)
    overwrite(true, "lItemCount", kCountOffset, 4, static_cast<uint64_t>(value));
  for (const Field& field : kFrameHeaderFields) {
    overwrite(false, field.name, field.offset, field.size, pick(kExtremes));
    overwrite(false, field.name, field.offset, field.size, any(field.size));
  }

  // The sub-block table of a segmented copy, with counts that reach into it or far beyond.
  for (int64_t headerCount : {int64_t{count}, int64_t{-1}, int64_t{kMax}}) {
    const std::string counted = " with count " + std::to_string(headerCount);
    out.push_back({"every sub-block present" + counted, [headerCount](BoxFiles* f) {
                     for (uint32_t n = 0; n < kSubBlockCount; ++n)
                       Put(&f->bix, kSubBlockOffset + n, 0xFF, 1);
                     Put(&f->bix, kCountOffset, static_cast<uint64_t>(headerCount), 4);
                   }});
    const uint64_t block = random(kSubBlockCount);
    out.push_back({"sub-block " + std::to_string(block) + " present" + counted,
                   [headerCount, block](BoxFiles* f) {
                     Put(&f->bix, kSubBlockOffset + static_cast<int64_t>(block), 1, 1);
                     Put(&f->bix, kCountOffset, static_cast<uint64_t>(headerCount), 4);
                   }});
  }

  // Record fields of the first, the last, the first unused (where the file holds it) and a random
  // record, each with an extreme or a random value; payload places also against the length of
  // the .box file, and cameras at the edge of those a record may carry.
  const int64_t boxLength = static_cast<int64_t>(pristine.box.size());
  const int32_t records[] = {0, count - 1, count, static_cast<int32_t>(random(count))};
  for (int32_t k : records) {
    if (BoxRecordOffset(k) >= static_cast<int64_t>(pristine.bix.size())) continue;
    const std::string record = "record " + std::to_string(k) + " ";
    for (const Field& field : kRecordFields) {
      overwrite(true, record + field.name, BoxRecordOffset(k) + field.offset, field.size,
                random(2) ? pick(kExtremes) : any(field.size));
    }
    const bool offset = random(2);
    overwrite(
        true, record + (offset ? "dwDataOffset" : "dwDataSize"),
        BoxRecordOffset(k) + static_cast<int64_t>(offset ? offsetof(tagBOX_INDEX, dwDataOffset)
                                                         : offsetof(tagBOX_INDEX, dwDataSize)),
        4, static_cast<uint64_t>(boxLength - 1 + static_cast<int64_t>(random(3))));
    const uint64_t cameras[] = {15, 16, 31, 32};
    overwrite(true, record + "frameID.byCamera", BoxRecordOffset(k) + kCameraOffset, 1,
              pick(cameras));
  }

  // Bit flips and random runs of bytes anywhere in either file.
  for (int flips : {1, 1, 1, 4, 4, 16, 64}) {
    for (bool index : {true, false}) {
      const size_t length = (index ? pristine.bix : pristine.box).size();
      std::vector<uint64_t> bits;
      for (int i = 0; i < flips; ++i) bits.push_back(random(length * 8));
      out.push_back({std::to_string(flips) + " bit flips in " + (index ? ".bix" : ".box"),
                     [index, bits](BoxFiles* f) {
                       Bytes& file = index ? f->bix : f->box;
                       for (uint64_t bit : bits)
                         file[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
                     }});
    }
  }
  for (int i = 0; i < 6; ++i) {
    const bool index = i % 2 == 0;
    const size_t length = (index ? pristine.bix : pristine.box).size();
    const size_t at = random(length);
    Bytes garbage(1 + random(std::min<size_t>(length - at, 200)));
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random(256));
    out.push_back({std::to_string(garbage.size()) + " random bytes at " + std::to_string(at) +
                       (index ? " of .bix" : " of .box"),
                   [index, at, garbage](BoxFiles* f) {
                     Bytes& file = index ? f->bix : f->box;
                     std::copy(garbage.begin(), garbage.end(), file.begin() + at);
                   }});
  }
  return out;
}

// Counts the reads made on .bix files: the work a damaged header may cause stays bounded by the
// records the file holds.
class ReadCountingEnv : public dvr::EnvWrapper {
 public:
  ReadCountingEnv() : EnvWrapper(dvr::Env::Default()) {}
  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override {
    std::unique_ptr<dvr::File> file = EnvWrapper::OpenFile(path, mode, error);
    if (!file || path.size() < 4 || path.compare(path.size() - 4, 4, ".bix") != 0) return file;
    return std::make_unique<CountingFile>(std::move(file), &reads);
  }
  int64_t reads = 0;

 private:
  class CountingFile : public dvr::FileWrapper {
   public:
    CountingFile(std::unique_ptr<dvr::File> target, int64_t* reads)
        : FileWrapper(std::move(target)), reads_(reads) {}
    size_t Read(void* buffer, size_t n) override {
      ++*reads_;
      return FileWrapper::Read(buffer, n);
    }

   private:
    int64_t* reads_;
  };
};

// 24 records: cameras 0 to 3, two frames a second for three seconds; files planned for 64
// records and 4 KiB of payloads.
Plan SmallPlan() {
  Plan plan;
  plan.seconds = 3;
  plan.indexFileSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * 64;
  plan.dataFileSize = 4096;
  return plan;
}

class BoxCorruptionTest : public ::testing::Test {
 protected:
  void SetUp() override { home_.Sub("C/box"); }

  std::string base() const { return "C:\\box\\00000007"; }
  std::string host(const char* ext) const { return home_.path() + "/C/box/00000007." + ext; }

  BoxFiles Load() const { return {ReadHost(host("bix")), ReadHost(host("box"))}; }
  void Store(const BoxFiles& files) const {
    WriteHost(host("bix"), files.bix);
    WriteHost(host("box"), files.box);
  }

  // Records the box of `plan`; with `extend` the files reach their planned sizes (zero bytes
  // after the data).
  BoxFiles Record(const Plan& plan, bool extend) {
    boxtest::PlanWriter recorder(base(), plan);
    recorder.Append(boxtest::PlannedCount(plan));
    recorder.WriteHeader();
    if (extend) recorder.Extend();
    recorder.Close();
    records_ = recorder.records();
    return Load();
  }

  // Runs every reading entry point over the box as it lies on disk, with the move filter
  // `variant` picks; `what` names the case.
  void Sweep(const std::string& what, const Plan& plan, int variant);

  dvrtest::TempHome home_;
  std::vector<tagBOX_INDEX> records_;  // as the writer wrote them, before any damage
  ReadCountingEnv env_;

 private:
  void Expect(int32_t result, const Codes& allowed, const char* call) {
    EXPECT_TRUE(allowed.count(result)) << call << " answered " << result;
  }
  // Moves with `startFlags | flags`, then with `flags`, until a move finds no record; fails when
  // the moves do not end within the records of the index file and ten more.
  void Walk(LocalReader* reader, int32_t startFlags, int32_t flags, int32_t camera,
            const tagBOX_FRAMEID* target, int32_t minute, int64_t recordsInFile);
};

void BoxCorruptionTest::Walk(LocalReader* reader, int32_t startFlags, int32_t flags, int32_t camera,
                             const tagBOX_FRAMEID* target, int32_t minute, int64_t recordsInFile) {
  SCOPED_TRACE("moves from flags " + Hex(static_cast<uint32_t>(startFlags | flags)));
  const bool forward = (flags & R::kMoveForward) != 0;
  const int64_t bound = recordsInFile + 10;
  const Codes allowed = {rc::kOk,          rc::kEndOfBox,   rc::kStartOfBox,
                         rc::kShortRecord, rc::kLeftMinute, rc::kNotFound};
  const int64_t readsBefore = env_.reads;
  int64_t previous = -1;
  for (int64_t move = 0;; ++move) {
    if (move > bound) {
      ADD_FAILURE() << "the moves did not end within " << bound << " moves";
      return;
    }
    CZFrame* raw = nullptr;
    int32_t result = rc::kOk;
    EXPECT_NO_THROW(result = reader->MoveFrame((move == 0 ? startFlags : 0) | flags, camera, target,
                                               minute, nullptr, &raw));
    std::unique_ptr<CZFrame> frame(raw);
    Expect(result, allowed, "MoveFrame");
    if (result != rc::kOk && result != rc::kShortRecord) break;
    // A record found (or refused for its payload) lies in the box and in the index file, each
    // move gets on, and a frame comes with a record found, none with one refused.
    const int64_t at = reader->current();
    EXPECT_GE(at, 0);
    EXPECT_LT(at, recordsInFile);
    EXPECT_LT(at, reader->count());
    if (previous >= 0) {
      EXPECT_TRUE(forward ? at > previous : at < previous) << at << " after " << previous;
    }
    previous = at;
    EXPECT_EQ(frame != nullptr, result == rc::kOk);
    if (::testing::Test::HasFailure()) return;
  }
  // Each record of the file is read once at most, and each move may read one beyond it.
  EXPECT_LE(env_.reads - readsBefore, 2 * bound);
}

void BoxCorruptionTest::Sweep(const std::string& what, const Plan& plan, int variant) {
  SCOPED_TRACE(what);
  const BoxFiles damaged = Load();
  const int64_t bixLength = static_cast<int64_t>(damaged.bix.size());
  const int64_t recordsInFile =
      bixLength > kBoxIndexHeaderSize
          ? (bixLength - kBoxIndexHeaderSize + kBoxIndexRecordSize - 1) / kBoxIndexRecordSize
          : 0;

  // The summaries of the box.
  {
    GUID site{};
    int32_t boxId = 0, count = 0, first = 0, last = 0;
    tagBOX_FRAMEID firstId{}, lastId{};
    int32_t result = -1;
    EXPECT_NO_THROW(result = CBoxManagerBase::LoadInfo(base() + ".bix", &site, &boxId, &count,
                                                       &firstId, &lastId, &env_));
    Expect(result, {rc::kOk, rc::kFileOpenFailed, rc::kShortRecord, rc::kNoRecords}, "LoadInfo");
    const Codes area = {rc::kOk, rc::kBoxOpenFailed, rc::kShortRecord, rc::kBoxEmpty};
    EXPECT_NO_THROW(result = CBoxManagerBase::GetTimeArea(base(), &first, &last, &env_));
    Expect(result, area, "GetTimeArea");
    EXPECT_NO_THROW(result =
                        CBoxManagerBase::GetTimeAreaSegmentedBox(base(), &first, &last, &env_));
    Expect(result, area, "GetTimeAreaSegmentedBox");
  }

  // The local write reader in each open mode, with a filter that changes from case to case.
  const tagBOX_FRAMEID target = records_[records_.size() / 2].frameID;
  struct Filter {
    int32_t flags;
    int32_t cameraSelect;
    int32_t camera;
    const tagBOX_FRAMEID* target;
    int32_t minute;
  };
  const Filter filters[] = {
      {0, -1, 0, nullptr, 0},
      {R::kMoveKeyFrame, -1, 0, nullptr, 0},
      {R::kMoveOneCamera, 0x6, 2, nullptr, 0},
      {R::kMoveSameMinute, -1, 0, nullptr, plan.startTime / 60 * 60},
      {R::kMoveToTarget, -1, 0, &target, 0},
  };
  const Filter& filter = filters[variant % std::size(filters)];
  for (int32_t mode :
       {R::kOpenRead, R::kOpenRead | R::kOpenKeepCount, R::kOpenRead | R::kOpenOverWriteCheck}) {
    SCOPED_TRACE("mode " + Hex(static_cast<uint32_t>(mode)));
    LocalReader reader(&env_);
    int32_t result = -1;
    EXPECT_NO_THROW(result = reader.LoadBox(base(), mode));
    Expect(result, {rc::kOk, rc::kBoxOpenFailed, rc::kShortRecord}, "LoadBox");
    if (result != rc::kOk) continue;
    reader.SetCameraSelect(filter.cameraSelect);
    reader.SetSensorSelect(-1);
    const int32_t load = R::kMoveLoadFrame | filter.flags;
    const int32_t fwd = R::kMoveForward | load;
    const int32_t back = R::kMoveBackward | load;
    const auto walk = [&](int32_t start, int32_t flags) {
      Walk(&reader, start, flags, filter.camera, filter.target, filter.minute, recordsInFile);
    };
    walk(R::kMoveFromFirst | R::kMoveTestStart, fwd);
    walk(R::kMoveFromLast | R::kMoveTestStart, back);
    walk(R::kMoveFromLast, fwd);
    walk(R::kMoveFromFirst, back);

    for (const tagBOX_INDEX* record :
         {&records_.front(), &records_[records_.size() / 2], &records_.back()}) {
      const int64_t readsBefore = env_.reads;
      EXPECT_NO_THROW(result = reader.SearchFrame(&record->frameID, 0));
      Expect(result, {rc::kOk, rc::kNotFound}, "SearchFrame by identity");
      EXPECT_LE(env_.reads - readsBefore, 33);  // a bisection of at most 2^31 records
      if (result == rc::kOk) {
        EXPECT_GE(reader.current(), 0);
        EXPECT_LT(reader.current(), reader.count());
      }
    }
    for (int32_t time : {kMin, -1, 0, plan.startTime, plan.startTime + plan.seconds / 2,
                         plan.startTime + plan.seconds, kMax}) {
      for (int32_t forward : {0, 1}) {
        const int64_t readsBefore = env_.reads;
        EXPECT_NO_THROW(result = reader.SearchFrame(time, forward));
        Expect(result, {rc::kOk, rc::kNotFound, rc::kBoxEmpty}, "SearchFrame by time");
        // However many sub-blocks a damaged table names, only records of the file are read.
        EXPECT_LE(env_.reads - readsBefore, recordsInFile) << "time " << time;
      }
    }
  }
  EXPECT_TRUE(Load() == damaged) << "a reader changed the files";

  // Resuming the box for writing answers a code; a refusal leaves every byte as it was.
  {
    CBoxManagerWriter writer(&env_);
    int32_t result = -1;
    EXPECT_NO_THROW(result = writer.LoadBox(base(), static_cast<int32_t>(plan.indexFileSize),
                                            static_cast<int32_t>(plan.dataFileSize),
                                            CBoxManagerWriter::kModeResume, nullptr, nullptr));
    Expect(result, {rc::kOk, rc::kBoxOpenFailed, rc::kShortRecord}, "resume");
    writer.CloseBox();
    if (result != rc::kOk) {
      EXPECT_TRUE(Load() == damaged) << "a refused resume changed the files";
    }
  }
}

TEST_F(BoxCorruptionTest, DamagedBoxesGiveResultCodes) {
  const Plan plan = SmallPlan();
  std::mt19937 rng(20240611);
  int cases = 0;
  for (bool extend : {false, true}) {
    SCOPED_TRACE(extend ? "files at their planned sizes" : "files as long as their data");
    const BoxFiles pristine = Record(plan, extend);
    const int32_t count = static_cast<int32_t>(records_.size());
    ASSERT_EQ(count, 24);

    Sweep("sound box", plan, 0);
    for (const Corruption& c : MakeCorruptions(pristine, records_, &rng)) {
      BoxFiles damaged = pristine;
      c.apply(&damaged);
      Store(damaged);
      Sweep(c.what, plan, cases++);
      if (HasFailure()) return;  // the first broken case is the one to read
    }
  }
  EXPECT_GT(cases, 300);
}

// The sweep's moves on the sound box: every record is found in order in both directions, with
// its own frame.
TEST_F(BoxCorruptionTest, SoundBoxIsReadWhole) {
  const Plan plan = SmallPlan();
  for (bool extend : {false, true}) {
    Record(plan, extend);
    LocalReader reader;
    ASSERT_EQ(reader.LoadBox(base(), R::kOpenRead), rc::kOk);
    reader.SetCameraSelect(-1);
    for (int32_t direction : {R::kMoveForward, R::kMoveBackward}) {
      const int32_t start = direction == R::kMoveForward ? R::kMoveFromFirst : R::kMoveFromLast;
      int32_t flags = start | R::kMoveTestStart | direction | R::kMoveLoadFrame;
      std::vector<int32_t> seen;
      for (;;) {
        CZFrame* raw = nullptr;
        int32_t result = reader.MoveFrame(flags, 0, nullptr, 0, nullptr, &raw);
        std::unique_ptr<CZFrame> frame(raw);
        if (result != rc::kOk) {
          EXPECT_EQ(result, direction == R::kMoveForward ? rc::kEndOfBox : rc::kStartOfBox);
          break;
        }
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(boxtest::VideoOf(*frame), boxtest::Video(records_[reader.current()].frameID));
        seen.push_back(reader.current());
        flags = direction | R::kMoveLoadFrame;
      }
      ASSERT_EQ(seen.size(), records_.size());
      for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i],
                  direction == R::kMoveForward ? int32_t(i) : int32_t(seen.size() - 1 - i));
    }
  }
}

}  // namespace
