// CZFrame: one frame in memory. Its buffer holds the frame's index record (tagBOX_INDEX, 40
// bytes) followed by the payload.
//
// The payload of a recorded frame has three parts: a u32 video length V, the V video bytes, a
// u32 extra length E, the E extra bytes (audio or metadata). The frame keeps the payload as
// bytes; GetVideoData interprets it on each call and never reads outside the buffer.
//
// Ownership: the frame owns its buffer, which is allocated with new uint8_t[]. GetBuffer lends
// the buffer (it stays the frame's); SetBufferNull gives it up without freeing it, after which
// whoever took the pointer frees it with delete[] or hands it to another frame with
// SetBuffer(p, n, 0). Pointers into the buffer (GetIndex, GetData, GetVideoData, GetBuffer) stay
// valid until the next call that changes the buffer (Create, SetBuffer, SetVideoData, SetIndex
// on an empty frame, SetBufferNull) or the frame's destruction.
#pragma once

#include <cstdint>

#include "format/BoxFormat.h"
#include "outside/FrameBuffer.h"
#include "outside/FramePayload.h"

class CZFrame {
 public:
  // The largest payload a frame accepts, in bytes. Larger requests are refused.
  static constexpr uint32_t kMaxDataSize = 256u << 20;

  // An empty frame: no buffer, no record.
  CZFrame();
  CZFrame(const CZFrame&) = delete;
  CZFrame& operator=(const CZFrame&) = delete;

  // Bytes in the buffer: record and payload; 0 without a buffer.
  virtual uint32_t GetSize() const;
  // Bytes of the record at the head of the buffer: 40.
  virtual uint32_t GetHeaderSize() const;
  // The record's dwStatus; 0 without a buffer.
  virtual uint32_t GetStatusFlag() const;
  virtual ~CZFrame();
  // The frame layout: 0x100.
  virtual uint32_t GetVersion() const;

  // Replaces the buffer with a zeroed one for a zeroed record and `size` payload bytes. Returns
  // false (the frame unchanged) when size is above kMaxDataSize or memory is short.
  bool Create(uint32_t size);
  // As Create, but the payload bytes are left for the caller to fill (a reader that fills them
  // from a file at once); the record is zeroed. A caller that cannot fill them all discards the
  // frame.
  bool CreateUnfilled(uint32_t size);
  // Replaces the buffer with a zeroed record and a payload in the three-part form with room for
  // `videoSize` video bytes and `extraSize` extra bytes: both lengths are written, the bytes are
  // zero. The payload is videoSize + extraSize + 8 bytes. Returns false (the frame unchanged)
  // when that is above kMaxDataSize or memory is short.
  bool Create(uint32_t videoSize, uint32_t extraSize);

  // Copies the record to the head of the buffer; a frame without a buffer gets one with an empty
  // payload first. Returns false for a null record or when memory is short.
  bool SetIndex(const tagBOX_INDEX* record);
  // The record at the head of the buffer; null without a buffer.
  tagBOX_INDEX* GetIndex();
  const tagBOX_INDEX* GetIndex() const;
  // The payload (head plus header size); null without a buffer.
  uint8_t* GetData();
  const uint8_t* GetData() const;
  // Payload bytes; 0 without a buffer.
  uint32_t GetDataSize() const;
  // Called once the payload has been read into GetData(). The payload is interpreted on demand,
  // so nothing needs refreshing; always true.
  bool UpdateData();

  // Gives up the buffer without freeing it; the frame is then empty. The caller must have taken
  // the pointer (GetBuffer) and now owns it.
  void SetBufferNull();
  // Lends the whole buffer: *p its start (null when empty), *length its size. Null arguments are
  // skipped.
  void GetBuffer(uint8_t** p, uint32_t* length) const;
  // Replaces the buffer with the `length` bytes at p, which must begin with a record.
  // copy 1 (the default): the bytes are copied and p stays the caller's; p may point into this
  // frame's own buffer. copy 0: the frame takes over p, which must come from new uint8_t[] (for
  // example a buffer given up with SetBufferNull); taking over this frame's own buffer only
  // changes the length in use. p null with length 0 empties the frame. Returns false, with the
  // frame unchanged and p still the caller's, when p is null with a nonzero length, length is
  // below the header size or its payload above kMaxDataSize, memory is short, or (copy 0) p
  // points inside this frame's buffer but not at its start, or beyond its allocation.
  bool SetBuffer(uint8_t* p, uint32_t length, int copy = 1);

  // The video bytes of the payload and their count. Null with *length 0 when the payload does not
  // hold the whole three-part form inside the buffer. length may be null.
  const uint8_t* GetVideoData(uint32_t* length) const;
  // Makes the payload the three-part form of the n bytes at p with no extra bytes: n, the bytes,
  // 0. The record is kept; its dwDataSize is not changed. Only index 0 (the video) can be set.
  // Returns false, with the frame unchanged, for another index, p null with n nonzero, a payload
  // above kMaxDataSize, or when memory is short. p may point into this frame's own buffer.
  bool SetVideoData(int index, const uint8_t* p, uint32_t n);

 protected:
  // True when a buffer of `length` bytes holds a record and a payload of at most kMaxDataSize.
  bool IsFrameLength(uint32_t length) const;

  uint32_t m_dwHeaderSize;    // offset of the payload in the buffer
  dvr::FrameBuffer m_buffer;  // the record and the payload; empty when the frame is
};
