#include "eventindex/IndexManager.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

#include "format/ResultCodes.h"

namespace {

// The open flags of the index files while they are created: CFile::modeCreate | modeWrite.
constexpr uint32_t kCreateFlags = CFile::modeCreate | CFile::modeWrite;

constexpr bool OnSlotBoundary(uint32_t pos) {
  return pos >= kIndexFirstSlot && (pos - kIndexFirstSlot) % kIndexEntrySize == 0;
}

// True when start and end lie on slot boundaries of the ring, start below its end, and a
// wrapped ring ends with a newer run of at least one entry.
constexpr bool PositionsFitRing(uint32_t start, uint32_t end, uint32_t ringEnd) {
  if (!OnSlotBoundary(start) || !OnSlotBoundary(end)) return false;
  if (start >= ringEnd || end > ringEnd) return false;
  return !(start > end && end == kIndexFirstSlot);
}

int32_t CreateOne(const std::string& path, const GUID& site, int32_t identify, int32_t kind,
                  int length, dvr::Env* env) {
  CFileIO file(env);
  if (!file.Open(path, kCreateFlags)) return rc::kCreateFailed;
  file.SetLength(length);
  tagTIMEEVENTINDEXHEADER header{};
  header.dwMagic = kIndexMagic;
  header.guidSite = site;
  header.lIdentify = identify;
  header.lKind = kind;
  header.dwStartPos = kIndexFirstSlot;
  header.dwEndPos = kIndexFirstSlot;
  file.SeekToBegin();
  file.Write(&header, sizeof(header));
  // A ring lost to a power cut would take every event of the folder with it.
  file.Flush();
  file.Close();
  return rc::kOk;
}

}  // namespace

CIndexManager::CIndexManager(dvr::Env* env)
    : m_file(env),
      m_bOpen(0),
      m_header{},
      m_curIndex{},
      m_dwFileLength(0),
      m_lOpenMode(CFile::modeReadWrite | CFile::shareDenyNone) {}

CIndexManager::~CIndexManager() { _InitMember(); }

// --- Creating and naming ----------------------------------------------------------------------

int32_t CIndexManager::Create(std::string folder, GUID site, int32_t identify, int timeLength,
                              int otherLength, dvr::Env* env) {
  // A ring shorter than this would write its first entry past its own end.
  if (timeLength < static_cast<int>(kIndexMinFileLength) ||
      otherLength < static_cast<int>(kIndexMinFileLength))
    return rc::kBadArgument;
  for (int32_t kind = 0; kind < kIndexKindCount; ++kind) {
    int length = kind == kIndexKindTime ? timeLength : otherLength;
    int32_t result = CreateOne(folder + kIndexFileNames[kind], site, identify, kind, length, env);
    if (result != rc::kOk) return result;
  }
  return rc::kOk;
}

int32_t CIndexManager::CreateRing(std::string path, GUID site, int32_t identify, int32_t kind,
                                  int length, dvr::Env* env) {
  if (kind < 0 || kind >= kIndexKindCount || length < static_cast<int>(kIndexMinFileLength))
    return rc::kBadArgument;
  return CreateOne(path, site, identify, kind, length, env);
}

int32_t CIndexManager::SetIndexFileName(std::string path) {
  LockedFile section(this);
  _DropSearchCache();
  m_dwFileLength = 0;
  m_strFileName = std::move(path);
  if (!_OpenIndex()) return rc::kFileOpenFailed;
  // Offsets are signed 32-bit numbers wherever the ring is walked, so the ring stays below 2 GiB.
  int64_t length = m_file.GetLength();
  constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();
  m_dwFileLength = static_cast<uint32_t>(length > kMaxLength ? kMaxLength : length);
  return _IsRingSound() ? rc::kOk : rc::kFileOpenFailed;
}

int32_t CIndexManager::GetIndexFileName(std::string* out) {
  if (!out) return rc::kBadArgument;
  *out = m_strFileName;
  return rc::kOk;
}

int32_t CIndexManager::GetPathName(char* buffer, int size) {
  if (!buffer || static_cast<int64_t>(m_strFileName.size()) >= size) return rc::kBadArgument;
  std::memcpy(buffer, m_strFileName.c_str(), m_strFileName.size() + 1);
  return rc::kOk;
}

int32_t CIndexManager::SetIndexFileOpenMode(int32_t openFlags) {
  if (openFlags != m_lOpenMode) {
    std::lock_guard<CCriticalSection> guard(m_csLock);
    _DropSearchCache();
  }
  m_lOpenMode = openFlags;
  return rc::kOk;
}

int32_t CIndexManager::GetIndexFileOpenMode(int32_t* out) {
  if (!out) return rc::kBadArgument;
  *out = m_lOpenMode;
  return rc::kOk;
}

int32_t CIndexManager::LoadIndex(std::string path, int32_t openFlags) {
  {
    std::lock_guard<CCriticalSection> guard(m_csLock);
    _DropSearchCache();
  }
  _CloseIndex();
  if (!m_file.Open(path, static_cast<uint32_t>(openFlags))) return rc::kFileOpenFailed;
  m_bOpen = 1;
  m_lOpenMode = openFlags;
  tagTIMEEVENTINDEXHEADER header{};
  uint32_t got = m_file.Read(&header, sizeof(header));
  m_header = header;
  if (got < sizeof(header)) {
    _CloseIndex();
    return rc::kFileOpenFailed;
  }
  return rc::kOk;
}

int32_t CIndexManager::GetMode(int32_t* out) {
  if (!_IsIndexOpen()) return rc::kNothingOpen;
  if (!out) return rc::kBadArgument;
  *out = m_lOpenMode;
  return rc::kOk;
}

tagTIMEEVENTINDEXHEADER* CIndexManager::GetIndexHeader() { return &m_header; }

// --- The ring -----------------------------------------------------------------------------------

int32_t CIndexManager::AddIndex(tagTimeIndex entry) {
  LockedFile section(this);
  if (section.Open() != rc::kOk) return rc::kFileOpenFailed;
  const uint32_t ringEnd = _GetIndexFileEndPosition();
  // The header in memory changes only once the entry is written, so that it still matches the
  // file when the write fails.
  uint32_t writeAt = m_header.dwEndPos;
  if (writeAt >= ringEnd) writeAt = kIndexFirstSlot;
  _SeekCursor(writeAt);
  _DropSearchCache();
  m_file.Write(&entry, sizeof(entry));
  m_header.dwEndPos = static_cast<uint32_t>(_GetCursor());
  if (m_header.dwEndPos >= ringEnd && m_header.dwStartPos == kIndexFirstSlot) {
    // The write position has come round to the oldest entry: drop it.
    m_header.dwStartPos = kIndexFirstSlot + kIndexEntrySize;
  } else if (m_header.dwStartPos == m_header.dwEndPos) {
    m_header.dwStartPos += kIndexEntrySize;
    if (m_header.dwStartPos >= ringEnd) m_header.dwStartPos = kIndexFirstSlot;
  }
  _WriteHeader();
  return rc::kOk;
}

int32_t CIndexManager::RemoveIndex(int32_t gmtTime) {
  LockedFile section(this);
  if (section.Open() != rc::kOk) return rc::kFileOpenFailed;
  if (IndexSearch(gmtTime / 60 * 60, true, 0) != 0) return rc::kNoEventEntry;
  const uint32_t ringEnd = _GetIndexFileEndPosition();
  const int64_t after = _GetCursor();
  // The search leaves the cursor on a slot boundary of the ring; anything else is refused
  // rather than written into the header.
  if (after < kIndexFirstSlot || after > ringEnd || !OnSlotBoundary(static_cast<uint32_t>(after)))
    return rc::kNoEventEntry;
  // When the found entry is the newest one the ring becomes empty, also where that entry fills
  // the last slot: the position after it is then the ring end, which wraps to the first slot and
  // would otherwise make every slot an entry again.
  const uint32_t newStart =
      _IsFileEnd(static_cast<int32_t>(after)) ? kIndexFirstSlot : static_cast<uint32_t>(after);
  if (after == m_header.dwEndPos || newStart == m_header.dwEndPos) {
    m_header.dwStartPos = kIndexFirstSlot;
    m_header.dwEndPos = kIndexFirstSlot;
  } else {
    m_header.dwStartPos = newStart;
  }
  _WriteHeader();
  return rc::kOk;
}

int32_t CIndexManager::RemoveOldestOfBox(int32_t boxId) {
  LockedFile section(this);
  if (section.Open() != rc::kOk) return rc::kFileOpenFailed;
  const uint32_t ringEnd = _GetIndexFileEndPosition();
  const uint32_t slots = (ringEnd - kIndexFirstSlot) / kIndexEntrySize;
  uint32_t pos = m_header.dwStartPos;
  uint32_t dropped = 0;
  // At most one pass over the slots, whatever the header says.
  while (pos != m_header.dwEndPos && dropped < slots) {
    _SeekCursor(pos);
    tagTimeIndex entry{};
    if (_ReadEntry(&entry) != sizeof(entry) || entry.lBoxID != boxId) break;
    pos += kIndexEntrySize;
    if (pos >= ringEnd) pos = kIndexFirstSlot;
    ++dropped;
  }
  if (dropped == 0) return rc::kNoEventEntry;
  if (pos == m_header.dwEndPos) {
    m_header.dwStartPos = kIndexFirstSlot;
    m_header.dwEndPos = kIndexFirstSlot;
  } else {
    m_header.dwStartPos = pos;
  }
  _WriteHeader();
  return rc::kOk;
}

int32_t CIndexManager::RemoveNewestOfBox(int32_t boxId, uint32_t firstItemNo) {
  LockedFile section(this);
  if (section.Open() != rc::kOk) return rc::kFileOpenFailed;
  const uint32_t ringEnd = _GetIndexFileEndPosition();
  const uint32_t slots = (ringEnd - kIndexFirstSlot) / kIndexEntrySize;
  uint32_t pos = m_header.dwEndPos;
  uint32_t dropped = 0;
  // At most one pass over the slots, whatever the header says.
  while (pos != m_header.dwStartPos && dropped < slots) {
    const uint32_t newest = (pos == kIndexFirstSlot ? ringEnd : pos) - kIndexEntrySize;
    _SeekCursor(newest);
    tagTimeIndex entry{};
    if (_ReadEntry(&entry) != sizeof(entry) || entry.lBoxID != boxId ||
        entry.dwItemNo < firstItemNo)
      break;
    pos = newest;
    ++dropped;
  }
  if (dropped == 0) return rc::kNoEventEntry;
  if (pos == m_header.dwStartPos) {
    m_header.dwStartPos = kIndexFirstSlot;
    m_header.dwEndPos = kIndexFirstSlot;
  } else {
    // A wrapped ring whose newer run is gone ends at the ring end, not at the first slot.
    m_header.dwEndPos = pos == kIndexFirstSlot ? ringEnd : pos;
  }
  _WriteHeader();
  return rc::kOk;
}

int32_t CIndexManager::Flush() {
  LockedFile section(this);
  if (section.Open() != rc::kOk) return rc::kFileOpenFailed;
  m_file.Flush();
  return rc::kOk;
}

int32_t CIndexManager::GetIndexItem(int32_t gmtTime, tagTimeIndex* out, int direction) {
  if (gmtTime < 0 || !out) return rc::kBadArgument;
  LockedFile section(this, true);
  if (section.Open() != rc::kOk) return rc::kFileOpenFailed;
  m_bReadRuns = true;
  const int32_t outcome = IndexSearch(gmtTime, direction != 0, 0);
  m_bReadRuns = false;
  if (outcome != 0) return rc::kNoEventEntry;
  *out = m_curIndex;
  return rc::kOk;
}

uint32_t CIndexManager::GetIndexCount() {
  const uint32_t start = m_header.dwStartPos;
  const uint32_t end = m_header.dwEndPos;
  if (start == end) return 0;
  const uint32_t ringEnd = _GetIndexFileEndPosition();
  if (!PositionsFitRing(start, end, ringEnd)) return 0;
  if (start < end) return (end - start) / kIndexEntrySize;
  return (ringEnd + end - start - kIndexFirstSlot) / kIndexEntrySize;
}

int32_t CIndexManager::_GetIndexPosition(int32_t gmtTime, uint32_t* /*unused*/, tagTimeIndex* out,
                                         int direction) {
  if (gmtTime < 0) return rc::kBadArgument;
  if (IndexSearch(gmtTime, direction != 0, 0) != 0) return rc::kNoEventEntry;
  if (out) *out = m_curIndex;
  return rc::kOk;
}

// --- Opening and closing ------------------------------------------------------------------------

CIndexManager::LockedFile::LockedFile(CIndexManager* manager, bool keepOpen)
    : manager_(manager), keepOpen_(keepOpen), exceptions_(std::uncaught_exceptions()) {
  manager_->m_csLock.Lock();
}

CIndexManager::LockedFile::~LockedFile() {
  // A file error may have left the handle anywhere: it is not kept then, nor what was read.
  const bool failed = std::uncaught_exceptions() != exceptions_;
  if (failed || (keepOpen_ && !opened_)) manager_->_DropSearchCache();
  if (keepOpen_ && opened_ && !failed)
    manager_->_KeepIndex();
  else
    manager_->_CloseIndex();
  manager_->m_csLock.Unlock();
}

int32_t CIndexManager::LockedFile::Open() {
  const bool reused = keepOpen_ && manager_->_ReopenKeptIndex();
  if (!reused && !manager_->_OpenIndex()) return rc::kFileOpenFailed;
  if (keepOpen_ && !reused) manager_->_StampOpenedIndex();
  if (!manager_->_IsRingSound()) return rc::kFileOpenFailed;
  // The searches of the section check the positions again, the length no more.
  manager_->m_bLengthChecked = true;
  opened_ = true;
  return rc::kOk;
}

bool CIndexManager::_OpenIndex() {
  _CloseIndex();
  if (!m_file.Open(m_strFileName, static_cast<uint32_t>(m_lOpenMode))) return false;
  m_bOpen = 1;
  tagTIMEEVENTINDEXHEADER header{};
  m_file.Read(&header, sizeof(header));
  m_header = header;
  return true;
}

bool CIndexManager::_CloseIndex() {
  if (m_bOpen || m_bKept) m_file.Close();
  m_bOpen = 0;
  m_bKept = false;
  m_bLengthChecked = false;
  m_knownLength = -1;
  m_bStamped = false;
  m_bReadCached = false;
  m_bReadRuns = false;
  _DropHeldEntries();
  return true;
}

void CIndexManager::_KeepIndex() {
  m_bOpen = 0;
  m_bLengthChecked = false;
  m_knownLength = -1;
  m_bReadCached = false;
  m_bReadRuns = false;
  _DropHeldEntries();
  const bool stamped = m_bStamped;
  m_bStamped = false;
  if (m_bKept) return;  // a handle taken again keeps the identity it was opened with
  m_bKept = stamped;
  m_keptId = m_stamp.id;
  if (!m_bKept) {
    m_file.Close();
    return;
  }
  m_keptPath = m_strFileName;
  m_keptMode = m_lOpenMode;
}

bool CIndexManager::_ReopenKeptIndex() {
  if (!m_bKept) return false;
  if (m_keptPath != m_strFileName || m_keptMode != m_lOpenMode) {
    _DropSearchCache();
    _CloseIndex();
    return false;
  }
  // The clock is read before the stat, so that the margin is measured from no later than it.
  const int64_t wallNs = m_pWallClockNs();
  dvr::FileStamp now;
  if (!m_file.env()->GetFileStamp(m_strFileName, &now) || !(now.id == m_keptId)) {
    _CloseIndex();
    return false;
  }
  m_bOpen = 1;
  _SetStamp(now, wallNs);
  tagTIMEEVENTINDEXHEADER header{};
  m_file.SeekToBegin();
  _ReadAtCursor(&header, sizeof(header));
  m_header = header;
  return true;
}

void CIndexManager::_StampOpenedIndex() {
  const int64_t wallNs = m_pWallClockNs();
  dvr::FileStamp now;
  if (m_file.GetFileStamp(&now)) _SetStamp(now, wallNs);
}

void CIndexManager::_SetStamp(const dvr::FileStamp& stamp, int64_t wallNs) {
  m_stamp = stamp;
  m_bStamped = true;
  // The stat that told the identity told the length too.
  m_knownLength = static_cast<int64_t>(stamp.size);
  if (!m_bCacheStamped || !(stamp == m_cacheStamp)) {
    _ClearSearchCache();
    m_cacheStamp = stamp;
    m_bCacheStamped = true;
  }
  // A change within the margin of the clock may be followed by a write in the same tick of the
  // file system's clock, which would leave the stamp as it is: nothing read under such a stamp
  // is used or kept.
  m_bReadCached = stamp.changeNs <= wallNs - m_lSearchCacheMarginNs;
  if (!m_bReadCached) _ClearSearchCache();
}

void CIndexManager::_DropSearchCache() {
  _ClearSearchCache();
  m_bCacheStamped = false;
  m_bReadCached = false;
}

void CIndexManager::_ClearSearchCache() {
  _UnpinRun();
  m_entryCache.Clear();
  m_runCache.Clear();
}

void CIndexManager::_UnpinRun() {
  if (m_run == m_runBuffer) return;
  if (m_runEntries > 0) std::memcpy(m_runBuffer, m_run, sizeof(tagTimeIndex) * m_runEntries);
  m_run = m_runBuffer;
}

uint32_t CIndexManager::_ReadAtCursor(void* buffer, uint32_t count) {
  if (!m_bReadCached) return m_file.Read(buffer, count);
  const bool single = count <= CRingEntryCache::kMaxRead;
  const int64_t at = _GetCursor();
  if (single ? m_entryCache.Read(at, buffer, count) : m_runCache.Read(at, buffer, count)) {
    _MoveCursor(count);
    return count;
  }
  const uint32_t got = m_file.Read(buffer, count);
  if (got == count) {
    if (single) {
      m_entryCache.Insert(at, buffer, count);
    } else {
      _UnpinRun();
      m_runCache.Insert(at, buffer, count);
    }
  }
  return got;
}

void CIndexManager::_InitMember() { _CloseIndex(); }

bool CIndexManager::_IsIndexOpen() { return m_bOpen != 0; }

uint32_t CIndexManager::_GetFileWriteStartPos() { return m_bOpen ? m_header.dwStartPos : 0; }

uint32_t CIndexManager::_GetFileWriteEndPos() { return m_bOpen ? m_header.dwEndPos : 0; }

uint32_t CIndexManager::_GetIndexFileEndPosition() {
  if (m_dwFileLength < kIndexFirstSlot) return kIndexFirstSlot;
  return m_dwFileLength - (m_dwFileLength - kIndexFirstSlot) % kIndexEntrySize;
}

bool CIndexManager::_IsFileEnd(int32_t pos) {
  return static_cast<int64_t>(pos) >= static_cast<int64_t>(_GetIndexFileEndPosition());
}

bool CIndexManager::_IsRingSound() {
  if (!m_bOpen) return false;
  const uint32_t ringEnd = _GetIndexFileEndPosition();
  if (ringEnd < kIndexMinFileLength) return false;
  if (!m_bLengthChecked) {
    const int64_t length = m_knownLength >= 0 ? m_knownLength : m_file.GetLength();
    if (length < ringEnd) return false;
  }
  return PositionsFitRing(m_header.dwStartPos, m_header.dwEndPos, ringEnd);
}

void CIndexManager::_WriteHeader() {
  _DropHeldEntries();
  _DropSearchCache();
  _SeekCursor(0);
  m_file.Write(&m_header, sizeof(m_header));
}

// --- Cursor primitives --------------------------------------------------------------------------

uint32_t CIndexManager::_ReadEntry(tagTimeIndex* out) {
  tagTimeIndex* target = out ? out : &m_curIndex;
  if (const tagTimeIndex* held = _RunEntryAtCursor()) {
    *target = *held;
    _MoveCursor(sizeof(tagTimeIndex));
    return sizeof(tagTimeIndex);
  }
  const int64_t at = m_bReadRuns ? _GetCursor() : -1;
  tagTimeIndex entry{};
  uint32_t got = _ReadAtCursor(&entry, sizeof(entry));
  // Keep the cursor moving by whole entries even where the file ended early.
  if (got < sizeof(entry)) _MoveCursor(static_cast<int64_t>(sizeof(entry)) - got);
  *target = entry;
  if (at >= 0 && got == sizeof(entry)) {
    m_lastRead = entry;
    m_lastReadAt = at;
  }
  return got;
}

void CIndexManager::_ReadRun(int low, int high) {
  const int64_t cursor = _GetCursor();
  const int slots = std::min((high - low) / static_cast<int>(kIndexEntrySize), kRunSlots);
  m_runEntries = 0;
  if (slots <= 0) return;
  // Relative moves, as everywhere in the searches.
  _MoveCursorTo(low);
  const uint32_t bytes = static_cast<uint32_t>(slots) * kIndexEntrySize;
  _UnpinRun();
  uint32_t got = 0;
  // A kept run is read where it is kept, not copied.
  const uint8_t* kept = m_bReadCached ? m_runCache.Find(low, bytes) : nullptr;
  if (kept != nullptr) {
    m_run = reinterpret_cast<const tagTimeIndex*>(kept);
    got = bytes;
  } else {
    got = _ReadAtCursor(m_runBuffer, bytes);
  }
  m_runStart = low;
  m_runEntries = static_cast<int>(got / kIndexEntrySize);
  _MoveCursorTo(cursor);
}

const tagTimeIndex* CIndexManager::_RunEntryAtCursor() {
  if (m_runEntries == 0 && m_lastReadAt < 0) return nullptr;
  const int64_t cursor = _GetCursor();
  if (m_bReadRuns && cursor == m_lastReadAt) return &m_lastRead;
  const int64_t at = cursor - m_runStart;
  if (m_runEntries == 0 || at < 0 || at % kIndexEntrySize != 0 ||
      at / kIndexEntrySize >= m_runEntries)
    return nullptr;
  return &m_run[at / kIndexEntrySize];
}

void CIndexManager::_DropHeldEntries() {
  m_runEntries = 0;
  m_lastReadAt = -1;
}

uint32_t CIndexManager::_ReadEntryAt(int64_t offset, tagTimeIndex* out) {
  _SeekCursor(offset);
  return _ReadEntry(out);
}

void CIndexManager::_MoveCursor(int64_t delta) { m_file.Seek(delta, CFile::current); }

void CIndexManager::_MoveCursorTo(int64_t offset) { _MoveCursor(offset - _GetCursor()); }

void CIndexManager::_SeekCursor(int64_t offset) { m_file.Seek(offset, CFile::begin); }

int64_t CIndexManager::_GetCursor() { return m_file.GetPosition(); }
