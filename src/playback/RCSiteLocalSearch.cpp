#include "playback/RCSiteLocalSearch.h"

#include <memory>

#include "box/BoxManagerLocalWriteReader.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxInformation.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"
#include "platform/FileException.h"

namespace {

using Reader = CBoxManagerReader;

// Start bits that only the first reader move of a call may carry.
constexpr int32_t kStartBits =
    Reader::kMoveTestStart | Reader::kMoveFromFirst | Reader::kMoveFromLast;

// The start of a move that goes on in a box just loaded: its first record (forward nonzero) or
// its last one, examined itself.
int32_t StartOfNextBox(int forward) {
  return Reader::kMoveTestStart | (forward ? Reader::kMoveFromFirst : Reader::kMoveFromLast);
}

}  // namespace

CRCSiteLocalSearch::CRCSiteLocalSearch(dvr::Env* env) : CReadController(env) {}

CRCSiteLocalSearch::~CRCSiteLocalSearch() { Destroy(); }

int32_t CRCSiteLocalSearch::Create(CConstitutionData* catalogue, CTotalIndexManager* totalIndex) {
  Destroy();
  m_lSearchMode = kSearchModeSiteLocal;
  m_pConstitutionData = catalogue;
  m_pTotalIndex = totalIndex;
  m_pReader = std::make_unique<CBoxManagerLocalWriteReader>(env());
  return rc::kOk;
}

int32_t CRCSiteLocalSearch::_SearchFirstFrame(int32_t flags, int32_t gmtTime) {
  if (!(flags & kMoveIndexMode)) return rc::kBadArgument;
  if (m_pTotalIndex == nullptr || m_pConstitutionData == nullptr) return rc::kMissingRecord;
  const int forward = (flags & Reader::kMoveForward) ? 1 : 0;
  tagTimeIndex entry;
  int32_t result = m_pTotalIndex->Search(gmtTime, &entry, forward, kIndexKindTime);
  if (result != rc::kOk) return result;
  tagBOX_INFORMATION record;
  result = m_pConstitutionData->Find(entry.lBoxID, &record, &m_posBox);
  if (result != rc::kOk) return result;
  result = LoadCatalogued(record);
  if (result != rc::kOk) return result;
  // The entry counts its record from 1; 0 (no record) wraps beyond every count.
  return m_pReader->SetCurrentOffset(static_cast<int32_t>(entry.dwItemNo - 1));
}

int32_t CRCSiteLocalSearch::MoveFrame(int32_t flags, int32_t gmtTime, int32_t camera,
                                      const tagBOX_FRAMEID* target, CZFrame** frame) {
  if (!m_pReader) return rc::kNotReady;
  if (flags & kMoveSearchFirst) {
    int32_t result = _SearchFirstFrame(flags, gmtTime);
    if (result != rc::kOk) return result;
  }
  int32_t f = flags & ~(kMoveSearchFirst | kMoveIndexMode);
  // The reader steps forward when the flags name both directions.
  const int direction = (f & Reader::kMoveForward) ? 1 : (f & Reader::kMoveBackward) ? 0 : -1;
  if (m_pReader->IsOpen() != rc::kOk) {
    // On a box that could not be loaded the move starts in the neighbouring box.
    if (!StandsOnUnloadedBox() || direction < 0) return rc::kNotReady;
    if (m_bSearchStop) return rc::kStopped;
    int32_t result = _GetNextBox(direction);
    if (result != rc::kOk) return result;
    f |= StartOfNextBox(direction);
  }
  // Each round either returns or loads a box further along the catalogue, so the loop ends at the
  // catalogue's end at the latest.
  for (;;) {
    int32_t result = m_pReader->OverWriteCheck();
    if (result != rc::kOk) {
      // The box's place in the catalogue has gone with it: a new first-frame search is needed.
      m_pReader->CloseBox();
      m_posBox = kNoPosition;
      return result;
    }
    // A box without any selected camera answers at once without looking at the stop flag: a stop
    // must also end a walk over such boxes.
    if (m_bSearchStop) return rc::kStopped;
    result = m_pReader->MoveFrame(f, camera, target, gmtTime, nullptr, frame);
    f &= ~kStartBits;
    if (direction < 0 || result != (direction ? rc::kEndOfBox : rc::kStartOfBox)) return result;
    result = _GetNextBox(direction);
    if (result != rc::kOk) return result;
    f |= StartOfNextBox(direction);
  }
}

int32_t CRCSiteLocalSearch::GatherFolder(int32_t searchMode, const std::string& folder,
                                         GUID* siteSuid) {
  constexpr int32_t kReadOnlyGathering = 2;
  m_lSearchMode = searchMode;
  m_pConstitutionData = new CConstitutionData(env());
  m_pTotalIndex = new CTotalIndexManager(env());
  int32_t result;
  try {
    result = m_pConstitutionData->GatheringInformation(siteSuid, "", "", folder, m_pTotalIndex,
                                                       kReadOnlyGathering, nullptr, nullptr);
  } catch (const CFileException&) {
    // A box header that cannot be read leaves the catalogue empty.
    result = rc::kShortRecord;
  }
  if (result != rc::kOk) return result;
  m_pReader = std::make_unique<CBoxManagerLocalWriteReader>(env());
  return rc::kOk;
}

void CRCSiteLocalSearch::DeleteFolderCatalogue() {
  delete m_pConstitutionData;
  m_pConstitutionData = nullptr;
  delete m_pTotalIndex;
  m_pTotalIndex = nullptr;
}

int32_t CRCSiteLocalSearch::LoadBoxOfSite(const std::string& basePath, int32_t unused,
                                          CBoxManagerReader* reader) {
  if (reader != nullptr && !IsOfCataloguedSite(basePath)) {
    reader->CloseBox();
    return rc::kShortRecord;
  }
  return CRCSiteLocalSearch::_LoadBox(basePath, unused, reader);
}
