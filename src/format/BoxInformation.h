// The catalogue's record of one box: where its files lie, their base name and the box id.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct tagBOX_INFORMATION {
  char szPath[128];  // folder of the box's files, zero-terminated, without a trailing "\"
  char szName[64];   // base name of the box's files without extension, zero-terminated
  int32_t lBoxID;
};
#pragma pack(pop)

static_assert(sizeof(tagBOX_INFORMATION) == 196);
