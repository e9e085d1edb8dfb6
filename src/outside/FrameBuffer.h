// FrameBuffer: the bytes of one frame in memory, owned by the buffer. It keeps the bytes in use
// (length) inside an allocation that may be larger; a new length that fits the allocation reuses
// it, a larger one gets an allocation of exactly that length.
//
// The bytes are allocated with new uint8_t[], so that a buffer given up with Release can be freed
// with delete[] or handed to another buffer with TakeOver. Pointers into the buffer stay valid
// until the next call that changes it or its destruction.
#pragma once

#include <cstdint>
#include <memory>

namespace dvr {

class FrameBuffer {
 public:
  // An empty buffer: no bytes, length 0.
  FrameBuffer() = default;
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // The first byte; null when empty.
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  // Bytes in use; 0 when empty.
  uint32_t length() const { return length_; }
  bool empty() const { return bytes_ == nullptr; }
  // Lends the bytes (they stay the buffer's): *p the start (null when empty), *length the bytes
  // in use. Null arguments are skipped.
  void Lend(uint8_t** p, uint32_t* length) const;

  // Makes the buffer `length` bytes long, all zero. False, with the buffer unchanged, when memory
  // is short.
  bool MakeZeroed(uint32_t length);

  // Makes the buffer a copy of the `length` bytes at p, which may lie inside this buffer (even
  // overlapping the bytes it becomes). False, with the buffer unchanged, when memory is short.
  bool CopyFrom(const uint8_t* p, uint32_t length);

  // Takes over the `length` bytes at p, which come from new uint8_t[] and have no other owner.
  // p at this buffer's own start only changes the length in use. False, with the buffer unchanged
  // and p still the caller's, when p is this buffer's start and `length` exceeds its allocation,
  // or p lies inside the allocation but not at its start.
  bool TakeOver(uint8_t* p, uint32_t length);

  // The frames' buffer replacement: p null with length 0 empties the buffer, p null with any
  // other length is refused (false, unchanged); otherwise CopyFrom when copy is true, else
  // TakeOver, with their results.
  bool Assign(uint8_t* p, uint32_t length, bool copy);

  // Frees the bytes; the buffer is then empty.
  void Clear();
  // Gives up the bytes without freeing them and returns them (null when empty); the buffer is
  // then empty and the caller owns the bytes.
  uint8_t* Release();

  // Makes the buffer `length` bytes long and has fill(start) write its bytes from `keep` to
  // `length`; the first `keep` bytes keep their content. keep must not exceed `length` nor the
  // bytes in use. While fill runs, the bytes held before stay readable at their old addresses,
  // also when a new allocation is made, so a source inside this buffer may be used. False, with
  // the buffer unchanged and fill not called, when memory is short.
  template <typename Fill>
  bool Rebuild(uint32_t length, uint32_t keep, Fill&& fill) {
    std::unique_ptr<uint8_t[]> retired;  // freed only once fill has run
    uint8_t* start = Prepare(length, keep, &retired);
    if (start == nullptr) return false;
    fill(start);
    return true;
  }

 private:
  // Gives the buffer `length` bytes in use and returns its start: in place when they fit the
  // allocation, else in a new allocation that receives the first `keep` bytes, the old one moving
  // to *retired. Bytes from keep on are left for the caller to write. Null when memory is short.
  uint8_t* Prepare(uint32_t length, uint32_t keep, std::unique_ptr<uint8_t[]>* retired);

  uint32_t allocated_ = 0;  // bytes allocated at bytes_, at least length_
  uint32_t length_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace dvr
