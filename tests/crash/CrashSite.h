// What the crash test's recorder and checker share: the site, the sizes of its boxes and rings,
// and the frames it records. Every frame is named by its box id and its record index k in that
// box; its camera and payload follow from those alone, so a checker can recompute each frame
// it expects from the journal without seeing the recorder's memory.
#pragma once

#include <cstdint>
#include <string>

#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxFormat.h"
#include "platform/Text.h"
#include "platform/Types.h"
#include "util/ZUtil.h"

namespace crashtest {

constexpr GUID kSite = {
    0xC4A5E001, 0x2B1D, 0x4E7F, {0x9A, 0x11, 0x52, 0x63, 0x74, 0x85, 0x96, 0xA7}};
constexpr char kDrives[] = {'C', 'D'};

// A box takes at most kBoxRecords frames, or fewer when its payloads fill the data file first.
constexpr uint32_t kBoxRecords = 100;
constexpr uint32_t kBoxIndexSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * kBoxRecords;
constexpr uint32_t kBoxDataSize = kBoxFrameHeaderSize + 20000;
// The "disk" is full once it holds this many boxes; the oldest one is reused then.
constexpr uint32_t kDiskBoxes = 8;

constexpr int kTimeRingLength = 44 + 48 * 128;
constexpr int kOtherRingLength = 44 + 48 * 4;

constexpr int kCameras = 4;
constexpr uint32_t kKeyEvery = 8;  // records between key frames; each key frame gets a Time event

constexpr int32_t kFirstTime = 1'700'000'040;  // the start of a minute

inline uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline uint64_t FrameKey(int32_t boxId, uint32_t k) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(boxId)) << 32) | k;
}

inline uint8_t CameraOf(uint32_t k) { return static_cast<uint8_t>(k % kCameras); }
inline bool IsKeyFrame(uint32_t k) { return k % kKeyEvery == 0; }

// The video bytes of frame k of a box: 8 to several hundred bytes, the largest size differing
// from box to box so that some boxes fill by their index and others by their data.
inline std::string VideoOf(int32_t boxId, uint32_t k) {
  const uint64_t largest = 100 + Mix(static_cast<uint32_t>(boxId)) % 400;
  const size_t size = 8 + static_cast<size_t>(Mix(FrameKey(boxId, k)) % largest);
  std::string video(size, '\0');
  uint64_t state = Mix(FrameKey(boxId, k) ^ (static_cast<uint64_t>(CameraOf(k)) << 56));
  for (size_t i = 0; i < size; ++i) {
    if (i % 8 == 0) state = Mix(state);
    video[i] = static_cast<char>(state >> (8 * (i % 8)));
  }
  return video;
}

// The payload as the writer stores it from a frame: u32 video length, the video, u32 extra
// length 0.
inline std::string PayloadOf(int32_t boxId, uint32_t k) {
  const std::string video = VideoOf(boxId, k);
  const uint32_t length = static_cast<uint32_t>(video.size());
  std::string payload(reinterpret_cast<const char*>(&length), 4);
  payload += video;
  payload.append(4, '\0');
  return payload;
}

inline std::string DataFolder(char drive) {
  return dvr::StrFormat("%c:\\ZRV\\%s", drive, CZUtil::SUIDToString(&kSite).c_str());
}

inline std::string BaseOf(const tagBOX_INFORMATION& record) {
  return dvr::FromFixed(record.szPath, sizeof record.szPath) + "\\" +
         dvr::FromFixed(record.szName, sizeof record.szName);
}

// The drive walk of the recorder's start-up (mode 1) or of a viewer (any other mode).
inline int32_t Gather(CConstitutionData& catalogue, CTotalIndexManager& indexes, int32_t mode,
                      GUID site, const std::string& siteText, const std::string& recorderText) {
  return catalogue.GatheringInformation(&site, siteText, recorderText, "", &indexes, mode, nullptr,
                                        nullptr);
}

inline int32_t Gather(CConstitutionData& catalogue, CTotalIndexManager& indexes, int32_t mode) {
  return Gather(catalogue, indexes, mode, kSite, "crash site", "crash recorder");
}

}  // namespace crashtest
