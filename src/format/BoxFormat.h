// The on-disk records of a box file pair. A box is an index file ("bix": a 1080-byte header and
// one 40-byte record per frame) and a frame data file ("box": a 32-byte header and the payloads
// back to back). All records are packed little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

constexpr uint32_t kBoxIndexMagic = 0x5A525649;  // bytes "IVRZ"
constexpr uint32_t kBoxFrameMagic = 0x5A005652;  // bytes 52 56 00 5A
constexpr uint32_t kBoxVersion = 0x100;

constexpr uint32_t kBoxIndexHeaderSize = 1080;
constexpr uint32_t kBoxFrameHeaderSize = 32;
constexpr uint32_t kBoxIndexRecordSize = 40;

// A sub-block is a run of 1024 consecutive index records; a segmented box has at most 1024.
constexpr uint32_t kSubBlockRecords = 1024;
constexpr uint32_t kSubBlockShift = 10;
constexpr uint32_t kSubBlockBytes = kSubBlockRecords * kBoxIndexRecordSize;  // 40960
constexpr uint32_t kSubBlockCount = 1024;

// A site has at most 32 cameras, numbered 0 to 31: each is a bit of a 32-bit camera mask or select.
constexpr int kCameraCount = 32;

// Status bits of an index record that the header collects per camera.
constexpr uint32_t kStatusBit2 = 0x2;
constexpr uint32_t kStatusBit4 = 0x4;
// Cleared on a key frame rebuilt from a chain of dependent frames.
constexpr uint32_t kStatusBit1 = 0x1;

#pragma pack(push, 1)

struct tagIDENTIFY {
  int32_t lBoxID;
};

// The identity of one frame. Ordered by CZUtil::FrameIDCompare.
struct tagBOX_FRAMEID {
  int32_t lTime;
  uint8_t byCamera;
  uint8_t byFrameCount;
  uint16_t wReserved;
};

// The second-version identity: only the low 24 bits of each word take part in ordering.
struct tagBOX_FRAMEID2 {
  uint32_t dwTime1;
  uint32_t dwTime2;
};

struct tagBOX_FILE_INDEXHDR {
  uint32_t dwMagic;
  uint32_t dwVersion;
  GUID guidSite;
  int32_t lBoxID;
  int32_t lItemCount;  // records written; negative when the count was not recorded
  uint32_t dwReserved1;
  uint32_t dwCameraMask;
  uint32_t dwSensorMask;  // sensors 0 to 15 only
  uint32_t dwStatus2CameraMask;
  uint32_t dwStatus4CameraMask;
  uint8_t abySubBlock[kSubBlockCount];  // nonzero: that sub-block is present in a segmented box
  uint32_t dwReserved2;
};

struct tagBOX_FILE_FRAMEHDR {
  uint32_t dwMagic;
  uint32_t dwVersion;
  GUID guidSite;
  int32_t lBoxID;
  uint32_t dwReserved;
};

struct tagBOX_INDEX {
  uint32_t dwItemNo;  // record k holds k + 1; 0 marks a record never written
  uint32_t dwDataOffset;
  uint32_t dwDataSize;  // 0: the payload is not stored
  tagBOX_FRAMEID frameID;
  tagBOX_FRAMEID refFrameID;
  uint32_t dwStatus;
  uint8_t bySensor;
  uint8_t byImageFormat;
  uint8_t byKeyFrame;  // 1: a key frame
  uint8_t abyReserved[5];
};

// The second-version index record. Only dwFlags and byResolution are interpreted; every other
// byte is carried unchanged.
struct tagBOX_INDEX2 {
  uint8_t abyHead[36];
  uint32_t dwFlags;  // 0x1: carries a watermark; 0x1000: image size follows the resolution
  uint8_t abyMiddle[14];
  uint8_t byResolution;
  uint8_t abyTail[5];
};

#pragma pack(pop)

static_assert(sizeof(tagIDENTIFY) == 4);

static_assert(sizeof(tagBOX_FRAMEID) == 8);
static_assert(offsetof(tagBOX_FRAMEID, lTime) == 0);
static_assert(offsetof(tagBOX_FRAMEID, byCamera) == 4);
static_assert(offsetof(tagBOX_FRAMEID, byFrameCount) == 5);
static_assert(offsetof(tagBOX_FRAMEID, wReserved) == 6);

static_assert(sizeof(tagBOX_FRAMEID2) == 8);
static_assert(offsetof(tagBOX_FRAMEID2, dwTime2) == 4);

static_assert(sizeof(tagBOX_FILE_INDEXHDR) == kBoxIndexHeaderSize);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, dwMagic) == 0);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, dwVersion) == 4);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, guidSite) == 8);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, lBoxID) == 24);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, lItemCount) == 28);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, dwReserved1) == 32);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, dwCameraMask) == 36);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, dwSensorMask) == 40);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, dwStatus2CameraMask) == 44);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, dwStatus4CameraMask) == 48);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, abySubBlock) == 52);
static_assert(offsetof(tagBOX_FILE_INDEXHDR, dwReserved2) == 1076);

static_assert(sizeof(tagBOX_FILE_FRAMEHDR) == kBoxFrameHeaderSize);
static_assert(offsetof(tagBOX_FILE_FRAMEHDR, dwMagic) == 0);
static_assert(offsetof(tagBOX_FILE_FRAMEHDR, dwVersion) == 4);
static_assert(offsetof(tagBOX_FILE_FRAMEHDR, guidSite) == 8);
static_assert(offsetof(tagBOX_FILE_FRAMEHDR, lBoxID) == 24);
static_assert(offsetof(tagBOX_FILE_FRAMEHDR, dwReserved) == 28);

static_assert(sizeof(tagBOX_INDEX) == kBoxIndexRecordSize);
static_assert(offsetof(tagBOX_INDEX, dwItemNo) == 0);
static_assert(offsetof(tagBOX_INDEX, dwDataOffset) == 4);
static_assert(offsetof(tagBOX_INDEX, dwDataSize) == 8);
static_assert(offsetof(tagBOX_INDEX, frameID) == 12);
static_assert(offsetof(tagBOX_INDEX, refFrameID) == 20);
static_assert(offsetof(tagBOX_INDEX, dwStatus) == 28);
static_assert(offsetof(tagBOX_INDEX, bySensor) == 32);
static_assert(offsetof(tagBOX_INDEX, byImageFormat) == 33);
static_assert(offsetof(tagBOX_INDEX, byKeyFrame) == 34);
static_assert(offsetof(tagBOX_INDEX, abyReserved) == 35);

static_assert(sizeof(tagBOX_INDEX2) == 60);
static_assert(offsetof(tagBOX_INDEX2, dwFlags) == 36);
static_assert(offsetof(tagBOX_INDEX2, byResolution) == 54);

// Records that fit into an index file of planned length `indexFileSize`.
constexpr uint32_t BoxRecordCapacity(uint32_t indexFileSize) {
  return indexFileSize < kBoxIndexHeaderSize
             ? 0
             : (indexFileSize - kBoxIndexHeaderSize) / kBoxIndexRecordSize;
}

// File offset of index record k.
constexpr int64_t BoxRecordOffset(int64_t k) {
  return kBoxIndexHeaderSize + kBoxIndexRecordSize * k;
}

// Number of records in sub-block n of a box whose count is `count`.
constexpr int32_t SubBlockRecordCount(int32_t count, int32_t n) {
  int64_t begin = int64_t{kSubBlockRecords} * n;
  if (count <= begin) return 0;
  return count - begin >= kSubBlockRecords ? kSubBlockRecords : static_cast<int32_t>(count - begin);
}
