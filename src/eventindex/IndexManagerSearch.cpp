// The time searches of CIndexManager. They run with the file open and the lock held by their
// caller, and use m_curIndex and the file position as their working state: the cursor moves by
// relative seeks from where it is, except where an absolute offset is named.

#include "eventindex/IndexManager.h"

namespace {

constexpr int kEntry = static_cast<int>(kIndexEntrySize);
constexpr int64_t kMinuteLast = 59;

// Minute tests against t, the first second of the minute, in 64 bits so that the last minute
// of the 32-bit range does not overflow.
int64_t TimeOf(const tagTimeIndex& entry) { return entry.frameID.lTime; }
bool Before(const tagTimeIndex& entry, int32_t t) { return TimeOf(entry) < t; }
bool After(const tagTimeIndex& entry, int32_t t) { return TimeOf(entry) > t + kMinuteLast; }
bool InMinute(const tagTimeIndex& entry, int32_t t) {
  return !Before(entry, t) && !After(entry, t);
}

}  // namespace

int32_t CIndexManager::IndexSearch(int32_t requested, bool backward, int exact) {
  _DropHeldEntries();
  const int32_t t = requested / 60 * 60;
  const uint32_t start = _GetFileWriteStartPos();
  const uint32_t end = _GetFileWriteEndPos();
  if (start == end) return 3;
  // Positions that do not describe the ring are never walked.
  if (!_IsRingSound()) return 4;
  int32_t outcome = start < end ? _IndexSearchNormal(t, start, end, backward)
                                : _IndexSearchReverse(t, start, end, backward);
  if (outcome == 0 && exact != 0 && !InMinute(m_curIndex, t)) return 3;
  return outcome;
}

int32_t CIndexManager::_IndexSearchNormal(int32_t t, uint32_t start, uint32_t end, bool backward) {
  _ReadEntryAt(start);
  if (backward && After(m_curIndex, t)) return 1;
  if (InMinute(m_curIndex, t)) return 0;

  _MoveCursorTo(end - kIndexEntrySize);
  _ReadEntry();
  if (Before(m_curIndex, t)) {
    if (!backward) return 2;
  } else if (InMinute(m_curIndex, t)) {
    return 0;
  }

  if (IndexBinarySearch(static_cast<int>(start), static_cast<int>(end), static_cast<int>(end), t) ==
      0)
    return 4;
  _SettleResult(t, end, backward);
  return 0;
}

int32_t CIndexManager::_IndexSearchReverse(int32_t t, uint32_t start, uint32_t end, bool backward) {
  const uint32_t ringEnd = _GetIndexFileEndPosition();
  _ReadEntryAt(start);
  if (backward && After(m_curIndex, t)) return 1;
  if (InMinute(m_curIndex, t)) return 0;

  // The last entry of the older run decides which run holds the answer.
  _MoveCursorTo(ringEnd - kIndexEntrySize);
  _ReadEntry();
  if (t <= TimeOf(m_curIndex)) {
    if (IndexBinarySearch(static_cast<int>(start), static_cast<int>(ringEnd),
                          static_cast<int>(ringEnd), t) == 0)
      return 4;
    _SettleResult(t, ringEnd, backward);
    return 0;
  }

  _ReadEntryAt(end - kIndexEntrySize);
  if (Before(m_curIndex, t)) {
    if (!backward) return 2;
  } else if (InMinute(m_curIndex, t)) {
    return 0;
  }
  if (IndexBinarySearch(static_cast<int>(kIndexFirstSlot), static_cast<int>(end),
                        static_cast<int>(end), t) == 0)
    return 4;
  _SettleResult(t, end, backward);
  return 0;
}

void CIndexManager::_SettleResult(int32_t t, uint32_t upper, bool backward) {
  if (InMinute(m_curIndex, t)) {
    _ReadEntry();
    return;
  }
  if (backward) {
    if (Before(m_curIndex, t)) {
      _ReadEntry();
      return;
    }
    // After the minute: the result is the entry before it in ring order.
    const int64_t at = _GetCursor();
    if (at == m_header.dwStartPos) return;  // the oldest entry itself; the cursor stays
    if (m_header.dwEndPos < m_header.dwStartPos && at == kIndexFirstSlot) {
      _ReadEntryAt(_GetIndexFileEndPosition() - kIndexEntrySize);
      return;
    }
    _MoveCursor(-kEntry);
    _ReadEntry();
    return;
  }
  if (_GetCursor() < upper) _ReadEntry();
  if (Before(m_curIndex, t) && _GetCursor() < upper) _ReadEntry();
}

int CIndexManager::IndexBinarySearch(int low, int high, int cursor, int32_t t) {
  // Each pass at least halves the slots left, so the loop ends within log2 of the slot count.
  for (;;) {
    const int n = (high - low) / kEntry;
    if (n < 0) return 0;
    // The slots left are read at once; the probes and the scan then read them from memory.
    if (m_bReadRuns && n <= kRunSlots && m_runEntries == 0) _ReadRun(low, high);
    if (n <= 3) break;
    const int half = (n + 1) / 2;
    const int probe = low + half * kEntry;
    _MoveCursorToProbe(low, high, cursor, half);
    if (_ReadEntry() == 0) return 0;
    if (Before(m_curIndex, t)) {
      low = probe + kEntry;
      cursor = low;
      continue;
    }
    _MoveCursor(-kEntry);
    if (InMinute(m_curIndex, t)) return 1;
    high = probe;
    cursor = high;
  }

  // The last few slots are scanned in order.
  const int n = (high - low) / kEntry;
  if (cursor == high) _MoveCursor(-int64_t{n} * kEntry);
  for (int i = 0; i < n; ++i) {
    if (_ReadEntry() == 0) return 0;
    if (TimeOf(m_curIndex) >= t) {
      _MoveCursor(-kEntry);
      return 1;
    }
  }
  // Every entry lay before the minute: leave the cursor at the start of the one read last.
  _MoveCursor(-kEntry);
  return 1;
}

void CIndexManager::_MoveCursorToProbe(int low, int high, int cursor, int half) {
  const int n = (high - low) / kEntry;
  if (cursor == low) {
    _MoveCursor(int64_t{half} * kEntry);
  } else if (cursor == high) {
    _MoveCursor(-int64_t{n - half} * kEntry);
  } else {
    _SeekCursor(int64_t{low} + int64_t{half} * kEntry);
  }
}
