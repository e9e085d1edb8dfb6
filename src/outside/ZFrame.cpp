#include "outside/ZFrame.h"

#include <cstring>
#include <functional>
#include <new>

namespace dvr {

uint32_t LoadU32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void StoreU32(uint8_t* p, uint32_t value) { std::memcpy(p, &value, sizeof value); }

const uint8_t* FindVideoPart(const uint8_t* payload, uint32_t size, uint32_t* videoLength) {
  *videoLength = 0;
  if (payload == nullptr || size < 8) return nullptr;
  uint32_t video = LoadU32(payload);
  // After the video length there must be room for the video bytes and the extra length.
  if (video > size - 8) return nullptr;
  uint32_t extra = LoadU32(payload + 4 + video);
  if (extra > size - 8 - video) return nullptr;
  *videoLength = video;
  return payload + 4;
}

}  // namespace dvr

namespace {

constexpr uint32_t kFrameHeaderSize = sizeof(tagBOX_INDEX);  // 40

}  // namespace

CZFrame::CZFrame() : m_dwAllocated(0), m_dwHeaderSize(kFrameHeaderSize), m_dwLength(0) {}

CZFrame::~CZFrame() = default;

uint32_t CZFrame::GetSize() const { return m_dwLength; }

uint32_t CZFrame::GetHeaderSize() const { return kFrameHeaderSize; }

uint32_t CZFrame::GetStatusFlag() const {
  const tagBOX_INDEX* record = GetIndex();
  return record ? record->dwStatus : 0;
}

uint32_t CZFrame::GetVersion() const { return 0x100; }

bool CZFrame::Resize(uint32_t length, uint32_t keep) {
  if (length < m_dwHeaderSize) return false;
  if (keep > m_dwLength) keep = m_dwLength;
  if (keep > length) keep = length;
  if (m_pBuffer && length <= m_dwAllocated) {
    std::memset(m_pBuffer.get() + keep, 0, length - keep);
    m_dwLength = length;
    return true;
  }
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[length]);
  if (!fresh) return false;
  if (keep > 0) std::memcpy(fresh.get(), m_pBuffer.get(), keep);
  std::memset(fresh.get() + keep, 0, length - keep);
  m_pBuffer = std::move(fresh);
  m_dwAllocated = length;
  m_dwLength = length;
  return true;
}

bool CZFrame::Create(uint32_t size) {
  if (size > kMaxDataSize) return false;
  return Resize(m_dwHeaderSize + size, 0);
}

bool CZFrame::Create(uint32_t videoSize, uint32_t extraSize) {
  uint64_t payload = uint64_t{videoSize} + extraSize + 8;
  if (payload > kMaxDataSize) return false;
  if (!Resize(m_dwHeaderSize + static_cast<uint32_t>(payload), 0)) return false;
  uint8_t* data = GetData();
  dvr::StoreU32(data, videoSize);
  dvr::StoreU32(data + 4 + videoSize, extraSize);
  return true;
}

bool CZFrame::SetIndex(const tagBOX_INDEX* record) {
  if (record == nullptr) return false;
  if (!m_pBuffer && !Resize(m_dwHeaderSize, 0)) return false;
  std::memmove(m_pBuffer.get(), record, sizeof(tagBOX_INDEX));
  return true;
}

tagBOX_INDEX* CZFrame::GetIndex() {
  return m_pBuffer ? reinterpret_cast<tagBOX_INDEX*>(m_pBuffer.get()) : nullptr;
}

const tagBOX_INDEX* CZFrame::GetIndex() const {
  return m_pBuffer ? reinterpret_cast<const tagBOX_INDEX*>(m_pBuffer.get()) : nullptr;
}

uint8_t* CZFrame::GetData() { return m_pBuffer ? m_pBuffer.get() + m_dwHeaderSize : nullptr; }

const uint8_t* CZFrame::GetData() const {
  return m_pBuffer ? m_pBuffer.get() + m_dwHeaderSize : nullptr;
}

uint32_t CZFrame::GetDataSize() const { return m_pBuffer ? m_dwLength - m_dwHeaderSize : 0; }

bool CZFrame::UpdateData() { return true; }

void CZFrame::SetBufferNull() {
  (void)m_pBuffer.release();
  m_dwAllocated = 0;
  m_dwLength = 0;
}

void CZFrame::GetBuffer(uint8_t** p, uint32_t* length) const {
  if (p) *p = m_pBuffer.get();
  if (length) *length = m_pBuffer ? m_dwLength : 0;
}

bool CZFrame::SetBuffer(uint8_t* p, uint32_t length, int copy) {
  if (p == nullptr) {
    if (length != 0) return false;
    m_pBuffer.reset();
    m_dwAllocated = 0;
    m_dwLength = 0;
    return true;
  }
  if (length < m_dwHeaderSize || length - m_dwHeaderSize > kMaxDataSize) return false;
  if (copy == 0) {
    if (p == m_pBuffer.get()) {
      // Already ours: only a length within the allocation can be taken.
      if (length > m_dwAllocated) return false;
      m_dwLength = length;
      return true;
    }
    // A pointer into our own buffer is no buffer of its own.
    if (m_pBuffer && std::less<const uint8_t*>()(m_pBuffer.get(), p) &&
        std::less<const uint8_t*>()(p, m_pBuffer.get() + m_dwAllocated))
      return false;
    m_pBuffer.reset(p);
    m_dwAllocated = length;
    m_dwLength = length;
    return true;
  }
  if (m_pBuffer && length <= m_dwAllocated) {
    // p may lie inside our own buffer.
    std::memmove(m_pBuffer.get(), p, length);
    m_dwLength = length;
    return true;
  }
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[length]);
  if (!fresh) return false;
  std::memcpy(fresh.get(), p, length);
  m_pBuffer = std::move(fresh);
  m_dwAllocated = length;
  m_dwLength = length;
  return true;
}

const uint8_t* CZFrame::GetVideoData(uint32_t* length) const {
  uint32_t video = 0;
  const uint8_t* p = dvr::FindVideoPart(GetData(), GetDataSize(), &video);
  if (length) *length = video;
  return p;
}

bool CZFrame::SetVideoData(int index, const uint8_t* p, uint32_t n) {
  if (index != 0) return false;
  if (p == nullptr && n != 0) return false;
  if (n > kMaxDataSize - 8) return false;
  const uint32_t length = m_dwHeaderSize + 8 + n;
  if (m_pBuffer && length <= m_dwAllocated) {
    // Move the bytes first: p may point into this buffer, even into the bytes about to change.
    uint8_t* data = m_pBuffer.get() + m_dwHeaderSize;
    if (n > 0) std::memmove(data + 4, p, n);
    dvr::StoreU32(data, n);
    dvr::StoreU32(data + 4 + n, 0);
    m_dwLength = length;
    return true;
  }
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[length]);
  if (!fresh) return false;
  if (m_pBuffer)
    std::memcpy(fresh.get(), m_pBuffer.get(), m_dwHeaderSize);
  else
    std::memset(fresh.get(), 0, m_dwHeaderSize);
  uint8_t* data = fresh.get() + m_dwHeaderSize;
  dvr::StoreU32(data, n);
  if (n > 0) std::memcpy(data + 4, p, n);
  dvr::StoreU32(data + 4 + n, 0);
  m_pBuffer = std::move(fresh);
  m_dwAllocated = length;
  m_dwLength = length;
  return true;
}
