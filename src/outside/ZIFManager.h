// CZIFManager: the base library's interface manager; only its standard time is used here.
#pragma once

#include <cstdint>

class CZIFManager {
 public:
  CZIFManager() = delete;

  // This host's GMT time now, in the library's GMT-time form (the UTC wall-clock reading taken
  // as local standard time), without the correction that CZUtil::SetZRVGMTDiffTime keeps.
  static int32_t GetStandard_ZRV1_GMTTime();
};
