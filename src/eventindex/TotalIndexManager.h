// The event index files of every drive, offered as one index: per kind (Time, PreAlarm, Sensor,
// Motion) up to 24 managers, one per data folder, in the order of registration. An event is
// added to the file of the drive being recorded, old events are dropped drive by drive, a search
// answers with the entry nearest to the requested time over all drives, and the calendar
// queries merge the answers of all drives.
//
// The object owns its managers; each keeps up to CIndexManager::kSearchCacheBytes of what its
// searches read of its file, so a kind searched on every drive holds up to 24 times that. It
// has no lock of its own: each manager serialises the operations that reach its file, and the
// registration (AddIndexFile) and Destroy run while no other thread uses the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "eventindex/IndexManager.h"
#include "format/BoxFormat.h"
#include "format/SaveYearMonth.h"
#include "format/TimeIndex.h"
#include "platform/Env.h"

class CTotalIndexManager {
 public:
  // The most managers one kind holds, as many as there are drive letters from C: to Z:.
  static constexpr int kMaxIndexManagers = 24;

  // The managers it makes open their files through `env`, the operating system when null.
  explicit CTotalIndexManager(dvr::Env* env = nullptr);
  // Destroy.
  virtual ~CTotalIndexManager();
  CTotalIndexManager(const CTotalIndexManager&) = delete;
  CTotalIndexManager& operator=(const CTotalIndexManager&) = delete;

  // The Env given at construction (null: the operating system's); its GMT correction holds for
  // the calendar questions asked here.
  dvr::Env* env() const { return m_pEnv; }

  // Registers the index file at path as a file of the given kind. A file that cannot be opened,
  // a kind outside 0 to 3 and a kind that holds 24 managers already register nothing. Always 0.
  int32_t AddIndexFile(std::string path, int32_t kind);

  // The CFile open flags (CIndexManager::SetIndexFileOpenMode) of every manager registered so far
  // and of those AddIndexFile registers from now on; 0x42 (read-write) initially. A reader that
  // may not write the files (a read-only store) gives CFile::modeRead | CFile::shareDenyNone
  // (0x40), so that they open for it; adding or dropping entries then throws the write's
  // CFileException. Always 0.
  int32_t SetIndexFileOpenMode(int32_t openFlags);

  // Adds the entry (boxId, frameId, itemNo, all camera values 0) to the first manager of the
  // kind whose drive root (drive text and "\", compared ignoring ASCII case) is driveRoot, e.g.
  // "C:\". 1003 for a kind outside 0 to 3; otherwise 0, also when no manager is on that drive or
  // the add failed.
  int32_t AddIndex(std::string driveRoot, int32_t boxId, tagBOX_FRAMEID frameId, uint32_t itemNo,
                   int32_t kind);
  // The same with a complete entry, added unchanged. 1003 also for a null entry.
  int32_t AddIndex(std::string driveRoot, const tagTimeIndex* entry, int32_t kind);

  // Drops, on drive number drive (0 = A:, 2 = C:, ...), the entry of each kind found for the
  // minute of gmtTime and every older one: on the first manager of each kind whose path begins
  // with that drive letter. The managers' results are not reported. Always 0.
  int32_t RemoveIndex(int32_t drive, int32_t gmtTime);

  // CIndexManager::RemoveOldestOfBox(boxId) on the first manager of each kind on drive number
  // drive (0 = A:, 2 = C:, ...). The managers' results are not reported. Always 0.
  int32_t RemoveOldestOfBox(int32_t drive, int32_t boxId);

  // Makes the entries of every registered file durable (CIndexManager::Flush). 0, or the first
  // failing manager's result after all were asked; a failing sync throws CFileException.
  int32_t Flush();

  // The entry nearest to gmtTime over all managers of the kind: each answers with its entry in
  // the requested minute, else its earliest one after it (direction nonzero, forward) or its
  // latest one before it (direction 0); of those the one nearest to gmtTime itself wins, the
  // manager registered first on equal distance. 1003 for a kind outside 0 to 3 or a null out;
  // else out->frameID.lTime is set to 0 first, and 2501 is returned when no manager is
  // registered or none found an entry.
  int32_t Search(int32_t gmtTime, tagTimeIndex* out, int direction, int32_t kind);

  // Adds the counts of the local day that starts at dayStart (the GMT time of a local midnight)
  // of every manager, kinds Time, PreAlarm, Sensor, Motion in this order, to data, which the
  // caller zeroes beforehand. The managers' results are not reported. Always 0.
  int32_t GetNiceSavedDayData(int32_t dayStart, tagONEDAY_INFODATA& data);

  // The local months of the oldest and of the newest entry of the kind over all drives. Both
  // outputs are zeroed (unset) first. 1003 for a kind outside 0 to 3 or a null output; 1251
  // when no manager is registered or none holds an entry.
  int32_t GetMonthData(int32_t kind, tagSAVE_YEARMONTH* first, tagSAVE_YEARMONTH* last);

  // Sets *dayFlags to the local days (bit d - 1 for day d) of the local month that holds
  // gmtTime on which any manager of the kind holds an entry. 1003 for a kind outside 0 to 3 or
  // a null dayFlags; otherwise 0.
  int32_t SearchMonthInDate(int32_t gmtTime, int32_t kind, int* dayFlags);

  // Deletes every manager; the object can be filled again afterwards. Always 0.
  int32_t Destroy();

 protected:
  // Takes ownership of manager and stores it in the next free slot of the kind. A kind outside
  // 0 to 3, or a kind whose 24 slots are taken, stores nothing and deletes the manager.
  void _AddIndex(int32_t kind, CIndexManager* manager);

  // Per kind, the managers in the order of registration; the first m_nIndexCount[kind] slots are
  // set, the others null.
  std::unique_ptr<CIndexManager> m_pIndexManager[kIndexKindCount][kMaxIndexManagers];
  int m_nIndexCount[kIndexKindCount];

 private:
  static bool IsKind(int32_t kind) { return kind >= 0 && kind < kIndexKindCount; }
  // The lower-cased drive root ("c:\") of a manager's path.
  static std::string DriveRootOf(CIndexManager* manager);
  // True when the manager's path begins with the letter of drive number drive, either case.
  static bool IsOnDrive(CIndexManager* manager, int32_t drive);
  // Adds entry to the first manager of the kind on driveRoot.
  void AddToDrive(const std::string& driveRoot, const tagTimeIndex& entry, int32_t kind);

  dvr::Env* m_pEnv;
  int32_t m_lIndexFileOpenMode;
};
