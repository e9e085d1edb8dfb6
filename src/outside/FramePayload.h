// FramePayload: a read-only view of a frame payload in the three-part form: a u32 video length V,
// the V video bytes, a u32 extra length E, the E extra bytes (audio or metadata). Bytes after the
// extra bytes are not interpreted. Lengths are in host byte order, at any byte address.
//
// The view is bounded by the size it is given and never reads outside it: when the form does not
// lie whole inside those bytes (a length that reaches past them, or too few bytes for the two
// lengths), the view holds no parts: not whole, both parts null with length 0.
//
// The view keeps a pointer to the payload, which must outlive it; it reads the lengths once, when
// constructed.
#pragma once

#include <cstdint>

namespace dvr {

// Reads and writes a u32 at any byte address.
uint32_t LoadU32(const uint8_t* p);
void StoreU32(uint8_t* p, uint32_t value);

class FramePayload {
 public:
  // Offset of the video bytes in the payload, behind the video length.
  static constexpr uint32_t kVideoOffset = 4;

  // Bytes of a payload with `videoLength` video and `extraLength` extra bytes: both plus the two
  // lengths. Computed without overflow.
  static uint64_t SizeFor(uint32_t videoLength, uint32_t extraLength);

  // Writes the form into the SizeFor(videoLength, extraLength) bytes at out: the video length,
  // the videoLength bytes at video, the extra length. video may overlap out; when it is null the
  // video bytes at out are left as they are. The extra bytes are left as they are.
  static void Write(uint8_t* out, const uint8_t* video, uint32_t videoLength, uint32_t extraLength);
  // As Write, and then the extraLength bytes at extra behind the extra length; when extra is null
  // they are left as they are. extra must not overlap out.
  static void Write(uint8_t* out, const uint8_t* video, uint32_t videoLength, const uint8_t* extra,
                    uint32_t extraLength);

  // A view of the `size` bytes at payload; payload null reads as no bytes.
  FramePayload(const uint8_t* payload, uint32_t size);

  // True when the whole form lies inside the payload's bytes.
  bool whole() const { return whole_; }
  // The bytes the view covers: the size given, 0 for a null payload.
  uint32_t size() const { return size_; }
  // The video bytes and their count; null and 0 when the form is not whole.
  const uint8_t* video() const { return whole_ ? payload_ + kVideoOffset : nullptr; }
  uint32_t video_length() const { return videoLength_; }
  // The extra bytes and their count; null and 0 when the form is not whole.
  const uint8_t* extra() const;
  uint32_t extra_length() const { return extraLength_; }

 private:
  const uint8_t* payload_;
  uint32_t size_;
  bool whole_ = false;
  uint32_t videoLength_ = 0;
  uint32_t extraLength_ = 0;
};

}  // namespace dvr
