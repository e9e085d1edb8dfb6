/*
 * Keeps byte ranges in a map sorted by file offset, beside a list of the same offsets in order of
 * use. Each range stores an iterator to its list node, so the map, the list and the byte count
 * have to change together. Reads and inserts both go through Holding, which only inspects one
 * range.
 */
#include "eventindex/RingReadCache.h"

#include <cstring>

CRingReadCache::Ranges::iterator CRingReadCache::Holding(int64_t offset, size_t count) {
  // No kept range lies inside another, so ends rise with starts: of the ranges starting at or
  // before offset, the last reaches furthest. With 0-100 and 50-200 kept, a read of 60-150 needs
  // only the second.
  auto it = ranges_.upper_bound(offset);
  if (it == ranges_.begin()) return ranges_.end();
  --it;
  const int64_t end = it->first + static_cast<int64_t>(it->second.size);
  if (offset + static_cast<int64_t>(count) > end) return ranges_.end();
  return it;
}

bool CRingReadCache::Read(int64_t offset, void* out, size_t count) {
  const uint8_t* kept = Find(offset, count);
  if (kept == nullptr) return false;
  std::memcpy(out, kept, count);
  return true;
}

const uint8_t* CRingReadCache::Find(int64_t offset, size_t count) {
  auto it = Holding(offset, count);
  if (it == ranges_.end()) return nullptr;
  // Splicing moves the node without invalidating the iterator stored in the range.
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return it->second.data.get() + (offset - it->first);
}

void CRingReadCache::Insert(int64_t offset, const void* data, size_t count) {
  // This check also guarantees that the eviction loop ends: an empty cache has room for the range.
  if (count == 0 || count + kRangeOverhead > maxBytes_) return;
  if (Holding(offset, count) != ranges_.end()) return;
  const int64_t end = offset + static_cast<int64_t>(count);
  // Starting at lower_bound also drops a shorter range at the same offset, whose list node would
  // otherwise stay behind.
  for (auto it = ranges_.lower_bound(offset);
       it != ranges_.end() && it->first + static_cast<int64_t>(it->second.size) <= end;)
    Erase(it++);
  while (bytes_ + count + kRangeOverhead > maxBytes_) Erase(ranges_.find(uses_.back()));
  Range range;
  range.data = std::make_unique_for_overwrite<uint8_t[]>(count);  // filled at once
  std::memcpy(range.data.get(), data, count);
  range.size = count;
  uses_.push_front(offset);
  range.use = uses_.begin();
  ranges_[offset] = std::move(range);
  bytes_ += count + kRangeOverhead;
}

void CRingReadCache::Clear() {
  ranges_.clear();
  uses_.clear();
  bytes_ = 0;
}

void CRingReadCache::Erase(Ranges::iterator it) {
  bytes_ -= it->second.size + kRangeOverhead;
  uses_.erase(it->second.use);
  ranges_.erase(it);
}
