// The site's answers to a center: frames for times, box headers, sub-blocks, frames, and the
// checks on what a center passes in. The key frames rebuilt from real video are tested in
// RCSiteRemoteSearchVideoTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "playback/RCSiteRemoteSearch.h"
#include "playback/RemoteSite.h"
#include "support/HostBytes.h"

namespace remotetest {
namespace {

// Streams of placeholder bytes: a key frame every `gop` frames. The image format code 0 says no
// decoder can rebuild them.
CameraStreams PlaceholderStreams(int frames, int gop) {
  CameraStreams streams(kCameras);
  for (int c = 0; c < kCameras; ++c)
    for (int n = 0; n < frames; ++n) {
      const std::string text = dvr::StrFormat("camera%d frame%d", c, n);
      streams[c].push_back(Packet{std::vector<uint8_t>(text.begin(), text.end()), n % gop == 0});
    }
  return streams;
}

std::string VideoOf(const CZFrame& frame) {
  uint32_t length = 0;
  const uint8_t* video = frame.GetVideoData(&length);
  return video ? std::string(reinterpret_cast<const char*>(video), length) : std::string();
}

class SiteRemoteSearchTest : public ::testing::Test {
 protected:
  SiteRemoteSearchTest() : site_(PlaceholderStreams(1100, 30), 4000, 0) {
    search_.Create(&site_.catalogue, &site_.indexes);
  }

  dvrtest::TempHome home_;
  RemoteSite site_;  // camera c frame n is item 3n + c + 1 of box 1, 3300 items in all
  CRCSiteRemoteSearch search_;
};

TEST_F(SiteRemoteSearchTest, EveryRequestBeforeCreateAnswers1004) {
  CRCSiteRemoteSearch fresh;
  const tagIDENTIFY box{1};
  int32_t time = 0, subBlock = 0, count = 1;
  uint32_t item = 0;
  tagIDENTIFY found{};
  tagBOX_FRAMEID id{};
  tagBOX_FILE_INDEXHDR header;
  tagBOX_INDEX records[1];
  CZFrame* frame = nullptr;
  EXPECT_EQ(fresh.SearchFrame(kT0, 1, 0, &time, &found, &subBlock, &item, &id), rc::kNotReady);
  EXPECT_EQ(fresh.GetBoxHeader(&box, &header), rc::kNotReady);
  EXPECT_EQ(fresh.GetIndexBlock(&box, 0, records, &count), rc::kNotReady);
  EXPECT_EQ(fresh.GetFrame(&box, 1, &frame), rc::kNotReady);
  EXPECT_EQ(fresh.GetIFrame(&box, 1, &frame), rc::kNotReady);
  EXPECT_EQ(frame, nullptr);
}

// Whatever event the index search picks, the answer names that event's frame: its box, its item
// number, the sub-block of its record and its identity.
TEST_F(SiteRemoteSearchTest, SearchFrameTellsWhereTheFrameForATimeLies) {
  std::vector<int32_t> subBlocks;
  for (int32_t time : {kT0, kT0 + 30, kT0 + 61, kT0 + 109}) {
    for (int forward : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "time " << time << " forward " << forward);
      int32_t frameTime = 0, subBlock = -1;
      uint32_t item = 0;
      tagIDENTIFY box{};
      tagBOX_FRAMEID id{};
      ASSERT_EQ(search_.SearchFrame(time, forward, 0, &frameTime, &box, &subBlock, &item, &id),
                rc::kOk);
      EXPECT_EQ(frameTime, id.lTime);
      EXPECT_EQ(subBlock, static_cast<int32_t>((item - 1) / 1024));
      CZFrame* frame = nullptr;
      ASSERT_EQ(search_.GetFrame(&box, item, &frame), rc::kOk);
      std::unique_ptr<CZFrame> owned(frame);
      EXPECT_EQ(frame->GetIndex()->frameID.lTime, id.lTime);
      EXPECT_EQ(frame->GetIndex()->frameID.byCamera, id.byCamera);
      EXPECT_EQ(frame->GetIndex()->frameID.byFrameCount, id.byFrameCount);
      EXPECT_EQ(frame->GetIndex()->byKeyFrame, 1);
      subBlocks.push_back(subBlock);
    }
  }
  EXPECT_GT(*std::max_element(subBlocks.begin(), subBlocks.end()), 0);

  int32_t time = 0, subBlock = 0;
  uint32_t item = 0;
  tagIDENTIFY box{};
  tagBOX_FRAMEID id{};
  EXPECT_EQ(search_.SearchFrame(kT0, 1, 4, &time, &box, &subBlock, &item, &id), rc::kBadArgument);
  EXPECT_EQ(search_.SearchFrame(kT0 + 100000, 1, 0, &time, &box, &subBlock, &item, &id),
            rc::kNotFound);
  EXPECT_EQ(search_.SearchFrame(kT0, 1, 0, nullptr, &box, &subBlock, &item, &id), rc::kBadArgument);
}

TEST_F(SiteRemoteSearchTest, BoxHeaderSubBlocksAndFrames) {
  const tagIDENTIFY box{1};
  tagBOX_FILE_INDEXHDR header;
  ASSERT_EQ(search_.GetBoxHeader(&box, &header), rc::kOk);
  EXPECT_EQ(header.lBoxID, 1);
  EXPECT_EQ(header.lItemCount, 3300);

  std::vector<tagBOX_INDEX> records(1024);
  int32_t count = 1024;
  ASSERT_EQ(search_.GetIndexBlock(&box, 1, records.data(), &count), rc::kOk);
  EXPECT_EQ(count, 1024);
  EXPECT_EQ(records[0].dwItemNo, 1025u);
  ASSERT_EQ(search_.GetIndexBlock(&box, 3, records.data(), &count), rc::kOk);
  EXPECT_EQ(count, 3300 - 3072);
  EXPECT_EQ(records[count - 1].dwItemNo, 3300u);
  count = 100;  // too little room: nothing is given and the room stays
  EXPECT_EQ(search_.GetIndexBlock(&box, 3, records.data(), &count), rc::kLimitReached);
  EXPECT_EQ(count, 100);

  CZFrame* frame = nullptr;
  ASSERT_EQ(search_.GetFrame(&box, site_.At(2, 5).itemNumber, &frame), rc::kOk);
  std::unique_ptr<CZFrame> owned(frame);
  EXPECT_EQ(VideoOf(*frame), "camera2 frame5");
  EXPECT_EQ(frame->GetIndex()->frameID.byCamera, 2);
}

// What a center may send that no site box holds: each gets its code and reads nothing.
TEST_F(SiteRemoteSearchTest, HostileRequestsGetClearCodes) {
  std::string bix;
  ASSERT_TRUE(dvr::Env::Default()->ResolveHostPath(DataFolder() + "\\00000001.bix", &bix));
  const dvrtest::Bytes before = dvrtest::ReadHost(bix);
  struct Case {
    const char* what;
    int32_t boxId;
    uint32_t item;
    int32_t subBlock;
    int32_t room;
    int32_t frameResult;  // GetFrame and GetIFrame
    int32_t blockResult;  // GetIndexBlock
  };
  const Case cases[] = {
      {"box not catalogued", 77, 1, 0, 1024, rc::kNotFound, rc::kNotFound},
      {"negative box id", -1, 1, 0, 1024, rc::kNotFound, rc::kNotFound},
      {"item 0", 1, 0, 0, 1024, rc::kBeyondCount, rc::kOk},
      {"item past the count", 1, 3301, -1, 1024, rc::kBeyondCount, rc::kBadArgument},
      {"item at the top", 1, 0xFFFFFFFFu, 1024, 1024, rc::kBeyondCount, rc::kBadArgument},
      {"sub-block past the box", 1, 3300, 4, 1024, rc::kOk, rc::kBadArgument},
      {"sub-block far out", 1, 1, 0x7FFFFFFF, 1024, rc::kOk, rc::kBadArgument},
      {"negative room", 1, 1, 0, -5, rc::kOk, rc::kLimitReached},
  };
  std::vector<tagBOX_INDEX> records(1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const tagIDENTIFY box{c.boxId};
    CZFrame* frame = nullptr;
    const int32_t got = search_.GetFrame(&box, c.item, &frame);
    std::unique_ptr<CZFrame> owned(frame);
    EXPECT_EQ(got, c.frameResult);
    EXPECT_EQ(frame != nullptr, got == rc::kOk);
    if (c.frameResult != rc::kOk) {
      EXPECT_EQ(search_.GetIFrame(&box, c.item, &frame), c.frameResult);
      EXPECT_EQ(frame, nullptr);
    }
    int32_t count = c.room;
    EXPECT_EQ(search_.GetIndexBlock(&box, c.subBlock, records.data(), &count), c.blockResult);
    if (c.blockResult != rc::kOk) {
      EXPECT_EQ(count, c.room);
    }
  }
  EXPECT_EQ(dvrtest::ReadHost(bix), before);
}

TEST_F(SiteRemoteSearchTest, KeyFramesCannotBeRebuiltWithoutACodec) {
  const tagIDENTIFY box{1};
  CZFrame* frame = nullptr;
  // Camera 1's frame 3 depends on frame 0; the image format 0 names no codec.
  EXPECT_EQ(search_.GetIFrame(&box, site_.At(1, 3).itemNumber, &frame), rc::kNotReady);
  EXPECT_EQ(frame, nullptr);
  // Frame 0 of camera 1 is the first key frame of its camera: nothing lies before it.
  EXPECT_EQ(search_.GetIFrame(&box, site_.At(1, 0).itemNumber, &frame), rc::kNoPrevious);
  EXPECT_EQ(frame, nullptr);
}

}  // namespace
}  // namespace remotetest
