// COSV: the tools library's question which platform family runs.
#pragma once

#include <cstdint>

class COSV {
 public:
  COSV() = delete;

  // The platform family. Family 1 is the one whose drives are formatted through the platform's
  // command-line formatter; that formatter does not exist on this host, so the answer is always
  // 2 and callers take the base library's path instead.
  static int32_t GetVersion();
};
