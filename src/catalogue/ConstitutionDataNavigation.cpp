// The catalogue's navigation side: positions, lookups by box id, the changes the recorder makes
// while it records, the write position in the settings, and the counts.
#include <mutex>

#include "catalogue/ConstitutionData.h"
#include "format/ResultCodes.h"
#include "platform/Text.h"

namespace {

using Guard = std::lock_guard<CCriticalSection>;

// Each box counts as 69.7 units of size.
constexpr uint32_t kSizeScaleNumerator = 697;
constexpr uint32_t kSizeScaleDenominator = 10;
// The capacity AddBox adds to a full list.
constexpr int32_t kAddBoxGrowStep = 200;

// Multiplying before dividing keeps the fraction until the end: 3 boxes give 2091 / 10 = 209. The
// product fits 32 bits up to 6,162,076 boxes.
uint32_t ScaledSize(uint32_t boxes) { return boxes * kSizeScaleNumerator / kSizeScaleDenominator; }

// True when the ids never fall from one record to the next (SortList would change nothing).
bool SortedById(const CZRVList& list) {
  // Starting at 1 makes an empty list and a single record count as sorted. Equal ids pass too,
  // which matters because SetItem and ChangeBoxID can leave two records with one id.
  for (int32_t i = 1; i < list.GetCount(); ++i) {
    if (list.Get(i)->lBoxID < list.Get(i - 1)->lBoxID) return false;
  }
  return true;
}

}  // namespace

int32_t CConstitutionData::CheckList() const {
  // A list with capacity but no records passes, so AddBox can fill an empty catalogue. Callers use
  // m_pList without a null test of their own once this has answered kOk.
  if (!m_pList || m_pList->GetSize() <= 0) return rc::kNotReady;
  return rc::kOk;
}

int32_t CConstitutionData::CheckRecords() const {
  int32_t result = CheckList();
  if (result != rc::kOk) return result;
  // Callers rely on this before they take the first or last record or compute Count() - 1.
  return m_pList->GetCount() == 0 ? rc::kNoBox : rc::kOk;
}

// Answering 0 without a list lets iFind and iFindNeer run with no list: they return -1 before they
// touch m_pList.
int32_t CConstitutionData::Count() const { return m_pList ? m_pList->GetCount() : 0; }

// --- Stepping --------------------------------------------------------------------------------

namespace {

// Positions are compared as unsigned values, so a negative one is too large.
bool Below(POSITION pos, int32_t count) {
  // One comparison covers both ends: -1 becomes the largest uintptr_t value and fails against any
  // count.
  return static_cast<uintptr_t>(pos) < static_cast<uintptr_t>(count);
}

}  // namespace

int32_t CConstitutionData::GetFirstItemPos(POSITION* pos) {
  Guard guard(m_csLock);
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  if (pos == nullptr) return rc::kBadArgument;
  *pos = 0;
  return rc::kOk;
}

int32_t CConstitutionData::GetLastItemPos(POSITION* pos) {
  Guard guard(m_csLock);
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  if (pos == nullptr) return rc::kBadArgument;
  *pos = Count() - 1;
  return rc::kOk;
}

int32_t CConstitutionData::GetNextItemPos(POSITION* pos) {
  Guard guard(m_csLock);
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  if (pos == nullptr) return rc::kBadArgument;
  // This test has to come before the next one: for *pos = -1 the successor is 0, which would pass
  // as a valid position. With 3 records, position 2 gives kNoNext and position 3 gives
  // kPositionRange.
  if (!Below(*pos, Count())) return rc::kPositionRange;
  if (!Below(*pos + 1, Count())) return rc::kNoNext;
  *pos = *pos + 1;
  return rc::kOk;
}

int32_t CConstitutionData::GetPrevItemPos(POSITION* pos) {
  Guard guard(m_csLock);
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  if (pos == nullptr) return rc::kBadArgument;
  if (!Below(*pos, Count())) return rc::kPositionRange;
  // Stopping at 0 keeps the step below from producing -1.
  if (*pos == 0) return rc::kNoPrevious;
  *pos = *pos - 1;
  return rc::kOk;
}

int32_t CConstitutionData::GetPositionItem(POSITION* pos, tagBOX_INFORMATION* out) {
  Guard guard(m_csLock);
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  if (pos == nullptr) return rc::kBadArgument;
  if (!Below(*pos, Count())) return rc::kPositionRange;
  if (out == nullptr) return rc::kBadArgument;
  // The caller gets a copy made under the lock, so it stays usable after the list changes; the
  // pointer itself must not leave this method.
  const tagBOX_INFORMATION* record = m_pList->Get(static_cast<int32_t>(*pos));
  if (record == nullptr) return rc::kNoRecordThere;
  *out = *record;
  return rc::kOk;
}

// --- Lookups by box id -------------------------------------------------------------------------

int CConstitutionData::iFind(int32_t boxId) {
  // The lock is taken again here although callers such as Find already hold it, which works only
  // because it is re-entrant.
  Guard guard(m_csLock);
  int lo = 0;
  // The search needs ascending ids, which is why the operations that add a record or alter an id
  // sort before they return. When several records share the id, the one probed first is returned,
  // not necessarily the first of them: for 5, 5, 5 that is index 1.
  int hi = Count() - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int32_t id = m_pList->Get(mid)->lBoxID;
    if (boxId < id)
      hi = mid - 1;
    else if (boxId > id)
      lo = mid + 1;
    else
      return mid;
  }
  return -1;
}

// With ids 10, 20, 30, 40 and direction 1, id 25 probes 20, then 30, and gives index 2, the record
// above. Id 15 probes 20, then 10, and gives index 0, the record below. Id 35 ends its search on
// 40, the last index, and gives -1; with direction 0 it gives index 3.
int CConstitutionData::iFindNeer(int32_t boxId, int direction) {
  Guard guard(m_csLock);
  const int count = Count();
  // Without this exit mid would stay 0 and a non-zero direction would return index 0, where no
  // record exists.
  if (count == 0) return -1;
  int lo = 0;
  int hi = count - 1;
  int mid = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    int32_t id = m_pList->Get(mid)->lBoxID;
    if (boxId < id)
      hi = mid - 1;
    else if (boxId > id)
      lo = mid + 1;
    else
      return mid;
  }
  // No record has the id: the answer is the index probed last, whichever side of the id it lies.
  if (mid == count - 1 && direction != 0) return -1;
  // In a list of one record mid is both the first and the last index, so an id without an exact
  // match gives -1 for either direction.
  if (mid == 0 && direction == 0) return -1;
  return mid;
}

int32_t CConstitutionData::Find(int32_t boxId, tagBOX_INFORMATION* out, POSITION* pos) {
  Guard guard(m_csLock);
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  int index = iFind(boxId);
  if (index < 0) return rc::kNotFound;
  if (out == nullptr) return rc::kMissingRecord;
  const tagBOX_INFORMATION* record = m_pList->Get(index);
  if (record == nullptr) return rc::kNoRecordThere;
  *out = *record;
  if (pos != nullptr) *pos = index;
  return rc::kOk;
}

int32_t CConstitutionData::FindNeer(int32_t boxId, tagBOX_INFORMATION* out, int direction,
                                    POSITION* pos) {
  Guard guard(m_csLock);
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  int index = iFindNeer(boxId, direction);
  if (index < 0 || index >= Count()) return rc::kNotFound;
  if (out == nullptr) return rc::kNoRecordThere;
  *out = *m_pList->Get(index);
  if (pos != nullptr) *pos = index;
  return rc::kOk;
}

// --- Changes -----------------------------------------------------------------------------------

int32_t CConstitutionData::AddBox(const tagBOX_INFORMATION* record) {
  Guard guard(m_csLock);
  int32_t result = CheckList();
  if (result != rc::kOk) return result;
  if (record == nullptr) return rc::kMissingRecord;
  if (iFind(record->lBoxID) >= 0) return rc::kDuplicateBoxId;
  // The result of the resize is not needed, because the second IsFull test decides whether there
  // is room.
  if (m_pList->IsFull()) ResizeBuffer(kAddBoxGrowStep);
  // Only a list with room takes the record, so a refusal is known before anything changes.
  if (m_pList->IsFull()) return rc::kListRefused;
  // The flag goes out before the list changes, so if the program stops in between, the next drive
  // walk scans the folders instead of trusting outdated list files.
  MarkListsOutdated();
  if (!m_pList->Add(record)) return rc::kListRefused;
  // Sorting may move existing records: adding 15 to 10, 20 puts it at position 1 and shifts 20 to
  // position 2.
  m_pList->SortList();
  return rc::kOk;
}

int32_t CConstitutionData::SetItem(POSITION* pos, const tagBOX_INFORMATION* record) {
  Guard guard(m_csLock);
  int32_t result = CheckList();
  if (result != rc::kOk) return result;
  if (pos == nullptr || *pos < 0 || *pos >= Count()) return rc::kBadArgument;
  if (record == nullptr) return rc::kMissingRecord;
  MarkListsOutdated();
  m_pList->Set(static_cast<int32_t>(*pos), record);
  // The new record may carry another id and so land elsewhere; *pos is not updated to follow it.
  m_pList->SortList();
  return rc::kOk;
}

int32_t CConstitutionData::ChangeBoxID(int32_t oldId, int32_t newId) {
  Guard guard(m_csLock);
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  int index = iFind(oldId);
  if (index < 0) return rc::kNotFound;
  MarkListsOutdated();
  // The id is changed in place, so the order may be broken until the sort below. Changing 10 to 40
  // in 10, 20, 30 moves that record from index 0 to index 2.
  m_pList->Get(index)->lBoxID = newId;
  m_pList->SortList();
  return rc::kOk;
}

int32_t CConstitutionData::RemoveItem(POSITION* pos, int /*unused*/) {
  Guard guard(m_csLock);
  int32_t result = CheckList();
  if (result != rc::kOk) return result;
  if (pos == nullptr) return rc::kBadArgument;
  if (*pos < 0 || *pos >= Count()) return rc::kNotFound;
  const int32_t index = static_cast<int32_t>(*pos);
  MarkListsOutdated();
  const tagBOX_INFORMATION* record = m_pList->Get(index);
  // Folder and name are copied out as bounded text, so nothing below depends on the record once
  // Delete has removed it.
  const std::string folder = dvr::FromFixed(record->szPath, sizeof record->szPath);
  const std::string name = dvr::FromFixed(record->szName, sizeof record->szName);
  // The event index files and the box list file stay as they are.
  env()->DeleteFile(dvr::StrFormat("%s\\%s.%s", folder.c_str(), name.c_str(), "bix"));
  // The index file goes first; once it is gone, a scan no longer catalogues the box, even if its
  // .box file is still there.
  env()->DeleteFile(dvr::StrFormat("%s\\%s.%s", folder.c_str(), name.c_str(), "box"));
  // Removing a record keeps the others in order, so no sort follows. After the last record is
  // removed, *pos equals the new count and is no longer a valid position.
  if (!m_pList->Delete(index)) return rc::kNotFound;
  return rc::kOk;
}

int32_t CConstitutionData::SortItem() {
  Guard guard(m_csLock);
  if (m_lMode != kModeRecording || CheckList() != rc::kOk) return rc::kNotReady;
  // Leaving early spares a sorted list the "YES" mark, so saved box lists stay trusted when
  // nothing moves.
  if (SortedById(*m_pList)) return rc::kOk;
  MarkListsOutdated();
  m_pList->SortList();
  return rc::kOk;
}

// --- Box ids -------------------------------------------------------------------------------------

int32_t CConstitutionData::GetMaxBoxID(int32_t* boxId) {
  Guard guard(m_csLock);
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  if (boxId == nullptr) return rc::kBadArgument;
  *boxId = m_pList->GetLastItem()->lBoxID;
  return rc::kOk;
}

int32_t CConstitutionData::GetMinBoxID(int32_t* boxId) {
  Guard guard(m_csLock);
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  if (boxId == nullptr) return rc::kBadArgument;
  *boxId = m_pList->GetFirstItem()->lBoxID;
  return rc::kOk;
}

// Only the lowest id is compared: when it is 100, box 99 gives 1 and box 100 gives 0. An id above
// 100 gives 0 even when it is not catalogued.
int32_t CConstitutionData::IsFileWrite(const tagIDENTIFY* box, int* written) {
  Guard guard(m_csLock);
  if (box == nullptr || written == nullptr) return rc::kBadArgument;
  *written = 0;
  int32_t result = CheckRecords();
  if (result != rc::kOk) return result;
  *written = m_pList->GetFirstItem()->lBoxID > box->lBoxID ? 1 : 0;
  return rc::kOk;
}

// --- The write position --------------------------------------------------------------------------

int32_t CConstitutionData::SetCurrentWriteFilePos(POSITION* pos) {
  Guard guard(m_csLock);
  // An empty list is turned away by the range test below, since no position is under a count of 0,
  // so GetFirstItem is reached only with a record present.
  if (!m_pList) return rc::kNotReady;
  if (pos == nullptr || *pos < 0 || *pos >= Count()) return rc::kBadArgument;
  const int32_t current = m_pList->Get(static_cast<int32_t>(*pos))->lBoxID;
  const int32_t lowest = m_pList->GetFirstItem()->lBoxID;
  WriteSetting(dvr::kCurrentWriteBoxValue, dvr::StrFormat("%d", current));
  WriteSetting(dvr::kMinBoxIDValue, dvr::StrFormat("%d", lowest));
  return rc::kOk;
}

int32_t CConstitutionData::GetFirstWriteFilePos(POSITION* pos, int* approximate) {
  Guard guard(m_csLock);
  if (pos == nullptr || approximate == nullptr) return rc::kBadArgument;
  const int32_t boxId = ReadSettingNumber(dvr::kCurrentWriteBoxValue);
  // A value that was never stored reads as 0 and ends here too.
  if (boxId <= 0) return rc::kNotFound;
  int index = iFind(boxId);
  if (index >= 0) {
    *approximate = 0;
    *pos = index;
    return rc::kOk;
  }
  // The stored box may have been removed or renumbered since. With ids 10, 20, 30, 40 a stored 25
  // gives position 2 and *approximate = 1, while a stored 35 gives kNotFound.
  index = iFindNeer(boxId, 1);
  if (index < 0) return rc::kNotFound;
  *approximate = 1;
  *pos = index;
  return rc::kOk;
}

// --- Counts and stored members -------------------------------------------------------------------

int32_t CConstitutionData::GetTotalCnt(uint32_t* count) {
  Guard guard(m_csLock);
  // CheckList is enough here: an empty list is a valid answer of 0, not an error.
  int32_t result = CheckList();
  if (result != rc::kOk) return result;
  if (count == nullptr) return rc::kBadArgument;
  *count = static_cast<uint32_t>(Count());
  return rc::kOk;
}

int32_t CConstitutionData::GetUnusedCnt(uint32_t* count) {
  Guard guard(m_csLock);
  int32_t result = CheckList();
  if (result != rc::kOk) return result;
  if (count == nullptr) return rc::kBadArgument;
  *count = static_cast<uint32_t>(Count() - m_pList->GetUsedCnt());
  return rc::kOk;
}

int32_t CConstitutionData::GetTotalUnusedSize(uint32_t* total, uint32_t* unused) {
  Guard guard(m_csLock);
  int32_t result = CheckList();
  if (result != rc::kOk) return result;
  if (total == nullptr || unused == nullptr) return rc::kBadArgument;
  const uint32_t records = static_cast<uint32_t>(Count());
  // The subtraction is done in boxes and each count is rounded down by itself. With 10 records, 3
  // of them used, the total is 697 and the unused size is 4879 / 10 = 487.
  const uint32_t unusedRecords = records - static_cast<uint32_t>(m_pList->GetUsedCnt());
  *total = ScaledSize(records);
  *unused = ScaledSize(unusedRecords);
  return rc::kOk;
}

// This getter and the two below skip the list checks, so they answer even when the catalogue holds
// no list.
int32_t CConstitutionData::GetPath(std::string* path) {
  Guard guard(m_csLock);
  if (path == nullptr) return rc::kBadArgument;
  *path = m_strPath;
  return rc::kOk;
}

int32_t CConstitutionData::GetSUID(GUID* suid) {
  Guard guard(m_csLock);
  if (suid == nullptr) return rc::kBadArgument;
  *suid = m_guidSite;
  return rc::kOk;
}

int32_t CConstitutionData::GetUsedDrives(std::string* drives) {
  Guard guard(m_csLock);
  if (drives == nullptr) return rc::kBadArgument;
  *drives = m_strUsedDrives;
  return rc::kOk;
}
