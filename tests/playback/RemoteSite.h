// A recorded site for the site remote search tests: boxes on drive C: filled in turn with the
// frames of three cameras (0, 1, 2), interleaved frame by frame as a recorder receives them,
// recorded through the writer with the record fields a recorder sets (identity, the key frame
// it refers to, the dependent-frame status bit, the image format), a Time event for every key
// frame, and the catalogue and total index manager gathered over them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "box/BoxManagerBase.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "outside/ZFrame.h"
#include "platform/Text.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace remotetest {

constexpr GUID kSite = {0x7E570001, 0x0203, 0x0405, {6, 7, 8, 9, 10, 11, 12, 13}};
constexpr int32_t kT0 = 1'700'000'040;  // the start of a minute
constexpr int kCameras = 3;
constexpr int kFramesPerSecond = 10;
constexpr uint32_t kStatusDependent = 0x1;

// One compressed frame of a camera.
struct Packet {
  std::vector<uint8_t> bytes;
  bool key = false;
};

// The packets of each camera, in order.
using CameraStreams = std::vector<std::vector<Packet>>;

inline std::string DataFolder() {
  return dvr::StrFormat("C:\\ZRV\\%s", CZUtil::SUIDToString(&kSite).c_str());
}

// Frame n of camera c: one tenth of a second apart per camera.
inline tagBOX_FRAMEID FrameIdOf(int camera, int n) {
  return tagBOX_FRAMEID{kT0 + n / kFramesPerSecond, static_cast<uint8_t>(camera),
                        static_cast<uint8_t>(n % kFramesPerSecond), 0};
}

// Where frame n of camera c went: its box and its item number there.
struct Placement {
  int32_t boxId = 0;
  uint32_t itemNumber = 0;
};

class RemoteSite {
 public:
  // Records the streams (all of the same length) into boxes of `framesPerBox` records each, box
  // ids from 1, with the image format code `imageFormat` in every record.
  RemoteSite(const CameraStreams& streams, int framesPerBox, uint8_t imageFormat)
      : streams_(streams) {
    EXPECT_EQ(CZUtil::MakeDirectory(DataFolder()), 1);
    EXPECT_EQ(CIndexManager::Create(DataFolder() + "\\", kSite, 0, 44 + 48 * 512, 44 + 48 * 8),
              rc::kOk);
    Gather();  // registers the index files for the events
    placements_.assign(streams.size(), std::vector<Placement>(streams[0].size()));
    std::vector<int> keyOf(streams.size(), 0);
    CBoxManagerWriter writer;
    int32_t boxId = 0;
    uint32_t inBox = 0;
    for (size_t n = 0; n < streams[0].size(); ++n) {
      for (size_t c = 0; c < streams.size(); ++c) {
        if (boxId == 0 || inBox == static_cast<uint32_t>(framesPerBox)) {
          if (boxId != 0) Close(writer);
          Open(writer, ++boxId, framesPerBox);
          inBox = 0;
        }
        const Packet& packet = streams[c][n];
        if (packet.key) keyOf[c] = static_cast<int>(n);
        tagBOX_INDEX record{};
        record.frameID = FrameIdOf(static_cast<int>(c), static_cast<int>(n));
        record.refFrameID = FrameIdOf(static_cast<int>(c), keyOf[c]);
        record.dwStatus = packet.key ? 0 : kStatusDependent;
        record.byImageFormat = imageFormat;
        record.byKeyFrame = packet.key ? 1 : 0;
        CZFrame frame;
        frame.SetIndex(&record);
        frame.SetVideoData(0, packet.bytes.data(), static_cast<uint32_t>(packet.bytes.size()));
        EXPECT_EQ(writer.Write(&frame), rc::kOk);
        placements_[c][n] = {boxId, frame.GetIndex()->dwItemNo};
        if (packet.key)
          indexes.AddIndex("C:\\", boxId, record.frameID, frame.GetIndex()->dwItemNo, 0);
        ++inBox;
      }
    }
    Close(writer);
    Gather();
  }

  // Where frame n of camera c lies.
  const Placement& At(int camera, int n) const { return placements_[camera][n]; }
  const CameraStreams& streams() const { return streams_; }

  CConstitutionData catalogue;
  CTotalIndexManager indexes;

 private:
  static std::string BasePath(int32_t boxId) {
    const tagIDENTIFY id{boxId};
    return DataFolder() + "\\" + CZUtil::BoxIDToString(&id);
  }

  static void Open(CBoxManagerWriter& writer, int32_t boxId, int framesPerBox) {
    const uint32_t indexSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * framesPerBox;
    const uint32_t dataSize = 64u << 20;
    tagBOX_FILE_INDEXHDR ih;
    tagBOX_FILE_FRAMEHDR fh;
    ASSERT_EQ(
        CBoxManagerBase::CreateBox(BasePath(boxId), kSite, boxId, indexSize, dataSize, &ih, &fh),
        rc::kOk);
    ASSERT_EQ(writer.LoadBox(BasePath(boxId), static_cast<int32_t>(indexSize),
                             static_cast<int32_t>(dataSize), CBoxManagerWriter::kModeNew, &ih, &fh),
              rc::kOk);
  }

  static void Close(CBoxManagerWriter& writer) {
    EXPECT_EQ(writer.WriteIndexHeader(), rc::kOk);
    writer.CloseBox();
  }

  void Gather() {
    indexes.Destroy();
    GUID suid = kSite;
    catalogue.GatheringInformation(&suid, "", "", "", &indexes, CConstitutionData::kModeRecording,
                                   nullptr, nullptr);
  }

  CameraStreams streams_;
  std::vector<std::vector<Placement>> placements_;
};

}  // namespace remotetest
