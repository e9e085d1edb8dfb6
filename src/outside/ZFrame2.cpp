/*
 * Holds a frame of the second layout in one buffer, a 60-byte record followed by the payload.
 * Buffers enter through Create, which checks their length but not their contents. GetVideoBuffer
 * therefore examines the payload form and the record's flags at each call before it gives out a
 * pointer.
 */
#include "outside/ZFrame2.h"

#include "outside/FramePayload.h"

namespace {

constexpr uint32_t kFrame2HeaderSize = sizeof(tagBOX_INDEX2);  // 60

}  // namespace

CZFrame2::CZFrame2() = default;

CZFrame2::~CZFrame2() = default;

uint32_t CZFrame2::GetSize() const { return m_buffer.length(); }

uint32_t CZFrame2::GetHeaderSize() const { return kFrame2HeaderSize; }

uint32_t CZFrame2::GetVersion() const { return 0x300; }

CSIBoxIndex* CZFrame2::GetIndex() {
  if (m_buffer.empty()) return nullptr;
  return CSIBoxIndex::FromStruct(reinterpret_cast<tagBOX_INDEX2*>(m_buffer.data()));
}

const CSIBoxIndex* CZFrame2::GetIndex() const {
  if (m_buffer.empty()) return nullptr;
  return CSIBoxIndex::FromStruct(reinterpret_cast<const tagBOX_INDEX2*>(m_buffer.data()));
}

uint8_t* CZFrame2::GetData() {
  return m_buffer.empty() ? nullptr : m_buffer.data() + kFrame2HeaderSize;
}

uint32_t CZFrame2::GetDataSize() const {
  // Cannot wrap, because Create refuses a buffer shorter than the record.
  return m_buffer.empty() ? 0 : m_buffer.length() - kFrame2HeaderSize;
}

void CZFrame2::GetBuffer(uint8_t** p, uint32_t* length) const { m_buffer.Lend(p, length); }

bool CZFrame2::Create(uint8_t* p, uint32_t length, int copy) {
  // The lower bound is tested first so that the subtraction cannot wrap.
  if (p != nullptr && (length < kFrame2HeaderSize || length - kFrame2HeaderSize > kMaxDataSize))
    return false;
  return m_buffer.Assign(p, length, copy != 0);
}

void CZFrame2::SetBufferNull() { (void)m_buffer.Release(); }

bool CZFrame2::GetVideoBuffer(uint8_t** p, uint32_t* length) {
  // Clearing the outputs first lets each early return below report failure without further work.
  if (p) *p = nullptr;
  if (length) *length = 0;
  const CSIBoxIndex* record = GetIndex();
  if (record == nullptr) return false;
  const dvr::FramePayload payload(GetData(), GetDataSize());
  if (!payload.whole()) return false;
  uint32_t count = payload.video_length();
  // A watermarked first part of 1016 bytes gives 1000 video bytes, and 4 + 1000 + 16 fits its
  // payload of 1024. Without the flag, 1000 video bytes in a payload of 1008 are refused, because
  // 1020 bytes would be needed.
  if (record->GetFlags() & kIndex2FlagWaterMark) {
    if (count < kDigestSize) return false;
    count -= kDigestSize;
  }
  // The 16 bytes behind the video bytes must lie inside the payload.
  if (uint64_t{dvr::FramePayload::kVideoOffset} + count + kDigestSize > payload.size())
    return false;
  if (p) *p = GetData() + dvr::FramePayload::kVideoOffset;
  if (length) *length = count;
  return true;
}
