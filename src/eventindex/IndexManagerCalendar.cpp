// CIndexManager: the calendar statistics of one event index file. Days, hours and minutes are
// those of the host's local calendar: every entry time is converted from GMT time to local time
// before it is broken down.
#include <ctime>

#include "eventindex/IndexManager.h"
#include "format/ResultCodes.h"
#include "platform/Time.h"
#include "util/ZUtil.h"

namespace {

constexpr int kEntrySize = static_cast<int>(kIndexEntrySize);
constexpr int kFirstSlot = static_cast<int>(kIndexFirstSlot);
constexpr int kLastDayOfMonth = 31;

// The local calendar reading of a GMT time kept through `env`; false when it cannot be broken
// down.
bool LocalFields(dvr::Env* env, int32_t gmtTime, struct tm* out) {
  CTime local(static_cast<time_t>(CZUtil::GetGMTTimeToLocalTime(env, gmtTime)));
  return local.GetLocalTm(out) != nullptr;
}

// The last GMT time counted for the day that starts at dayStart: dayStart + 86399, except when
// dayStart is a local midnight of a day on which the clock changes for daylight saving (an hour
// shorter or longer): then the GMT time of that day's 23:59:59, so that neither the next day's
// first hour nor the day's own last hour is counted wrongly.
int64_t LastSecondOfDay(dvr::Env* env, int32_t dayStart) {
  const int64_t plain = int64_t{dayStart} + 86399;
  CTime local(static_cast<time_t>(CZUtil::GetGMTTimeToLocalTime(env, dayStart)));
  if (CZUtil::TimeToDayFirst(local) != local) return plain;
  CTime last = CZUtil::TimeToDayLast(local);
  if (last.GetTime() < local.GetTime()) return plain;  // the day could not be rebuilt
  return plain + (last.GetTime() - local.GetTime() - 86399);
}

// The local day of month (1..31) of a GMT time; 0 when it cannot be broken down.
int LocalDayOfMonth(dvr::Env* env, int32_t gmtTime) {
  struct tm local;
  if (!LocalFields(env, gmtTime, &local) || local.tm_mday < 1 || local.tm_mday > kLastDayOfMonth)
    return 0;
  return local.tm_mday;
}

bool IsWholeEntry(uint32_t bytesRead) { return bytesRead == kIndexEntrySize; }

}  // namespace

// --- Time range of the file -------------------------------------------------------------------

int32_t CIndexManager::GetMonthData(int32_t* oldest, int32_t* newest) {
  if (!oldest || !newest) return rc::kBadArgument;
  *oldest = 0;
  *newest = 0;
  LockedFile section(this);
  if (section.Open() != rc::kOk) return rc::kFileOpenFailed;
  const uint32_t start = _GetFileWriteStartPos();
  const uint32_t end = _GetFileWriteEndPos();
  if (start == end) return rc::kNoMonthRange;
  // The oldest entry lies at start and the newest just before end, wrapped or not.
  tagTimeIndex first{};
  tagTimeIndex last{};
  if (!IsWholeEntry(_ReadEntryAt(start, &first)) ||
      !IsWholeEntry(_ReadEntryAt(end - kIndexEntrySize, &last)))
    return rc::kFileOpenFailed;  // the file has become shorter than its ring
  *oldest = first.frameID.lTime;
  *newest = last.frameID.lTime;
  return rc::kOk;
}

// --- Days of a month ----------------------------------------------------------------------------

int CIndexManager::SetMonthInDayFlag(int* dayFlags, int32_t reference, int32_t entryTime) {
  if (entryTime <= 0 || reference < 0) return 0;
  struct tm ref;
  struct tm entry;
  if (!LocalFields(m_file.env(), reference, &ref) || !LocalFields(m_file.env(), entryTime, &entry))
    return 0;
  if (ref.tm_year > entry.tm_year || (ref.tm_year == entry.tm_year && ref.tm_mon > entry.tm_mon))
    return -1;  // the entry lies in an earlier month
  if (ref.tm_year < entry.tm_year || ref.tm_mon < entry.tm_mon) return -2;  // a later month
  const int day = entry.tm_mday;
  if (dayFlags && day >= 1 && day <= kLastDayOfMonth)
    *dayFlags = static_cast<int>(static_cast<unsigned>(*dayFlags) | (1u << (day - 1)));
  return day;
}

int32_t CIndexManager::GetMonthInDate(int32_t from, int32_t to, int* dayFlags) {
  if (from < 0 || to < 0 || !dayFlags) return rc::kBadArgument;
  LockedFile section(this);
  if (section.Open() != rc::kOk) return rc::kFileOpenFailed;

  // The first entry at or after from; its day of month is the first day, in whichever month it
  // lies. The search works by minutes, so the entry it finds may lie a few seconds before from,
  // in the month before; the month then starts at its first day.
  tagTimeIndex entry{};
  if (_GetIndexPosition(from, nullptr, &entry, 0) != rc::kOk) return rc::kOk;
  int r = SetMonthInDayFlag(dayFlags, from, entry.frameID.lTime);
  if (r == 0) return rc::kOk;  // the entry has no time
  const int firstDay = r == -1 ? 1 : LocalDayOfMonth(m_file.env(), entry.frameID.lTime);

  // The last entry at or before to; its day of month is the last day, also when it lies in an
  // earlier month. Likewise it may lie a few seconds after to, in the month after; the month then
  // ends at its last day.
  if (_GetIndexPosition(to, nullptr, &entry, 1) != rc::kOk) return rc::kOk;
  r = SetMonthInDayFlag(dayFlags, from, entry.frameID.lTime);
  if (r == 0) return rc::kOk;
  const int lastDay =
      r == -2 ? kLastDayOfMonth : LocalDayOfMonth(m_file.env(), entry.frameID.lTime);

  if (firstDay < 1 || firstDay > lastDay) return rc::kOk;
  for (int day = firstDay; day <= lastDay; ++day) {
    if (static_cast<unsigned>(*dayFlags) & (1u << (day - 1))) continue;
    if (_IndexSearchGetMonthInDate(from, to, day, dayFlags) != 0) break;
  }
  return rc::kOk;
}

int32_t CIndexManager::_IndexSearchGetMonthInDate(int32_t from, int32_t to, int day,
                                                  int* dayFlags) {
  const int start = static_cast<int>(_GetFileWriteStartPos());
  const int end = static_cast<int>(_GetFileWriteEndPos());
  const int ringEnd = static_cast<int>(_GetIndexFileEndPosition());
  if (start == end) return 4;
  if (_GetIndexPosition(from, nullptr, nullptr, 0) != rc::kOk ||
      _GetIndexPosition(to, nullptr, nullptr, 1) != rc::kOk)
    return 4;

  tagTimeIndex oldest{};
  if (!IsWholeEntry(_ReadEntryAt(start, &oldest))) return 4;
  if (to < oldest.frameID.lTime) return 1;
  tagTimeIndex newest{};
  if (!IsWholeEntry(_ReadEntryAt(end - kEntrySize, &newest))) return 4;
  if (from > newest.frameID.lTime) return 2;

  int last;
  if (start < end) {
    last = _IndexBinSchMonthInDate(start, end, end, from, day, dayFlags);
  } else {
    // The older run, whose outcome does not count, then the newer run.
    _SeekCursor(ringEnd);
    _IndexBinSchMonthInDate(start, ringEnd, ringEnd, from, day, dayFlags);
    _SeekCursor(end);
    last = _IndexBinSchMonthInDate(kFirstSlot, end, end, from, day, dayFlags);
  }
  return last == 1 ? 0 : 4;
}

int CIndexManager::_IndexBinSchMonthInDate(int low, int high, int cursor, int32_t from, int day,
                                           int* dayFlags) {
  // Each step narrows the range, so the loop ends within the slot count.
  for (;;) {
    const int n = (high - low) / kEntrySize;
    if (n < 0) return 0;
    if (n == 0) return 1;  // an empty range: nothing to read
    tagTimeIndex entry{};
    if (n == 1) {
      if (cursor == high) _MoveCursor(-kEntrySize);
      if (!IsWholeEntry(_ReadEntry(&entry))) return 0;
      SetMonthInDayFlag(dayFlags, from, entry.frameID.lTime);
      _MoveCursor(-kEntrySize);
      return 1;
    }
    const int half = (n + 1) / 2;
    const int probe = low + half * kEntrySize;
    _MoveCursorToProbe(low, high, cursor, half);
    if (!IsWholeEntry(_ReadEntry(&entry))) return 0;
    const int r = SetMonthInDayFlag(dayFlags, from, entry.frameID.lTime);
    if (r == 0) return 0;
    if (r == day) return 1;  // the day is marked
    if (r == -1 || (r > 0 && r < day)) {
      low = probe + kEntrySize;  // the probe lies before the wanted day
      cursor = low;
    } else {
      _MoveCursor(-kEntrySize);  // the probe lies after the wanted day
      high = probe;
      cursor = high;
    }
  }
}

// --- One day's counts ---------------------------------------------------------------------------

int32_t CIndexManager::GetNiceSavedDayData(int32_t dayStart, int32_t kind,
                                           tagONEDAY_INFODATA& data) {
  if (dayStart <= 0) return rc::kBadArgument;
  LockedFile section(this);
  if (section.Open() != rc::kOk) return rc::kFileOpenFailed;
  const int32_t found = IndexSearch(dayStart, false, 0);
  if (found != 0) return found;  // 2, 3 or 4, passed on as they are

  const uint32_t start = _GetFileWriteStartPos();
  const uint32_t end = _GetFileWriteEndPos();
  const uint32_t ringEnd = _GetIndexFileEndPosition();
  const bool wrapped = end < start;
  const int64_t dayLast = LastSecondOfDay(m_file.env(), dayStart);
  const int block = OneDayCounterBlock(kind);
  const uint32_t slots = (ringEnd - kIndexFirstSlot) / kIndexEntrySize;

  // The search result is the current entry and the cursor lies after it.
  tagTimeIndex entry = m_curIndex;
  bool counted = false;
  for (uint32_t visited = 0; visited < slots; ++visited) {
    const int32_t time = entry.frameID.lTime;
    if (time < dayStart) {
      // Only an entry of the day's first minute before its first second gets here.
      counted = false;
    } else if (time > dayLast) {
      return rc::kOk;
    } else {
      if (block < 0) return rc::kDayStatsEnd;
      struct tm local;
      if (LocalFields(m_file.env(), time, &local) && local.tm_hour >= 0 && local.tm_hour < 24 &&
          local.tm_min >= 0 && local.tm_min < 60) {
        for (int camera = 0; camera < kCameraCount; ++camera) {
          // Counters wrap around rather than overflow.
          const uint32_t sum =
              static_cast<uint32_t>(data.nCount[local.tm_hour][local.tm_min][block + camera]) +
              entry.abyCamera[camera];
          data.nCount[local.tm_hour][local.tm_min][block + camera] = static_cast<int32_t>(sum);
        }
      }
      counted = true;
    }

    int64_t cursor = _GetCursor();
    if (wrapped && cursor >= ringEnd) {
      _SeekCursor(kIndexFirstSlot);
      cursor = kIndexFirstSlot;
    }
    // In a wrapped ring the cursor may still lie in the older run; below start, between end and
    // start, lie the free slots.
    const bool more = cursor < end || (wrapped && cursor >= start);
    if (!more) break;
    if (!IsWholeEntry(_ReadEntry(&entry))) return rc::kFileOpenFailed;
  }
  // The walk reached the newest entry: inside the day, the day may still grow.
  return counted ? rc::kDayStatsEnd : rc::kOk;
}
