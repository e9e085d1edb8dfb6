/*
 * Finds the box for a time by bisecting catalogue positions and opening each probed box to compare
 * its span with the time. BisectBoxes is the shared core: _SearchFirstFrame loads the box it ends
 * on into the controller's reader, while _SearchBox only reads the box id, and GetTimeZone pairs
 * two such searches. The bisection relies on the catalogue's order by box id being the order in
 * time as well. GetMonthInDay does not search but walks the whole catalogue.
 */
#include "playback/RCBoxUnitSearch.h"

#include "box/BoxManagerBase.h"
#include "box/BoxManagerLocalWriteReader.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxInformation.h"
#include "format/ResultCodes.h"

namespace {

constexpr int32_t kSecondsPerDay = 86400;
// As many days as the flag word has bits, which keeps the shift in GetMonthInDay at 31 or less.
constexpr int32_t kDaysMarked = 32;

}  // namespace

CRCBoxUnitSearch::CRCBoxUnitSearch(dvr::Env* env) : CRCSiteLocalSearch(env) {}

CRCBoxUnitSearch::~CRCBoxUnitSearch() { Destroy(); }

int32_t CRCBoxUnitSearch::Create(const std::string& folder, GUID* siteSuid) {
  Destroy();
  return GatherFolder(kSearchModeBoxUnit, folder, siteSuid);
}

int32_t CRCBoxUnitSearch::Create(CConstitutionData*, CTotalIndexManager*) {
  return rc::kBadArgument;
}

int32_t CRCBoxUnitSearch::_LoadBox(const std::string& basePath, int32_t unused,
                                   CBoxManagerReader* reader) {
  return LoadBoxOfSite(basePath, unused, reader);
}

int32_t CRCBoxUnitSearch::Destroy() {
  DeleteFolderCatalogue();
  return CReadController::Destroy();
}

// Probes with a reader of its own, so the box open in m_pReader and the playback position survive
// a search. A failure comes back in the same value as the place, so callers test it with Placed
// before reading its sign.
int32_t CRCBoxUnitSearch::_BoxTimeCheck(const tagBOX_INFORMATION* record, int32_t gmtTime) {
  const std::string basePath = BoxBasePath(*record);
  if (!IsOfCataloguedSite(basePath)) return rc::kNoBoxOpen;
  CBoxManagerLocalWriteReader reader(env());
  if (reader.LoadBox(basePath, _GetBoxOpenFlag()) != rc::kOk) return rc::kNoBoxOpen;
  // A box without a record has no span to place the time against.
  uint32_t count = 0;
  if (reader.GetItemCount(&count) != rc::kOk || count == 0) return rc::kNoBoxOpen;
  return reader.TimeCheck(gmtTime);
}

int32_t CRCBoxUnitSearch::_BoxSearchFrame(const tagBOX_INFORMATION* record, int32_t gmtTime) {
  // Loaded as the controller's place, so that a box that cannot be loaded is passed over by the
  // move that follows.
  if (LoadCatalogued(*record) != rc::kOk) return rc::kNoBoxOpen;
  return m_pReader->LineSearch(gmtTime);
}

// Two results are kept apart: the return value is the catalogue's, while a box that could not be
// opened still returns 0 and leaves its code in *place. pos is a copy, so the caller's position is
// not touched.
int32_t CRCBoxUnitSearch::PlaceAt(POSITION pos, int32_t gmtTime, int32_t* place) {
  tagBOX_INFORMATION record;
  const int32_t result = m_pConstitutionData->GetPositionItem(&pos, &record);
  if (result != rc::kOk) return result;
  *place = _BoxTimeCheck(&record, gmtTime);
  return rc::kOk;
}

bool CRCBoxUnitSearch::Placed(int32_t place) { return place >= -1 && place <= 1; }

int32_t CRCBoxUnitSearch::NearestPlaced(POSITION low, POSITION high, int32_t gmtTime,
                                        POSITION* middle, int32_t* place) {
  const POSITION from = *middle;
  // Widens one step at a time on both sides, the lower position first. In the range 3 to 8 from 5
  // it tries 4, 6, 3, 7 and 8, and stops once both sides are outside. The start itself is not
  // tried again, as the caller has just found that it places nothing.
  for (POSITION step = 1; from - step >= low || from + step <= high; ++step) {
    for (POSITION pos : {from - step, from + step}) {
      if (pos < low || pos > high) continue;
      const int32_t result = PlaceAt(pos, gmtTime, place);
      if (result != rc::kOk) return result;
      if (Placed(*place)) {
        *middle = pos;
        return rc::kOk;
      }
    }
  }
  return rc::kNotFound;
}

// Keeps the rule that boxes below *low lie before the time and boxes above *high after it, apart
// from those that could not be placed. Each pass removes at least the probed position, so the loop
// ends. A miss also returns 0; only *found tells it from a hit.
int32_t CRCBoxUnitSearch::BisectBoxes(int32_t gmtTime, POSITION* low, POSITION* high,
                                      POSITION* middle, bool* found) {
  if (m_pConstitutionData == nullptr) return rc::kNotReady;
  int32_t result = m_pConstitutionData->GetFirstItemPos(low);
  if (result != rc::kOk) return result;
  result = m_pConstitutionData->GetLastItemPos(high);
  if (result != rc::kOk) return result;
  *found = false;
  *middle = *low;
  while (*low <= *high) {
    POSITION probe = *low + (*high - *low) / 2;
    int32_t place = 0;
    result = PlaceAt(probe, gmtTime, &place);
    if (result != rc::kOk) return result;
    if (!Placed(place)) {
      // A damaged or empty box says nothing of the time: the search goes on with the nearest box
      // of the range that does, and ends when the range holds none.
      result = NearestPlaced(*low, *high, gmtTime, &probe, &place);
      if (result == rc::kNotFound) {
        // Leaves the bounds crossed around the unusable range, as an ordinary miss would: 3 to 5
        // becomes low 6 and high 2, so _SearchBox takes neither end from inside it. The old *high
        // is saved first because *low is computed from it after it has changed.
        const POSITION afterRange = *high + 1;
        *high = *low - 1;
        *low = afterRange;
        break;
      }
      if (result != rc::kOk) return result;
    }
    *middle = probe;
    if (place == 0) {
      *found = true;
      return rc::kOk;
    }
    if (place < 0) {
      *high = probe - 1;
    } else {
      *low = probe + 1;
    }
  }
  return rc::kOk;
}

int32_t CRCBoxUnitSearch::_SearchFirstFrame(int32_t, int32_t gmtTime) {
  POSITION low, high, middle;
  bool found = false;
  int32_t result = BisectBoxes(gmtTime, &low, &high, &middle, &found);
  if (result != rc::kOk) return result;
  tagBOX_INFORMATION record;
  POSITION pos = middle;
  result = m_pConstitutionData->GetPositionItem(&pos, &record);
  if (result != rc::kOk) return result;
  if (!found && record.lBoxID <= 0) return rc::kNotFound;
  // Set before the load, so that a failed load still leaves a place for the next move to step
  // from.
  m_posBox = middle;
  // Whether the box could be loaded shows in the move that follows.
  _BoxSearchFrame(&record, gmtTime);
  return rc::kOk;
}

int32_t CRCBoxUnitSearch::_SearchBox(int32_t gmtTime, int forward, int32_t* boxId) {
  POSITION low, high, middle;
  bool found = false;
  int32_t result = BisectBoxes(gmtTime, &low, &high, &middle, &found);
  if (result != rc::kOk) return result;
  POSITION pos = middle;
  if (!found) {
    uint32_t count = 0;
    result = m_pConstitutionData->GetTotalCnt(&count);
    if (result != rc::kOk) return result;
    // After a miss the bounds have crossed. With positions 0 to 3 and a time between boxes 1 and
    // 2, low ends at 2 and high at 1, the neighbours on either side.
    pos = forward ? low : high;
    // A time before every box leaves high at -1, and one after every box leaves low equal to
    // count; neither is a position.
    if (pos < 0 || pos >= static_cast<POSITION>(count)) return rc::kNotFound;
  }
  tagBOX_INFORMATION record;
  result = m_pConstitutionData->GetPositionItem(&pos, &record);
  if (result != rc::kOk) return result;
  *boxId = record.lBoxID;
  return rc::kOk;
}

int32_t CRCBoxUnitSearch::GetTimeZone(int32_t time1, int32_t time2, int32_t* firstBoxId,
                                      int32_t* lastBoxId) {
  if (m_pConstitutionData == nullptr) return rc::kNotReady;
  int32_t first = 0, last = 0;
  int32_t result = _SearchBox(time1, 1, &first);
  if (result != rc::kOk) return result;
  result = _SearchBox(time2, 0, &last);
  if (result != rc::kOk) return result;
  // Both times in the gap between boxes 5 and 6 give first 6 and last 5: no box covers the range.
  if (first > last) return rc::kNotFound;
  if (firstBoxId != nullptr) *firstBoxId = first;
  if (lastBoxId != nullptr) *lastBoxId = last;
  return rc::kOk;
}

int32_t CRCBoxUnitSearch::GetMonthInDay(int32_t monthStart, int32_t* dayFlags) {
  if (dayFlags == nullptr) return rc::kBadArgument;
  uint32_t days = 0;
  auto mark = [&](int32_t t) {
    const int64_t offset = static_cast<int64_t>(t) - monthStart;
    // The sign is tested before dividing, since -1 / 86400 truncates to 0 and would mark day 0 for
    // a time before the month. An offset of 90000 gives bit 1.
    if (offset >= 0 && offset < int64_t{kDaysMarked} * kSecondsPerDay)
      days |= 1u << (offset / kSecondsPerDay);
  };
  POSITION pos = kNoPosition;
  if (m_pConstitutionData != nullptr && m_pConstitutionData->GetFirstItemPos(&pos) == rc::kOk) {
    do {
      tagBOX_INFORMATION record;
      // A catalogue failure ends the walk but not the call: the days marked so far are still
      // returned with 0.
      if (m_pConstitutionData->GetPositionItem(&pos, &record) != rc::kOk) break;
      int32_t first = 0, last = 0;
      if (CBoxManagerBase::GetTimeArea(BoxBasePath(record), &first, &last, env()) == rc::kOk) {
        mark(first);
        mark(last);
      }
    } while (m_pConstitutionData->GetNextItemPos(&pos) == rc::kOk);
  }
  *dayFlags = static_cast<int32_t>(days);
  return rc::kOk;
}
