#include "playback/RCBackupDriveSearch.h"

#include <memory>

#include "box/BoxManagerBase.h"
#include "box/BoxManagerLocalWriteReader.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"
#include "platform/FileException.h"

namespace {

constexpr int32_t kReadOnlyGathering = 2;

}  // namespace

CRCBackupDriveSearch::CRCBackupDriveSearch(dvr::Env* env) : CRCSiteLocalSearch(env) {}

CRCBackupDriveSearch::~CRCBackupDriveSearch() { Destroy(); }

int32_t CRCBackupDriveSearch::Create(const std::string& folder, GUID* siteSuid) {
  Destroy();
  m_lSearchMode = kSearchModeBackupDrive;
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

int32_t CRCBackupDriveSearch::Create(CConstitutionData*, CTotalIndexManager*) {
  return rc::kBadArgument;
}

int32_t CRCBackupDriveSearch::_LoadBox(const std::string& basePath, int32_t unused,
                                       CBoxManagerReader* reader) {
  if (reader != nullptr && !IsOfCataloguedSite(basePath)) {
    reader->CloseBox();
    return rc::kShortRecord;
  }
  return CRCSiteLocalSearch::_LoadBox(basePath, unused, reader);
}

int32_t CRCBackupDriveSearch::Destroy() {
  delete m_pConstitutionData;
  m_pConstitutionData = nullptr;
  delete m_pTotalIndex;
  m_pTotalIndex = nullptr;
  return CReadController::Destroy();
}

int32_t CRCBackupDriveSearch::GetTimeZone(int32_t time1, int32_t time2, int32_t* firstBoxId,
                                          int32_t* lastBoxId) {
  if (m_pTotalIndex == nullptr) return rc::kNotReady;
  tagTimeIndex first, last;
  int32_t result = m_pTotalIndex->Search(time1, &first, 1, kIndexKindTime);
  if (result != rc::kOk) return result;
  result = m_pTotalIndex->Search(time2, &last, 0, kIndexKindTime);
  if (result != rc::kOk) return result;
  if (first.lBoxID > last.lBoxID) return rc::kNotFound;
  if (firstBoxId != nullptr) *firstBoxId = first.lBoxID;
  if (lastBoxId != nullptr) *lastBoxId = last.lBoxID;
  return rc::kOk;
}
