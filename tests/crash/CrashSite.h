// What the crash test's recording and checker share: how a frame is named (its box id and its
// record index k in that box), the layout of the recording this program makes itself, and the
// checker's gathering.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxFormat.h"
#include "platform/Text.h"
#include "platform/Types.h"

namespace crashtest {

// The recording this program makes itself (RunRecording): four cameras into eight boxes of 100
// records and 64 KiB of frame data over the drives C: and D:, the oldest reused when all are
// full, with event rings of 128 entries.
constexpr uint32_t kBoxes = 8;
constexpr uint32_t kBoxRecords = 100;
constexpr uint64_t kBoxDataSize = 64 * 1024;
constexpr int kEventRingLength = 44 + 48 * 128;
constexpr int kCameras = 4;

// The texts the recorder's gathering passes on (tool::Recorder's).
constexpr char kSiteText[] = "dvrstore site";
constexpr char kRecorderText[] = "dvrstore recorder";

inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline uint64_t FrameKey(int32_t boxId, uint32_t k) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(boxId)) << 32) | k;
}

inline std::string BaseOf(const tagBOX_INFORMATION& record) {
  return dvr::FromFixed(record.szPath, sizeof record.szPath) + "\\" +
         dvr::FromFixed(record.szName, sizeof record.szName);
}

// A drive walk in `mode` (a viewer's, for the checker) with the recorder's texts.
inline int32_t Gather(CConstitutionData& catalogue, CTotalIndexManager& indexes, int32_t mode,
                      GUID site, const std::string& siteText, const std::string& recorderText) {
  return catalogue.GatheringInformation(&site, siteText, recorderText, "", &indexes, mode, nullptr,
                                        nullptr);
}

}  // namespace crashtest
