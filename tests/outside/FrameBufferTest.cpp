#include <gtest/gtest.h>

#include "outside/FrameBuffer.h"

namespace {

// A buffer that took over its own start at a shorter length still owns its whole allocation:
// a pointer behind the length in use lies inside it and is no allocation of its own.
TEST(FrameBufferTest, OwnBufferTakenOverShorterKeepsItsWholeAllocation) {
  dvr::FrameBuffer buffer;
  ASSERT_TRUE(buffer.MakeZeroed(64));
  uint8_t* own = buffer.data();
  ASSERT_TRUE(buffer.TakeOver(own, 16));
  EXPECT_EQ(buffer.length(), 16u);
  EXPECT_EQ(buffer.data(), own);

  EXPECT_FALSE(buffer.TakeOver(own + 32, 8));
  EXPECT_EQ(buffer.data(), own);
  EXPECT_EQ(buffer.length(), 16u);

  // The length in use grows back up to the allocation, and no further.
  EXPECT_TRUE(buffer.TakeOver(own, 64));
  EXPECT_FALSE(buffer.TakeOver(own, 65));
  EXPECT_EQ(buffer.length(), 64u);
  EXPECT_EQ(buffer.data(), own);
}

}  // namespace
