#include "app/LiveSiteSearch.h"

#include <algorithm>

#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxInformation.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"

namespace tool {

namespace {

using Reader = CBoxManagerReader;

// The load results of a box whose files are missing or unsound: the box is passed over.
bool CannotBeLoaded(int32_t result) {
  return result == rc::kBoxOpenFailed || result == rc::kShortRecord;
}

}  // namespace

int32_t LiveSiteSearch::_SearchFirstFrame(int32_t flags, int32_t gmtTime) {
  eventBeyondCatalogue_ = false;
  if (!(flags & kMoveIndexMode)) return rc::kBadArgument;
  if (m_pTotalIndex == nullptr || m_pConstitutionData == nullptr) return rc::kMissingRecord;
  const int forward = (flags & Reader::kMoveForward) ? 1 : 0;
  tagTimeIndex entry;
  int32_t result = m_pTotalIndex->Search(gmtTime, &entry, forward, kIndexKindTime);
  if (result != rc::kOk) return result;
  tagBOX_INFORMATION record;
  POSITION pos = kNoPosition;
  result = m_pConstitutionData->Find(entry.lBoxID, &record, &pos);
  if (result == rc::kNotFound) return PassOverGoneBox(entry.lBoxID, forward);
  if (result != rc::kOk) return result;
  m_posBox = pos;
  result = LoadCatalogued(record);
  if (CannotBeLoaded(result)) {
    result = _GetNextBox(forward);
    return result == rc::kOk ? LandOnEdge(forward) : result;
  }
  if (result != rc::kOk) return result;
  // The entry counts its record from 1; 0 names no record at all.
  result = m_pReader->SetCurrentOffset(static_cast<int32_t>(entry.dwItemNo - 1));
  if (result == rc::kBeyondCount && entry.dwItemNo != 0)
    return m_pReader->SetCurrentOffset(RecordCount());
  return result;
}

// The box `boxId` of an event is not catalogued. Above the newest catalogued box it is one made
// since the gathering; otherwise it is gone, and the search lands in the nearest catalogued box
// beyond it.
int32_t LiveSiteSearch::PassOverGoneBox(int32_t boxId, int forward) {
  int32_t newest = 0;
  if (m_pConstitutionData->GetMaxBoxID(&newest) != rc::kOk) return rc::kNotFound;
  if (boxId > newest) {
    eventBeyondCatalogue_ = true;
    return rc::kNotFound;
  }
  uint32_t count = 0;
  if (m_pConstitutionData->GetTotalCnt(&count) != rc::kOk) return rc::kNotFound;
  // Going forward the first record with a higher id, going backward the last with a lower one.
  POSITION beyond = kNoPosition;
  for (POSITION at = 0; at < static_cast<POSITION>(count); ++at) {
    POSITION pos = at;
    tagBOX_INFORMATION record;
    if (m_pConstitutionData->GetPositionItem(&pos, &record) != rc::kOk) break;
    if (forward && record.lBoxID > boxId) {
      beyond = at;
      break;
    }
    if (!forward && record.lBoxID < boxId) beyond = at;
  }
  if (beyond == kNoPosition) return forward ? rc::kNoNext : rc::kNoPrevious;
  return LoadBeyond(beyond, forward);
}

// Loads the box at catalogue position `pos`, or the first one that can be loaded after it in the
// direction of the search, and lands on its edge.
int32_t LiveSiteSearch::LoadBeyond(POSITION pos, int forward) {
  tagBOX_INFORMATION record;
  POSITION at = pos;
  int32_t result = m_pConstitutionData->GetPositionItem(&at, &record);
  if (result != rc::kOk) return result;
  m_posBox = pos;
  result = LoadCatalogued(record);
  if (CannotBeLoaded(result)) result = _GetNextBox(forward);
  return result == rc::kOk ? LandOnEdge(forward) : result;
}

// The loaded box's first record going forward; going backward the place after its last one.
int32_t LiveSiteSearch::LandOnEdge(int forward) {
  return m_pReader->SetCurrentOffset(forward ? 0 : RecordCount());
}

int32_t LiveSiteSearch::RecordCount() {
  tagBOX_FILE_INDEXHDR header;
  if (m_pReader->GetFileHeader(&header, nullptr) != rc::kOk) return 0;
  return std::max<int32_t>(header.lItemCount, 0);
}

}  // namespace tool
