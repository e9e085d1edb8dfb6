// A bounded copy of byte ranges read from one ring file, kept between time searches. It knows
// nothing of the file: the owner decides when its bytes are still those of the file, and clears
// it otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

class CRingReadCache {
 public:
  // What each kept range costs besides its bytes: an allowance for the allocations and container
  // nodes that keep it.
  static constexpr size_t kRangeOverhead = 160;

  // maxBytes: the most bytes the cache accounts for, the bytes it holds plus kRangeOverhead for
  // each range. Inserting beyond it evicts the ranges used least recently.
  explicit CRingReadCache(size_t maxBytes) : maxBytes_(maxBytes) {}
  CRingReadCache(const CRingReadCache&) = delete;
  CRingReadCache& operator=(const CRingReadCache&) = delete;

  // Copies the count bytes from offset into out and marks the range holding them as used most
  // recently: true when one kept range holds them all; false (out untouched) otherwise.
  bool Read(int64_t offset, void* out, size_t count);
  // As Read, but gives the kept bytes themselves: valid until the next Insert or Clear; null
  // when no kept range holds them all.
  const uint8_t* Find(int64_t offset, size_t count);
  // Keeps a copy of count bytes read at offset, unless a kept range holds them already; kept
  // ranges that lie inside the new one are dropped. A range larger than the bound is not kept.
  void Insert(int64_t offset, const void* data, size_t count);
  // Forgets every range.
  void Clear();

  // The bytes accounted for now (never above maxBytes), and the ranges kept.
  size_t bytes() const { return bytes_; }
  size_t ranges() const { return ranges_.size(); }

 private:
  struct Range {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    std::list<int64_t>::iterator use;  // its place in uses_
  };
  using Ranges = std::map<int64_t, Range>;

  // The kept range that holds [offset, offset + count), or end.
  Ranges::iterator Holding(int64_t offset, size_t count);
  void Erase(Ranges::iterator it);

  size_t maxBytes_;
  Ranges ranges_;            // by file offset
  std::list<int64_t> uses_;  // offsets of the kept ranges, used most recently first
  size_t bytes_ = 0;
};
