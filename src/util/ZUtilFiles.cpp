// CZUtil: path splitting, files and folders, drives, their capacity and identity, formatting.
#include <vector>

#include "format/ResultCodes.h"
#include "outside/FormatDrive.h"
#include "outside/OSV.h"
#include "platform/Env.h"
#include "platform/File.h"
#include "platform/FindData.h"
#include "platform/HostPath.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace {

// Splitting looks for this one character alone, so a path written with "/" counts as a single
// component: GetFileName returns it whole and GetPath returns an empty text.
constexpr char kSeparator = '\\';
// The answer of GetProgExcuteDrive when no drive folder holds the current folder, whether or not
// the Env lists a drive C.
constexpr char kDefaultDrive = 'C';
// The platform family whose drives are formatted by the command-line formatter.
constexpr int32_t kCommandFormatterFamily = 1;

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The drive type code of the platform: 2 removable, 3 fixed, 4 remote, 5 CD-ROM.
bool Accepted(dvr::DriveType type, int bFixed, int bRemovable, int bCdRom, int bRemote) {
  switch (type) {
    case dvr::DriveType::kFixed:
      return bFixed != 0;
    case dvr::DriveType::kRemovable:
      return bRemovable != 0;
    case dvr::DriveType::kCdrom:
      return bCdRom != 0;
    case dvr::DriveType::kRemote:
      return bRemote != 0;
  }
  // A type code outside the four cases ends here and is refused, whatever the flags say.
  return false;
}

// The first entry matching the pattern whose directory attribute is set (wantDirectory) or
// clear; copied to info when it is not null.
int FindEntry(dvr::Env* env, const std::string& pattern, bool wantDirectory,
              WIN32_FIND_DATAA* info) {
  std::vector<dvr::FindData> entries;
  // A failed search and a search without matches both give 0, so callers cannot tell an error from
  // a missing entry.
  if (!env->FindFiles(pattern, &entries)) return 0;
  for (const dvr::FindData& entry : entries) {
    bool isDirectory = (entry.attributes & dvr::kAttributeDirectory) != 0;
    // A wildcard can match files and folders alike, so entries of the wrong kind are passed over:
    // if C:\a* matches a file a1 and then a folder a2, IsDirectory skips a1 and reports a2.
    if (isDirectory != wantDirectory) continue;
    // info is written only on a match; after a result of 0 it still holds what the caller had in
    // it.
    if (info) dvr::ToFindDataA(entry, info);
    return 1;
  }
  return 0;
}

// Megabytes of a byte count, kept to the low 32 bits as the platform's int did.
int ToMebibytes(uint64_t bytes) { return static_cast<int>(static_cast<uint32_t>(bytes >> 20)); }

}  // namespace

int32_t CZUtil::GetProgExcuteDrive(std::string* out) {
  return GetProgExcuteDrive(dvr::Env::Default(), out);
}

int32_t CZUtil::GetProgExcuteDrive(dvr::Env* env, std::string* out) {
  std::string current = env->GetCurrentFolder();
  // The drive whose folder holds the current folder; with nested folders the innermost one.
  char letter = kDefaultDrive;
  size_t best = 0;
  for (const dvr::Drive& drive : env->GetDrives()) {
    // The longest containing folder wins: with drive folders /d and /d/e, a current folder /d/e/x
    // lies in both and the drive at /d/e is taken. The comparison is strict, so of two drives that
    // share a folder the first one listed is kept.
    if (drive.hostFolder.size() > best && dvr::HostPathIsWithin(drive.hostFolder, current)) {
      letter = drive.letter;
      best = drive.hostFolder.size();
    }
  }
  if (out) *out = dvr::StrFormat("%c:\\", letter);
  return rc::kOk;
}

int32_t CZUtil::GetDiskFreeSpaceA(const char* root, int* total, int* freeSpace) {
  return GetDiskFreeSpaceA(dvr::Env::Default(), root, total, freeSpace);
}

int32_t CZUtil::GetDiskFreeSpaceA(dvr::Env* env, const char* root, int* total, int* freeSpace) {
  if (total == nullptr && freeSpace == nullptr) return rc::kBadArgument;
  if (root == nullptr || *root == 0) return rc::kDiskRootEmpty;
  dvr::DiskSpace space;
  if (!env->GetDiskSpace(root, &space)) return rc::kDiskQueryFailed;
  // The outputs are written only after the query succeeded, so an error leaves both as they were.
  // The shift by 20 bits drops any remainder: 1572864 bytes give 1.
  if (total) *total = ToMebibytes(space.total);
  if (freeSpace) *freeSpace = ToMebibytes(space.totalFree);
  return rc::kOk;
}

int32_t CZUtil::GetLocalDrives(int bFixed, int bRemovable, int bCdRom, int bRemote, int bFloppy,
                               char* drives, int32_t size) {
  return GetLocalDrives(dvr::Env::Default(), bFixed, bRemovable, bCdRom, bRemote, bFloppy, drives,
                        size);
}

int32_t CZUtil::GetLocalDrives(dvr::Env* env, int bFixed, int bRemovable, int bCdRom, int bRemote,
                               int bFloppy, char* drives, int32_t size) {
  // A missing or empty buffer is not an error: nothing is written and the result is still kOk.
  if (drives == nullptr || size <= 0) return rc::kOk;
  const char first = bFloppy ? 'A' : 'C';
  int32_t written = 0;
  // Letters are stored in the order in which the Env lists its drives; nothing is sorted here, so
  // the ascending order of the result rests on that list.
  for (const dvr::Drive& drive : env->GetDrives()) {
    if (drive.letter < first || drive.letter > 'Z') continue;
    if (!Accepted(drive.type, bFixed, bRemovable, bCdRom, bRemote)) continue;
    drives[written++] = drive.letter;
    // Leaving as soon as the buffer is full keeps written below size at each store. Neither a
    // count nor a terminating zero is given, so a caller that must find the end clears the buffer
    // first, as GatheringDiskInformation does.
    if (written == size) break;
  }
  return rc::kOk;
}

std::string CZUtil::GetFileName(std::string path) {
  size_t cut = path.rfind(kSeparator);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string CZUtil::GetPath(std::string path) {
  size_t cut = path.rfind(kSeparator);
  // The separator itself is dropped: C:\a gives "C:", not the drive root "C:\".
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string CZUtil::GetPathDrive(std::string path) {
  // The search runs from the front and does not look for a colon, so the relative path a\b gives
  // "a", and a path that starts with a separator gives "".
  size_t cut = path.find(kSeparator);
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string CZUtil::UpDir(std::string path) { return GetPath(GetPath(std::move(path))); }

int CZUtil::IsDirectory(std::string path, WIN32_FIND_DATAA* info) {
  return IsDirectory(dvr::Env::Default(), std::move(path), info);
}

int CZUtil::IsDirectory(dvr::Env* env, std::string path, WIN32_FIND_DATAA* info) {
  // A result of 0 says only that no folder matched; a plain file of that name and a missing entry
  // look the same.
  return FindEntry(env, path, true, info);
}

int CZUtil::IsFile(std::string path, WIN32_FIND_DATAA* info) {
  return IsFile(dvr::Env::Default(), std::move(path), info);
}

int CZUtil::IsFile(dvr::Env* env, std::string path, WIN32_FIND_DATAA* info) {
  return FindEntry(env, path, false, info);
}

int CZUtil::MakeDirectory(std::string path) {
  return MakeDirectory(dvr::Env::Default(), std::move(path));
}

int CZUtil::MakeDirectory(dvr::Env* env, std::string path) {
  // Works from the top down, so the parent of each prefix has been handled before it. For C:\a\b\c
  // the loop skips "C:", then creates C:\a and C:\a\b.
  for (size_t at = path.find(kSeparator); at != std::string::npos;
       at = path.find(kSeparator, at + 1)) {
    std::string prefix = path.substr(0, at);
    // The drive part, or the first component of a relative path, is never created.
    if (prefix.find(kSeparator) == std::string::npos) continue;
    env->CreateDirectory(prefix);  // an existing folder is fine: the test decides
    if (!IsDirectory(env, prefix)) return 0;
  }
  // The last component has no separator behind it, so the loop does not reach it and it is created
  // here.
  env->CreateDirectory(path);
  return IsDirectory(env, path);
}

int32_t CZUtil::GetFileSize(std::string path) {
  return GetFileSize(dvr::Env::Default(), std::move(path));
}

int32_t CZUtil::GetFileSize(dvr::Env* env, std::string path) {
  std::vector<dvr::FindData> entries;
  if (!env->FindFiles(path, &entries) || entries.empty()) return -1;
  // Sizes from 2 GiB up to 4 GiB come out negative: 3221225472 bytes give -1073741824. Casting the
  // result back to uint32_t recovers the low 32 bits.
  return static_cast<int32_t>(static_cast<uint32_t>(entries.front().size & 0xFFFFFFFFu));
}

uint32_t CZUtil::GetFileLength(std::string path) {
  return GetFileLength(dvr::Env::Default(), std::move(path));
}

uint32_t CZUtil::GetFileLength(dvr::Env* env, std::string path) {
  CFile file(env);
  // A result of 0 can therefore mean an empty file as well as one that did not open.
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(file.GetLength()) & 0xFFFFFFFFu);
}

std::string CZUtil::GatheringDiskInformation() {
  return GatheringDiskInformation(dvr::Env::Default());
}

std::string CZUtil::GatheringDiskInformation(dvr::Env* env) {
  // Zeroed because GetLocalDrives reports no count: the first zero byte marks the end. C to Z are
  // 24 letters, which leaves room for that zero.
  char drives[32] = {};
  GetLocalDrives(env, 1, 0, 0, 0, 0, drives, sizeof(drives));
  std::string result;
  for (size_t i = 0; i < sizeof(drives) && drives[i] != 0; ++i) {
    std::string drive = dvr::StrFormat("%c:", drives[i]);
    // A serial that cannot be read is given as 0.
    uint32_t serial = 0;
    // The query gets the drive as a root with its backslash, while the result text keeps the bare
    // letter and colon.
    if (!env->GetVolumeSerial(drive + "\\", &serial)) serial = 0;
    // The drive text already ends in a colon and the format adds the second: "D:" with serial
    // 0xBEEF gives "D::BEEF".
    result += dvr::StrFormat("%s:%X", drive.c_str(), serial);
    result += ';';
  }
  return result;
}

int CZUtil::FormatDrive(std::string drive, int option) {
  return FormatDrive(dvr::Env::Default(), std::move(drive), option);
}

int CZUtil::FormatDrive(dvr::Env* env, std::string drive, int option) {
  // The length is tested first, so both index reads lie inside the text. "D" and "D:\" are
  // refused.
  if (drive.size() != 2 || !IsDriveLetter(drive[0]) || drive[1] != ':') return 0;
  // The command-line formatter of family 1 does not exist on this host; no command is run.
  if (COSV::GetVersion() == kCommandFormatterFamily) return 0;
  return CFormatDrive::FormatDrive(env, drive, option);
}
