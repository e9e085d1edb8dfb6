// Copies built from random headers, records and payloads, as a damaged or hostile peer might
// send them, played with the center local search: nothing crashes and every move sequence ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "box/BoxManagerBase.h"
#include "box/BoxTestSupport.h"
#include "format/ResultCodes.h"
#include "platform/Text.h"
#include "playback/RCCenterLocalSearch.h"
#include "support/TempDir.h"

namespace {

using R = CBoxManagerReader;

// The drive path that CreateBox and the search take; the same folder is reached as host_ by the
// code that writes the files directly.
constexpr char kFolder[] = "C:\\center";
constexpr int32_t kT0 = 1'700'000'000;

// Writes the copies and owns the one random engine that the test also draws from, so with the same
// standard library a fixed seed replays the same run.
class CenterFuzz {
 public:
  CenterFuzz(const std::string& hostFolder, uint32_t seed) : host_(hostFolder), rng_(seed) {}

  // Writes a random copy; gives the record places written into its .bix file.
  int64_t MakeCopy(int32_t fileBoxId) {
    tagBOX_FILE_INDEXHDR header;
    CBoxManagerBase::MakeNewBoxHeaders(boxtest::kSite, fileBoxId, &header, nullptr);
    const int32_t records = Pick(0, 2500);
    // Three of the nine choices are the true count; the rest can disagree with the records
    // written, down to negative and up to INT32_MAX.
    const int32_t counts[] = {records,     records,         records,   Pick(-3, 3000), 0,
                              1024 * 1024, 1024 * 1024 + 9, INT32_MAX, INT32_MIN};
    header.lItemCount = counts[Pick(0, 8)];
    header.dwCameraMask = Pick(0, 3) == 0 ? static_cast<uint32_t>(rng_()) : 0xFFFFFFFFu;
    for (int n = 0; n < 3; ++n) header.abySubBlock[n] = static_cast<uint8_t>(Pick(0, 3) != 0);
    if (Pick(0, 3) == 0) header.abySubBlock[Pick(0, 1023)] = static_cast<uint8_t>(rng_());
    // Has to run while lBoxID is still fileBoxId, the number that base is built from below.
    // WriteIndex then replaces the .bix with the altered header.
    EXPECT_EQ(CBoxManagerBase::CreateBox(kFolder, &header), rc::kOk);
    // The id the header carries need not be the one the file is named by.
    if (Pick(0, 3) == 0) header.lBoxID = static_cast<int32_t>(rng_());
    const std::string base = host_ + "/" + dvr::StrFormat("%08d", fileBoxId);
    const uint32_t payloadBytes = static_cast<uint32_t>(Pick(0, 4096));
    WriteIndex(base + ".bix", header, records, payloadBytes);
    AppendBytes(base + ".box", payloadBytes);
    // One copy in twelve gets an arbitrary index length. The header alone holds over 1023 bytes,
    // so a length such as 500 ends inside it.
    if (Pick(0, 11) == 0)
      std::filesystem::resize_file(base + ".bix", static_cast<uintmax_t>(Pick(0, 2000)));
    return records;
  }

  // Both ends are included, so Pick(0, 3) == 0 holds one time in four. low must not exceed high.
  int32_t Pick(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(rng_);
  }
  std::mt19937& rng() { return rng_; }

 private:
  // The time carries over from record to record: mostly 0 to 2 seconds on, but one in ten jumps up
  // to 5000 either way, so the records need not be in time order.
  tagBOX_INDEX RandomRecord(int32_t i, int32_t* time, uint32_t payloadBytes) {
    tagBOX_INDEX r{};
    *time += Pick(0, 9) == 0 ? Pick(-5000, 5000) : Pick(0, 2);
    r.dwItemNo = Pick(0, 9) == 0 ? static_cast<uint32_t>(rng_()) : static_cast<uint32_t>(i + 1);
    r.frameID.lTime = *time;
    r.frameID.byCamera = static_cast<uint8_t>(Pick(0, 9) == 0 ? Pick(0, 255) : Pick(0, 3));
    r.frameID.byFrameCount = static_cast<uint8_t>(rng_());
    r.refFrameID.lTime = *time - Pick(0, 3);
    r.refFrameID.byFrameCount = static_cast<uint8_t>(Pick(0, 3));
    r.byKeyFrame = static_cast<uint8_t>(Pick(0, 2));
    r.bySensor = static_cast<uint8_t>(rng_());
    // Without payload bytes the size range would be 1 to 0, which the distribution does not allow;
    // size and offset then stay zero.
    if (Pick(0, 3) != 0 && payloadBytes > 0) {
      r.dwDataSize = static_cast<uint32_t>(Pick(1, static_cast<int32_t>(payloadBytes)));
      // Drawn after the size so that the range fits: with 100 payload bytes and a size of 30, the
      // offset is at most 70.
      r.dwDataOffset =
          static_cast<uint32_t>(Pick(0, static_cast<int32_t>(payloadBytes - r.dwDataSize)));
      // Now and then either value is replaced by any 32-bit number, which can point far outside
      // the payload.
      if (Pick(0, 49) == 0) r.dwDataOffset = static_cast<uint32_t>(rng_());
      if (Pick(0, 49) == 0) r.dwDataSize = static_cast<uint32_t>(rng_());
    }
    return r;
  }
  void WriteIndex(const std::string& path, const tagBOX_FILE_INDEXHDR& header, int32_t records,
                  uint32_t payloadBytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(&header, sizeof header, 1, f);
    int32_t time = kT0 + Pick(0, 100000);
    for (int32_t i = 0; i < records; ++i) {
      const tagBOX_INDEX r = RandomRecord(i, &time, payloadBytes);
      std::fwrite(&r, sizeof r, 1, f);
    }
    std::fclose(f);
  }
  // Append mode keeps what CreateBox put in the file, and the payload follows it.
  void AppendBytes(const std::string& path, uint32_t n) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    for (uint32_t i = 0; i < n; ++i) std::fputc(static_cast<int>(rng_() & 0xFF), f);
    std::fclose(f);
  }

  std::string host_;
  std::mt19937 rng_;
};

TEST(CenterLocalSearchFuzzTest, RandomCopiesPlayWithoutCrashAndEveryMoveSequenceEnds) {
  dvrtest::TempHome home;
  const std::string host = home.Sub("C/center");
  CenterFuzz fuzz(host, 20261223);
  // Half of the entries are zero, so half of the sequences are plain moves.
  const int32_t extras[] = {
      R::kMoveKeyFrame, R::kMoveOneCamera, R::kMoveSameMinute, R::kMoveToTarget, 0, 0, 0, 0};
  int64_t delivered = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(host);
    home.Sub("C/center");
    int64_t records = 0;
    const int copies = fuzz.Pick(1, 4);
    // Ids can repeat within a round. The later index file then replaces the earlier one while both
    // counts are added, which only loosens the bound on moves.
    for (int c = 0; c < copies; ++c) records += fuzz.MakeCopy(fuzz.Pick(0, 12));
    CRCCenterLocalSearch search;
    ASSERT_EQ(search.Create(kFolder), rc::kOk);
    search.SetCameraSelect(fuzz.Pick(0, 3) == 0 ? static_cast<int32_t>(fuzz.rng()()) : -1);
    int32_t days = 0;
    search.GetMonthInDay(kT0, &days);
    int32_t a = 0, b = 0;
    search.GetTimeZone(kT0 + fuzz.Pick(-1000, 100000), kT0 + fuzz.Pick(-1000, 100000), &a, &b);
    for (int sequence = 0; sequence < 4; ++sequence) {
      const int32_t direction = fuzz.Pick(0, 1) ? R::kMoveForward : R::kMoveBackward;
      tagBOX_FRAMEID target{kT0 + fuzz.Pick(0, 100000), 0, 0, 0};
      int32_t flags = CReadController::kMoveSearchFirst | R::kMoveTestStart | direction |
                      R::kMoveLoadFrame | extras[fuzz.Pick(0, 7)];
      const int32_t time = kT0 + fuzz.Pick(-1000, 100000);
      // Each frame given is another record of the folder's files, each box change another
      // copy: a sequence that goes on longer has lost its way.
      int64_t moves = 0;
      int32_t result = rc::kOk;
      while (result == rc::kOk) {
        // With 3 copies and 5000 records the limit is 5004, compared before the increment, so the
        // 5006th call fails the test.
        ASSERT_LE(moves++, records + copies + 1);
        CZFrame* frame = nullptr;
        result = search.MoveFrame(flags, time, fuzz.Pick(0, 3), &target, &frame);
        // Takes ownership before the checks, so a frame is freed even when an assertion leaves the
        // test.
        std::unique_ptr<CZFrame> owned(frame);
        if (result == rc::kOk) {
          ASSERT_NE(frame, nullptr);
          ++delivered;
        }
        // Later moves go on from the current position: the two start flags are dropped, while the
        // direction and the extra flag stay.
        flags = direction | R::kMoveLoadFrame |
                (flags & ~CReadController::kMoveSearchFirst & ~R::kMoveTestStart & ~direction);
      }
    }
  }
  // The random copies are played, not only refused.
  EXPECT_GT(delivered, 0);
}

}  // namespace
