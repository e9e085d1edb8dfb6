#include "catalogue/ZRVLoader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "format/ResultCodes.h"
#include "outside/FileIO.h"
#include "platform/Guid.h"
#include "platform/Text.h"

namespace {

// Records moved per read or write call; bounds the buffer whatever count a file claims.
constexpr uint32_t kChunkRecords = 512;

// The folder part of a path: everything before its last separator, "." when it has none.
std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return ".";
  if (cut == 0) return path.substr(0, 1);
  return path.substr(0, cut);
}

// The last component of a path.
std::string NameOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file being written is named "<list name>.<12 hex digits>.tmp", beside the list.
constexpr size_t kTemporaryTagLength = 12;
constexpr char kTemporarySuffix[] = ".tmp";

// A name beside `listPath` for the file being written, unique to this save.
std::string TemporaryPathOf(const std::string& listPath) {
  GUID guid{};
  dvr::NewGuid(&guid);
  return listPath + dvr::StrFormat(".%08X%04X%s", guid.Data1, guid.Data2, kTemporarySuffix);
}

// True when `name` has the form TemporaryPathOf gives the list named `listName` (ignoring ASCII
// case, as the platform's names do).
bool IsTemporaryNameOf(const std::string& name, const std::string& listName) {
  const size_t suffixLength = sizeof(kTemporarySuffix) - 1;
  if (name.size() != listName.size() + 1 + kTemporaryTagLength + suffixLength) return false;
  if (!dvr::EqualsIgnoreCaseAscii(name.substr(0, listName.size()), listName)) return false;
  if (name[listName.size()] != '.') return false;
  const std::string tag = name.substr(listName.size() + 1, kTemporaryTagLength);
  if (tag.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  return dvr::EqualsIgnoreCaseAscii(name.substr(name.size() - suffixLength), kTemporarySuffix);
}

// Deletes the files that earlier saves of `listPath` left behind when they ended before their
// rename. A save running at the same moment elsewhere may lose its file too: its rename then
// fails and it reports the failure; a list is only ever published whole, by a rename.
void RemoveLeftoverTemporaries(dvr::Env* env, const std::string& listPath) {
  const std::string folder = FolderOf(listPath);
  const std::string listName = NameOf(listPath);
  std::vector<dvr::FindData> entries;
  if (!env->FindFiles(
          dvr::StrFormat("%s\\%s.*%s", folder.c_str(), listName.c_str(), kTemporarySuffix),
          &entries))
    return;
  for (const dvr::FindData& entry : entries) {
    if ((entry.attributes & dvr::kAttributeDirectory) != 0) continue;
    if (!IsTemporaryNameOf(entry.name, listName)) continue;
    env->DeleteFile(dvr::StrFormat("%s\\%s", folder.c_str(), entry.name.c_str()));
  }
}

// Writes the header and the records of `list` to `file`.
void WriteList(CFileIO* file, const CZRVList& list) {
  const int32_t count = list.GetCount();
  dvr::BoxListHeader header{};
  header.dwMagic = dvr::kBoxListMagic;
  header.dwVersion = dvr::kBoxListVersion;
  header.dwCount = static_cast<uint32_t>(count);
  std::vector<uint8_t> buffer(sizeof(header) + kChunkRecords * sizeof(dvr::BoxListRecord));
  std::memcpy(buffer.data(), &header, sizeof(header));
  size_t used = sizeof(header);
  for (int32_t i = 0; i < count; ++i) {
    const tagBOX_INFORMATION* info = list.Get(i);
    dvr::BoxListRecord record{};
    record.lBoxID = info->lBoxID;
    dvr::CopyToFixed(record.szName, sizeof(record.szName),
                     dvr::FromFixed(info->szName, sizeof(info->szName)));
    if (used + sizeof(record) > buffer.size()) {
      file->Write(buffer.data(), static_cast<uint32_t>(used));
      used = 0;
    }
    std::memcpy(buffer.data() + used, &record, sizeof(record));
    used += sizeof(record);
  }
  file->Write(buffer.data(), static_cast<uint32_t>(used));
}

}  // namespace

CZRVLoader::CZRVLoader(dvr::Env* env) : m_nCurrent(0), m_pEnv(env) {}

CZRVLoader::~CZRVLoader() { Clear(); }

int32_t CZRVLoader::LoadFile(const std::string& listPath, const std::string& folder, CZRVList* list,
                             dvr::Env* env) {
  if (list == nullptr) return rc::kBadArgument;
  CFileIO file(env);
  if (!file.Open(listPath, CFile::modeRead | CFile::typeBinary)) return rc::kFileOpenFailed;

  dvr::BoxListHeader header{};
  if (file.Read(&header, sizeof(header)) < sizeof(header) || header.dwMagic != dvr::kBoxListMagic ||
      header.dwVersion != dvr::kBoxListVersion)
    return rc::kShortRecord;
  if (header.dwCount == 0) return rc::kNoBox;

  // The capacity is only a limit; records are stored as they are read.
  list->Create(static_cast<int32_t>(
      std::min<uint32_t>(header.dwCount, static_cast<uint32_t>(CZRVList::kMaxCapacity))));
  // Room for the records the file holds as far as both its count and its length tell, so that
  // each record is stored once, without moving.
  const int64_t held = (file.GetLength() - static_cast<int64_t>(sizeof(header))) /
                       static_cast<int64_t>(sizeof(dvr::BoxListRecord));
  list->Reserve(static_cast<int32_t>(
      std::min<int64_t>({held, int64_t{header.dwCount}, int64_t{CZRVList::kMaxCapacity}})));
  tagBOX_INFORMATION prepared{};
  dvr::CopyToFixed(prepared.szPath, sizeof(prepared.szPath), folder);

  std::vector<dvr::BoxListRecord> chunk(std::min(header.dwCount, kChunkRecords));
  for (uint32_t remaining = header.dwCount; remaining > 0;) {
    const uint32_t wanted = std::min(remaining, kChunkRecords);
    const uint32_t got =
        file.Read(chunk.data(), wanted * static_cast<uint32_t>(sizeof(dvr::BoxListRecord)));
    const uint32_t whole = got / static_cast<uint32_t>(sizeof(dvr::BoxListRecord));
    for (uint32_t k = 0; k < whole; ++k) {
      prepared.lBoxID = chunk[k].lBoxID;
      dvr::CopyToFixed(
          prepared.szName, sizeof(prepared.szName),
          std::string_view(chunk[k].szName, strnlen(chunk[k].szName, sizeof(chunk[k].szName))));
      if (list->IsFull()) list->AddSize(kGrowStep);
      if (!list->Add(&prepared)) return rc::kListRefused;
    }
    if (whole < wanted) return rc::kShortRecord;
    remaining -= wanted;
  }
  return rc::kOk;
}

int32_t CZRVLoader::SaveFile(const std::string& listPath, const CZRVList* list, dvr::Env* env) {
  if (list == nullptr) return rc::kBadArgument;
  if (!env) env = dvr::Env::Default();
  RemoveLeftoverTemporaries(env, listPath);
  const std::string temporaryPath = TemporaryPathOf(listPath);
  {
    CFileIO file(env);
    if (!file.Open(temporaryPath, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary))
      return rc::kFileOpenFailed;
    try {
      WriteList(&file, *list);
      file.Flush();
    } catch (...) {
      file.Close();
      env->DeleteFile(temporaryPath);
      throw;
    }
  }
  if (!env->RenameFile(temporaryPath, listPath)) {
    env->DeleteFile(temporaryPath);
    return rc::kFileOpenFailed;
  }
  // The new list is in place; a folder that cannot be made durable is still a failed save, so
  // that the list is not trusted.
  if (!env->SyncDirectory(FolderOf(listPath))) return rc::kFileOpenFailed;
  return rc::kOk;
}

int CZRVLoader::SaveFile(const tagBOX_INFORMATION* record) {
  if (record == nullptr) return 0;
  if (!FindPath(dvr::FromFixed(record->szPath, sizeof(record->szPath)))) return 0;
  CZRVList& list = m_pGroups[m_nCurrent]->boxList;
  if (list.IsFull()) list.AddSize(kGrowStep);
  return list.Add(record) ? 1 : 0;
}

int CZRVLoader::SaveAll() {
  int result = 1;
  for (int slot = 0; slot < kMaxGroups && m_pGroups[slot]; ++slot) {
    const tagBOXLIST_GROUP& group = *m_pGroups[slot];
    if (SaveFile(group.strPath + "\\Box.lst", &group.boxList, m_pEnv) != rc::kOk) result = 0;
  }
  return result;
}

void CZRVLoader::Clear() {
  for (int slot = 0; slot < kMaxGroups && m_pGroups[slot]; ++slot) m_pGroups[slot].reset();
  m_nCurrent = 0;
}

int CZRVLoader::FindPath(const std::string& folder) {
  if (m_nCurrent < 0 || m_nCurrent >= kMaxGroups) m_nCurrent = 0;
  const std::string key = dvr::ToLowerAscii(folder);
  if (m_pGroups[m_nCurrent] && m_pGroups[m_nCurrent]->strPath == key) return 1;
  for (int slot = 0; slot < kMaxGroups; ++slot) {
    if (!m_pGroups[slot]) {
      auto group = std::make_unique<tagBOXLIST_GROUP>();
      group->strPath = key;
      group->boxList.Create(kGrowStep);
      m_pGroups[slot] = std::move(group);
      m_nCurrent = slot;
      return 1;
    }
    if (m_pGroups[slot]->strPath == key) {
      m_nCurrent = slot;
      return 1;
    }
  }
  return 0;
}
