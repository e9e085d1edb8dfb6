/*
 * Holds one frame's bytes and replaces them by zero fill, copy or change of owner. MakeZeroed and
 * CopyFrom go through Rebuild, which lets Prepare find room, runs the fill and only then frees a
 * replaced allocation. Assign chooses between copying and taking over.
 */
#include "outside/FrameBuffer.h"

#include <cstring>
#include <functional>
#include <new>

namespace dvr {

uint8_t* FrameBuffer::Prepare(uint32_t length, uint32_t keep, std::unique_ptr<uint8_t[]>* retired) {
  // Without the null test, length 0 on an empty buffer would return null, which callers read as
  // short memory.
  if (bytes_ && length <= allocated_) {
    length_ = length;
    return bytes_.get();
  }
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[length]);
  if (!fresh) return nullptr;
  if (keep > 0) std::memcpy(fresh.get(), bytes_.get(), keep);
  *retired = std::move(bytes_);
  bytes_ = std::move(fresh);
  allocated_ = length;
  length_ = length;
  return bytes_.get();
}

void FrameBuffer::Lend(uint8_t** p, uint32_t* length) const {
  if (p) *p = bytes_.get();
  if (length) *length = length_;
}

bool FrameBuffer::MakeZeroed(uint32_t length) {
  return Rebuild(length, 0, [&](uint8_t* start) { std::memset(start, 0, length); });
}

bool FrameBuffer::CopyFrom(const uint8_t* p, uint32_t length) {
  // When the length fits in place, p may overlap start, so memcpy would not do.
  return Rebuild(length, 0, [&](uint8_t* start) { std::memmove(start, p, length); });
}

bool FrameBuffer::TakeOver(uint8_t* p, uint32_t length) {
  uint8_t* own = bytes_.get();
  // Handled apart because reset with the pointer already held would free the bytes still in use.
  if (p == own) {
    if (length > allocated_) return false;
    length_ = length;
    return true;
  }
  // A pointer into this allocation is no allocation of its own.
  if (own && std::less<const uint8_t*>()(own, p) &&
      std::less<const uint8_t*>()(p, own + allocated_))
    return false;
  bytes_.reset(p);
  allocated_ = length;
  length_ = length;
  return true;
}

bool FrameBuffer::Assign(uint8_t* p, uint32_t length, bool copy) {
  if (p == nullptr) {
    if (length != 0) return false;
    Clear();
    return true;
  }
  return copy ? CopyFrom(p, length) : TakeOver(p, length);
}

void FrameBuffer::Clear() {
  bytes_.reset();
  allocated_ = 0;
  length_ = 0;
}

uint8_t* FrameBuffer::Release() {
  allocated_ = 0;
  length_ = 0;
  return bytes_.release();
}

}  // namespace dvr
