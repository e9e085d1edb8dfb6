// Damage done to the files of a recording (support/RecordedSite.h) for the tests of the checks
// of the files: each case damages the files in one way and says which file a check must name
// for it and what its finding must say. One table per format (box/BoxPairDamage.h,
// eventindex/RingDamage.h, catalogue/BoxListDamage.h) serves the library's check of that format
// and the verify command's tests alike.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/RecordedSite.h"

namespace dvrtest {

// Record and field offsets of the formats.
constexpr int64_t kRecord = 40;
constexpr int64_t kIndexHeader = 1080;
constexpr int64_t kRingSlot = 48;
constexpr int64_t kListRecord = 68;

// Writes the low `size` bytes of `value`, little-endian, at `offset` of a host file.
inline void Patch(const std::string& path, int64_t offset, uint64_t value, int size) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.good()) << path;
  file.seekp(offset);
  for (int i = 0; i < size; ++i) file.put(static_cast<char>(value >> (8 * i)));
  ASSERT_TRUE(file.good()) << path;
}

inline uint32_t ReadU32(const std::string& path, int64_t offset) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(offset);
  uint8_t bytes[4] = {};
  file.read(reinterpret_cast<char*>(bytes), 4);
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The place of a finding that is about a file as a whole.
constexpr int64_t kWholeFile = -1;

struct DamageCase {
  const char* name;
  std::function<void(const RecordedSite&)> damage;
  // The file that must be named for it, what its finding must say, and the record, slot or
  // entry that finding is about.
  std::string file;
  std::string phrase;
  int64_t at = kWholeFile;
  // Other files that may be named too, since the damage reaches them (ring entries that name
  // the records of a box that is cut, for one).
  std::vector<std::string> alsoNamed = {};
};

// A stretch of a file in which the tests set each `step`-th byte to 0xFF in turn.
struct ByteArea {
  std::string file;  // host path
  int64_t from;
  int64_t to;
  int64_t step;
};

}  // namespace dvrtest
