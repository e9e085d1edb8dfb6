// The space a store keeps: how many boxes, and the planned size of each one's frame data file.
// The store keeps its layout in its settings, so that every recording into it, whatever its
// flags, keeps the same footage; a recording asks to change it in so many words.
#pragma once

#include <cstdint>
#include <string>

namespace tool {

class Store;

struct BoxLayout {
  uint32_t boxes = 16;
  uint64_t boxDataSize = 64ull << 20;
  bool operator==(const BoxLayout&) const = default;
  // The records a box's index holds: one per 2 KiB of frame data, at least 256.
  uint32_t RecordsPerBox() const;
};

// The bytes one box of `layout` takes on a drive: its frame data file at the planned size and its
// index file with every record.
uint64_t BoxFootprint(const BoxLayout& layout);

// The layout that fills `space` bytes of drives: boxes of `boxDataSize` (0: a size that gives
// about a thousand boxes, between 64 MiB and 4 GiB, in whole MiB), as many as fit whole.
BoxLayout LayoutForSpace(uint64_t space, uint64_t boxDataSize);

// "16 boxes of 64.0 MiB"
std::string LayoutText(const BoxLayout& layout);
// "1.5 MiB", "512 B"
std::string BytesText(uint64_t bytes);

// How long `boxes` boxes hold footage at the rate of what a store holds now: `filled` boxes'
// worth (each box as full as the fuller of its frame data and its index) took `span` seconds.
// 0 when that tells nothing (no span, nothing filled).
int64_t HoldSeconds(uint32_t boxes, int64_t span, double filled);
// How full a box is: the fuller of its frame data and its index, at most 1.
double BoxFilled(const BoxLayout& layout, uint64_t dataWritten, int64_t records);
// "2 h 25 min", "40 s", "3 d 4 h": to the second below a minute, to the minute below a day,
// else to the hour.
std::string DurationText(int64_t seconds);

// What the boxes of a store that keeps no layout (one recorded before layouts were kept) tell of
// it: their size, since a finished box's frame data file is extended to its planned size (the
// newest finished box's counts), and their number once boxes have been reused (the lowest id is no
// longer 1); the default number before. False when the drives hold no finished box, or the boxes
// of more than one site.
bool InferLayout(Store& store, BoxLayout* layout);

}  // namespace tool
