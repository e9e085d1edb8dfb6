#include "playback/ReadController.h"

#include <cstdlib>
#include <cstring>

#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxInformation.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"
#include "platform/Text.h"

namespace {

// The load results of a box whose files cannot be opened or whose headers are short or foreign,
// as a crash leaves a half-made box. Other failures concern the controller, not the box.
bool CannotBeLoaded(int32_t result) {
  return result == rc::kBoxOpenFailed || result == rc::kShortRecord;
}

constexpr char kIndexExtension[] = ".bix";

}  // namespace

CReadController::CReadController(dvr::Env* env) : m_pEnv(env) {}

CReadController::~CReadController() { Destroy(); }

int32_t CReadController::Destroy() {
  m_pReader.reset();
  m_lCameraSelect = 0;
  m_lSearchMode = kSearchModeNone;
  m_bSearchStop = 0;
  m_lSensorSelect = -1;
  m_posBox = kNoPosition;
  m_strUnloadedBox.clear();
  return rc::kOk;
}

// --- Selects and status --------------------------------------------------------------------------

int32_t CReadController::SetCameraSelect(int32_t mask) {
  m_lCameraSelect = mask;
  if (m_pReader) m_pReader->SetCameraSelect(mask);
  return rc::kOk;
}

int32_t CReadController::GetCameraSelect(int32_t* mask) {
  if (mask == nullptr) return rc::kBadArgument;
  *mask = m_lCameraSelect;
  return rc::kOk;
}

int32_t CReadController::SetSensorSelect(int32_t mask) {
  m_lSensorSelect = mask;
  if (m_pReader) m_pReader->SetSensorSelect(mask);
  return rc::kOk;
}

int32_t CReadController::GetSensorSelect(int32_t* mask) {
  if (mask == nullptr) return rc::kBadArgument;
  *mask = m_lSensorSelect;
  return rc::kOk;
}

int32_t CReadController::SetSearchStatus(int32_t kind) {
  m_lSearchStatus = kind;
  return rc::kOk;
}

int32_t CReadController::GetSearchStatus(int32_t* kind) {
  if (kind == nullptr) return rc::kBadArgument;
  *kind = m_lSearchStatus;
  return rc::kOk;
}

int32_t CReadController::SetSkipStatus() { return rc::kReserved; }

int32_t CReadController::GetSkipStatus() { return rc::kReserved; }

int32_t CReadController::SearchStop(int stop) {
  if (!m_pReader) return rc::kNotReady;
  // The controller's flag first: a box load that starts now hands it on to the reader.
  m_bSearchStop = stop;
  m_pReader->SetSearchStop(stop);
  return rc::kOk;
}

// --- Accessors -----------------------------------------------------------------------------------

int32_t CReadController::GetCurrentPosFrame(CZFrame** frame) {
  if (frame == nullptr) return rc::kBadArgument;
  *frame = nullptr;
  return rc::kOk;
}

int32_t CReadController::GetNeedBox(tagIDENTIFY* box) {
  if (box == nullptr) return rc::kBadArgument;
  *box = m_needBox;
  return rc::kOk;
}

int32_t CReadController::GetIndexManager(CTotalIndexManager** manager) {
  if (manager == nullptr) return rc::kBadArgument;
  *manager = m_pTotalIndex;
  return rc::kOk;
}

int32_t CReadController::GetBoxItemCount(uint32_t* count) {
  if (count == nullptr) return rc::kBadArgument;
  if (!m_pReader || m_pReader->IsOpen() != rc::kOk) return rc::kNotReady;
  tagBOX_FILE_INDEXHDR header;
  int32_t result = m_pReader->GetFileHeader(&header, nullptr);
  if (result != rc::kOk) return rc::kNotReady;
  *count = static_cast<uint32_t>(header.lItemCount);
  return rc::kOk;
}

int32_t CReadController::GetCurrentBoxHeader(tagBOX_FILE_INDEXHDR* indexHeader,
                                             tagBOX_FILE_FRAMEHDR* frameHeader) {
  if (!m_pReader) return rc::kNotReady;
  return m_pReader->GetFileHeader(indexHeader, frameHeader);
}

int32_t CReadController::GetCurrentBoxPath(std::string* path) {
  if (path == nullptr) return rc::kBadArgument;
  if (!m_pReader) return rc::kNotReady;
  return m_pReader->GetIndexPath(path);
}

// --- Opening boxes -------------------------------------------------------------------------------

int32_t CReadController::_GetBoxOpenFlag() {
  switch (m_lSearchMode) {
    case kSearchModeSiteLocal:
    case kSearchModeSiteRemote:
      return CBoxManagerReader::kOpenRead | CBoxManagerReader::kOpenOverWriteCheck;
    case kSearchModeKeepCount:
    case kSearchModeCenter:
      return CBoxManagerReader::kOpenRead | CBoxManagerReader::kOpenKeepCount;
    case kSearchModeBoxUnit:
    case kSearchModeBackupDrive:
      return CBoxManagerReader::kOpenRead;
    default:
      return 0;
  }
}

int32_t CReadController::_LoadBox(const std::string& basePath, int32_t, CBoxManagerReader* reader) {
  const int32_t flags = _GetBoxOpenFlag();
  if (flags == 0 || reader == nullptr) return rc::kNotReady;
  reader->SetConstitutionData(m_pConstitutionData);
  reader->CloseBox();
  reader->SetCameraSelect(m_lCameraSelect);
  reader->SetSensorSelect(m_lSensorSelect);
  int32_t result = reader->LoadBox(basePath, flags);
  // LoadBox closes the box first, which clears the reader's stop flag: the stop is handed on
  // once the box is open, so that it stays in force across box changes.
  reader->SetSearchStop(m_bSearchStop);
  return result;
}

std::string CReadController::BoxBasePath(const tagBOX_INFORMATION& record) {
  // The texts of a record are bounded by their fields even when a zero is missing.
  std::string path(record.szPath, strnlen(record.szPath, sizeof(record.szPath)));
  std::string name(record.szName, strnlen(record.szName, sizeof(record.szName)));
  return path + "\\" + name;
}

int32_t CReadController::LoadCatalogued(const tagBOX_INFORMATION& record) {
  const std::string basePath = BoxBasePath(record);
  // Set before the load, so that a file error passing through it leaves this box the place too.
  m_strUnloadedBox = basePath;
  const int32_t result = _LoadBox(basePath, -1, m_pReader.get());
  if (!CannotBeLoaded(result)) m_strUnloadedBox.clear();
  return result;
}

bool CReadController::StandsOnUnloadedBox() {
  return m_posBox != kNoPosition && !m_strUnloadedBox.empty() &&
         (!m_pReader || m_pReader->IsOpen() != rc::kOk);
}

std::string CReadController::PlaceBasePath() {
  std::string indexPath;
  if (!m_pReader || m_pReader->IsOpen() != rc::kOk ||
      m_pReader->GetIndexPath(&indexPath) != rc::kOk)
    return m_strUnloadedBox;
  const size_t extension = sizeof(kIndexExtension) - 1;
  if (indexPath.size() > extension &&
      dvr::EqualsIgnoreCaseAscii(indexPath.substr(indexPath.size() - extension), kIndexExtension))
    indexPath.resize(indexPath.size() - extension);
  return indexPath;
}

void CReadController::FindPlaceAgain() {
  if (m_posBox == kNoPosition) return;
  const std::string place = PlaceBasePath();
  if (place.empty()) return;
  // Folders and names compare as the platform looks them up: ignoring ASCII case.
  auto namesPlace = [&place](const tagBOX_INFORMATION& record) {
    return dvr::EqualsIgnoreCaseAscii(BoxBasePath(record), place);
  };
  tagBOX_INFORMATION record;
  POSITION pos = m_posBox;
  if (m_pConstitutionData->GetPositionItem(&pos, &record) == rc::kOk && namesPlace(record)) return;
  // The records have moved: of those that name the place, the nearest to where it was.
  uint32_t count = 0;
  if (m_pConstitutionData->GetTotalCnt(&count) != rc::kOk) return;
  POSITION found = kNoPosition;
  for (POSITION at = 0; at < static_cast<POSITION>(count); ++at) {
    pos = at;
    if (m_pConstitutionData->GetPositionItem(&pos, &record) != rc::kOk) break;
    if (!namesPlace(record)) continue;
    if (found == kNoPosition || std::abs(at - m_posBox) < std::abs(found - m_posBox)) found = at;
  }
  if (found != kNoPosition) m_posBox = found;
}

bool CReadController::IsOfCataloguedSite(const std::string& basePath) {
  GUID site{}, boxSite{};
  if (m_pConstitutionData == nullptr || m_pConstitutionData->GetSUID(&site) != rc::kOk) return true;
  int32_t boxId = 0, count = 0;
  tagBOX_FRAMEID first{}, last{};
  const int32_t result =
      CBoxManagerBase::LoadInfo(basePath + ".bix", &boxSite, &boxId, &count, &first, &last, env());
  if (result != rc::kOk && result != rc::kNoRecords) return true;
  return boxSite == site;
}

int32_t CReadController::_GetNextBox(int forward) {
  if (m_pConstitutionData == nullptr) {
    m_posBox = kNoPosition;
    return rc::kMissingRecord;
  }
  FindPlaceAgain();
  const int32_t end = forward ? rc::kNoNext : rc::kNoPrevious;
  uint32_t count = 0;
  m_pConstitutionData->GetTotalCnt(&count);
  // Each round steps one record further than the last, so the walk ends at the catalogue's end;
  // the bound holds it also while the recorder adds records meanwhile.
  for (uint32_t round = 0; round <= count; ++round) {
    POSITION pos = m_posBox;
    int32_t result = forward ? m_pConstitutionData->GetNextItemPos(&pos)
                             : m_pConstitutionData->GetPrevItemPos(&pos);
    if (result == end) return result;
    if (result != rc::kOk) {
      m_posBox = kNoPosition;
      return result;
    }
    tagBOX_INFORMATION record;
    result = m_pConstitutionData->GetPositionItem(&pos, &record);
    if (result != rc::kOk) {
      m_posBox = kNoPosition;
      return result;
    }
    // A record without a proper box id ends the walk. The place stays where it is, so that a move
    // the other way does not come back to that same box as its neighbour.
    if (record.lBoxID < 1) return rc::kNoPrevious;
    m_posBox = pos;
    result = LoadCatalogued(record);
    if (result == rc::kOk) return rc::kOk;
    if (!CannotBeLoaded(result)) {
      m_posBox = kNoPosition;
      return result;
    }
  }
  return end;
}

int32_t CReadController::_IndexModeSearchBoxOpen(int32_t gmtTime, int forward, tagBOX_FRAMEID*) {
  if (m_pTotalIndex == nullptr || m_pConstitutionData == nullptr) return rc::kMissingRecord;
  tagTimeIndex entry;
  int32_t result = m_pTotalIndex->Search(gmtTime, &entry, forward, m_lSearchStatus);
  if (result != rc::kOk) return result;
  tagBOX_INFORMATION record;
  if (m_pConstitutionData->Find(entry.lBoxID, &record, &m_posBox) != rc::kOk) {
    m_posBox = kNoPosition;
    return rc::kNotFound;
  }
  if (LoadCatalogued(record) != rc::kOk) return rc::kNotFound;
  return rc::kOk;
}
