// A site and a center in one process, with real H.264 video: the center moves through its copies,
// fetches what a move reports missing straight from the site's remote search (a loop standing in
// for the applications' protocol), and in the end plays the same frames as the site does.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "outside/IFrameMaker.h"
#include "playback/RCCenterLocalSearch.h"
#include "playback/RCCenterRemoteSearch.h"
#include "playback/RCSiteLocalSearch.h"
#include "playback/RCSiteRemoteSearch.h"
#include "playback/RemoteSite.h"
#include "support/TestVideo.h"

namespace remotetest {
namespace {

using Reader = CBoxManagerReader;
using FramePtr = std::unique_ptr<CZFrame>;

constexpr int kEncodedFrames = 60;  // two groups of 30, repeated to fill the span
constexpr int kGop = 30;
constexpr int kFrames = 800;         // per camera: 2400 records
constexpr int kFramesPerBox = 2100;  // box 1: sub-blocks 0 to 2; box 2: 300 records in sub-block 0
constexpr int32_t kAllCameras = 0x7;
constexpr char kCenterFolder[] = "C:\\Center\\Site";

constexpr int32_t kFwd = Reader::kMoveForward;
constexpr int32_t kHere = Reader::kMoveTestStart;
constexpr int32_t kLoad = Reader::kMoveLoadFrame;

// A frame as a player receives it; frames compare by identity and payload.
struct Played {
  tagBOX_FRAMEID id;
  std::vector<uint8_t> payload;
  tagBOX_FRAMEID ref;
  bool key;
  bool operator==(const Played& o) const {
    return CZUtil::FrameIDCompare(&id, &o.id) == 0 && id.byCamera == o.id.byCamera &&
           payload == o.payload;
  }
};

Played PlayedOf(const CZFrame& frame) {
  const uint8_t* data = frame.GetData();
  const tagBOX_INDEX& record = *frame.GetIndex();
  return Played{record.frameID, std::vector<uint8_t>(data, data + frame.GetDataSize()),
                record.refFrameID, record.byKeyFrame == 1};
}

// Where a record lies in the site's boxes.
struct Place {
  int32_t boxId;
  int32_t subBlock;
  bool operator==(const Place&) const = default;
};

// The center's side of the exchange: what it asks the site for, and what it declines to fetch.
class Exchange {
 public:
  Exchange(CRCSiteRemoteSearch& site, CRCCenterRemoteSearch& center)
      : site_(site), center_(center) {}

  std::function<bool(Place)> fetchSubBlock = [](Place) { return true; };
  std::function<bool(const tagBOX_INDEX&)> fetchPayload = [](const tagBOX_INDEX&) { return true; };

  // What the moves reported and what the center did not fetch.
  std::vector<Played> moved;  // every frame a move gave, in order
  std::vector<Place> declinedSubBlocks;
  std::vector<tagBOX_FRAMEID> withoutPayload;
  int fetchedBoxes = 0, fetchedSubBlocks = 0, fetchedFrames = 0;

  // Plays forward from the frame of the first event at or after gmtTime to the site's last box.
  void Run(int32_t gmtTime) {
    int32_t frameTime = 0, subBlock = 0;
    tagIDENTIFY box{0};
    uint32_t item = 0;
    tagBOX_FRAMEID id;
    ASSERT_EQ(site_.SearchFrame(gmtTime, 1, 0, &frameTime, &box, &subBlock, &item, &id), rc::kOk);
    if (center_.IsBoxExist(&box) != rc::kOk) {
      ASSERT_EQ(FetchBox(box.lBoxID), rc::kOk);
    }

    int32_t flags = CReadController::kMoveSearchFirst | kFwd | kHere;
    for (int guard = 0; guard < 100'000; ++guard) {
      tagIDENTIFY out{-1};
      int32_t outSubBlock = -1;
      CZFrame* raw = nullptr;
      const int32_t r =
          center_.MoveFrame(flags | kLoad, 0, nullptr, item, &box, 0, &out, &outSubBlock, &raw);
      FramePtr frame(raw);
      flags = kFwd;
      if (r == rc::kOk) {
        const tagBOX_INDEX& record = *frame->GetIndex();
        if (record.dwDataSize == 0 && fetchPayload(record)) {
          FetchFrame(out, record.dwItemNo);
          flags = kFwd | kHere;  // the same record again, with its payload
          continue;
        }
        if (record.dwDataSize == 0) withoutPayload.push_back(record.frameID);
        moved.push_back(PlayedOf(*frame));
      } else if (r == rc::kSubBlockMissing) {
        const Place place{out.lBoxID, outSubBlock};
        if (fetchSubBlock(place)) {
          FetchSubBlock(place);
          flags = kFwd | kHere;
          continue;
        }
        declinedSubBlocks.push_back(place);
        // Go on after the missing sub-block: with its next one, else with the next box.
        uint32_t count = 0;
        ASSERT_EQ(center_.GetItemCount(&out, &count), rc::kOk);
        item = (static_cast<uint32_t>(place.subBlock) + 1) * kSubBlockRecords + 1;
        box = out;
        flags = CReadController::kMoveSearchFirst | kFwd | kHere;
        if (item > count) {
          box.lBoxID = out.lBoxID + 1;
          if (center_.IsBoxExist(&box) != rc::kOk && FetchBox(box.lBoxID) != rc::kOk) return;
          flags = CReadController::kMoveLoadGivenBox | kFwd | Reader::kMoveFromFirst | kHere;
        }
      } else if (r == rc::kNoCopyYet) {
        if (FetchBox(out.lBoxID) != rc::kOk) return;  // the site has no such box: the end
        box = out;
        flags = CReadController::kMoveLoadGivenBox | kFwd | Reader::kMoveFromFirst | kHere;
      } else {
        FAIL() << "the center's move answered " << r;
      }
    }
    FAIL() << "the exchange did not end";
  }

 private:
  // The site's answer for a box it does not have ends the exchange.
  int32_t FetchBox(int32_t boxId) {
    const tagIDENTIFY box{boxId};
    tagBOX_FILE_INDEXHDR header;
    const int32_t asked = site_.GetBoxHeader(&box, &header);
    if (asked != rc::kOk) return asked;
    ++fetchedBoxes;
    EXPECT_EQ(center_.AddBox(&header), rc::kOk);
    return rc::kOk;
  }

  void FetchSubBlock(Place place) {
    const tagIDENTIFY box{place.boxId};
    std::vector<tagBOX_INDEX> records(kSubBlockRecords);
    int32_t count = static_cast<int32_t>(records.size());
    ASSERT_EQ(site_.GetIndexBlock(&box, place.subBlock, records.data(), &count), rc::kOk);
    ASSERT_EQ(center_.AddIndex(place.subBlock, records.data(), count), rc::kOk);
    ++fetchedSubBlocks;
  }

  void FetchFrame(tagIDENTIFY box, uint32_t itemNo) {
    CZFrame* raw = nullptr;
    ASSERT_EQ(site_.GetFrame(&box, itemNo, &raw), rc::kOk);
    FramePtr frame(raw);
    ASSERT_EQ(center_.WriteFrame(frame.get()), rc::kOk);
    ++fetchedFrames;
  }

  CRCSiteRemoteSearch& site_;
  CRCCenterRemoteSearch& center_;
};

class CenterRemoteExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded on this machine";
    CameraStreams streams;
    for (int c = 0; c < kCameras; ++c) {
      std::vector<dvrtest::EncodedFrame> encoded =
          dvrtest::EncodeTestPattern(kFormatH264, c, kEncodedFrames, kGop);
      ASSERT_EQ(encoded.size(), static_cast<size_t>(kEncodedFrames));
      std::vector<Packet> stream;
      for (int n = 0; n < kFrames; ++n)
        stream.push_back(
            Packet{encoded[n % kEncodedFrames].bytes, encoded[n % kEncodedFrames].key});
      streams.push_back(std::move(stream));
    }
    site_ = std::make_unique<RemoteSite>(streams, kFramesPerBox, kFormatH264);
    siteRemote_.Create(&site_->catalogue, &site_->indexes);
    ASSERT_EQ(CZUtil::MakeDirectory(kCenterFolder), 1);
    center_.Create(kCenterFolder);
    center_.SetCameraSelect(kAllCameras);
  }

  // The frames the site's own playback gives from the first event at or after gmtTime to its end.
  std::vector<Played> SitePlays(int32_t gmtTime) {
    CRCSiteLocalSearch search;
    search.Create(&site_->catalogue, &site_->indexes);
    search.SetCameraSelect(kAllCameras);
    std::vector<Played> played;
    int32_t flags =
        CReadController::kMoveSearchFirst | CReadController::kMoveIndexMode | kFwd | kHere | kLoad;
    for (;;) {
      CZFrame* raw = nullptr;
      const int32_t r = search.MoveFrame(flags, gmtTime, 0, nullptr, &raw);
      FramePtr frame(raw);
      if (r != rc::kOk) {
        EXPECT_EQ(r, rc::kNoNext);
        break;
      }
      played.push_back(PlayedOf(*frame));
      flags = kFwd | kLoad;
    }
    return played;
  }

  // The frames the center's own playback of its copies gives from gmtTime to the last copy.
  std::vector<Played> CenterPlays(int32_t gmtTime) {
    CRCCenterLocalSearch search;
    search.Create(kCenterFolder);
    search.SetCameraSelect(kAllCameras);
    std::vector<Played> played;
    int32_t flags = CReadController::kMoveSearchFirst | kFwd | kHere | kLoad;
    for (;;) {
      CZFrame* raw = nullptr;
      const int32_t r = search.MoveFrame(flags, gmtTime, 0, nullptr, &raw);
      FramePtr frame(raw);
      if (r != rc::kOk) {
        EXPECT_EQ(r, rc::kNoHigherBox);
        break;
      }
      played.push_back(PlayedOf(*frame));
      flags = kFwd | kLoad;
    }
    return played;
  }

  // The site's record of frame n of a camera.
  Place PlaceOf(int camera, int n) const {
    const Placement& at = site_->At(camera, n);
    return Place{at.boxId, static_cast<int32_t>((at.itemNumber - 1) / kSubBlockRecords)};
  }

  dvrtest::TempHome home_;
  std::unique_ptr<RemoteSite> site_;
  CRCSiteRemoteSearch siteRemote_;
  CRCCenterRemoteSearch center_;
};

TEST_F(CenterRemoteExchangeTest, AWholeFetchPlaysTheSitesFramesByteForByte) {
  Exchange exchange(siteRemote_, center_);
  ASSERT_NO_FATAL_FAILURE(exchange.Run(kT0));

  const std::vector<Played> site = SitePlays(kT0);
  ASSERT_EQ(site.size(), static_cast<size_t>(kFrames * kCameras));
  EXPECT_EQ(exchange.fetchedBoxes, 2);
  EXPECT_EQ(exchange.fetchedSubBlocks, 4);
  EXPECT_EQ(exchange.fetchedFrames, kFrames * kCameras);
  EXPECT_TRUE(exchange.declinedSubBlocks.empty());
  EXPECT_TRUE(exchange.withoutPayload.empty());
  EXPECT_TRUE(exchange.moved == site) << "the center's moves gave other frames than the site's";
  const std::vector<Played> center = CenterPlays(kT0);
  std::printf("whole fetch: %d boxes, %d sub-blocks, %d frames fetched; %zu played\n",
              exchange.fetchedBoxes, exchange.fetchedSubBlocks, exchange.fetchedFrames,
              center.size());
  EXPECT_EQ(center.size(), site.size());
  EXPECT_TRUE(center == site) << "the center's playback gave other frames than the site's";
}

TEST_F(CenterRemoteExchangeTest, APartialFetchReportsExactlyWhatIsMissing) {
  Exchange exchange(siteRemote_, center_);
  exchange.fetchSubBlock = [](Place p) { return p.subBlock % 3 == 0; };
  exchange.fetchPayload = [](const tagBOX_INDEX& r) { return r.frameID.byCamera != 1; };
  ASSERT_NO_FATAL_FAILURE(exchange.Run(kT0));

  const std::vector<Place> declined = {{1, 1}, {1, 2}};
  EXPECT_EQ(exchange.declinedSubBlocks, declined);

  // The moves give every frame of the fetched sub-blocks, in the site's order, camera 1's without
  // a payload, and nothing of the others.
  std::vector<Played> expected;
  std::vector<tagBOX_FRAMEID> expectedWithoutPayload;
  const std::vector<Played> site = SitePlays(kT0);
  size_t k = 0;
  for (int n = 0; n < kFrames; ++n) {
    for (int c = 0; c < kCameras; ++c, ++k) {
      const Place place = PlaceOf(c, n);
      if (place.subBlock % 3 != 0) continue;
      Played frame = site.at(k);
      if (c == 1) {
        frame.payload.clear();
        expectedWithoutPayload.push_back(frame.id);
      }
      expected.push_back(std::move(frame));
    }
  }
  EXPECT_EQ(exchange.moved.size(), expected.size());
  EXPECT_TRUE(exchange.moved == expected);
  EXPECT_EQ(exchange.withoutPayload.size(), expectedWithoutPayload.size());
  EXPECT_EQ(exchange.fetchedSubBlocks, 2);

  // The center's playback passes over the missing sub-blocks and the frames without payload, and
  // delivers a dependent frame once its camera's key frame has been delivered.
  std::vector<Played> playable;
  std::vector<const tagBOX_FRAMEID*> lastKey(kCameras, nullptr);
  for (const Played& f : expected) {
    if (f.payload.empty()) continue;
    const tagBOX_FRAMEID* key = lastKey[f.id.byCamera];
    if (f.key) {
      lastKey[f.id.byCamera] = &f.id;
    } else if (key == nullptr ||
               (key->lTime != f.ref.lTime && key->byFrameCount != f.ref.byFrameCount)) {
      continue;
    }
    playable.push_back(f);
  }
  const std::vector<Played> center = CenterPlays(kT0);
  std::printf("partial fetch: %zu frames moved, %zu without payload, %zu played at the center\n",
              exchange.moved.size(), exchange.withoutPayload.size(), center.size());
  EXPECT_EQ(center.size(), playable.size());
  EXPECT_TRUE(center == playable) << "the center's playback gave other frames";

  // Asked again, the center's copies answer the same.
  for (const Place& p : declined) {
    const tagIDENTIFY box{p.boxId};
    EXPECT_EQ(center_.IsSubIDExist(&box, p.subBlock), rc::kSubBlockMissing2);
  }
}

}  // namespace
}  // namespace remotetest
