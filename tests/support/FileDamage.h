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

#include "box/Findings.h"
#include "support/HostBytes.h"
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

// Sets each `step`-th byte of every area to 0xFF in turn (bytes that are 0xFF already are
// passed over), calls `check` with its area while the byte is bad, and puts the byte back.
inline void ForEachBadByte(const std::vector<ByteArea>& areas,
                           const std::function<void(const ByteArea&)>& check) {
  for (const ByteArea& area : areas) {
    const auto original = ReadHost(area.file);
    ASSERT_GE(original.size(), static_cast<size_t>(area.to)) << area.file;
    for (int64_t at = area.from; at < area.to; at += area.step) {
      const uint8_t kept = original[static_cast<size_t>(at)];
      if (kept == 0xFF) continue;
      Patch(area.file, at, 0xFF, 1);
      check(area);
      Patch(area.file, at, kept, 1);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Expects every finding of a library check to be about the case's file, and one of them to say
// its phrase about its record, slot or entry; `described` lists the findings for the message.
inline void ExpectNamedByTheCheck(const DamageCase& c, const std::vector<dvr::Finding>& findings,
                                  const std::string& described) {
  ASSERT_FALSE(findings.empty());
  bool named = false;
  for (const dvr::Finding& f : findings) {
    EXPECT_TRUE(EndsWith(f.file, "\\" + c.file)) << described;
    named = named || (EndsWith(f.file, "\\" + c.file) &&
                      f.what.find(c.phrase) != std::string::npos && f.at == c.at);
  }
  EXPECT_TRUE(named) << described;
}

}  // namespace dvrtest
