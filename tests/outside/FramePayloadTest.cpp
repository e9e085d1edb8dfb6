// The three-part payload view on its own: the frames show only its video part.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "outside/FramePayload.h"

namespace {

using dvr::FramePayload;

// Copies the value in the host's own byte order, so the expected bytes match a payload whose
// lengths are stored natively.
std::vector<uint8_t> U32(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (const std::vector<uint8_t>& part : parts)
    bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// One payload and what the view must report for it; when whole is false, both lengths are expected
// as 0, even if the first one was readable.
struct PayloadCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool whole;
  uint32_t videoLength;
  uint32_t extraLength;
};

// A payload is a 4-byte video length, the video, a 4-byte extra length and the extra bytes. The
// well-formed case takes 4 + 3 + 4 + 2 = 13 bytes.
TEST(FramePayloadTest, DamagedLengthsReadAsNoParts) {
  const std::vector<uint8_t> video = {1, 2, 3};
  const std::vector<uint8_t> extra = {7, 8};
  // The wrapping cases are picked so that a 32-bit sum would look small enough for the 13 bytes: 8
  // + 3 + 0xFFFFFFFF gives 10, 8 + 3 + 0xFFFFFFFD gives 8, and 8 + 0xFFFFFFF9 gives 1. The bounds
  // check must therefore not rely on such a sum.
  const std::vector<PayloadCase> cases = {
      {"well formed", Join({U32(3), video, U32(2), extra}), true, 3, 2},
      {"trailing bytes are not interpreted", Join({U32(3), video, U32(2), extra, {0xAA}}), true, 3,
       2},
      {"no video, extra only", Join({U32(0), U32(2), extra}), true, 0, 2},
      {"neither part", Join({U32(0), U32(0)}), true, 0, 0},
      {"extra length one too many", Join({U32(3), video, U32(3), extra}), false, 0, 0},
      {"extra length far beyond the end", Join({U32(3), video, U32(1000), extra}), false, 0, 0},
      {"extra length wraps", Join({U32(3), video, U32(0xFFFFFFFFu), extra}), false, 0, 0},
      {"both lengths wrap to zero together", Join({U32(3), video, U32(0xFFFFFFFDu), extra}), false,
       0, 0},
      {"extra bytes cut short", Join({U32(3), video, U32(2), {7}}), false, 0, 0},
      {"extra length cut short", Join({U32(3), video, {2, 0, 0}}), false, 0, 0},
      {"extra length missing", Join({U32(3), video}), false, 0, 0},
      {"video length reaches into the extra length", Join({U32(4), video, U32(2), extra}), false, 0,
       0},
      {"video length wraps", Join({U32(0xFFFFFFF9u), video, U32(2), extra}), false, 0, 0},
      {"shorter than the two lengths", {0, 0, 0, 0, 0, 0, 0}, false, 0, 0},
      {"no bytes", {}, false, 0, 0},
  };
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An allocation of exactly the payload's size, so that a read past it is caught by the
    // address sanitizer.
    const uint32_t size = static_cast<uint32_t>(c.bytes.size());
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (size > 0) std::memcpy(exact.get(), c.bytes.data(), size);

    const FramePayload payload(exact.get(), size);
    EXPECT_EQ(payload.size(), size);
    EXPECT_EQ(payload.whole(), c.whole);
    EXPECT_EQ(payload.video_length(), c.videoLength);
    EXPECT_EQ(payload.extra_length(), c.extraLength);
    // A damaged payload gives null for both parts, so the loop moves on before the offset checks
    // and the memcmp.
    if (!c.whole) {
      EXPECT_EQ(payload.video(), nullptr);
      EXPECT_EQ(payload.extra(), nullptr);
      continue;
    }
    EXPECT_EQ(payload.video(), exact.get() + 4);
    // With 3 video bytes the extra part starts at offset 11. With neither part it is offset 8, one
    // past the end, where the zero-length memcmp below reads nothing.
    EXPECT_EQ(payload.extra(), exact.get() + 8 + c.videoLength);
    EXPECT_EQ(std::memcmp(payload.extra(), extra.data(), c.extraLength), 0);
  }
}

TEST(FramePayloadTest, WriteLaysOutTheVideoAndTheExtraBytes) {
  const std::vector<uint8_t> video = {1, 2, 3};
  const std::vector<uint8_t> extra = {7, 8};
  struct WriteCase {
    const char* name;
    std::vector<uint8_t> video;
    const uint8_t* extra;  // null: the extra bytes are left as they are
    uint32_t extraLength;
    std::vector<uint8_t> expected;  // in a buffer of 0xEE bytes
  };
  // In the last case the extra length is written as 2 while its bytes keep the 0xEE fill, so a
  // caller can reserve that space and fill it separately.
  const std::vector<WriteCase> cases = {
      {"both parts", video, extra.data(), 2, Join({U32(3), video, U32(2), extra})},
      {"no video", {}, extra.data(), 2, Join({U32(0), U32(2), extra})},
      {"no extra bytes", video, nullptr, 0, Join({U32(3), video, U32(0)})},
      {"extra bytes left as they are", video, nullptr, 2,
       Join({U32(3), video, U32(2), {0xEE, 0xEE}})},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t videoLength = static_cast<uint32_t>(c.video.size());
    // The 0xEE fill makes untouched bytes visible, and comparing whole vectors below also checks
    // SizeFor: 3 and 2 must give 13.
    std::vector<uint8_t> out(FramePayload::SizeFor(videoLength, c.extraLength), 0xEE);
    FramePayload::Write(out.data(), c.video.empty() ? nullptr : c.video.data(), videoLength,
                        c.extra, c.extraLength);
    EXPECT_EQ(out, c.expected);
    // Reading the result back ties Write to the view, so both must agree on the layout.
    const FramePayload payload(out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_TRUE(payload.whole());
    EXPECT_EQ(payload.video_length(), videoLength);
    EXPECT_EQ(payload.extra_length(), c.extraLength);
  }
}

TEST(FramePayloadTest, NullPayloadHasNoBytes) {
  // The claimed length of 100 must be dropped for a null pointer, so size() gives 0 and nothing is
  // read.
  const FramePayload payload(nullptr, 100);
  EXPECT_EQ(payload.size(), 0u);
  EXPECT_FALSE(payload.whole());
  EXPECT_EQ(payload.video(), nullptr);
  EXPECT_EQ(payload.extra(), nullptr);
}

}  // namespace
