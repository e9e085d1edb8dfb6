// The read controller for a site's data folder copied to another drive, such as a backup drive.
// It gathers its own catalogue of the folder (read-only) and registers the folder's own event
// index files with its own total index manager, and then plays back like the recorder's own
// playback: the first frame for a time is found through the folder's Time index. Boxes are
// opened for reading only, without the overwrite check.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Env.h"
#include "platform/Types.h"
#include "playback/RCSiteLocalSearch.h"

class CRCBackupDriveSearch : public CRCSiteLocalSearch {
 public:
  explicit CRCBackupDriveSearch(dvr::Env* env = nullptr);
  // Destroy.
  ~CRCBackupDriveSearch() override;

  // Destroy, then gathers the boxes and the event index files of `folder` and makes the reader.
  // 0; the gathering's code otherwise (1111 not a directory, 2401 no box, 1003 a path too long or
  // a null suid, 1103 a box header that could not be read): the catalogue and the index manager
  // stay until Destroy, no reader is made and moves answer 1004.
  virtual int32_t Create(const std::string& folder, GUID* siteSuid);
  // This search owns its catalogue and index manager: the application's are refused (1003,
  // nothing changes).
  int32_t Create(CConstitutionData* catalogue, CTotalIndexManager* totalIndex) override;
  // Deletes the reader, the catalogue and the index manager. Always 0.
  int32_t Destroy();

  // The box ids of the Time event nearest to time1 at or after its minute and of the one nearest
  // to time2 at or before it. 0; 1004 without an index manager; 2501 no such event, or the first
  // box id above the second. Either output may be null.
  int32_t GetTimeZone(int32_t time1, int32_t time2, int32_t* firstBoxId, int32_t* lastBoxId);

 protected:
  // Refuses a box of another site than the one gathered, as foreign (1103; the reader is closed):
  // a copied folder may hold boxes of several sites. Otherwise as the site local search.
  int32_t _LoadBox(const std::string& basePath, int32_t unused, CBoxManagerReader* reader) override;
};
