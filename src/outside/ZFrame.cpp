/*
 * Keeps a frame as one contiguous buffer, with the record at offset 0 and the payload at
 * m_dwHeaderSize. The methods that replace the buffer check the size limit first and then leave
 * allocation and ownership to FrameBuffer. The getters work out their pointers and sizes from the
 * current buffer on each call, so there is no cached state to refresh after a change. An empty
 * m_buffer stands for a frame without a record.
 */
#include "outside/ZFrame.h"

#include <cstring>

namespace {

constexpr uint32_t kFrameHeaderSize = sizeof(tagBOX_INDEX);  // 40

}  // namespace

CZFrame::CZFrame() : m_dwHeaderSize(kFrameHeaderSize) {}

CZFrame::~CZFrame() = default;

uint32_t CZFrame::GetSize() const { return m_buffer.length(); }

uint32_t CZFrame::GetHeaderSize() const { return kFrameHeaderSize; }

uint32_t CZFrame::GetStatusFlag() const {
  const tagBOX_INDEX* record = GetIndex();
  return record ? record->dwStatus : 0;
}

uint32_t CZFrame::GetVersion() const { return 0x100; }

bool CZFrame::IsFrameLength(uint32_t length) const {
  // The first test must come first: with a length below 40 the unsigned subtraction would wrap
  // around.
  return length >= m_dwHeaderSize && length - m_dwHeaderSize <= kMaxDataSize;
}

bool CZFrame::Create(uint32_t size) {
  // Checking before adding the header keeps the 32-bit sum from wrapping; the largest buffer is
  // 268435456 + 40 bytes.
  if (size > kMaxDataSize) return false;
  return m_buffer.MakeZeroed(m_dwHeaderSize + size);
}

bool CZFrame::CreateUnfilled(uint32_t size) {
  if (size > kMaxDataSize) return false;
  // Keeps no old bytes and clears just the record, which saves zeroing a large payload that is
  // about to be overwritten.
  return m_buffer.Rebuild(m_dwHeaderSize + size, 0,
                          [&](uint8_t* start) { std::memset(start, 0, m_dwHeaderSize); });
}

bool CZFrame::Create(uint32_t videoSize, uint32_t extraSize) {
  // The total is held in 64 bits: 4294967295 video bytes and 1 extra byte need 4294967304, which
  // cut to 32 bits would be 8 and pass the limit.
  const uint64_t payload = dvr::FramePayload::SizeFor(videoSize, extraSize);
  if (payload > kMaxDataSize) return false;
  if (!m_buffer.MakeZeroed(m_dwHeaderSize + static_cast<uint32_t>(payload))) return false;
  dvr::FramePayload::Write(GetData(), nullptr, videoSize, extraSize);
  return true;
}

bool CZFrame::SetIndex(const tagBOX_INDEX* record) {
  if (record == nullptr) return false;
  if (m_buffer.empty() && !m_buffer.MakeZeroed(m_dwHeaderSize)) return false;
  // The record may be this frame's own, from GetIndex, so source and target can overlap, which
  // memmove permits.
  std::memmove(m_buffer.data(), record, sizeof(tagBOX_INDEX));
  return true;
}

tagBOX_INDEX* CZFrame::GetIndex() { return reinterpret_cast<tagBOX_INDEX*>(m_buffer.data()); }

const tagBOX_INDEX* CZFrame::GetIndex() const {
  return reinterpret_cast<const tagBOX_INDEX*>(m_buffer.data());
}

uint8_t* CZFrame::GetData() {
  return m_buffer.empty() ? nullptr : m_buffer.data() + m_dwHeaderSize;
}

const uint8_t* CZFrame::GetData() const {
  return m_buffer.empty() ? nullptr : m_buffer.data() + m_dwHeaderSize;
}

uint32_t CZFrame::GetDataSize() const {
  // Cannot wrap, since the methods here that fill the buffer make or accept at least a header's
  // length.
  return m_buffer.empty() ? 0 : m_buffer.length() - m_dwHeaderSize;
}

bool CZFrame::UpdateData() { return true; }

void CZFrame::SetBufferNull() { (void)m_buffer.Release(); }

void CZFrame::GetBuffer(uint8_t** p, uint32_t* length) const { m_buffer.Lend(p, length); }

bool CZFrame::SetBuffer(uint8_t* p, uint32_t length, int copy) {
  // A null p skips this test; Assign then decides between emptying the frame and refusing.
  if (p != nullptr && !IsFrameLength(length)) return false;
  return m_buffer.Assign(p, length, copy != 0);
}

const uint8_t* CZFrame::GetVideoData(uint32_t* length) const {
  const dvr::FramePayload payload(GetData(), GetDataSize());
  if (length) *length = payload.video_length();
  return payload.video();
}

bool CZFrame::SetVideoData(int index, const uint8_t* p, uint32_t n) {
  if (index != 0) return false;
  if (p == nullptr && n != 0) return false;
  const uint64_t payload = dvr::FramePayload::SizeFor(n, 0);
  if (payload > kMaxDataSize) return false;
  // The record stays; a frame without one gets a zeroed record.
  const uint32_t keep = m_buffer.empty() ? 0 : m_dwHeaderSize;
  // With a record and n = 100, the payload is 108 bytes and the new buffer 148, of which the first
  // 40 are kept.
  return m_buffer.Rebuild(m_dwHeaderSize + static_cast<uint32_t>(payload), keep,
                          [&](uint8_t* start) {
                            // Clears the part of the record that was not kept: nothing when there
                            // was a record, all 40 bytes when there was none.
                            std::memset(start + keep, 0, m_dwHeaderSize - keep);
                            dvr::FramePayload::Write(start + m_dwHeaderSize, p, n, 0);
                          });
}
