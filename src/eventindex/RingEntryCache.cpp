#include "eventindex/RingEntryCache.h"

#include <cstring>

CRingEntryCache::CRingEntryCache(size_t maxBytes) : capacity_(1) {
  while (capacity_ * 2 * sizeof(Slot) <= maxBytes) capacity_ *= 2;
}

CRingEntryCache::Slot* CRingEntryCache::Place(int64_t offset) {
  if (slots_.empty()) return nullptr;
  // Entries lie 48 bytes apart: their slot numbers spread over the table by a multiplicative
  // hash, and a taken slot sends the search on to the next one.
  const uint64_t key = static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull;
  const size_t mask = capacity_ - 1;
  for (size_t i = 0, at = static_cast<size_t>(key >> 32) & mask; i < capacity_;
       ++i, at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.generation != generation_ || slot.offset == offset) return &slot;
  }
  return nullptr;
}

bool CRingEntryCache::Read(int64_t offset, void* out, size_t count) {
  const Slot* slot = Place(offset);
  if (slot == nullptr || slot->generation != generation_ || slot->size < count) return false;
  std::memcpy(out, slot->data, count);
  return true;
}

void CRingEntryCache::Insert(int64_t offset, const void* data, size_t count) {
  if (count == 0 || count > kMaxRead) return;
  // Three quarters full is full: the searches for free slots stay short.
  if (used_ >= capacity_ / 4 * 3) return;
  if (slots_.empty()) slots_.resize(capacity_);
  Slot* slot = Place(offset);
  if (slot == nullptr || slot->generation == generation_) return;
  slot->offset = offset;
  slot->generation = generation_;
  slot->size = static_cast<uint32_t>(count);
  std::memcpy(slot->data, data, count);
  ++used_;
}

void CRingEntryCache::Clear() {
  used_ = 0;
  if (++generation_ != 0) return;
  // The generations have come round: no slot may pass for kept.
  for (Slot& slot : slots_) slot.generation = 0;
  generation_ = 1;
}
