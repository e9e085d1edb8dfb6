// The header and the single entries that time searches read of one ring, kept between searches
// in a table of fixed size, one slot for each read, placed by its file offset. A full table
// keeps what it holds and takes nothing more: the searches read the probes near the top of
// their bisections first and most often, so those are the ones kept. Like CRingReadCache it
// knows nothing of the file: the owner clears it when its bytes may no longer be the file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CRingEntryCache {
 public:
  // The most bytes one kept read holds (an entry; the header is shorter).
  static constexpr size_t kMaxRead = 48;

  // maxBytes bounds the table, which is allocated at the first Insert.
  explicit CRingEntryCache(size_t maxBytes);
  CRingEntryCache(const CRingEntryCache&) = delete;
  CRingEntryCache& operator=(const CRingEntryCache&) = delete;

  // Copies the count bytes kept from a read at offset into out: true when a read of at least
  // count bytes at that offset is kept; false (out untouched) otherwise.
  bool Read(int64_t offset, void* out, size_t count);
  // Keeps count bytes read at offset (count up to kMaxRead), unless that offset is kept
  // already or the table is full.
  void Insert(int64_t offset, const void* data, size_t count);
  // Forgets every read, in constant time.
  void Clear();

  // The memory the table takes (never above maxBytes), and the reads it keeps.
  size_t bytes() const { return slots_.size() * sizeof(Slot); }
  size_t reads() const { return used_; }

 private:
  struct Slot {
    int64_t offset = 0;
    uint32_t generation = 0;  // the slot is kept while this is the table's generation
    uint32_t size = 0;
    uint8_t data[kMaxRead];
  };

  // The slot of offset, or the free slot where it would go; null when neither is found.
  Slot* Place(int64_t offset);

  size_t capacity_;          // slots, a power of two
  std::vector<Slot> slots_;  // empty until the first Insert
  uint32_t generation_ = 1;
  size_t used_ = 0;
};
