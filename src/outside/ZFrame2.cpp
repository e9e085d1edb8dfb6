#include "outside/ZFrame2.h"

#include <cstring>
#include <functional>
#include <new>

#include "outside/ZFrame.h"

namespace {

constexpr uint32_t kFrame2HeaderSize = sizeof(tagBOX_INDEX2);  // 60

}  // namespace

CZFrame2::CZFrame2() : m_dwLength(0) {}

CZFrame2::~CZFrame2() = default;

uint32_t CZFrame2::GetSize() const { return m_pBuffer ? m_dwLength : 0; }

uint32_t CZFrame2::GetHeaderSize() const { return kFrame2HeaderSize; }

uint32_t CZFrame2::GetVersion() const { return 0x300; }

CSIBoxIndex* CZFrame2::GetIndex() {
  if (!m_pBuffer) return nullptr;
  return CSIBoxIndex::FromStruct(reinterpret_cast<tagBOX_INDEX2*>(m_pBuffer.get()));
}

const CSIBoxIndex* CZFrame2::GetIndex() const {
  if (!m_pBuffer) return nullptr;
  return CSIBoxIndex::FromStruct(reinterpret_cast<const tagBOX_INDEX2*>(m_pBuffer.get()));
}

uint8_t* CZFrame2::GetData() { return m_pBuffer ? m_pBuffer.get() + kFrame2HeaderSize : nullptr; }

uint32_t CZFrame2::GetDataSize() const { return m_pBuffer ? m_dwLength - kFrame2HeaderSize : 0; }

void CZFrame2::GetBuffer(uint8_t** p, uint32_t* length) const {
  if (p) *p = m_pBuffer.get();
  if (length) *length = GetSize();
}

bool CZFrame2::Create(uint8_t* p, uint32_t length, int copy) {
  if (p == nullptr) {
    if (length != 0) return false;
    m_pBuffer.reset();
    m_dwLength = 0;
    return true;
  }
  if (length < kFrame2HeaderSize || length - kFrame2HeaderSize > kMaxDataSize) return false;
  if (copy == 0) {
    if (p == m_pBuffer.get()) {
      // Already ours: only a length within the buffer can be taken.
      if (length > m_dwLength) return false;
      m_dwLength = length;
      return true;
    }
    // A pointer into our own buffer is no buffer of its own.
    if (m_pBuffer && std::less<const uint8_t*>()(m_pBuffer.get(), p) &&
        std::less<const uint8_t*>()(p, m_pBuffer.get() + m_dwLength))
      return false;
    m_pBuffer.reset(p);
    m_dwLength = length;
    return true;
  }
  // Copy before the old buffer goes: p may point into it.
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[length]);
  if (!fresh) return false;
  std::memcpy(fresh.get(), p, length);
  m_pBuffer = std::move(fresh);
  m_dwLength = length;
  return true;
}

void CZFrame2::SetBufferNull() {
  (void)m_pBuffer.release();
  m_dwLength = 0;
}

bool CZFrame2::GetVideoBuffer(uint8_t** p, uint32_t* length) {
  if (p) *p = nullptr;
  if (length) *length = 0;
  const CSIBoxIndex* record = GetIndex();
  if (record == nullptr) return false;
  const uint32_t size = GetDataSize();
  uint32_t first = 0;
  if (dvr::FindVideoPart(GetData(), size, &first) == nullptr) return false;
  uint32_t count = first;
  if (record->GetFlags() & kIndex2FlagWaterMark) {
    if (first < kDigestSize) return false;
    count = first - kDigestSize;
  }
  // The 16 bytes behind the video bytes must lie inside the payload (4 bytes of first length).
  if (uint64_t{4} + count + kDigestSize > size) return false;
  if (p) *p = GetData() + 4;
  if (length) *length = count;
  return true;
}
