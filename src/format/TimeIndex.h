// The on-disk records of an event index file and the day-statistics record built from them.
//
// An event index file ("Time.inx", "PreAlarm.inx", "Sensor.inx", "Motion.inx") is a 44-byte
// header followed by fixed 48-byte entry slots used as a ring:
//   offset 0             tagTIMEEVENTINDEXHEADER
//   offset 44 + 48 * k   slot k, tagTimeIndex, k = 0 .. N - 1, N = (length - 44) / 48
//   offset 44 + 48 * N   an unused tail of (length - 44) mod 48 bytes
// dwStartPos is the offset of the oldest entry, dwEndPos the offset the next entry goes to;
// equal positions mean an empty ring, and one slot always stays free. All records are packed
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/BoxFormat.h"
#include "platform/Types.h"

// Index kinds, the lKind of a file and of every operation that names one.
constexpr int32_t kIndexKindTime = 0;
constexpr int32_t kIndexKindPreAlarm = 1;
constexpr int32_t kIndexKindSensor = 2;
constexpr int32_t kIndexKindMotion = 3;
constexpr int32_t kIndexKindCount = 4;

// The file name of each kind, indexed by kind.
constexpr const char* kIndexFileNames[kIndexKindCount] = {"Time.inx", "PreAlarm.inx", "Sensor.inx",
                                                          "Motion.inx"};

constexpr uint32_t kIndexMagic = 0x5A525649;  // bytes "IVRZ", as in a box index file
constexpr uint32_t kIndexHeaderSize = 44;
constexpr uint32_t kIndexEntrySize = 48;
constexpr uint32_t kIndexFirstSlot = kIndexHeaderSize;  // the offset of slot 0
// The smallest file that holds one entry: the header and two slots (one slot stays free).
constexpr uint32_t kIndexMinFileLength = kIndexHeaderSize + 2 * kIndexEntrySize;

// The counters of one minute in the day statistics.
constexpr int kOneDayCounters = 128;

#pragma pack(push, 1)

struct tagTIMEEVENTINDEXHEADER {
  uint32_t dwMagic;      // kIndexMagic; not checked when a file is read
  uint32_t dwReserved;   // 0
  GUID guidSite;         // the site identity given at creation
  int32_t lIdentify;     // the value given at creation; stored unchanged, never read
  int32_t lKind;         // the kind of the file
  uint32_t dwStartPos;   // file offset of the oldest entry; 44 when created
  uint32_t dwEndPos;     // file offset the next entry is written to; 44 when created
  uint32_t dwReserved2;  // 0
};

// One event: the box, frame and index record of the frame that belongs to it.
struct tagTimeIndex {
  int32_t lBoxID;                   // box id of the box holding the frame
  tagBOX_FRAMEID frameID;           // the frame; frameID.lTime is the key of every search
  uint32_t dwItemNo;                // 1-based record number of the frame in its box
  uint8_t abyCamera[kCameraCount];  // one value per camera, summed by the day statistics
};

// One local day's event counts: by local hour, local minute, then 128 counters, four blocks of
// 32 (one per camera) in the order Time, Motion, PreAlarm, Sensor. The caller allocates and
// zeroes it; the index managers only add to it.
struct tagONEDAY_INFODATA {
  int32_t lReserved;  // neither read nor written by the library
  int32_t nCount[24][60][kOneDayCounters];
};

#pragma pack(pop)

static_assert(sizeof(tagTIMEEVENTINDEXHEADER) == kIndexHeaderSize);
static_assert(offsetof(tagTIMEEVENTINDEXHEADER, dwMagic) == 0);
static_assert(offsetof(tagTIMEEVENTINDEXHEADER, dwReserved) == 4);
static_assert(offsetof(tagTIMEEVENTINDEXHEADER, guidSite) == 8);
static_assert(offsetof(tagTIMEEVENTINDEXHEADER, lIdentify) == 24);
static_assert(offsetof(tagTIMEEVENTINDEXHEADER, lKind) == 28);
static_assert(offsetof(tagTIMEEVENTINDEXHEADER, dwStartPos) == 32);
static_assert(offsetof(tagTIMEEVENTINDEXHEADER, dwEndPos) == 36);
static_assert(offsetof(tagTIMEEVENTINDEXHEADER, dwReserved2) == 40);

static_assert(sizeof(tagTimeIndex) == kIndexEntrySize);
static_assert(offsetof(tagTimeIndex, lBoxID) == 0);
static_assert(offsetof(tagTimeIndex, frameID) == 4);
static_assert(offsetof(tagTimeIndex, frameID) + offsetof(tagBOX_FRAMEID, lTime) == 4);
static_assert(offsetof(tagTimeIndex, dwItemNo) == 12);
static_assert(offsetof(tagTimeIndex, abyCamera) == 16);

static_assert(sizeof(tagONEDAY_INFODATA) == 4 + 24 * 60 * kOneDayCounters * 4);
static_assert(offsetof(tagONEDAY_INFODATA, lReserved) == 0);
static_assert(offsetof(tagONEDAY_INFODATA, nCount) == 4);

// The first of the 32 counters of a kind within one minute of tagONEDAY_INFODATA (Time 0,
// Motion 32, PreAlarm 64, Sensor 96), or -1 for a kind outside 0 to 3.
constexpr int OneDayCounterBlock(int32_t kind) {
  switch (kind) {
    case kIndexKindTime:
      return 0;
    case kIndexKindMotion:
      return 32;
    case kIndexKindPreAlarm:
      return 64;
    case kIndexKindSensor:
      return 96;
    default:
      return -1;
  }
}
