// CSIBoxIndex: the second-version index record (tagBOX_INDEX2, 60 bytes) with its helpers. The
// class adds no data: it has exactly the record's layout, so a record in a frame buffer can be
// used as a CSIBoxIndex in place. Only dwFlags and byResolution are interpreted; the other 58
// bytes are carried unchanged.
#pragma once

#include <cstdint>
#include <type_traits>

#include "format/BoxFormat.h"

// Bits of tagBOX_INDEX2::dwFlags.
constexpr uint32_t kIndex2FlagWaterMark = 0x1;   // the frame carries a watermark digest
constexpr uint32_t kIndex2FlagImgSize = 0x1000;  // the image data size follows the resolution

// Number of entries of the resolution table (codes 0 to 10).
constexpr uint8_t kResolutionCodeCount = 11;

class CSIBoxIndex : public tagBOX_INDEX2 {
 public:
  // A record with all 60 bytes zero.
  CSIBoxIndex() : tagBOX_INDEX2{} {}
  explicit CSIBoxIndex(const tagBOX_INDEX2& record) : tagBOX_INDEX2(record) {}

  // Copies all 60 bytes of the record.
  CSIBoxIndex& operator=(const tagBOX_INDEX2& record);

  // The record at `record` seen as a CSIBoxIndex: the same address, nothing copied.
  static CSIBoxIndex* FromStruct(tagBOX_INDEX2* record);
  static const CSIBoxIndex* FromStruct(const tagBOX_INDEX2* record);

  uint32_t GetFlags() const { return dwFlags; }
  void SetFlags(uint32_t flags) { dwFlags = flags; }
  uint8_t GetResolution() const { return byResolution; }
  void SetResolution(uint8_t code) { byResolution = code; }

  // The image data size: 0 when kIndex2FlagImgSize is clear, else width * height / 64 of the
  // resolution code's picture size (code 0 gives 0, code 1 gives 300). A code above 10 has no
  // picture size and gives 0.
  int32_t GetImgDataSize() const;
};

static_assert(sizeof(CSIBoxIndex) == sizeof(tagBOX_INDEX2));
static_assert(sizeof(CSIBoxIndex) == 60);
static_assert(std::is_standard_layout_v<CSIBoxIndex>);
static_assert(std::is_trivially_copyable_v<CSIBoxIndex>);
