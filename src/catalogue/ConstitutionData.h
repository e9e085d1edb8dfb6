// CConstitutionData: the catalogue of boxes of one site. One list of tagBOX_INFORMATION records,
// sorted ascending by box id, gathered over the data folders "<drive>:\ZRV\<SUID>" of every
// fixed drive or over one given folder, kept current while the recorder adds, renumbers and
// removes boxes, and saved as one box list file ("Box.lst") per data folder.
//
// A position is the 0-based index of a record in the sorted list. Every change of the list
// re-sorts it (RemoveItem shifts the later records down), so a position held across a change may
// designate another record afterwards.
//
// Thread safety: every public operation holds the catalogue's re-entrant lock for its whole
// run, including its disk and settings access. The gathering's progress callback runs on the
// gathering thread with the lock held; it must not wait for another thread that uses this
// catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "box/BoxReuseCheck.h"
#include "format/BoxFormat.h"
#include "format/BoxInformation.h"
#include "outside/ZRVList.h"
#include "platform/CriticalSection.h"
#include "platform/Env.h"
#include "platform/Types.h"

class CTotalIndexManager;

namespace dvr {

// The catalogue's persistent settings: text values under HKEY_LOCAL_MACHINE.
constexpr char kCatalogueSettingsKey[] = "software\\tarn\\settings";
constexpr char kTotalWritedBoxCountValue[] = "Total Writed Box Count";
constexpr char kCurrentWriteBoxValue[] = "CurrentWriteBox";
constexpr char kMinBoxIDValue[] = "MinBoxID";
// "NO" (in any letter case) lets the next drive walk trust the box list files; anything else
// makes it scan every data folder.
constexpr char kUpdateBoxListValue[] = "updateboxlist";

}  // namespace dvr

class CConstitutionData : public dvr::BoxReuseCheck {
 public:
  // Called once per fixed drive of a drive walk, before the drive is searched, with a writable
  // text of 256 bytes holding the drive ("C:") and the caller's context. What the callback
  // writes into the text is discarded.
  using GatheringCallback = void (*)(char* drive, void* context);

  // The catalogue mode of the recording side; any other mode is a catalogue that is only read.
  static constexpr int32_t kModeRecording = 1;

  // An empty catalogue (no list). Its files, folders, drives and settings are reached through
  // `env`, dvr::Env::Default() when null.
  explicit CConstitutionData(dvr::Env* env = nullptr);
  // Clears the catalogue.
  virtual ~CConstitutionData();
  CConstitutionData(const CConstitutionData&) = delete;
  CConstitutionData& operator=(const CConstitutionData&) = delete;

  // --- Gathering -------------------------------------------------------------------------------

  // Builds the catalogue anew, sorted by box id.
  //
  // With a folder: scans that folder's boxes (never its box list file); 1111 when it is not a
  // directory and 1003 when its path cannot be held by a record (128 characters or more); both
  // leave the catalogue empty (no list).
  //
  // Without a folder (the drive walk): searches the data folder of `suid` on every fixed drive
  // from C: onward, calling `callback` (when given) per drive first; a drive whose data folder
  // is missing is skipped. The box list file of a folder is trusted instead of a scan when
  // "updateboxlist" reads "no" in any letter case. A folder is scanned all the same when its list
  // cannot be loaded, names a box that is not a plain file name of the folder (see below), or
  // leaves out a whole box that lies in the folder; a box the list names whose files are gone
  // stays in the catalogue. Each gathered data folder is recorded with
  // CZUtilConfig::WriteZRVSiteInfo (with `text1`, `text2`) and its drive letter appended to the
  // used drives. Afterwards "updateboxlist" is "YES".
  //
  // A scan catalogues a box "<name>.box" only when <name> is a plain file name (not empty, not
  // "." or "..", no "\", "/", "*" or "?") of fewer than 64 characters, "<name>.bix" lies in the
  // same folder with a whole index header carrying its magic, and the .box file starts with a
  // whole frame data header carrying its magic. Anything else is passed over: not listed, not
  // deleted, not reported. Each folder is listed once per gathering.
  //
  // The four event index files of every searched folder are registered with `indexManager`
  // when one is given. In mode 1 the total written box count is reconciled with the stored one
  // (the larger of the stored count and the highest box id, 0 when that id is below 1) and
  // written back when it changed. 2401 when no box was found (the empty list stays); 1003 for a
  // null suid (nothing changes). A file error while reading a box header throws
  // CFileException and leaves the catalogue empty.
  virtual int32_t GatheringInformation(GUID* suid, std::string text1, std::string text2,
                                       std::string folder, CTotalIndexManager* indexManager,
                                       int32_t mode, GatheringCallback callback, void* context);

  // Drops the list and sets the count and the mode to 0; the SUID, the path and the used drives
  // keep their values. Always 0.
  int32_t ClearInformation();

  // Writes one box list file per folder of the catalogue, and an empty one into every gathered
  // data folder that no longer holds a catalogued box. "updateboxlist" reads "YES" while the
  // files are written and becomes "NO" only when every file is in place (0); the first change of
  // the catalogue after that (AddBox, SetItem, ChangeBoxID, RemoveItem, a SortItem that reorders)
  // writes "YES" again before it changes anything. 1001 when a file could not be written, a
  // record could not be grouped (the flag stays "YES") or the flag could not be written (a
  // refused "YES" ends the save before any file is written); 1004 when the catalogue holds no list
  // (nothing is written). A write error throws CFileException, leaving the flag at "YES".
  int SaveFileList();

  // The total written box count kept by the catalogue. Always 0 (1003 for a null out).
  int32_t GetTotalWritedBoxCount(int32_t* count);
  // Stores the count and writes it to "Total Writed Box Count". Always 0.
  int32_t SetTotalWritedBoxCount(int32_t count);
  // Reserved: does nothing; always 1002.
  int32_t GetDiff(std::string text);

  // --- Navigation ------------------------------------------------------------------------------
  //
  // Unless stated otherwise the operations answer, in this order: 1004 when there is no list (or
  // it has no capacity), 2401 when it holds no record, then the position or id checks, then the
  // output checks. Outputs are filled only on success. A null position or output pointer that
  // the operation needs gives 1003 unless stated.

  // *pos = 0 (a valid position, not the end of the list).
  int32_t GetFirstItemPos(POSITION* pos);
  // *pos = count - 1.
  int32_t GetLastItemPos(POSITION* pos);
  // 2406 when *pos is not below the count (a negative position counts as too large); 2404,
  // with *pos unchanged, when it is the last position; else *pos + 1.
  int32_t GetNextItemPos(POSITION* pos);
  // 2406 as above; 2405, with *pos unchanged, at position 0; else *pos - 1.
  int32_t GetPrevItemPos(POSITION* pos);
  // A copy of the record at *pos: 2406 when *pos is not below the count, 1003 for a null out.
  int32_t GetPositionItem(POSITION* pos, tagBOX_INFORMATION* out);

  // The record with that box id and its position (pos may be null): 2501 when absent, 1005 for a
  // null out.
  int32_t Find(int32_t boxId, tagBOX_INFORMATION* out, POSITION* pos);
  // The record iFindNeer(boxId, direction) designates and its position (pos may be null): 2501
  // when it designates none, 2407 for a null out.
  int32_t FindNeer(int32_t boxId, tagBOX_INFORMATION* out, int direction, POSITION* pos);

  // The changes below mark the saved box lists outdated ("updateboxlist" = "YES") before they
  // change the list, when this catalogue has saved them since it last marked them. A change that
  // fails its checks touches neither the list nor the settings.

  // Adds a copy of the record and re-sorts, raising the capacity by 200 when the list is full.
  // An empty list takes records. 1005 for a null record, 2502 when the box id is catalogued
  // already (nothing added), 1402 when the list refuses the record.
  int32_t AddBox(const tagBOX_INFORMATION* record);
  // Replaces the record at *pos with a copy of `record` and re-sorts; box ids are not checked.
  // 1003 when *pos is below 0 or not below the count (also on an empty list), 1005 for a null
  // record.
  int32_t SetItem(POSITION* pos, const tagBOX_INFORMATION* record);
  // Sets the box id of the record with id `oldId` to `newId` and re-sorts; the new id is not
  // checked against the others and the record keeps its name. 2501 when `oldId` is absent.
  int32_t ChangeBoxID(int32_t oldId, int32_t newId);
  // Deletes the two files of the box at *pos (failures ignored) and then its record; *pos then
  // designates the record that followed. 2501 when there is no record at *pos. The second
  // argument has no effect.
  int32_t RemoveItem(POSITION* pos, int unused);
  // Re-sorts (a list in order already is left as it is). 1004 outside mode 1.
  int32_t SortItem();

  // The box id of the last (highest) and the first (lowest) record.
  int32_t GetMaxBoxID(int32_t* boxId);
  int32_t GetMinBoxID(int32_t* boxId);
  // *written = 1 when box's id is below the lowest catalogued id (the recorder has reused the
  // box since), else 0; returns 0. Without a list or records there is nothing to compare with:
  // *written = 0 and the result is 1004 or 2401. 1003 for a null pointer.
  int32_t IsFileWrite(const tagIDENTIFY* box, int* written) override;

  // Writes the box id at *pos to "CurrentWriteBox" and the first record's id to "MinBoxID".
  // 1004 when there is no list; 1003 when *pos is below 0 or not below the count.
  int32_t SetCurrentWriteFilePos(POSITION* pos);
  // The position of the box stored in "CurrentWriteBox": *approximate = 0 when that id is
  // catalogued; else *approximate = 1 and the position iFindNeer(id, 1) gives. 2501 when the
  // stored id is missing or not above 0, when the neighbour search gives none, and when there is
  // no list. 1003 for a null pointer.
  int32_t GetFirstWriteFilePos(POSITION* pos, int* approximate);

  // The number of records (0 for an empty list).
  int32_t GetTotalCnt(uint32_t* count);
  // The number of records minus the list's used count.
  int32_t GetUnusedCnt(uint32_t* count);
  // The two counts scaled by 697/10 (rounded down).
  int32_t GetTotalUnusedSize(uint32_t* total, uint32_t* unused);

  // The stored members; always 0 (1003 for a null out).
  int32_t GetPath(std::string* path);
  int32_t GetSUID(GUID* suid);
  int32_t GetUsedDrives(std::string* drives);

 protected:
  // Adds the boxes of `folder` to the list (the list must exist). Registers the folder's four
  // event index files with `indexManager` when given. With `trust` the folder's box list file is
  // loaded instead of a scan when it can be. 1111 when the folder is not a directory, 1003 when
  // its path cannot be held by a record, 1402 when the list cannot take the folder's records.
  int32_t SearchDirectory(std::string folder, CTotalIndexManager* indexManager, int trust);
  // The box id and site SUID of a box index file's header: 1101 when it cannot be opened, 1103
  // when its header is short or carries another magic.
  int32_t GetIndexInfo(std::string indexPath, int32_t* boxId, GUID* suid);
  // Create(n) / AddSize(n) on the list: 1004 without a list, 1402 when the list refuses.
  int32_t InitBuffer(int32_t n);
  int32_t ResizeBuffer(int32_t n);

  // The index of the record with that box id (binary search), -1 when absent.
  int iFind(int32_t boxId);
  // The same search; without an exact match the index probed last, which may lie below or above
  // the id. -1 for an empty list, and when that index is the last one with a non-zero direction
  // or index 0 with direction 0.
  int iFindNeer(int32_t boxId, int direction);

  int32_t m_lTotalWritedBoxCount;
  std::string m_strPath;
  std::unique_ptr<CZRVList> m_pList;
  GUID m_guidSite;
  std::string m_strUsedDrives;
  CCriticalSection m_csLock;
  int32_t m_lMode;

 private:
  // 1004 when there is no list or it has no capacity, else 0.
  int32_t CheckList() const;
  // CheckList, then 2401 when the list holds no record.
  int32_t CheckRecords() const;
  int32_t Count() const;
  // The data folder of the site on a drive: "<letter>:\ZRV\<SUID>".
  std::string DataFolder(char letter) const;
  // One listing of a folder, looked up as the platform resolves names.
  struct FolderListing;

  // True when every record name of `list` is a plain box name.
  static bool NamesArePlain(const CZRVList& list);
  // True when `list` names (ignoring ASCII case) every whole box of the listed folder.
  bool NamesEveryBox(const CZRVList& list, const std::string& folder, const FolderListing& listing);
  // The box id of the box `baseName` of `folder` when it may be catalogued: the headers of its
  // two files are whole and carry their magic.
  bool ReadWholeBox(const std::string& folder, std::string_view baseName, int32_t* boxId);
  // Scans the listed `folder` into `list`, which is emptied first.
  void ScanFolder(const std::string& folder, const FolderListing& listing, CZRVList* list);
  // Writes "updateboxlist" = "YES" unless this catalogue has done so since its last save.
  void MarkListsOutdated();
  // The catalogue's settings (kCatalogueSettingsKey) in the Env's settings store: a missing
  // value reads as empty text, a number as atoi reads it (0 when missing). A write answers
  // whether the value was stored.
  std::string ReadSetting(const char* name);
  int32_t ReadSettingNumber(const char* name);
  bool WriteSetting(const char* name, const std::string& text);
  // Writes an empty box list into each gathered data folder that still exists and whose
  // lower-cased path is not among `savedFolders`. True when every such file was written.
  bool SaveEmptyLists(const std::set<std::string>& savedFolders);
  // The drive walk, on the fresh list.
  void WalkDrives(const std::string& text1, const std::string& text2,
                  CTotalIndexManager* indexManager, GatheringCallback callback, void* context);
  // Mode 1: the larger of the stored total written box count and the highest box id (0 when that
  // id is below 1), written back when it changed.
  void ReconcileTotalWritedBoxCount();

  // The Env given at construction, else the default Env as it is now.
  dvr::Env* env() const { return m_pEnv ? m_pEnv : dvr::Env::Default(); }

  dvr::Env* m_pEnv;
  // True when this catalogue has written "updateboxlist" = "YES" since it last wrote "NO".
  bool m_bListsOutdated;
};
