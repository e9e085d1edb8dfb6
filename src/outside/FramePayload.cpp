/*
 * Writes and reads the length-prefixed payload form. Both writers share one path for the lengths
 * and the video bytes; the reader settles at construction whether the form fits, and its accessors
 * rely on that result.
 */
#include "outside/FramePayload.h"

#include <cstring>

namespace dvr {

namespace {

constexpr uint32_t kLengthSize = sizeof(uint32_t);

}  // namespace

uint32_t LoadU32(const uint8_t* p) {
  uint32_t value;
  // A direct u32 read through p would need an aligned address.
  std::memcpy(&value, p, sizeof value);
  return value;
}

void StoreU32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, sizeof value); }

uint64_t FramePayload::SizeFor(uint32_t videoLength, uint32_t extraLength) {
  // Widening the first operand makes the whole sum 64-bit: two lengths of 0xFFFFFFFF give
  // 0x200000006 instead of wrapping.
  return uint64_t{videoLength} + extraLength + 2 * kLengthSize;
}

void FramePayload::Write(uint8_t* out, const uint8_t* video, uint32_t videoLength,
                         uint32_t extraLength) {
  // The video bytes move first: they may lie where the lengths go.
  if (video != nullptr && videoLength > 0) std::memmove(out + kVideoOffset, video, videoLength);
  StoreU32(out, videoLength);
  StoreU32(out + kVideoOffset + videoLength, extraLength);
}

void FramePayload::Write(uint8_t* out, const uint8_t* video, uint32_t videoLength,
                         const uint8_t* extra, uint32_t extraLength) {
  Write(out, video, videoLength, extraLength);
  if (extra != nullptr && extraLength > 0)
    std::memcpy(out + kVideoOffset + videoLength + kLengthSize, extra, extraLength);
}

FramePayload::FramePayload(const uint8_t* payload, uint32_t size)
    : payload_(payload), size_(payload ? size : 0) {
  // With fewer than 8 bytes the subtractions below would wrap to a huge limit.
  if (payload == nullptr || size < 2 * kLengthSize) return;
  const uint32_t video = LoadU32(payload);
  // Behind the video length there must be room for the video bytes and the extra length.
  if (video > size - 2 * kLengthSize) return;
  const uint32_t extra = LoadU32(payload + kVideoOffset + video);
  // With size 20 and video 5, at most 7 extra bytes fit.
  if (extra > size - 2 * kLengthSize - video) return;
  whole_ = true;
  videoLength_ = video;
  extraLength_ = extra;
}

const uint8_t* FramePayload::extra() const {
  return whole_ ? payload_ + kVideoOffset + videoLength_ + kLengthSize : nullptr;
}

}  // namespace dvr
