/*
 * Views raw index records in place as the helper class and derives an image data size from a fixed
 * resolution table.
 */
#include "format/SIBoxIndex.h"

namespace {

struct Resolution {
  int32_t width;
  int32_t height;
};

constexpr Resolution kResolutions[kResolutionCodeCount] = {
    {0, 0},     {160, 120}, {192, 144}, {320, 240}, {384, 288}, {640, 480},
    {720, 480}, {768, 576}, {640, 240}, {720, 240}, {768, 288},
};

}  // namespace

CSIBoxIndex& CSIBoxIndex::operator=(const tagBOX_INDEX2& record) {
  // Naming the base operator keeps this overload from calling itself.
  tagBOX_INDEX2::operator=(record);
  return *this;
}

CSIBoxIndex* CSIBoxIndex::FromStruct(tagBOX_INDEX2* record) {
  return static_cast<CSIBoxIndex*>(record);
}

const CSIBoxIndex* CSIBoxIndex::FromStruct(const tagBOX_INDEX2* record) {
  return static_cast<const CSIBoxIndex*>(record);
}

int32_t CSIBoxIndex::GetImgDataSize() const {
  if ((dwFlags & kIndex2FlagImgSize) == 0) return 0;
  if (byResolution >= kResolutionCodeCount) return 0;
  const Resolution& r = kResolutions[byResolution];
  // Code 5 is 640 by 480, so 307200 / 64 gives 4800.
  return r.width * r.height / 64;
}
