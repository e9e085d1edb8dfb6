// The box list file ("Box.lst") of a data folder, and the loader that reads one into a catalogue
// list and writes a catalogue back as one box list file per folder.
//
// File layout (little-endian, packed): a 20-byte header, then one 68-byte record per box in list
// order. The folder path is not stored; a record read from a file gets the folder given to the
// reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "format/BoxInformation.h"
#include "outside/ZRVList.h"
#include "platform/Env.h"

namespace dvr {

constexpr uint32_t kBoxListMagic = 0x84372010;
constexpr uint32_t kBoxListVersion = 0x1000;

#pragma pack(push, 1)
struct BoxListHeader {
  uint32_t dwMagic;
  uint32_t dwVersion;
  uint32_t dwCount;  // records that follow
  uint32_t dwReserved1;
  uint32_t dwReserved2;
};

struct BoxListRecord {
  int32_t lBoxID;
  char szName[64];  // zero-terminated; bytes after the terminator are not significant
};
#pragma pack(pop)

static_assert(sizeof(BoxListHeader) == 20);
static_assert(offsetof(BoxListHeader, dwMagic) == 0);
static_assert(offsetof(BoxListHeader, dwVersion) == 4);
static_assert(offsetof(BoxListHeader, dwCount) == 8);
static_assert(offsetof(BoxListHeader, dwReserved1) == 12);
static_assert(offsetof(BoxListHeader, dwReserved2) == 16);
static_assert(sizeof(BoxListRecord) == 68);
static_assert(offsetof(BoxListRecord, lBoxID) == 0);
static_assert(offsetof(BoxListRecord, szName) == 4);

}  // namespace dvr

// The records of one folder, gathered for saving. The group owns its list.
struct tagBOXLIST_GROUP {
  std::string strPath;  // the folder path in lower case: the key of the group
  CZRVList boxList;     // copies of the folder's records, capacity grown in steps of 500
};

// Reads box list files into catalogue lists, and groups catalogue records by folder to write one
// box list file per folder. At most 32 folders are grouped; folder paths compare ignoring ASCII
// case. One loader is used by one thread at a time.
//
// Saving a catalogue: construct a loader, give it every record with the member SaveFile in
// catalogue order, call SaveAll, destroy the loader.
class CZRVLoader {
 public:
  static constexpr int kMaxGroups = 32;
  static constexpr int32_t kGrowStep = 500;

  // Files are opened through `env`, the operating system when null.
  explicit CZRVLoader(dvr::Env* env = nullptr);
  // Performs Clear.
  virtual ~CZRVLoader();
  CZRVLoader(const CZRVLoader&) = delete;
  CZRVLoader& operator=(const CZRVLoader&) = delete;

  // Reads the box list file `listPath` into `list`, each record with szPath = `folder` (cut to
  // 127 characters) and szName cut to 63 characters, in the file's order; once the header is
  // accepted the list is emptied first, and it is not sorted. 1106 when the file cannot be
  // opened and 1103 when the header is short or carries another magic or version (the list is
  // not touched in both cases); 2401 when the file lists no box (the list is not touched); 1103
  // when a record is short (the records read so far stay in the list); 1402 when the list
  // refuses a record; 1003 for a null list. A longer file is read only as far as its count says.
  // Read errors throw CFileException.
  static int32_t LoadFile(const std::string& listPath, const std::string& folder, CZRVList* list,
                          dvr::Env* env = nullptr);

  // Writes `list` as the box list file `listPath`. The file is written beside its final name
  // ("<list name>.<12 hex digits>.tmp"), made durable and renamed over it, so that a failure at
  // any point leaves the previous file as it was. Such files that earlier saves left behind are
  // deleted first; a save of the same list running at the same moment may then find its own
  // file gone and answer 1106, but no save ever puts a partial list in place. 1106 when the file
  // cannot be created or put in place; 1003 for a null list. Write errors throw CFileException
  // after the partial file has been removed.
  static int32_t SaveFile(const std::string& listPath, const CZRVList* list,
                          dvr::Env* env = nullptr);

  // Adds a copy of `record` to the group of its folder: 1 added, 0 not added (null record, no
  // group left for a 33rd folder, or the list refused it).
  int SaveFile(const tagBOX_INFORMATION* record);

  // Writes each group's list to "<folder>\Box.lst" of its lower-cased folder. Every group is
  // attempted; 1 when every file was written, else 0. Write errors throw CFileException.
  int SaveAll();

  // Destroys every group and makes slot 0 current.
  void Clear();

 protected:
  // Makes the group of `folder` current, creating it in the first free slot: 1 found or
  // created, 0 when all 32 slots hold other folders.
  int FindPath(const std::string& folder);

  // Groups in order of creation; the used slots are contiguous from slot 0.
  std::unique_ptr<tagBOXLIST_GROUP> m_pGroups[kMaxGroups];
  // Slot of the group found or created last.
  int m_nCurrent;

 private:
  dvr::Env* m_pEnv;
};
