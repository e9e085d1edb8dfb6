// Basic types that stand in for the original platform's own.
#pragma once

#include <bit>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "dvrstore reads and writes its files as little-endian records");

// A catalogue list position: the 0-based record index, or -1 for none.
using POSITION = intptr_t;
constexpr POSITION kNoPosition = -1;

#pragma pack(push, 1)
// A GUID in the platform layout: Data1, Data2, Data3, then eight bytes.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
#pragma pack(pop)
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
