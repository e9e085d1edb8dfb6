/*
 * Lists the boxes of one folder as a sorted array of ids taken from its index file names, then
 * finds boxes by id or by time. LoadFolder fills the array, and the lookups rely on its ascending
 * order. Id lookups use the array alone, while time searches open a box at each probe and assume
 * that higher ids hold later times.
 */
#include "playback/CenterBoxList.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "box/BoxManagerCenterReader.h"
#include "format/ResultCodes.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace {

constexpr int32_t kGrowBy = 500;
constexpr char kIndexExtension[] = ".bix";

// The box id a file name of the folder names, -1 when it names none.
int32_t BoxIdOfName(const std::string& name) {
  const size_t extension = std::strlen(kIndexExtension);
  if (name.size() <= extension) return -1;
  const std::string base = name.substr(0, name.size() - extension);
  const int32_t id = CZUtil::StringToBoxID(base);
  if (id < 0) return -1;
  // Only the zero-padded form counts, because BasePath rebuilds the name from the id: a base "12"
  // read as 12 formats to "00000012" and is refused.
  return dvr::StrFormat("%08d", id) == base ? id : -1;
}

}  // namespace

CCenterBoxList::CCenterBoxList(dvr::Env* env) : m_pEnv(env) {}

CCenterBoxList::~CCenterBoxList() = default;

void CCenterBoxList::Clear() {
  m_plBoxID.reset();
  m_nSize = 0;
  m_nCount = 0;
  m_strFolder.clear();
}

int32_t CCenterBoxList::LoadFolder(const std::string& folder) {
  Clear();
  // Allocated before the search, so an empty folder still counts as loaded: SearchBox then answers
  // kNotFound, not kNotReady.
  m_plBoxID = std::make_unique<int32_t[]>(kGrowBy);
  m_nSize = kGrowBy;
  dvr::Env* env = m_pEnv ? m_pEnv : dvr::Env::Default();
  std::vector<dvr::FindData> entries;
  if (!env->FindFiles(dvr::StrFormat("%s\\*%s", folder.c_str(), kIndexExtension), &entries) ||
      entries.empty())
    return rc::kOk;
  for (const dvr::FindData& entry : entries) {
    if (entry.attributes & dvr::kAttributeDirectory) continue;
    const int32_t id = BoxIdOfName(entry.name);
    if (id >= 0) Append(id);
  }
  int32_t* ids = m_plBoxID.get();
  std::sort(ids, ids + m_nCount);
  // unique drops only adjacent repeats, so it has to follow the sort.
  m_nCount = static_cast<int32_t>(std::unique(ids, ids + m_nCount) - ids);
  m_strFolder = folder;
  return rc::kOk;
}

void CCenterBoxList::Append(int32_t boxId) {
  if (m_nCount == m_nSize) {
    // The 501st id moves the list from 500 slots to 1000.
    auto grown = std::make_unique<int32_t[]>(m_nSize + kGrowBy);
    std::copy(m_plBoxID.get(), m_plBoxID.get() + m_nCount, grown.get());
    m_plBoxID = std::move(grown);
    m_nSize += kGrowBy;
  }
  m_plBoxID[m_nCount++] = boxId;
}

int32_t CCenterBoxList::GetBoxIDAt(int32_t index) const {
  return index >= 0 && index < m_nCount ? m_plBoxID[index] : -1;
}

int32_t CCenterBoxList::GetFirstBoxID(int32_t* boxId) const {
  if (boxId == nullptr) return rc::kBadArgument;
  if (m_nCount == 0) return rc::kNotReady;
  *boxId = m_plBoxID[0];
  return rc::kOk;
}

int32_t CCenterBoxList::GetLastBoxID(int32_t* boxId) const {
  if (boxId == nullptr) return rc::kBadArgument;
  if (m_nCount == 0) return rc::kNotReady;
  *boxId = m_plBoxID[m_nCount - 1];
  return rc::kOk;
}

// boxId itself need not be listed: in {3, 7, 9}, 5 gives 7 forward and 3 backward, and 9 forward
// gives -1.
int32_t CCenterBoxList::GetNeighbourBoxID(int32_t boxId, int forward) const {
  const int32_t* begin = m_plBoxID.get();
  const int32_t* end = begin + m_nCount;
  if (forward) {
    const int32_t* above = std::upper_bound(begin, end, boxId);
    return above == end ? -1 : *above;
  }
  const int32_t* notBelow = std::lower_bound(begin, end, boxId);
  return notBelow == begin ? -1 : *(notBelow - 1);
}

std::string CCenterBoxList::BasePath(int32_t boxId) const {
  return dvr::StrFormat("%s\\%08d", m_strFolder.c_str(), boxId);
}

// Negative sends the search to lower indexes, positive to higher ones. A box that cannot be loaded
// or compared also gives 0, which ends the search there as a match does.
int32_t CCenterBoxList::_CompareTime(int32_t gmtTime, int32_t index) {
  CBoxManagerCenterReader reader(m_pEnv);
  int32_t position = 0;
  if (reader.LoadBox(BasePath(GetBoxIDAt(index)), CBoxManagerReader::kOpenRead) != rc::kOk)
    return 0;
  if (reader.TimeCompare(gmtTime, &position) != rc::kOk) return 0;
  return position;
}

// Each probe loads a box, so halving matters: 1000 boxes take at most 10 loads.
int32_t CCenterBoxList::_FindIndex(int32_t gmtTime, int forward) {
  if (m_nCount == 0) return -1;
  int32_t low = 0;
  int32_t high = m_nCount - 1;
  int32_t middle = 0;
  int32_t position = 0;
  while (low <= high) {
    middle = low + (high - low) / 2;
    position = _CompareTime(gmtTime, middle);
    if (position == 0) return middle;
    if (position < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  // No copy holds the time; `position` places it against the last copy examined.
  if (forward) {
    if (position <= 0) return middle;
    return middle + 1 < m_nCount ? middle + 1 : -1;
  }
  if (position >= 0) return middle;
  return middle - 1;
}

int32_t CCenterBoxList::SearchBox(int32_t gmtTime, int forward, int32_t* boxId) {
  if (!m_plBoxID) return rc::kNotReady;
  if (boxId == nullptr) return rc::kBadArgument;
  const int32_t index = _FindIndex(gmtTime, forward);
  if (index < 0) return rc::kNotFound;
  *boxId = m_plBoxID[index];
  return rc::kOk;
}

int32_t CCenterBoxList::GetBoxRange(int32_t time1, int32_t time2, int32_t* boxId1,
                                    int32_t* boxId2) {
  if (boxId1 == nullptr || boxId2 == nullptr) return rc::kBadArgument;
  int32_t first = 0;
  int32_t last = 0;
  int32_t result = SearchBox(time1, 1, &first);
  if (result != rc::kOk) return result;
  result = SearchBox(time2, 0, &last);
  if (result != rc::kOk) return result;
  // Both times can fall into one gap: between boxes 4 and 5 the forward search gives 5 and the
  // backward one 4, so no box lies in the range. The outputs are written only on success.
  if (first > last) return rc::kNotFound;
  *boxId1 = first;
  *boxId2 = last;
  return rc::kOk;
}
