/*
 * Answers from a catalogue and total index manager gathered from one folder, which Create builds
 * through the base class and Destroy drops; GetTimeZone asks the index manager alone, so it opens
 * no box itself.
 */
#include "playback/RCBackupDriveSearch.h"

#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"

CRCBackupDriveSearch::CRCBackupDriveSearch(dvr::Env* env) : CRCSiteLocalSearch(env) {}

CRCBackupDriveSearch::~CRCBackupDriveSearch() { Destroy(); }

int32_t CRCBackupDriveSearch::Create(const std::string& folder, GUID* siteSuid) {
  Destroy();
  return GatherFolder(kSearchModeBackupDrive, folder, siteSuid);
}

int32_t CRCBackupDriveSearch::Create(CConstitutionData*, CTotalIndexManager*) {
  return rc::kBadArgument;
}

int32_t CRCBackupDriveSearch::_LoadBox(const std::string& basePath, int32_t unused,
                                       CBoxManagerReader* reader) {
  return LoadBoxOfSite(basePath, unused, reader);
}

// Runs from Create and from the destructor, so it has to cope with an object that holds nothing
// yet.
int32_t CRCBackupDriveSearch::Destroy() {
  DeleteFolderCatalogue();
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
  // Two times in a gap between events make the searches cross: with events in boxes 5 and 9 around
  // the gap, first is 9 and last is 5. Equal ids are a valid range.
  if (first.lBoxID > last.lBoxID) return rc::kNotFound;
  if (firstBoxId != nullptr) *firstBoxId = first.lBoxID;
  if (lastBoxId != nullptr) *lastBoxId = last.lBoxID;
  return rc::kOk;
}
