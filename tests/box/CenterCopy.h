// Center copies for tests: a segmented box created from a header as a center does, filled with
// the sub-blocks and payloads a test chooses through the center box reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "box/BoxManagerBase.h"
#include "box/BoxManagerCenterReader.h"
#include "box/BoxTestSupport.h"
#include "format/ResultCodes.h"
#include "util/ZUtil.h"

namespace centertest {

// Record i of a copy: camera 0, one frame a second from `startTime`, every record a key frame
// that refers to itself, no payload.
inline tagBOX_INDEX SimpleRecord(int32_t startTime, int32_t i) {
  tagBOX_INDEX r{};
  r.dwItemNo = static_cast<uint32_t>(i) + 1;
  r.frameID.lTime = startTime + i;
  r.frameID.byFrameCount = static_cast<uint8_t>(i % 200);
  r.refFrameID = r.frameID;
  r.byKeyFrame = 1;
  return r;
}

struct Copy {
  int32_t boxId = 9;
  int32_t count = 0;
  uint32_t cameraMask = 0x1;
  std::vector<int32_t> present;  // sub-blocks stored
  std::function<tagBOX_INDEX(int32_t)> record = [](int32_t i) { return SimpleRecord(1000, i); };
  // Whether record i of a present sub-block has its payload stored; null: none has.
  std::function<bool(int32_t)> payload;
};

inline std::string BasePath(const std::string& folder, int32_t boxId) {
  tagIDENTIFY id{boxId};
  return folder + "\\" + CZUtil::BoxIDToString(&id);
}

// The payload stored for a record.
inline std::string PayloadOf(const tagBOX_INDEX& record) {
  return "frame " + std::to_string(record.frameID.lTime) + "/" +
         std::to_string(record.frameID.byCamera);
}

// Creates the copy in `folder` and stores its sub-blocks (and payloads).
inline void MakeCopy(const std::string& folder, const Copy& copy) {
  tagBOX_FILE_INDEXHDR header;
  CBoxManagerBase::MakeNewBoxHeaders(boxtest::kSite, copy.boxId, &header, nullptr);
  header.lItemCount = copy.count;
  header.dwCameraMask = copy.cameraMask;
  ASSERT_EQ(CBoxManagerBase::CreateBox(folder, &header), rc::kOk);
  CBoxManagerCenterReader reader;
  ASSERT_EQ(reader.LoadBox(BasePath(folder, copy.boxId), 0x02), rc::kOk);
  for (int32_t n : copy.present) {
    std::vector<tagBOX_INDEX> records;
    for (int32_t i = n * 1024; i < copy.count && i < (n + 1) * 1024; ++i)
      records.push_back(copy.record(i));
    ASSERT_EQ(reader.WriteIndex(n, records.data(), static_cast<int32_t>(records.size())), rc::kOk);
    if (!copy.payload) continue;
    for (const tagBOX_INDEX& r : records) {
      if (!copy.payload(static_cast<int32_t>(r.dwItemNo) - 1)) continue;
      const std::string payload = PayloadOf(r);
      ASSERT_EQ(reader.WriteData(r.dwItemNo, payload.data(), static_cast<uint32_t>(payload.size())),
                rc::kOk);
    }
  }
}

}  // namespace centertest
