/*
 * Checks that dvr::NewGuid sets the version 4 and variant bits, gives 64 distinct results in 64
 * calls and answers false for a null output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/Guid.h"

namespace {

TEST(GuidTest, NewGuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    GUID guid;
    std::memset(&guid, 0, sizeof(guid));
    ASSERT_TRUE(dvr::NewGuid(&guid));
    EXPECT_EQ(guid.Data3 >> 12, 4) << i;         // version 4: random
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80) << i;  // RFC 4122 variant: bits 10
    // The raw bytes serve as the key.
    seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof(guid)));
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(GuidTest, NullOutputIsRefused) { EXPECT_FALSE(dvr::NewGuid(nullptr)); }

}  // namespace
