#include <gtest/gtest.h>

#include <cstring>

#include "eventindex/RingEntryCache.h"

namespace {

struct Entry {
  uint8_t bytes[CRingEntryCache::kMaxRead];
};

Entry EntryOf(int64_t offset) {
  Entry e;
  for (size_t i = 0; i < sizeof e.bytes; ++i) e.bytes[i] = static_cast<uint8_t>(offset + i);
  return e;
}

// A table that fills keeps what it has and takes no more; a read is kept at its own offset and
// length; a clear forgets all and makes room again.
TEST(RingEntryCacheTest, KeepsReadsByOffsetUntilFullAndForgetsThemAtAClear) {
  CRingEntryCache cache(64 * 1024);
  EXPECT_EQ(cache.bytes(), 0u) << "nothing is allocated before the first read is kept";
  Entry out;
  EXPECT_FALSE(cache.Read(44, &out, sizeof out));

  int64_t kept = 0;
  for (int64_t offset = 44;; offset += 48) {
    Entry e = EntryOf(offset);
    const size_t before = cache.reads();
    cache.Insert(offset, &e, sizeof e);
    if (cache.reads() == before) break;
    ++kept;
  }
  EXPECT_GT(kept, 0);
  EXPECT_LE(cache.bytes(), 64u * 1024);
  for (int64_t k = 0; k < kept; ++k) {
    const int64_t offset = 44 + 48 * k;
    ASSERT_TRUE(cache.Read(offset, &out, sizeof out)) << offset;
    Entry e = EntryOf(offset);
    EXPECT_EQ(std::memcmp(&out, &e, sizeof e), 0) << offset;
  }
  EXPECT_FALSE(cache.Read(44 + 48 * kept, &out, sizeof out)) << "refused when full";

  // A shorter read (the 44-byte header) answers only reads up to its length.
  cache.Clear();
  EXPECT_EQ(cache.reads(), 0u);
  EXPECT_FALSE(cache.Read(44, &out, sizeof out));
  Entry header = EntryOf(0);
  cache.Insert(0, &header, 44);
  EXPECT_TRUE(cache.Read(0, &out, 44));
  EXPECT_FALSE(cache.Read(0, &out, 48));
}

}  // namespace
