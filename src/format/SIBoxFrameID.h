// CSIBoxFrameID: the identity of one frame (tagBOX_FRAMEID, 8 bytes) with its helpers. The class
// adds no data, so a record can be used as a CSIBoxFrameID in place. Identities are ordered by
// CZUtil::FrameIDCompare.
#pragma once

#include <cstdint>
#include <type_traits>

#include "format/BoxFormat.h"

class CSIBoxFrameID : public tagBOX_FRAMEID {
 public:
  // An identity with all 8 bytes zero.
  CSIBoxFrameID() : tagBOX_FRAMEID{} {}
  explicit CSIBoxFrameID(const tagBOX_FRAMEID& id) : tagBOX_FRAMEID(id) {}

  // The identity at `id` seen as a CSIBoxFrameID: the same address, nothing copied.
  static CSIBoxFrameID* FromStruct(tagBOX_FRAMEID* id);
  static const CSIBoxFrameID* FromStruct(const tagBOX_FRAMEID* id);

  // The size of the record in bytes: 8.
  static int32_t GetSize();
};

static_assert(sizeof(CSIBoxFrameID) == sizeof(tagBOX_FRAMEID));
static_assert(std::is_standard_layout_v<CSIBoxFrameID>);
static_assert(std::is_trivially_copyable_v<CSIBoxFrameID>);
