/*
 * Casts frame identity records in place, so a change through the returned pointer changes the
 * caller's own record.
 */
#include "format/SIBoxFrameID.h"

CSIBoxFrameID* CSIBoxFrameID::FromStruct(tagBOX_FRAMEID* id) {
  return static_cast<CSIBoxFrameID*>(id);
}

const CSIBoxFrameID* CSIBoxFrameID::FromStruct(const tagBOX_FRAMEID* id) {
  return static_cast<const CSIBoxFrameID*>(id);
}

int32_t CSIBoxFrameID::GetSize() { return static_cast<int32_t>(sizeof(tagBOX_FRAMEID)); }
