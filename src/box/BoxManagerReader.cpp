#include "box/BoxManagerReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "format/ResultCodes.h"
#include "platform/File.h"
#include "util/ZUtil.h"

namespace {

// Distance from a sub-block's first record to its last: sub-block 1 begins at record 1024 and ends
// at 1024 + 1023 = 2047.
constexpr int64_t kSubBlockLast = int64_t{kSubBlockRecords} - 1;

// The product is taken in 64 bits, so a large sub-block number cannot overflow it.
int64_t SubBlockBegin(int32_t n) { return int64_t{kSubBlockRecords} * n; }

// The bit number wraps at 32, which keeps the shift defined for any camera or sensor byte: 33
// tests bit 1.
bool HasBit(int32_t mask, uint32_t bit) { return (static_cast<uint32_t>(mask) >> (bit % 32)) & 1u; }

// True when `length` bytes at `data` can be a stored payload: a frame can load it back.
bool IsPayload(const void* data, uint32_t length) {
  // A null pointer passes only together with length 0, which stands for an empty payload.
  return (data != nullptr || length == 0) && length <= CZFrame::kMaxDataSize;
}

// Highest offset a record can point to: dwDataOffset and dwDataSize are 32 bits.
constexpr uint64_t kMaxPayloadEnd = UINT32_MAX;

}  // namespace

CBoxManagerReader::CBoxManagerReader(dvr::Env* env) : CBoxManagerBase(env) {}

CBoxManagerReader::~CBoxManagerReader() { CBoxManagerReader::CloseBox(); }

// The cached length of the .box file goes back to 0 because it belongs to the file being closed.
// Kept, it would let PayloadInFrameFile accept offsets beyond the end of a shorter box opened
// next.
int32_t CBoxManagerReader::CloseBox() {
  m_lCurrentOffset = 0;
  m_frameFileLength = 0;
  m_bSearchStop = 0;
  return CBoxManagerBase::CloseBox();
}

// --- Segmented boxes ---------------------------------------------------------------------------

int32_t CBoxManagerReader::GetSubID(const tagBOX_FRAMEID* id, int32_t* subBlock) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  if (subBlock == nullptr) return rc::kBadArgument;
  // Without an identity the last record is taken. A count of 0 then gives -1, which the next test
  // turns into "not found" just like a failed search.
  const int32_t record = id ? _BinSearch(id, 0) : m_indexHeader.lItemCount - 1;
  if (record < 0) return rc::kNotFound;
  *subBlock = record >> kSubBlockShift;
  return rc::kOk;
}

// Plain arithmetic that needs no open box and is not held to the count: record 2500 gives
// sub-block 2, present or not.
int32_t CBoxManagerReader::GetSubID(int32_t record, int32_t* subBlock) {
  if (record < 0 || subBlock == nullptr) return rc::kBadArgument;
  *subBlock = record >> kSubBlockShift;
  return rc::kOk;
}

int32_t CBoxManagerReader::IsSubBlockValid(int32_t subBlock) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  // A number outside the table gets the same answer as a sub-block that is missing.
  return _IsValidSubID(subBlock) ? rc::kOk : rc::kSubBlockMissing2;
}

int32_t CBoxManagerReader::SetConstitutionData(dvr::BoxReuseCheck* catalogue) {
  // The pointer alone is kept, so the catalogue must stay alive as long as OverWriteCheck may use
  // it. Null switches that check off.
  m_pConstitutionData = catalogue;
  return rc::kOk;
}

// Stores a payload for the record with this identity: finds the record, appends the payload, then
// rewrites the record with the new offset and size. A payload stored earlier for it stays in the
// .box file, but the record no longer points to it.
int32_t CBoxManagerReader::SetData(const tagBOX_FRAMEID* id, const void* data, uint32_t length) {
  if (!(m_lOpenFlags & (kOpenRead | kOpenStore)) || !CanStore()) return rc::kNotReady;
  if (id == nullptr || !IsPayload(data, length)) return rc::kBadArgument;
  const int32_t found = _BinSearch(id, 0);
  if (found < 0 || found >= StorableCount()) return rc::kNotFound;
  // A record that was never written (also one beyond the end of the .bix file, which reads as
  // zeros) has no identity: an identity of zeros must not find one.
  tagBOX_INDEX record;
  ReadRecord(found, &record);
  if (record.dwItemNo == 0) return rc::kNotFound;
  const int32_t result = AppendPayload(data, length, &record.dwDataOffset);
  if (result != rc::kOk) return result;
  record.dwDataSize = length;
  // The search gives a place counted from 0 and _WriteIndex takes an item number, hence the + 1.
  return _WriteIndex(static_cast<uint32_t>(found) + 1, &record);
}

int32_t CBoxManagerReader::SetData(CZFrame* frame) {
  if (!(m_lOpenFlags & (kOpenRead | kOpenStore)) || !CanStore()) return rc::kNotReady;
  if (frame == nullptr) return rc::kBadArgument;
  tagBOX_INDEX* index = frame->GetIndex();
  if (index == nullptr) return rc::kMissingRecord;
  // Work goes on in a copy, so the frame's own record takes the new offset only after the index
  // has been written. A refused store leaves the frame as it came.
  tagBOX_INDEX record = *index;
  if (record.dwItemNo == 0 || record.dwItemNo > StorableCount()) return rc::kNotFound;
  // The record's size comes with the frame from the peer: it must not reach beyond the data the
  // frame holds.
  if (record.dwDataSize > frame->GetDataSize()) return rc::kBadArgument;
  const int32_t result = AppendPayload(frame->GetData(), record.dwDataSize, &record.dwDataOffset);
  if (result != rc::kOk) return result;
  // The item number carried by the frame chooses the place; no search by identity is made. Item 5
  // overwrites the record at place 4.
  const int32_t written = _WriteIndex(record.dwItemNo, &record);
  if (written == rc::kOk) *index = record;
  return written;
}

int32_t CBoxManagerReader::SetDataBatch(CZFrame* const* frames, int32_t count, int32_t* refused) {
  if (refused != nullptr) *refused = -1;
  if (!(m_lOpenFlags & (kOpenRead | kOpenStore)) || !CanStore()) return rc::kNotReady;
  if (count < 0 || (count > 0 && frames == nullptr)) return rc::kBadArgument;
  uint64_t payloadBytes = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t checked = CheckStorableFrame(frames[i]);
    if (checked != rc::kOk) {
      if (refused != nullptr) *refused = i;
      return checked;
    }
    payloadBytes += frames[i]->GetIndex()->dwDataSize;
  }
  if (count == 0) return rc::kOk;
  const int64_t end = m_pFrameFile->Seek(0, CFile::end);
  if (static_cast<uint64_t>(end) + payloadBytes > kMaxPayloadEnd) return rc::kLimitReached;

  // The payloads, then one sync: none of the records below points to a payload not on disk.
  std::vector<tagBOX_INDEX> records(static_cast<size_t>(count));
  uint64_t offset = static_cast<uint64_t>(end);
  for (int32_t i = 0; i < count; ++i) {
    records[i] = *frames[i]->GetIndex();
    m_pFrameFile->Write(frames[i]->GetData(), records[i].dwDataSize);
    records[i].dwDataOffset = static_cast<uint32_t>(offset);
    offset += records[i].dwDataSize;
  }
  m_pFrameFile->Flush();
  for (int32_t i = 0; i < count; ++i) {
    m_pIndexFile->Seek(BoxRecordOffset(int64_t{records[i].dwItemNo} - 1), CFile::begin);
    m_pIndexFile->Write(&records[i], sizeof(records[i]));
  }
  m_pIndexFile->Flush();
  for (int32_t i = 0; i < count; ++i) *frames[i]->GetIndex() = records[i];
  return rc::kOk;
}

int32_t CBoxManagerReader::CheckStorableFrame(CZFrame* frame) const {
  if (frame == nullptr) return rc::kBadArgument;
  const tagBOX_INDEX* index = frame->GetIndex();
  if (index == nullptr) return rc::kMissingRecord;
  if (index->dwItemNo == 0 || index->dwItemNo > StorableCount()) return rc::kNotFound;
  // The record's size comes with the frame from the peer: it must not reach beyond the data the
  // frame holds.
  if (index->dwDataSize > frame->GetDataSize()) return rc::kBadArgument;
  return rc::kOk;
}

// *count is the room in `records` on entry and the size of the sub-block on return. When the room
// is too small it stays unchanged and nothing is read.
int32_t CBoxManagerReader::GetIndexSubBlock(int32_t subBlock, tagBOX_INDEX* records,
                                            int32_t* count) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  if (records == nullptr || count == nullptr) return rc::kBadArgument;
  const int32_t itemCount = std::max(m_indexHeader.lItemCount, 0);
  if (subBlock < 0 || subBlock >= static_cast<int32_t>(kSubBlockCount) ||
      subBlock > itemCount / static_cast<int32_t>(kSubBlockRecords))
    return rc::kBadArgument;
  const int32_t size = SubBlockRecordCount(itemCount, subBlock);
  if (size > *count) return rc::kLimitReached;
  *count = size;
  if (_MoveIndexOffset(subBlock) != rc::kOk) return rc::kLimitReached;
  const uint32_t bytes = static_cast<uint32_t>(size) * kBoxIndexRecordSize;
  const uint32_t got = m_pIndexFile->Read(records, bytes);
  if (got == bytes) return rc::kOk;
  // After a short read the tail is zeroed, so the caller finds no stale bytes among the *count
  // records, although the result reports the failure.
  std::memset(reinterpret_cast<uint8_t*>(records) + got, 0, bytes - got);
  return rc::kLimitReached;
}

int32_t CBoxManagerReader::SearchFrameRemote(int32_t subBlock, const tagBOX_FRAMEID* id) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  if (!_IsValidSubID(subBlock)) return rc::kSubBlockMissing;
  if (id == nullptr) return rc::kBadArgument;
  // The scan ends at the nearest of three limits: the count, the records the file really holds,
  // and the sub-block's own end. With 2500 records in both, sub-block 2 is scanned from 2048 to
  // 2499.
  const int64_t end = std::min({int64_t{m_indexHeader.lItemCount}, RecordsInFile(),
                                SubBlockBegin(subBlock) + kSubBlockRecords});
  int64_t current = SubBlockBegin(subBlock);
  tagBOX_INDEX record;
  for (; current < end; ++current) {
    ReadRecord(current, &record);
    if (CZUtil::FrameIDCompare(&record.frameID, id) == 0) {
      SetCurrent(current);
      return rc::kOk;
    }
  }
  // After a failure the current record is the place where the scan stopped, one past the last
  // record examined.
  SetCurrent(current);
  return rc::kNotFound;
}

int32_t CBoxManagerReader::WriteIndex(int32_t subBlock, const tagBOX_INDEX* records,
                                      int32_t count) {
  if (!CanStore()) return rc::kNotReady;
  if (subBlock < 0 || subBlock >= static_cast<int32_t>(kSubBlockCount)) return rc::kBadArgument;
  // A count beyond the sub-block's own records would overwrite the next sub-block.
  const int32_t size = SubBlockRecordCount(m_indexHeader.lItemCount, subBlock);
  if (size == 0 || count < 0 || count > size || records == nullptr) return rc::kBadArgument;
  if (_MoveIndexOffset(subBlock) != rc::kOk) return rc::kLimitReached;
  m_pIndexFile->Write(records, static_cast<uint32_t>(count) * kBoxIndexRecordSize);
  // The records are durable before the table says they are there.
  m_pIndexFile->Flush();
  // The header is written from memory, so the entry has to be set before the write. If the write
  // throws, the old value returns and memory does not claim a sub-block whose mark may not have
  // reached the disk.
  uint8_t& entry = m_indexHeader.abySubBlock[subBlock];
  const uint8_t before = entry;
  entry = 1;
  try {
    m_pIndexFile->Seek(0, CFile::begin);
    m_pIndexFile->Write(&m_indexHeader, sizeof(m_indexHeader));
    m_pIndexFile->Flush();
  } catch (...) {
    entry = before;
    throw;
  }
  return rc::kOk;
}

int32_t CBoxManagerReader::WriteData(uint32_t itemNo, const void* data, uint32_t length) {
  if (!CanStore()) return rc::kNotReady;
  if (itemNo == 0 || itemNo > StorableCount() || !IsPayload(data, length)) return rc::kBadArgument;
  tagBOX_INDEX record;
  // The stored record is read first because just its offset and size change; its identity and
  // other fields go back as they were.
  ReadRecord(int64_t{itemNo} - 1, &record);
  const int32_t result = AppendPayload(data, length, &record.dwDataOffset);
  if (result != rc::kOk) return result;
  record.dwDataSize = length;
  return _WriteIndex(itemNo, &record);
}

// Places a time against the span from the first present sub-block to the last: -1 before it, 1
// after it, 0 within. A time that falls into a missing sub-block between them also gives 0.
int32_t CBoxManagerReader::TimeCompare(int32_t time, int32_t* position) {
  if (m_lOpenFlags == 0) return rc::kNotReady;
  if (position == nullptr) return rc::kBadArgument;
  int32_t first = _GetFirstSubItem();
  int32_t last = _GetLastSubItem();
  // Both lookups scan the same table, so when there is no first sub-block there is no last one
  // either, and one test covers both.
  if (first < 0) return rc::kBoxEmpty;
  int64_t count = m_indexHeader.lItemCount;
  tagBOX_INDEX record;
  ReadRecord(SubBlockBegin(first), &record);
  int32_t firstTime = record.frameID.lTime;
  // The last present sub-block may be cut short by the count. With 2500 records, sub-block 2 ends
  // at 2499, but if sub-block 1 is the last one present the record is 1024 + 1023 = 2047.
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
  // A failed search leaves the current record at -1, not where it stood before.
  m_lCurrentOffset = _BinSearch(id, firstRecord);
  return m_lCurrentOffset == -1 ? rc::kNotFound : rc::kOk;
}

// Forward finds the first stored record at or after `time`, backward the last one at or before it,
// passing over missing sub-blocks. The current record follows each step, so after a failed walk it
// is the last record examined.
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
      // Leaving sub-block 0 at record 1024, the walk jumps to the next present one; if that is
      // sub-block 3 it goes on at 3072.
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
  // The last sub-block may be partly filled: with 2500 records, sub-block 2 gives min(3071, 2499)
  // = 2499.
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
  // The current record moves before the load and stays there when the load fails. With a null
  // `frame` nothing is loaded and the answer is 0, so the call just sets the position.
  m_lCurrentOffset = record;
  return _LoadZFrame(frame) ? rc::kOk : rc::kShortRecord;
}

// The current record becomes the last one the search looked at, which need not carry `time`
// itself; the result does not tell the two apart.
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
  // The last record counts as covering 59 more units of time: with a last time of 600, 659 still
  // gives 0 and 660 gives 1. The sum is made in 64 bits so that it cannot overflow.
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
  // Without the open flag or a catalogue the check is off and the box counts as not reused.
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

// Gives the part of a selection that occurs in the box by its header masks: selected bits 0110
// against 0011 in the box give 0010.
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
  // The flag stays in force until it is set to 0 here or the box is closed.
  m_bSearchStop = flag;
  return rc::kOk;
}

int32_t CBoxManagerReader::SetCurrentOffset(int32_t record) {
  if (!IsReadable()) return rc::kNotReady;
  // Compared as unsigned, a negative record becomes a huge number and is refused by the same test.
  // The count itself passes: with 10 records, 0 to 10 are accepted.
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
    // Offset and size are added in 64 bits; in 32 bits a sum past the limit would wrap to a small
    // number and pass the test.
    if (!PayloadInFrameFile(uint64_t{item.dwDataOffset} + size)) return 0;
  }
  // The payload is read over the buffer whole, or the frame is dropped: it need not be zeroed.
  auto made = std::make_unique<CZFrame>();
  if (!made->CreateUnfilled(size) || !made->SetIndex(&item)) return 0;
  if (size != 0) {
    m_pFrameFile->Seek(item.dwDataOffset, CFile::begin);
    if (m_pFrameFile->Read(made->GetData(), size) != size) return 0;
    made->UpdateData();
  }
  *frame = made.release();
  return 1;
}

// The file length is asked for again only when a payload ends beyond the known one, since the file
// may have grown. With 1000 known and an end of 1200, a file now 1500 long passes. Should the file
// have shrunk, the short read in _LoadZFrame drops the frame.
bool CBoxManagerReader::PayloadInFrameFile(uint64_t end) {
  if (end <= m_frameFileLength) return true;
  m_frameFileLength = static_cast<uint64_t>(m_pFrameFile->GetLength());
  return end <= m_frameFileLength;
}

bool CBoxManagerReader::_IsMatchItem(const tagBOX_INDEX* record, int32_t) {
  return HasBit(m_lCameraSelect, record->frameID.byCamera) &&
         HasBit(m_lSensorSelect, record->bySensor);
}

// Relies on identities that ascend through the index. Places before firstRecord are not examined,
// and an empty range gives -1.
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

// Unlike the search by identity this gives a place even without a match: the last one probed, on
// either side of the time. For times 100, 200, 300, a search for 250 probes places 1 and 2 and
// gives 2, while 150 probes 1 and 0 and gives 0. An empty range gives firstRecord.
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

// The nearest present sub-block strictly after n, or -1. Starting from -1 therefore includes
// sub-block 0.
int32_t CBoxManagerReader::_GetNextSubItem(int32_t n) {
  // Held to the table first, so that no number of a peer's overflows on the way.
  const int32_t from = std::clamp<int32_t>(n, -1, kSubBlockCount) + 1;
  for (int32_t m = from; m < static_cast<int32_t>(kSubBlockCount); ++m)
    if (m_indexHeader.abySubBlock[m]) return m;
  return -1;
}

// The nearest present sub-block strictly before n, or -1. For n of 0 or less the scan starts at -1
// and its loop does not run.
int32_t CBoxManagerReader::_GetPrevSubItem(int32_t n) {
  const int32_t from = std::clamp<int32_t>(n, 0, kSubBlockCount) - 1;
  for (int32_t m = from; m >= 0; --m)
    if (m_indexHeader.abySubBlock[m]) return m;
  return -1;
}

bool CBoxManagerReader::_IsValidSubID(int32_t n) {
  // The range tests must come first, as they keep the table from being indexed outside its bounds.
  return n >= 0 && n < static_cast<int32_t>(kSubBlockCount) && m_indexHeader.abySubBlock[n];
}

// Leaves the index file positioned at the sub-block's first record. The caller's read or write
// must follow directly, because other operations move the same file position. The upper bound of n
// is left to the callers.
int32_t CBoxManagerReader::_MoveIndexOffset(int32_t n) {
  if (n < 0 || !m_pIndexFile || m_pIndexFile->m_hFile == -1) return rc::kLimitReached;
  const int64_t offset = BoxRecordOffset(SubBlockBegin(n));
  return m_pIndexFile->Seek(offset, CFile::begin) == offset ? rc::kOk : rc::kLimitReached;
}

int32_t CBoxManagerReader::_WriteIndex(uint32_t itemNo, const tagBOX_INDEX* record) {
  if (!CanStore()) return rc::kNotReady;
  if (itemNo == 0 || itemNo > StorableCount() || record == nullptr) return rc::kBadArgument;
  const int64_t offset = BoxRecordOffset(int64_t{itemNo} - 1);
  m_pIndexFile->Seek(offset, CFile::begin);
  m_pIndexFile->Write(record, sizeof(*record));
  m_pIndexFile->Flush();
  return rc::kOk;
}

// A negative count becomes 0, so that no record can be stored in a box whose count is not
// recorded.
int64_t CBoxManagerReader::StorableCount() const {
  return std::clamp<int64_t>(m_indexHeader.lItemCount, 0, kMaxSegmentedRecords);
}

// Both files must be open read-write, since storing a payload changes the .box file and then the
// index.
bool CBoxManagerReader::CanStore() const {
  auto writable = [](const std::unique_ptr<CZFile>& file) {
    return file && file->m_hFile != -1 && (file->m_nOpenFlag & kZFileReadWrite);
  };
  return writable(m_pIndexFile) && writable(m_pFrameFile);
}

int32_t CBoxManagerReader::AppendPayload(const void* data, uint32_t length, uint32_t* offset) {
  const int64_t end = m_pFrameFile->Seek(0, CFile::end);
  // The end of the new payload must still fit the 32-bit fields of a record: at an end of
  // 4294967000, 295 bytes fit and 296 are refused before anything is written.
  if (static_cast<uint64_t>(end) + length > kMaxPayloadEnd) return rc::kLimitReached;
  m_pFrameFile->Write(data, length);
  // The payload is durable before any record points to it.
  m_pFrameFile->Flush();
  *offset = static_cast<uint32_t>(end);
  return rc::kOk;
}

// Held to the 32-bit range but not to the box, so a walk may leave the current record one step
// outside either end.
void CBoxManagerReader::SetCurrent(int64_t record) {
  m_lCurrentOffset = static_cast<int32_t>(std::clamp<int64_t>(
      record, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
