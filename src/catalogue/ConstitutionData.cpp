// The catalogue's gathering side: the walk over the fixed drives or one folder, the catalogue's
// persistent settings, and saving the catalogue as box list files.
#include "catalogue/ConstitutionData.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "box/BoxIndexFile.h"
#include "catalogue/ZRVLoader.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "outside/FileIO.h"
#include "outside/ZUtilConfig.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace {

using Guard = std::lock_guard<CCriticalSection>;

// Initial list capacities, and the step in which a folder's list grows while it is scanned.
constexpr int32_t kDriveWalkCapacity = 500;
constexpr int32_t kFolderCapacity = 100;
constexpr int32_t kScanGrowStep = 500;

// The text of the progress callback holds at least this many bytes.
constexpr size_t kCallbackTextSize = 256;

// The event index files of a data folder, in the order and with the kinds they are registered.
struct IndexFile {
  const char* name;
  int32_t kind;
};
constexpr IndexFile kIndexFiles[] = {
    {"Time.inx", 0}, {"PreAlarm.inx", 1}, {"Sensor.inx", 2}, {"Motion.inx", 3}};

constexpr char kBoxListName[] = "Box.lst";

std::string BoxListPath(const std::string& folder) {
  return dvr::StrFormat("%s\\%s", folder.c_str(), kBoxListName);
}

std::string BoxFilePath(const std::string& folder, std::string_view baseName,
                        std::string_view extension) {
  std::string path;
  path.reserve(folder.size() + baseName.size() + extension.size() + 2);
  path.append(folder).append(1, '\\').append(baseName).append(1, '.').append(extension);
  return path;
}

// A base name that stays inside its folder whatever the platform makes of it: not empty, not
// "." or "..", and free of path separators and of the wildcards that a file search would expand.
// (A Linux file name may hold "\", which the platform reads as a separator.)
bool IsPlainBoxName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '\\' || c == '/' || c == '*' || c == '?') return false;
  }
  return true;
}

unsigned char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a')
                                : static_cast<unsigned char>(c);
}

// True when `name` ends with `suffix` ignoring ASCII case.
bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const size_t start = name.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (LowerAscii(name[start + i]) != LowerAscii(suffix[i])) return false;
  }
  return true;
}

// True when the frame data file at `path` starts with a whole header carrying its magic, as the
// box readers require.
bool FrameHeaderIsSound(dvr::Env* env, const std::string& path) {
  CFileIO file(env);
  if (!file.Open(path, CFile::modeRead | CFile::typeBinary)) return false;
  tagBOX_FILE_FRAMEHDR header{};
  return dvr::ReadBoxFrameHeader(file, &header) == rc::kOk;
}

// Orders names by their lower-cased bytes; names equal ignoring ASCII case are equivalent.
bool LessIgnoringCase(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char x = LowerAscii(a[i]), y = LowerAscii(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// The name a record holds: its bytes up to the first zero.
std::string_view RecordName(const tagBOX_INFORMATION& record) {
  return {record.szName, strnlen(record.szName, sizeof record.szName)};
}

}  // namespace

// The entries of one folder. A name is resolved as the platform resolves it: the entry of that
// exact name, else the first entry (in byte order) whose name matches it ignoring ASCII case.
struct CConstitutionData::FolderListing {
  FolderListing() = default;
  // The index views the entries' names: a listing is not copied.
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // Lists every entry of `folder`, in byte order of the names; an unreadable folder lists
  // nothing.
  void Read(dvr::Env* env, const std::string& folder) {
    entries.clear();
    ignoringCase.clear();
    // Names and kinds are all a gathering looks at.
    env->FindFileNames(dvr::StrFormat("%s\\*.*", folder.c_str()), &entries);
    if (!std::is_sorted(entries.begin(), entries.end(), ByName))
      std::sort(entries.begin(), entries.end(), ByName);
  }

  // The entry `name` resolves to; null when there is none.
  const dvr::FindData* Resolve(std::string_view name) const {
    auto found = std::lower_bound(
        entries.begin(), entries.end(), name,
        [](const dvr::FindData& entry, std::string_view wanted) { return entry.name < wanted; });
    if (found != entries.end() && found->name == name) return &*found;
    // Most names resolve exactly: the index by lower-cased name is built at the first that
    // does not.
    if (ignoringCase.empty()) IndexIgnoringCase();
    if (auto match = ignoringCase.find(dvr::ToLowerAscii(name)); match != ignoringCase.end())
      return &entries[match->second];
    return nullptr;
  }

  // True when `name` resolves to a file (not a folder) of the listed folder.
  bool HasFile(std::string_view name) const {
    const dvr::FindData* entry = Resolve(name);
    return entry != nullptr && (entry->attributes & dvr::kAttributeDirectory) == 0;
  }

  // The base names of the listed box files ("*.box") that a record may hold and whose index
  // file is listed too, in listing order. The views point into the listing's names.
  std::vector<std::string_view> BoxNames() const {
    constexpr std::string_view kBoxExtension = ".box";
    std::vector<std::string_view> names;
    std::string indexName;
    for (size_t i = 0; i < entries.size(); ++i) {
      const dvr::FindData& entry = entries[i];
      if ((entry.attributes & dvr::kAttributeDirectory) != 0) continue;
      const std::string_view name = entry.name;
      if (!EndsWithIgnoringCase(name, kBoxExtension)) continue;
      const std::string_view baseName = name.substr(0, name.size() - kBoxExtension.size());
      // A record cannot hold a longer name, and a cut one would name other files.
      if (!IsPlainBoxName(baseName) || baseName.size() >= sizeof(tagBOX_INFORMATION::szName))
        continue;
      indexName.assign(baseName).append(".bix");
      // In byte order the index file of that exact name mostly lies just before the box file.
      const bool besideIt = i > 0 && entries[i - 1].name == indexName;
      if (besideIt ? (entries[i - 1].attributes & dvr::kAttributeDirectory) != 0
                   : !HasFile(indexName))
        continue;
      names.push_back(baseName);
    }
    return names;
  }

  std::vector<dvr::FindData> entries;                            // in byte order of the names
  mutable std::unordered_map<std::string, size_t> ignoringCase;  // lower-cased name

 private:
  static bool ByName(const dvr::FindData& a, const dvr::FindData& b) { return a.name < b.name; }

  // Each lower-cased name resolves to the first entry, in byte order, that lowers to it.
  void IndexIgnoringCase() const {
    for (size_t i = 0; i < entries.size(); ++i)
      ignoringCase.emplace(dvr::ToLowerAscii(entries[i].name), i);
  }
};

CConstitutionData::CConstitutionData(dvr::Env* env)
    : m_lTotalWritedBoxCount(0), m_guidSite{}, m_lMode(0), m_pEnv(env), m_bListsOutdated(false) {}

CConstitutionData::~CConstitutionData() { ClearInformation(); }

// --- Settings ------------------------------------------------------------------------------------

std::string CConstitutionData::ReadSetting(const char* name) {
  return CZUtil::GetRegValueString(env(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name);
}

int32_t CConstitutionData::ReadSettingNumber(const char* name) {
  return CZUtil::StringToBoxID(ReadSetting(name));
}

bool CConstitutionData::WriteSetting(const char* name, const std::string& text) {
  return CZUtil::SetRegValue(env(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name, text);
}

void CConstitutionData::MarkListsOutdated() {
  // One settings write per save, not one per change: the flag stays "YES" until the next save.
  // A refused write is tried again at the next change.
  if (m_bListsOutdated) return;
  m_bListsOutdated = WriteSetting(dvr::kUpdateBoxListValue, "YES");
}

// --- Gathering -----------------------------------------------------------------------------------

int32_t CConstitutionData::GatheringInformation(GUID* suid, std::string text1, std::string text2,
                                                std::string folder,
                                                CTotalIndexManager* indexManager, int32_t mode,
                                                GatheringCallback callback, void* context) {
  Guard guard(m_csLock);
  if (suid == nullptr) return rc::kBadArgument;
  ClearInformation();
  m_strUsedDrives.clear();

  m_lMode = mode;
  m_pList = std::make_unique<CZRVList>();
  m_guidSite = *suid;
  m_strPath = folder;

  try {
    if (!folder.empty()) {
      InitBuffer(kFolderCapacity);
      // A folder is always scanned: its box list file is never trusted.
      int32_t result = SearchDirectory(folder, indexManager, 0);
      if (result != rc::kOk) {
        ClearInformation();
        return result;
      }
    } else {
      WalkDrives(text1, text2, indexManager, callback, context);
    }
    m_pList->SortList();
  } catch (...) {
    // A half-gathered list would be unsorted: the catalogue is left empty instead.
    ClearInformation();
    throw;
  }

  if (m_pList->GetCount() == 0) return rc::kNoBox;
  if (m_lMode == kModeRecording) ReconcileTotalWritedBoxCount();
  return rc::kOk;
}

void CConstitutionData::WalkDrives(const std::string& text1, const std::string& text2,
                                   CTotalIndexManager* indexManager, GatheringCallback callback,
                                   void* context) {
  const int trust = dvr::ToLowerAscii(ReadSetting(dvr::kUpdateBoxListValue)) == "no" ? 1 : 0;
  InitBuffer(kDriveWalkCapacity);

  char drives[32] = {};
  CZUtil::GetLocalDrives(env(), 1, 0, 0, 0, 0, drives, sizeof drives);
  for (char letter : drives) {
    if (letter == '\0') continue;
    const std::string dataFolder = DataFolder(letter);
    if (callback != nullptr) {
      char text[kCallbackTextSize] = {};
      dvr::CopyToFixed(text, sizeof text, CZUtil::GetPathDrive(dataFolder));
      callback(text, context);
    }
    // A drive without the site's data folder takes no part.
    if (SearchDirectory(dataFolder, indexManager, trust) != rc::kOk) continue;
    CZUtilConfig::WriteZRVSiteInfo(env(), dataFolder, &m_guidSite, text1.c_str(), text2.c_str(),
                                   nullptr, nullptr, nullptr, 0);
    m_strUsedDrives += letter;
  }
  // The lists just read are trusted no longer: only a new save makes them current again.
  // A refused write is tried again at the next change.
  m_bListsOutdated = WriteSetting(dvr::kUpdateBoxListValue, "YES");
}

void CConstitutionData::ReconcileTotalWritedBoxCount() {
  const int32_t stored = ReadSettingNumber(dvr::kTotalWritedBoxCountValue);
  const int32_t highest = m_pList->GetLastItem()->lBoxID;
  const int32_t count = highest < 1 ? 0 : std::max(stored, highest);
  m_lTotalWritedBoxCount = count;
  if (count != stored) WriteSetting(dvr::kTotalWritedBoxCountValue, dvr::StrFormat("%d", count));
}

std::string CConstitutionData::DataFolder(char letter) const {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return dvr::StrFormat("%c:\\ZRV\\%s", letter, CZUtil::SUIDToString(&m_guidSite).c_str());
}

int32_t CConstitutionData::SearchDirectory(std::string folder, CTotalIndexManager* indexManager,
                                           int trust) {
  Guard guard(m_csLock);
  if (!CZUtil::IsDirectory(env(), folder)) return rc::kNotDirectory;
  // A record cannot hold a longer path, and a cut one would name another folder.
  if (folder.size() >= sizeof(tagBOX_INFORMATION::szPath)) return rc::kBadArgument;
  if (!m_pList) return rc::kNotReady;

  if (indexManager != nullptr) {
    for (const IndexFile& file : kIndexFiles)
      indexManager->AddIndexFile(dvr::StrFormat("%s\\%s", folder.c_str(), file.name), file.kind);
  }

  // One listing serves both the check of a trusted list and the scan.
  FolderListing listing;
  listing.Read(env(), folder);
  CZRVList folderList;
  bool loaded = false;
  if (trust) {
    loaded = CZRVLoader::LoadFile(BoxListPath(folder), folder, &folderList, env()) == rc::kOk &&
             NamesArePlain(folderList) && NamesEveryBox(folderList, folder, listing);
  }
  // A list that cannot be loaded (or whose records are discarded) sends the folder to a scan.
  if (!loaded) ScanFolder(folder, listing, &folderList);

  if (!m_pList->Append(&folderList)) return rc::kListRefused;
  return rc::kOk;
}

bool CConstitutionData::NamesArePlain(const CZRVList& list) {
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const tagBOX_INFORMATION* record = list.Get(i);
    // A name that reaches into another folder would make RemoveItem delete files there.
    if (!IsPlainBoxName(RecordName(*record))) return false;
  }
  return true;
}

bool CConstitutionData::NamesEveryBox(const CZRVList& list, const std::string& folder,
                                      const FolderListing& listing) {
  // The names the list holds, ordered ignoring case. A saved list is in box id order, which
  // for the usual names is their order too; then the walk below meets them one after the other.
  std::vector<std::string_view> named;
  named.reserve(static_cast<size_t>(list.GetCount()));
  for (int32_t i = 0; i < list.GetCount(); ++i) named.push_back(RecordName(*list.Get(i)));
  if (!std::is_sorted(named.begin(), named.end(), LessIgnoringCase))
    std::sort(named.begin(), named.end(), LessIgnoringCase);
  size_t next = 0;  // where the name after the last one found would lie
  for (std::string_view baseName : listing.BoxNames()) {
    if (next < named.size() &&
        (named[next] == baseName || dvr::EqualsIgnoreCaseAscii(named[next], baseName))) {
      ++next;
      continue;
    }
    auto found = std::lower_bound(named.begin(), named.end(), baseName, LessIgnoringCase);
    if (found != named.end() && dvr::EqualsIgnoreCaseAscii(*found, baseName)) {
      next = static_cast<size_t>(found - named.begin()) + 1;
      continue;
    }
    // A box recorded since the list was saved. What a scan would pass over (a box left
    // half-made) does not cost a scan.
    int32_t boxId = 0;
    if (ReadWholeBox(folder, baseName, &boxId)) return false;
  }
  return true;
}

bool CConstitutionData::ReadWholeBox(const std::string& folder, std::string_view baseName,
                                     int32_t* boxId) {
  GUID suid{};
  if (GetIndexInfo(BoxFilePath(folder, baseName, "bix"), boxId, &suid) != rc::kOk) return false;
  // A crash or a full disk while a box is created can leave its index file without a usable
  // frame data file; no reader could open such a box.
  return FrameHeaderIsSound(env(), BoxFilePath(folder, baseName, "box"));
}

void CConstitutionData::ScanFolder(const std::string& folder, const FolderListing& listing,
                                   CZRVList* list) {
  list->Create(kScanGrowStep);  // also discards what a failed load left behind

  for (std::string_view baseName : listing.BoxNames()) {
    // A box that is not whole is ignored: not listed, not deleted, not reported.
    int32_t boxId = 0;
    if (!ReadWholeBox(folder, baseName, &boxId)) continue;

    tagBOX_INFORMATION record{};
    dvr::CopyToFixed(record.szPath, sizeof record.szPath, folder);
    dvr::CopyToFixed(record.szName, sizeof record.szName, baseName);
    record.lBoxID = boxId;
    // At the largest capacity a list takes no more records.
    if (list->IsFull() && !list->AddSize(kScanGrowStep)) break;
    list->Add(&record);
  }
}

int32_t CConstitutionData::GetIndexInfo(std::string indexPath, int32_t* boxId, GUID* suid) {
  CFileIO file(env());
  if (!file.Open(indexPath, CFile::modeRead | CFile::typeBinary)) return rc::kBoxOpenFailed;
  tagBOX_FILE_INDEXHDR header{};
  const int32_t result = dvr::BoxIndexFile(file).ReadHeader(&header);
  if (result != rc::kOk) return result;
  file.Close();
  if (boxId != nullptr) *boxId = header.lBoxID;
  if (suid != nullptr) *suid = header.guidSite;
  return rc::kOk;
}

int32_t CConstitutionData::InitBuffer(int32_t n) {
  Guard guard(m_csLock);
  if (!m_pList) return rc::kNotReady;
  return m_pList->Create(n) ? rc::kOk : rc::kListRefused;
}

int32_t CConstitutionData::ResizeBuffer(int32_t n) {
  Guard guard(m_csLock);
  if (!m_pList) return rc::kNotReady;
  return m_pList->AddSize(n) ? rc::kOk : rc::kListRefused;
}

int32_t CConstitutionData::ClearInformation() {
  Guard guard(m_csLock);
  m_pList.reset();
  m_lTotalWritedBoxCount = 0;
  m_lMode = 0;
  return rc::kOk;
}

// --- Saving --------------------------------------------------------------------------------------

int CConstitutionData::SaveFileList() {
  Guard guard(m_csLock);
  if (!m_pList) return rc::kNotReady;
  // Until every list is in place the lists on disk are not to be trusted; should this save fail
  // half-way (or the process end), the next drive walk scans. Lists written while the setting
  // still says they may be trusted would be trusted half-written: a refused write ends the save.
  if (!WriteSetting(dvr::kUpdateBoxListValue, "YES")) return rc::kLimitReached;
  m_bListsOutdated = true;

  CZRVLoader loader(env());
  bool grouped = true;
  std::set<std::string> savedFolders;
  for (int32_t i = 0; i < m_pList->GetCount(); ++i) {
    const tagBOX_INFORMATION* record = m_pList->Get(i);
    // A record that finds no group would be missing from the files.
    if (loader.SaveFile(record) != 1) grouped = false;
    savedFolders.insert(dvr::ToLowerAscii(dvr::FromFixed(record->szPath, sizeof record->szPath)));
  }
  const bool written = loader.SaveAll() == 1;
  const bool emptiesWritten = SaveEmptyLists(savedFolders);
  if (!grouped || !written || !emptiesWritten) return rc::kLimitReached;
  // Until "NO" is stored the lists are not trusted, which costs the next walk a scan only.
  if (!WriteSetting(dvr::kUpdateBoxListValue, "NO")) return rc::kLimitReached;
  m_bListsOutdated = false;
  return rc::kOk;
}

bool CConstitutionData::SaveEmptyLists(const std::set<std::string>& savedFolders) {
  std::vector<std::string> gathered;
  if (!m_strPath.empty()) gathered.push_back(m_strPath);
  for (char letter : m_strUsedDrives) gathered.push_back(DataFolder(letter));

  bool written = true;
  const CZRVList empty;
  for (const std::string& folder : gathered) {
    if (savedFolders.count(dvr::ToLowerAscii(folder)) != 0) continue;
    // A folder that is gone holds no list to be outdated.
    if (!CZUtil::IsDirectory(env(), folder)) continue;
    if (CZRVLoader::SaveFile(BoxListPath(folder), &empty, env()) != rc::kOk) written = false;
  }
  return written;
}

// --- Counts and the reserved operation -----------------------------------------------------------

int32_t CConstitutionData::GetTotalWritedBoxCount(int32_t* count) {
  Guard guard(m_csLock);
  if (count == nullptr) return rc::kBadArgument;
  *count = m_lTotalWritedBoxCount;
  return rc::kOk;
}

int32_t CConstitutionData::SetTotalWritedBoxCount(int32_t count) {
  Guard guard(m_csLock);
  m_lTotalWritedBoxCount = count;
  WriteSetting(dvr::kTotalWritedBoxCountValue, dvr::StrFormat("%d", count));
  return rc::kOk;
}

int32_t CConstitutionData::GetDiff(std::string /*text*/) {
  Guard guard(m_csLock);
  return rc::kReserved;
}
