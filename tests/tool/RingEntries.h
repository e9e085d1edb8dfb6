// Reads the entries of an event index ring from its host file as the format lays them out, oldest
// first, for tests that compare rings before and after a change.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "format/TimeIndex.h"
#include "support/HostBytes.h"

namespace tooltest {

// The entries from dwStartPos to dwEndPos, wrapping at the last whole slot; empty for a file
// whose header or positions do not describe a ring.
inline std::vector<tagTimeIndex> RingEntries(const std::string& hostPath) {
  const dvrtest::Bytes bytes = dvrtest::ReadHost(hostPath);
  std::vector<tagTimeIndex> entries;
  if (bytes.size() < kIndexMinFileLength) return entries;
  tagTIMEEVENTINDEXHEADER header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  const uint32_t slots = static_cast<uint32_t>((bytes.size() - kIndexHeaderSize) / kIndexEntrySize);
  const uint32_t ringEnd = kIndexFirstSlot + kIndexEntrySize * slots;
  const auto onSlot = [&](uint32_t pos) {
    return pos >= kIndexFirstSlot && pos <= ringEnd &&
           (pos - kIndexFirstSlot) % kIndexEntrySize == 0;
  };
  if (!onSlot(header.dwStartPos) || !onSlot(header.dwEndPos)) return entries;
  for (uint32_t pos = header.dwStartPos, n = 0; pos != header.dwEndPos && n < slots; ++n) {
    if (pos >= ringEnd) pos = kIndexFirstSlot;
    if (pos == header.dwEndPos) break;
    tagTimeIndex entry;
    std::memcpy(&entry, bytes.data() + pos, sizeof(entry));
    entries.push_back(entry);
    pos += kIndexEntrySize;
  }
  return entries;
}

// The fields that name an event's frame: box id, frame identity and item number.
inline bool SameEvent(const tagTimeIndex& a, const tagTimeIndex& b) {
  return a.lBoxID == b.lBoxID && a.frameID.lTime == b.frameID.lTime &&
         a.frameID.byCamera == b.frameID.byCamera &&
         a.frameID.byFrameCount == b.frameID.byFrameCount && a.dwItemNo == b.dwItemNo;
}

}  // namespace tooltest
