// The platform's directory-entry record, as the file search hands it to the caller.
#pragma once

#include <cstdint>

#include "platform/Env.h"
#include "platform/Text.h"

// One directory entry: its attributes (0x10 a folder, 0x80 a plain file), its 64-bit size as
// two 32-bit halves, and its name. This host keeps no entry times and no short names: the
// alternate name is always empty.
struct WIN32_FIND_DATAA {
  uint32_t dwFileAttributes;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  char cFileName[260];
  char cAlternateFileName[14];
};

namespace dvr {

// Fills *out from a listing entry. A name longer than 259 bytes is cut.
inline void ToFindDataA(const FindData& entry, WIN32_FIND_DATAA* out) {
  *out = WIN32_FIND_DATAA{};
  out->dwFileAttributes = entry.attributes;
  out->nFileSizeHigh = static_cast<uint32_t>(entry.size >> 32);
  out->nFileSizeLow = static_cast<uint32_t>(entry.size & 0xFFFFFFFFu);
  CopyToFixed(out->cFileName, sizeof(out->cFileName), entry.name);
}

}  // namespace dvr
