/*
 * Spreads each operation over per-kind arrays of index managers and combines what they answer.
 * AddIndexFile fills the arrays from the front, and later calls walk only the counted slots.
 * Adding and dropping entries stop at the first manager on the wanted drive, while searches and
 * calendar queries ask all managers of a kind and merge the answers. Calendar queries turn GMT
 * into local time through the same Env the managers were made with, so month limits and entry
 * times share one correction.
 */
#include "eventindex/TotalIndexManager.h"

#include <cstdint>
#include <memory>

#include "format/ResultCodes.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "util/ZUtil.h"

namespace {

// The distance between two GMT times, without overflow for any pair of 32-bit times.
int64_t Distance(int32_t a, int32_t b) {
  // Widening comes before the subtraction: 2147483647 - (-2147483648) is 4294967295, which 32 bits
  // signed cannot hold.
  int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
  return d < 0 ? -d : d;
}

// Year 0 with month 0 marks a month that no drive has supplied yet.
bool IsUnset(const tagSAVE_YEARMONTH& month) { return month.wYear == 0 && month.byMonth == 0; }

bool IsEarlier(int year, int month, const tagSAVE_YEARMONTH& than) {
  return year < than.wYear || (year == than.wYear && month < than.byMonth);
}

bool IsLater(int year, int month, const tagSAVE_YEARMONTH& than) {
  return year > than.wYear || (year == than.wYear && month > than.byMonth);
}

void SetMonth(tagSAVE_YEARMONTH* out, int year, int month) {
  out->wYear = static_cast<int16_t>(year);
  out->byMonth = static_cast<uint8_t>(month);
  out->byReserved = 0;
}

// The local calendar reading of a GMT time kept through `env`.
CTime LocalTimeOf(dvr::Env* env, int32_t gmtTime) {
  return CTime(CZUtil::GetGMTTimeToLocalTime(env, gmtTime));
}

}  // namespace

// The counts need zeroing here since plain int arrays start undefined; the manager slots start
// null by themselves.
CTotalIndexManager::CTotalIndexManager(dvr::Env* env)
    : m_pEnv(env), m_lIndexFileOpenMode(CFile::modeReadWrite | CFile::shareDenyNone) {
  for (int kind = 0; kind < kIndexKindCount; ++kind) m_nIndexCount[kind] = 0;
}

CTotalIndexManager::~CTotalIndexManager() { Destroy(); }

// The open mode is set before the name, so that a file which opens only under that mode is not
// refused. When the name is refused, the unique_ptr deletes the new manager and the count stays as
// it was.
int32_t CTotalIndexManager::AddIndexFile(std::string path, int32_t kind) {
  auto manager = std::make_unique<CIndexManager>(m_pEnv);
  manager->SetIndexFileOpenMode(m_lIndexFileOpenMode);
  if (manager->SetIndexFileName(path) != rc::kOk) return rc::kOk;
  _AddIndex(kind, manager.release());
  return rc::kOk;
}

int32_t CTotalIndexManager::SetIndexFileOpenMode(int32_t openFlags) {
  m_lIndexFileOpenMode = openFlags;
  for (int kind = 0; kind < kIndexKindCount; ++kind)
    for (int i = 0; i < m_nIndexCount[kind]; ++i)
      m_pIndexManager[kind][i]->SetIndexFileOpenMode(openFlags);
  return rc::kOk;
}

// Ownership is taken in the first statement, so the early return deletes a manager that finds no
// place. Storing at the current count and then raising it keeps the used slots contiguous, which
// the loops elsewhere rely on.
void CTotalIndexManager::_AddIndex(int32_t kind, CIndexManager* manager) {
  std::unique_ptr<CIndexManager> owned(manager);
  if (!owned || !IsKind(kind) || m_nIndexCount[kind] >= kMaxIndexManagers) return;
  m_pIndexManager[kind][m_nIndexCount[kind]++] = std::move(owned);
}

std::string CTotalIndexManager::DriveRootOf(CIndexManager* manager) {
  std::string path;
  manager->GetIndexFileName(&path);
  return dvr::ToLowerAscii(CZUtil::GetPathDrive(path) + "\\");
}

bool CTotalIndexManager::IsOnDrive(CIndexManager* manager, int32_t drive) {
  std::string path;
  manager->GetIndexFileName(&path);
  if (path.empty()) return false;
  std::string first = dvr::ToLowerAscii(path.substr(0, 1));
  // A path starting with "C" or "c" gives 'c' - 'a' = 2, the number of drive C:.
  return static_cast<unsigned char>(first[0]) - 'a' == drive;
}

// The kind indexes the arrays unchecked here; both AddIndex overloads test it first. Only one
// manager receives the entry, even if several lie on the same drive.
void CTotalIndexManager::AddToDrive(const std::string& driveRoot, const tagTimeIndex& entry,
                                    int32_t kind) {
  const std::string root = dvr::ToLowerAscii(driveRoot);
  for (int i = 0; i < m_nIndexCount[kind]; ++i) {
    CIndexManager* manager = m_pIndexManager[kind][i].get();
    if (DriveRootOf(manager) != root) continue;
    manager->AddIndex(entry);  // the add's own result is not reported
    return;
  }
}

int32_t CTotalIndexManager::AddIndex(std::string driveRoot, int32_t boxId, tagBOX_FRAMEID frameId,
                                     uint32_t itemNo, int32_t kind) {
  if (!IsKind(kind)) return rc::kBadArgument;
  // Value initialisation zeroes the fields that are not assigned below, the camera values among
  // them.
  tagTimeIndex entry{};
  entry.lBoxID = boxId;
  entry.frameID = frameId;
  entry.dwItemNo = itemNo;
  AddToDrive(driveRoot, entry, kind);
  return rc::kOk;
}

int32_t CTotalIndexManager::AddIndex(std::string driveRoot, const tagTimeIndex* entry,
                                     int32_t kind) {
  if (!IsKind(kind) || entry == nullptr) return rc::kBadArgument;
  AddToDrive(driveRoot, *entry, kind);
  return rc::kOk;
}

int32_t CTotalIndexManager::RemoveIndex(int32_t drive, int32_t gmtTime) {
  // Each kind is looked up on its own: a file that could not be registered leaves its list
  // shorter than the others, so equal positions need not name the same drive.
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    for (int i = 0; i < m_nIndexCount[kind]; ++i) {
      CIndexManager* manager = m_pIndexManager[kind][i].get();
      if (!IsOnDrive(manager, drive)) continue;
      manager->RemoveIndex(gmtTime);  // the manager's result is not reported
      // This leaves only the inner loop, so the next kind is still searched for the drive.
      break;
    }
  }
  return rc::kOk;
}

int32_t CTotalIndexManager::RemoveOldestOfBox(int32_t drive, int32_t boxId) {
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    for (int i = 0; i < m_nIndexCount[kind]; ++i) {
      CIndexManager* manager = m_pIndexManager[kind][i].get();
      if (!IsOnDrive(manager, drive)) continue;
      manager->RemoveOldestOfBox(boxId);  // the manager's result is not reported
      break;
    }
  }
  return rc::kOk;
}

int32_t CTotalIndexManager::Flush() {
  int32_t first = rc::kOk;
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    for (int i = 0; i < m_nIndexCount[kind]; ++i) {
      const int32_t result = m_pIndexManager[kind][i]->Flush();
      // A failing result does not stop the loop; results 0, 5, 7 make the call return 5 after all
      // three managers were flushed.
      if (first == rc::kOk) first = result;
    }
  }
  return first;
}

int32_t CTotalIndexManager::Search(int32_t gmtTime, tagTimeIndex* out, int direction,
                                   int32_t kind) {
  if (!IsKind(kind) || out == nullptr) return rc::kBadArgument;
  // Clearing the time up front lets a caller see 0 there when nothing is found; the other fields
  // of out keep their old content.
  out->frameID.lTime = 0;
  if (m_nIndexCount[kind] == 0) return rc::kNotFound;

  // GetIndexItem takes the opposite sense: nonzero asks it to look backward.
  const int backward = direction == 0 ? 1 : 0;
  bool found = false;
  // Distance is absolute because an entry in the requested minute may lie before the requested
  // second. Searching forward from 1000 with answers 1090, 1040 and 970, the distances are 90, 40
  // and 30, so 970 wins; a later manager answering 1030 ties at 30 and does not replace it.
  for (int i = 0; i < m_nIndexCount[kind]; ++i) {
    // Each manager answers into its own candidate, so a failed lookup cannot disturb the best
    // entry so far.
    tagTimeIndex candidate;
    if (m_pIndexManager[kind][i]->GetIndexItem(gmtTime, &candidate, backward) != rc::kOk) continue;
    // The first entry found is always taken, whatever its distance; later ones only when
    // strictly nearer.
    if (!found ||
        Distance(gmtTime, candidate.frameID.lTime) < Distance(gmtTime, out->frameID.lTime)) {
      *out = candidate;
    }
    found = true;
  }
  return found ? rc::kOk : rc::kNotFound;
}

int32_t CTotalIndexManager::GetNiceSavedDayData(int32_t dayStart, tagONEDAY_INFODATA& data) {
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    // Managers add to the same data, so the totals span drives, and calling twice without zeroing
    // counts the day twice.
    for (int i = 0; i < m_nIndexCount[kind]; ++i)
      m_pIndexManager[kind][i]->GetNiceSavedDayData(dayStart, kind, data);
  }
  return rc::kOk;
}

int32_t CTotalIndexManager::GetMonthData(int32_t kind, tagSAVE_YEARMONTH* first,
                                         tagSAVE_YEARMONTH* last) {
  if (!IsKind(kind) || first == nullptr || last == nullptr) return rc::kBadArgument;
  *first = tagSAVE_YEARMONTH{};
  *last = tagSAVE_YEARMONTH{};
  if (m_nIndexCount[kind] == 0) return rc::kNoMonthRange;

  bool any = false;
  // Each drive can only widen the range: March to May 2024 on one and December 2023 to April 2024
  // on another give December 2023 to May 2024. Managers without an answer are skipped.
  for (int i = 0; i < m_nIndexCount[kind]; ++i) {
    int32_t oldest = 0;
    int32_t newest = 0;
    if (m_pIndexManager[kind][i]->GetMonthData(&oldest, &newest) != rc::kOk) continue;
    any = true;
    // Months are compared after conversion, since an entry at 23:30 GMT on 31 January belongs to
    // February where local time is an hour ahead.
    const CTime from = LocalTimeOf(m_pEnv, oldest);
    const CTime to = LocalTimeOf(m_pEnv, newest);
    // The unset test is needed because no real month is earlier than year 0, so the first drive's
    // month would otherwise never be taken.
    if (IsUnset(*first) || IsEarlier(from.GetYear(), from.GetMonth(), *first))
      SetMonth(first, from.GetYear(), from.GetMonth());
    if (IsUnset(*last) || IsLater(to.GetYear(), to.GetMonth(), *last))
      SetMonth(last, to.GetYear(), to.GetMonth());
  }
  return any ? rc::kOk : rc::kNoMonthRange;
}

// Any moment of the month will do as gmtTime: it is reduced to its local year and month, from
// which both ends of the range are rebuilt.
int32_t CTotalIndexManager::SearchMonthInDate(int32_t gmtTime, int32_t kind, int* dayFlags) {
  if (!IsKind(kind) || dayFlags == nullptr) return rc::kBadArgument;
  const CTime local = LocalTimeOf(m_pEnv, gmtTime);
  const int year = local.GetYear();
  const int month = local.GetMonth();
  const CTime monthStart(year, month, 1, 0, 0, 0, -1);
  const CTime nextMonthStart =
      month == 12 ? CTime(year + 1, 1, 1, 0, 0, 0, -1) : CTime(year, month + 1, 1, 0, 0, 0, -1);
  *dayFlags = 0;
  // One second before the next month starts is the last second of this one, whatever its length:
  // for February 2024 that is 29 February, 23:59:59.
  const CTime monthLast = nextMonthStart - 1;
  const int32_t from = CZUtil::GetLocalTimeToGMTTime(m_pEnv, &monthStart);
  const int32_t to = CZUtil::GetLocalTimeToGMTTime(m_pEnv, &monthLast);
  // The flags were cleared once before this loop, as the managers gather their days in the same
  // word.
  for (int i = 0; i < m_nIndexCount[kind]; ++i)
    m_pIndexManager[kind][i]->GetMonthInDate(from, to, dayFlags);  // results not reported
  return rc::kOk;
}

int32_t CTotalIndexManager::Destroy() {
  for (int i = 0; i < kMaxIndexManagers; ++i) {
    for (int kind = 0; kind < kIndexKindCount; ++kind) m_pIndexManager[kind][i].reset();
  }
  // The counts must drop to 0 along with the managers, or later loops would dereference null
  // slots; AddIndexFile then starts again at slot 0.
  for (int kind = 0; kind < kIndexKindCount; ++kind) m_nIndexCount[kind] = 0;
  return rc::kOk;
}
