#include "box/BoxManagerReader.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "format/ResultCodes.h"
#include "platform/File.h"
#include "util/ZUtil.h"

namespace {

constexpr int64_t kSubBlockLast = int64_t{kSubBlockRecords} - 1;

int64_t SubBlockBegin(int32_t n) { return int64_t{kSubBlockRecords} * n; }

bool HasBit(int32_t mask, uint32_t bit) { return (static_cast<uint32_t>(mask) >> (bit % 32)) & 1u; }

}  // namespace

CBoxManagerReader::CBoxManagerReader(dvr::Env* env) : CBoxManagerBase(env) {}

CBoxManagerReader::~CBoxManagerReader() { CBoxManagerReader::CloseBox(); }

int32_t CBoxManagerReader::CloseBox() {
  m_lCurrentOffset = 0;
  m_bSearchStop = 0;
  return CBoxManagerBase::CloseBox();
}

// --- Segmented boxes ---------------------------------------------------------------------------

int32_t CBoxManagerReader::GetSubID(const tagBOX_FRAMEID*, int32_t*) { return rc::kNotReady; }

int32_t CBoxManagerReader::SetConstitutionData(dvr::BoxReuseCheck* catalogue) {
  m_pConstitutionData = catalogue;
  return rc::kOk;
}

int32_t CBoxManagerReader::SetData(const tagBOX_FRAMEID*, const void*, uint32_t) {
  return rc::kNotReady;
}

int32_t CBoxManagerReader::SetData(CZFrame*) { return rc::kNotReady; }

int32_t CBoxManagerReader::GetIndexSubBlock(int32_t, tagBOX_INDEX*, int32_t*) {
  return rc::kNotReady;
}

int32_t CBoxManagerReader::SearchFrameRemote(int32_t, const tagBOX_FRAMEID*) {
  return rc::kNotReady;
}

int32_t CBoxManagerReader::WriteIndex(int32_t, const tagBOX_INDEX*, int32_t) {
  return rc::kNotReady;
}

int32_t CBoxManagerReader::WriteData(uint32_t, const void*, uint32_t) { return rc::kNotReady; }

int32_t CBoxManagerReader::TimeCompare(int32_t time, int32_t* position) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  if (position == nullptr) return rc::kBadArgument;
  int32_t first = _GetFirstSubItem();
  int32_t last = _GetLastSubItem();
  if (first < 0) return rc::kBoxEmpty;
  int64_t count = m_indexHeader.lItemCount;
  tagBOX_INDEX record;
  ReadRecord(SubBlockBegin(first), &record);
  int32_t firstTime = record.frameID.lTime;
  int64_t lastRecord = count <= SubBlockBegin(last) + kSubBlockRecords
                           ? count - 1
                           : SubBlockBegin(last) + kSubBlockLast;
  ReadRecord(lastRecord, &record);
  int32_t lastTime = record.frameID.lTime;
  *position = time < firstTime ? -1 : (time > lastTime ? 1 : 0);
  return rc::kOk;
}

// --- Searches ----------------------------------------------------------------------------------

int32_t CBoxManagerReader::SearchFrame(const tagBOX_FRAMEID* id, int32_t firstRecord) {
  if (!IsReadable()) return rc::kNotReady;
  if (id == nullptr) return rc::kBadArgument;
  m_lCurrentOffset = _BinSearch(id, firstRecord);
  return m_lCurrentOffset == -1 ? rc::kNotFound : rc::kOk;
}

int32_t CBoxManagerReader::SearchFrame(int32_t time, int32_t forward) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  // Records beyond the end of the .bix file were never stored: the walk ends there, however far
  // a damaged count or sub-block table reaches.
  const int64_t count = std::min<int64_t>(m_indexHeader.lItemCount, RecordsInFile());
  tagBOX_INDEX record;
  if (forward) {
    int32_t n = _GetFirstSubItem();
    if (n < 0) return rc::kBoxEmpty;
    int64_t current = SubBlockBegin(n);
    while (current < count) {
      SetCurrent(current);
      ReadRecord(current, &record);
      if (record.frameID.lTime >= time) return rc::kOk;
      ++current;
      if (current > SubBlockBegin(n) + kSubBlockLast) {
        n = _GetNextSubItem(n);
        if (n < 0) return rc::kNotFound;
        current = SubBlockBegin(n);
      }
    }
    return rc::kNotFound;
  }
  int32_t n = _GetLastSubItem();
  if (n < 0) return rc::kBoxEmpty;
  // A table entry beyond the count (a damaged header) holds no record to examine.
  while (n >= 0 && SubBlockBegin(n) >= count) n = _GetPrevSubItem(n);
  if (n < 0) return rc::kNotFound;
  auto lastOf = [count](int32_t block) {
    return std::min(SubBlockBegin(block) + kSubBlockLast, count - 1);
  };
  int64_t current = lastOf(n);
  while (current >= 0) {
    SetCurrent(current);
    ReadRecord(current, &record);
    if (record.frameID.lTime <= time) return rc::kOk;
    --current;
    if (current < SubBlockBegin(n)) {
      n = _GetPrevSubItem(n);
      if (n < 0) return rc::kNotFound;
      current = lastOf(n);
    }
  }
  return rc::kNotFound;
}

int32_t CBoxManagerReader::GetFrameOffset(int32_t record, CZFrame** frame) {
  if (!IsReadable()) return rc::kNotReady;
  m_lCurrentOffset = record;
  return _LoadZFrame(frame) ? rc::kOk : rc::kShortRecord;
}

int32_t CBoxManagerReader::LineSearch(int32_t time) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  m_lCurrentOffset = _BinSearch(time, 0);
  return rc::kOk;
}

int32_t CBoxManagerReader::TimeCheck(int32_t time) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  // A box without records holds no time: the time counts as lying before it.
  if (m_indexHeader.lItemCount <= 0) return -1;
  tagBOX_INDEX record;
  _LoadIndex(0, &record);
  if (time < record.frameID.lTime) return -1;
  _LoadIndex(m_indexHeader.lItemCount - 1, &record);
  if (int64_t{time} > int64_t{record.frameID.lTime} + 59) return 1;
  return 0;
}

int32_t CBoxManagerReader::GetLastIndex(tagBOX_INDEX* record) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  if (record == nullptr) return rc::kBadArgument;
  if (m_indexHeader.lItemCount <= 0) return rc::kBoxEmpty;
  return _LoadIndex(m_indexHeader.lItemCount - 1, record);
}

int32_t CBoxManagerReader::OverWriteCheck() {
  if (!(m_lOpenFlags & kOpenOverWriteCheck) || m_pConstitutionData == nullptr) return rc::kOk;
  tagIDENTIFY id{m_indexHeader.lBoxID};
  int written = 0;
  // A catalogue without records answers 0: nothing says the box was reused.
  m_pConstitutionData->IsFileWrite(&id, &written);
  return written ? rc::kBoxReused : rc::kOk;
}

// --- Selects -----------------------------------------------------------------------------------

int32_t CBoxManagerReader::GetSensorSelect(int32_t* mask) {
  if (mask == nullptr) return rc::kBadArgument;
  *mask = m_lSensorSelect;
  return rc::kOk;
}

int32_t CBoxManagerReader::SetSensorSelect(int32_t mask) {
  m_lSensorSelect = mask;
  return rc::kOk;
}

int32_t CBoxManagerReader::SetCameraSelect(int32_t mask) {
  m_lCameraSelect = mask;
  return rc::kOk;
}

int32_t CBoxManagerReader::GetCameraSelect(int32_t* mask) {
  if (mask == nullptr) return rc::kBadArgument;
  *mask = m_lCameraSelect;
  return rc::kOk;
}

int32_t CBoxManagerReader::CheckSelect(int32_t kind, int32_t* mask) {
  if (mask == nullptr) return rc::kBadArgument;
  if (kind == kSelectCamera) {
    *mask = m_lCameraSelect & static_cast<int32_t>(m_indexHeader.dwCameraMask);
  } else if (kind == kSelectSensor) {
    *mask = m_lSensorSelect & static_cast<int32_t>(m_indexHeader.dwSensorMask);
  } else {
    return rc::kBadArgument;
  }
  return rc::kOk;
}

int32_t CBoxManagerReader::SetSearchStop(int32_t flag) {
  m_bSearchStop = flag;
  return rc::kOk;
}

int32_t CBoxManagerReader::SetCurrentOffset(int32_t record) {
  if (!IsReadable()) return rc::kNotReady;
  if (static_cast<uint32_t>(record) > static_cast<uint32_t>(m_indexHeader.lItemCount))
    return rc::kBeyondCount;
  m_lCurrentOffset = record;
  return rc::kOk;
}

// --- Protected ---------------------------------------------------------------------------------

int32_t CBoxManagerReader::_LoadZFrame(CZFrame** frame, const tagBOX_INDEX* record) {
  if (frame == nullptr) return 1;
  *frame = nullptr;
  tagBOX_INDEX item;
  if (record != nullptr) {
    item = *record;
  } else {
    _LoadIndex(m_lCurrentOffset, &item);
  }
  const uint32_t size = item.dwDataSize;
  if (size > CZFrame::kMaxDataSize) return 0;
  // The payload must lie inside the .box file before anything is allocated for it.
  if (size != 0) {
    if (!m_pFrameFile || m_pFrameFile->m_hFile == -1) return 0;
    uint64_t end = uint64_t{item.dwDataOffset} + size;
    if (end > static_cast<uint64_t>(m_pFrameFile->GetLength())) return 0;
  }
  auto made = std::make_unique<CZFrame>();
  if (!made->Create(size) || !made->SetIndex(&item)) return 0;
  if (size != 0) {
    m_pFrameFile->Seek(item.dwDataOffset, CFile::begin);
    if (m_pFrameFile->Read(made->GetData(), size) != size) return 0;
    made->UpdateData();
  }
  *frame = made.release();
  return 1;
}

bool CBoxManagerReader::_IsMatchItem(const tagBOX_INDEX* record, int32_t) {
  return HasBit(m_lCameraSelect, record->frameID.byCamera) &&
         HasBit(m_lSensorSelect, record->bySensor);
}

int32_t CBoxManagerReader::_BinSearch(const tagBOX_FRAMEID* id, int32_t firstRecord) {
  int64_t low = firstRecord;
  int64_t high = int64_t{m_indexHeader.lItemCount} - 1;
  tagBOX_INDEX record;
  while (low <= high) {
    int64_t middle = (low + high) / 2;
    ReadRecord(middle, &record);
    // Positive when the identity orders after the record.
    int32_t order = CZUtil::FrameIDCompare(&record.frameID, id);
    if (order > 0) {
      low = middle + 1;
    } else if (order < 0) {
      high = middle - 1;
    } else {
      return static_cast<int32_t>(middle);
    }
  }
  return -1;
}

int32_t CBoxManagerReader::_BinSearch(int32_t time, int32_t firstRecord) {
  int64_t low = firstRecord;
  int64_t high = int64_t{m_indexHeader.lItemCount} - 1;
  int64_t middle = firstRecord;
  tagBOX_INDEX record;
  while (low <= high) {
    middle = (low + high) / 2;
    ReadRecord(middle, &record);
    if (time > record.frameID.lTime) {
      low = middle + 1;
    } else if (time < record.frameID.lTime) {
      high = middle - 1;
    } else {
      break;
    }
  }
  return static_cast<int32_t>(middle);
}

int32_t CBoxManagerReader::_GetFirstSubItem() { return _GetNextSubItem(-1); }

int32_t CBoxManagerReader::_GetLastSubItem() { return _GetPrevSubItem(kSubBlockCount); }

int32_t CBoxManagerReader::_GetNextSubItem(int32_t n) {
  for (int32_t m = std::max(n + 1, 0); m < static_cast<int32_t>(kSubBlockCount); ++m)
    if (m_indexHeader.abySubBlock[m]) return m;
  return -1;
}

int32_t CBoxManagerReader::_GetPrevSubItem(int32_t n) {
  for (int32_t m = std::min(n, static_cast<int32_t>(kSubBlockCount)) - 1; m >= 0; --m)
    if (m_indexHeader.abySubBlock[m]) return m;
  return -1;
}

bool CBoxManagerReader::_IsValidSubID(int32_t n) {
  return n >= 0 && n < static_cast<int32_t>(kSubBlockCount) && m_indexHeader.abySubBlock[n];
}

void CBoxManagerReader::SetCurrent(int64_t record) {
  m_lCurrentOffset = static_cast<int32_t>(std::clamp<int64_t>(
      record, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
