// CZFrame2: one frame of the second layout in memory. Its buffer holds the second-version index
// record (tagBOX_INDEX2, 60 bytes) followed by the payload in the three-part form of CZFrame (a
// u32 length, those bytes, a u32 extra length, the extra bytes).
//
// A frame whose record has the watermark bit (kIndex2FlagWaterMark of dwFlags) carries its
// 16-byte watermark digest at the end of the first part, right behind the video bytes: the
// first length then counts the video bytes and the digest.
//
// Ownership is that of CZFrame: the frame owns its buffer (allocated with new uint8_t[]);
// GetBuffer lends it, SetBufferNull gives it up unfreed. Pointers into the buffer stay valid until
// the next call that changes the buffer or the frame's destruction.
#pragma once

#include <cstdint>

#include "format/SIBoxIndex.h"
#include "outside/FrameBuffer.h"

class CZFrame2 {
 public:
  // The largest payload a frame accepts, in bytes.
  static constexpr uint32_t kMaxDataSize = 256u << 20;
  // Bytes of the watermark digest behind the video bytes.
  static constexpr uint32_t kDigestSize = 16;

  // An empty frame: no buffer, no record.
  CZFrame2();
  CZFrame2(const CZFrame2&) = delete;
  CZFrame2& operator=(const CZFrame2&) = delete;

  // Bytes in the buffer: record and payload; 0 without a buffer.
  virtual uint32_t GetSize() const;
  // Bytes of the record at the head of the buffer: 60.
  virtual uint32_t GetHeaderSize() const;
  virtual ~CZFrame2();
  // The frame layout: 0x300.
  virtual uint32_t GetVersion() const;

  // The record at the head of the buffer; null without a buffer.
  CSIBoxIndex* GetIndex();
  const CSIBoxIndex* GetIndex() const;
  // The payload after the record and its size; null and 0 without a buffer.
  uint8_t* GetData();
  uint32_t GetDataSize() const;

  // Lends the whole buffer: *p its start (null when empty), *length its size. Null arguments are
  // skipped.
  void GetBuffer(uint8_t** p, uint32_t* length) const;
  // Replaces the buffer with the `length` bytes at p, which must begin with a record, with the
  // ownership rules of CZFrame::SetBuffer: copy 1 (the default) copies and p stays the caller's,
  // copy 0 takes over p (from new uint8_t[]). p null with length 0 empties the frame. False, with
  // the frame unchanged and p still the caller's, on a null p with a nonzero length, a length
  // below the header size, a payload above kMaxDataSize, short memory, or (copy 0) a p inside
  // this frame's buffer but not at its start, or at its start with a length beyond the buffer's
  // allocation (a buffer taken over at a shorter length keeps its whole allocation).
  bool Create(uint8_t* p, uint32_t length, int copy = 1);
  // Gives up the buffer without freeing it; the frame is then empty. The caller must have taken
  // the pointer (GetBuffer) and now owns it.
  void SetBufferNull();

  // The video bytes: *p their start and *length their count, without the digest of a
  // watermarked frame. A pointer is given only when the whole three-part form lies inside the
  // buffer and the 16 bytes at *p + *length do too (the digest of a watermarked frame); otherwise
  // *p is null, *length 0 and the result false. Null arguments are skipped.
  bool GetVideoBuffer(uint8_t** p, uint32_t* length);

 protected:
  dvr::FrameBuffer m_buffer;  // the record and the payload; empty when the frame is
};
