// The Env of the operating system: POSIX descriptors, folders and file systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/Env.h"
#include "platform/FileException.h"
#include "platform/SettingsStore.h"
#include "platform/Text.h"

namespace dvr {

namespace {

FileStamp StampOf(const struct stat& st) {
  FileStamp stamp;
  stamp.id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modifyNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changeNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

// The file position is kept here rather than in the kernel: reads and writes go to it with
// pread(2) and pwrite(2), so that a seek costs no system call. The descriptor is this object's
// alone, so nothing else moves its position.
class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }

  size_t Read(void* buffer, size_t n) override {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < n) {
      ssize_t got = ::pread(fd_, out + done, n - done, Offset(done));
      if (got < 0) {
        if (errno == EINTR) continue;
        position_ += static_cast<int64_t>(done);
        throw CFileException("read", errno, path_);
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    position_ += static_cast<int64_t>(done);
    return done;
  }

  void Write(const void* buffer, size_t n) override { WriteGathered(buffer, n, nullptr, 0); }

  // One pwrite(2) for what is left in one piece, else one pwritev(2).
  void WriteGathered(const void* first, size_t n1, const void* second, size_t n2) override {
    const size_t n = n1 + n2;
    size_t done = 0;
    while (done < n) {
      ssize_t put;
      if (done < n1 && n2 > 0) {
        iovec pieces[2] = {
            iovec{const_cast<uint8_t*>(static_cast<const uint8_t*>(first)) + done, n1 - done},
            iovec{const_cast<void*>(second), n2}};
        put = ::pwritev(fd_, pieces, 2, Offset(done));
      } else {
        const auto* rest = done < n1 ? static_cast<const uint8_t*>(first) + done
                                     : static_cast<const uint8_t*>(second) + (done - n1);
        put = ::pwrite(fd_, rest, n - done, Offset(done));
      }
      if (put <= 0) {
        if (put < 0 && errno == EINTR) continue;
        // The bytes written before the failure stay written, and the position after them, as a
        // write(2) that stops part way leaves them.
        const int error = put < 0 ? errno : ENOSPC;
        position_ += static_cast<int64_t>(done);
        throw CFileException("write", error, path_);
      }
      done += static_cast<size_t>(put);
    }
    position_ += static_cast<int64_t>(done);
  }

  int64_t Seek(int64_t offset, int origin) override {
    const int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : Length();
    int64_t at = 0;
    if (__builtin_add_overflow(base, offset, &at)) throw CFileException("seek", EOVERFLOW, path_);
    if (at < 0) throw CFileException("seek", EINVAL, path_);
    position_ = at;
    return at;
  }

  int64_t Tell() override { return position_; }

  int64_t Length() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw CFileException("length", errno, path_);
    return st.st_size;
  }

  void SetLength(int64_t length) override {
    if (length < 0) throw CFileException("set length", EINVAL, path_);
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) throw CFileException("set length", errno, path_);
    }
  }

  // fdatasync(2): the data and what is needed to read it back (the length), not the times.
  void Flush() override {
    if (::fdatasync(fd_) != 0 && errno != EINVAL) throw CFileException("flush", errno, path_);
  }

  const std::string& path() const override { return path_; }

  bool GetId(FileId* id) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    *id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
  }

  bool GetStamp(FileStamp* stamp) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    *stamp = StampOf(st);
    return true;
  }

 private:
  // The file offset `done` bytes after the position; a position too far out to add to fails
  // the call as the kernel would.
  off_t Offset(size_t done) const {
    int64_t at = 0;
    if (__builtin_add_overflow(position_, static_cast<int64_t>(done), &at))
      throw CFileException("seek", EOVERFLOW, path_);
    return static_cast<off_t>(at);
  }

  int fd_;
  std::string path_;
  int64_t position_ = 0;
};

// 0 when the descriptor names a regular file, else the errno value that refuses it.
int RegularFileError(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

// Whether a logical path is rooted at a drive: it begins with a drive letter and a colon.
bool IsDriveRoot(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The components of a path, "\\" and "/" both separating, with "." dropped and ".." taking
// away the component before it (never one above the start). The views point into `rest`.
std::vector<std::string_view> NormalComponents(std::string_view rest) {
  auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  std::vector<std::string_view> parts;
  parts.reserve(std::count_if(rest.begin(), rest.end(), isSeparator) + 1);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

void AppendComponent(std::string* path, std::string_view name) {
  if (path->empty() || path->back() != '/') path->push_back('/');
  path->append(name);
}

// Appends the components of `rest` to the host folder `path` as NormalComponents takes them,
// each with AppendComponent: the same path as joining NormalComponents(rest), built in place.
void AppendNormalComponents(std::string_view rest, std::string* path) {
  const size_t rootLength = path->size();
  path->reserve(rootLength + rest.size() + 1);
  const size_t size = rest.size();
  for (size_t start = 0; start <= size;) {
    size_t end = start;
    while (end != size && rest[end] != '\\' && rest[end] != '/') ++end;
    const std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Back to the separator before the last component, never into the root.
      if (path->size() > rootLength) path->resize(std::max(path->rfind('/'), rootLength));
      continue;
    }
    AppendComponent(path, part);
  }
}

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  AppendComponent(&path, name);
  return path;
}

bool Exists(const std::string& hostPath) {
  struct stat st;
  return ::lstat(hostPath.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` ignoring ASCII case; the first in byte order
// when several do.
std::optional<std::string> FindIgnoringCase(const std::string& folder, std::string_view name) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (EqualsIgnoreCaseAscii(candidate, name) && (!found || candidate < *found)) found = candidate;
  }
  ::closedir(dir);
  return found;
}

// The host path of `parts` below `root`. Each component is its exact name when that exists,
// else the one entry of its folder that matches it ignoring case, else the name as given; below
// a missing component nothing is looked up. When the whole exact path exists this costs one
// lstat; otherwise the folders are read only from the first component that is missing.
std::string ResolveBelow(const std::string& root, const std::vector<std::string_view>& parts) {
  size_t length = root.size();
  for (std::string_view part : parts) length += part.size() + 1;
  std::string exact;
  exact.reserve(length);
  exact = root;
  std::vector<size_t> ends;  // ends[k]: length of the exact path of the first k + 1 components
  ends.reserve(parts.size());
  for (std::string_view part : parts) {
    AppendComponent(&exact, part);
    ends.push_back(exact.size());
  }
  if (parts.empty() || Exists(exact)) return exact;

  // Whether an exact prefix exists falls from true to false once along the path; the common
  // miss (a new name in an existing folder) is found from the end.
  size_t missing = parts.size() - 1;
  while (missing > 0 && !Exists(exact.substr(0, ends[missing - 1]))) --missing;

  std::string current = missing == 0 ? root : exact.substr(0, ends[missing - 1]);
  bool parentExists = true;
  for (size_t i = missing; i < parts.size(); ++i) {
    std::string next = Join(current, parts[i]);
    bool found = parentExists && i != missing && Exists(next);
    if (!found && parentExists) {
      if (std::optional<std::string> match = FindIgnoringCase(current, parts[i])) {
        next = Join(current, *match);
        found = true;
      }
    }
    current = std::move(next);
    parentExists = found;
  }
  return current;
}

FindData FindDataOf(std::string name, const struct stat& st) {
  FindData data;
  data.name = std::move(name);
  data.attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeNormal;
  data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data.allocated = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_blocks) * 512;
  return data;
}

// Eight bytes of a name from `offset` as one number, zero bytes past its end: names that differ
// there (and not before) compare as these numbers do, since a name holds no zero byte.
uint64_t NameBytes(const std::string& name, size_t offset) {
  unsigned char bytes[8] = {};
  if (offset < name.size())
    std::memcpy(bytes, name.data() + offset, std::min(sizeof bytes, name.size() - offset));
  uint64_t value = 0;
  for (unsigned char byte : bytes) value = value << 8 | byte;
  return value;
}

// Sorts entries by name in byte order, moving each entry at most once: the sort orders an index
// by the names' first 16 bytes and compares whole names only where those are equal.
void SortByName(std::vector<FindData>* entries) {
  struct Key {
    uint64_t first;
    uint64_t second;
    uint32_t index;
  };
  std::vector<Key> keys(entries->size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& name = (*entries)[i].name;
    keys[i] = Key{NameBytes(name, 0), NameBytes(name, 8), static_cast<uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [entries](const Key& a, const Key& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return (*entries)[a.index].name < (*entries)[b.index].name;
  });
  bool inOrder = true;
  for (size_t i = 0; i < keys.size() && inOrder; ++i) inOrder = keys[i].index == i;
  if (inOrder) return;
  std::vector<FindData> sorted;
  sorted.reserve(entries->size());
  for (const Key& key : keys) sorted.push_back(std::move((*entries)[key.index]));
  entries->swap(sorted);
}

bool FillFindData(const std::string& hostPath, const std::string& name, FindData* out) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return false;
  *out = FindDataOf(name, st);
  return true;
}

bool WildcardMatchAt(const char* p, const char* n) {
  // Iterative matcher with one backtrack point for the last '*'.
  const char* star = nullptr;
  const char* resume = nullptr;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p && lower(*p) == lower(*n))) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

// flock(2) locks belong to the open file description: a second open of the same file, in this
// process or another, is refused, and the kernel drops the lock when the descriptor closes.
class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }

 private:
  int fd_;
};

class PosixEnv : public Env {
 public:
  explicit PosixEnv(EnvOptions options) : options_(std::move(options)) {}

  std::unique_ptr<File> OpenFile(const std::string& path, const OpenMode& mode,
                                 int* error) override {
    // A symbolic link in the file's own place is refused (ELOOP), so that no file is read,
    // emptied or written outside the folder it is named in; links on the way to it (a drive's
    // folder that is a mount point elsewhere) are followed. The open does not wait (a named
    // pipe in a file's place would hold it up); only a regular file is kept, on which
    // O_NONBLOCK has no effect, so it stays set.
    int flags = (mode.write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (mode.create) flags |= O_CREAT;
    if (mode.truncate) flags |= O_TRUNC;
    int fd = -1;
    int refused = OpenOnHost(path, flags, mode.permissions, &fd);
    if (refused == 0) {
      refused = RegularFileError(fd);
      if (refused != 0) ::close(fd);
    }
    if (refused != 0) {
      if (error) *error = refused;
      return nullptr;
    }
    return std::make_unique<PosixFile>(fd, path);
  }

  std::unique_ptr<FileLock> LockFile(const std::string& path, int* error) override {
    int fd = -1;
    if (int refused = OpenOnHost(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644, &fd)) {
      if (error) *error = refused;
      return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (error) *error = errno;
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixFileLock>(fd);
  }

  bool FindFiles(const std::string& pattern, std::vector<FindData>* out) override {
    return ListFolder(pattern, /*sizes=*/true, out);
  }

  bool FindFileNames(const std::string& pattern, std::vector<FindData>* out) override {
    return ListFolder(pattern, /*sizes=*/false, out);
  }

  bool GetFileInfo(const std::string& path, FindData* out) override {
    return OnHostPath(path, [out](const std::string& host) {
      return FillFindData(host, std::filesystem::path(host).filename().string(), out);
    });
  }

  bool CreateDirectory(const std::string& path) override {
    std::string host;
    return ResolveHostPath(path, &host) && ::mkdir(host.c_str(), 0755) == 0;
  }

  // A symbolic link is removed itself; what it points to is never touched.
  bool DeleteFile(const std::string& path) override {
    return OnHostPath(path, [](const std::string& host) { return ::unlink(host.c_str()) == 0; });
  }

  bool RenameFile(const std::string& from, const std::string& to) override {
    std::string hostFrom, hostTo;
    return ResolveHostPath(from, &hostFrom) && ResolveHostPath(to, &hostTo) &&
           ::rename(hostFrom.c_str(), hostTo.c_str()) == 0;
  }

  bool SyncDirectory(const std::string& path) override {
    int fd = -1;
    if (!OnHostPath(path, [&fd](const std::string& host) {
          fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          return fd >= 0;
        }))
      return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
  }

  bool GetFileId(const std::string& path, FileId* id) override {
    struct stat st;
    if (!LinkStat(path, &st)) return false;
    *id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
  }

  bool GetFileStamp(const std::string& path, FileStamp* stamp) override {
    struct stat st;
    if (!LinkStat(path, &st)) return false;
    *stamp = StampOf(st);
    return true;
  }

  // st_blocks counts 512-byte units whatever the file system's block size.
  bool GetSpaceUsed(const std::string& path, uint64_t* bytes) override {
    struct stat st;
    if (!LinkStat(path, &st)) return false;
    *bytes = static_cast<uint64_t>(st.st_blocks) * 512;
    return true;
  }

  std::vector<Drive> GetDrives() override {
    std::vector<Drive> present;
    const DriveMap& map = CurrentMap();
    for (const Drive& drive : map.drives()) {
      struct stat st;
      if (::stat(drive.hostFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        present.push_back(drive);
    }
    return present;
  }

  bool GetDiskSpace(const std::string& path, DiskSpace* out) override {
    struct statvfs vfs;
    if (!StatVfs(path, &vfs)) return false;
    out->freeToCaller = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    out->total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    out->totalFree = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    return true;
  }

  bool GetVolumeSerial(const std::string& path, uint32_t* serial) override {
    struct statvfs vfs;
    if (!StatVfs(path, &vfs)) return false;
    *serial = static_cast<uint32_t>(vfs.f_fsid & 0xFFFFFFFFu);
    return true;
  }

  bool EmptyFolder(const std::string& path) override {
    std::string host;
    if (!ResolveHostPath(path, &host)) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(host, ec)) return false;
    std::filesystem::directory_iterator it(host, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code removeError;
      std::filesystem::remove_all(it->path(), removeError);
      if (removeError) return false;
    }
    return !ec;
  }

  bool ResolveHostPath(const std::string& path, std::string* hostPath) override {
    std::string root;
    std::string_view rest;
    if (!SplitRoot(path, &root, &rest)) return false;
    *hostPath = ResolveBelow(root, NormalComponents(rest));
    return true;
  }

  std::string GetCurrentFolder() override {
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    return ec ? std::string("/") : cwd;
  }

  void ShowMessage(const std::string& text) override {
    std::fprintf(stderr, "dvrstore: %s\n", text.c_str());
  }

  SettingsStore* Settings() override {
    // Opened at the first use: an Env that never asks for a setting makes no database.
    std::call_once(settingsOpened_, [this] {
      settings_ = std::make_unique<SettingsStore>(
          options_.settingsPath, options_.settingsReadOnly ? SettingsStore::Access::kReadOnly
                                                           : SettingsStore::Access::kReadWrite);
    });
    return settings_.get();
  }

  std::string WatermarkKeyPath() override { return options_.watermarkKeyPath; }

 private:
  const DriveMap& CurrentMap() const { return options_.drives; }

  // The listing of FindFiles (with `sizes`) or FindFileNames.
  bool ListFolder(const std::string& pattern, bool sizes, std::vector<FindData>* out) {
    out->clear();
    size_t cut = pattern.find_last_of("\\/");
    std::string folder, wildcard;
    if (cut == std::string::npos) {
      if (IsDriveRoot(pattern)) {
        folder = pattern.substr(0, 2);
        wildcard = pattern.substr(2);
      } else {
        folder = ".";
        wildcard = pattern;
      }
    } else {
      folder = pattern.substr(0, cut + 1);
      wildcard = pattern.substr(cut + 1);
    }
    DIR* dir = nullptr;
    if (!OnHostPath(folder, [&dir](const std::string& host) {
          dir = ::opendir(host.c_str());
          return dir != nullptr;
        }))
      return false;
    // Each entry is looked at relative to the open folder: the folder's path is not walked again
    // for every entry.
    const int folderFd = ::dirfd(dir);
    const bool everyName = wildcard == "*.*";
    while (struct dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (IsDotOrDotDot(name) || (!everyName && !WildcardMatchAt(wildcard.c_str(), name))) continue;
      if (!sizes && KnowsKind(entry->d_type)) {
        out->push_back(FindData{name, KindOf(entry->d_type), 0});
        continue;
      }
      struct stat st;
      if (::fstatat(folderFd, name, &st, 0) != 0) continue;
      out->push_back(FindDataOf(name, st));
      if (!sizes) out->back().size = out->back().allocated = 0;
    }
    ::closedir(dir);
    SortByName(out);
    return true;
  }

  static bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
  }

  // Whether the folder's own record of an entry's type settles what a stat would answer: not for
  // an unknown type, nor for a symbolic link (listed as what it points to, and not at all when
  // that is missing).
  static bool KnowsKind(unsigned char type) { return type != DT_UNKNOWN && type != DT_LNK; }
  static uint32_t KindOf(unsigned char type) {
    return type == DT_DIR ? kAttributeDirectory : kAttributeNormal;
  }

  bool StatVfs(const std::string& path, struct statvfs* vfs) {
    return OnHostPath(path,
                      [vfs](const std::string& host) { return ::statvfs(host.c_str(), vfs) == 0; });
  }

  // The host folder a logical path starts from (its drive's folder, "/" or the current folder)
  // and the rest of the path below it; false when its drive is not there.
  bool SplitRoot(const std::string& path, std::string* root, std::string_view* rest) {
    *rest = path;
    if (IsDriveRoot(path)) {
      const Drive* drive = CurrentMap().Find(path[0]);
      if (!drive) return false;
      // Room for the whole host path: the rest is joined to the root in place.
      root->reserve(drive->hostFolder.size() + path.size());
      root->assign(drive->hostFolder);
      rest->remove_prefix(2);
    } else if (!path.empty() && path[0] == '/') {
      *root = "/";
    } else {
      *root = GetCurrentFolder();
    }
    return true;
  }

  // The host path with every component as it is given, looked up nowhere; false when the drive
  // is not there.
  bool ExactHostPath(const std::string& path, std::string* host) {
    std::string_view rest;
    if (!SplitRoot(path, host, &rest)) return false;
    AppendNormalComponents(rest, host);
    return true;
  }

  // Runs `call` (true on success, else errno set) on the exact host path of `path`, and again on
  // the path ResolveHostPath gives when the exact one lacks a component (ENOENT, ENOTDIR) and the
  // resolution names another path. Where the exact path answers, the resolution would have named
  // it too (it takes a component exactly when that exists), so the result is the resolution's
  // at the cost of the call alone. False with errno ENOENT when the drive is not there.
  template <typename Call>
  bool OnHostPath(const std::string& path, Call call) {
    std::string exact;
    if (!ExactHostPath(path, &exact)) {
      errno = ENOENT;
      return false;
    }
    if (call(exact)) return true;
    const int error = errno;
    std::string resolved;
    if ((error != ENOENT && error != ENOTDIR) || !ResolveHostPath(path, &resolved) ||
        resolved == exact) {
      errno = error;
      return false;
    }
    return call(resolved);
  }

  // lstat(2) of the path's host path, the exact one first.
  bool LinkStat(const std::string& path, struct stat* st) {
    return OnHostPath(path,
                      [st](const std::string& host) { return ::lstat(host.c_str(), st) == 0; });
  }

  // open(2) of the path's host path with `flags`: 0 with the descriptor in *fd, else the errno
  // value. The exact host path is tried first without O_CREAT, so that a create finds an existing
  // file whose name differs in case (the resolution takes it) rather than making a second one
  // beside it; only a missing component sends the open through the resolution, with the flags
  // as given.
  int OpenOnHost(const std::string& path, int flags, unsigned permissions, int* fd) {
    std::string exact;
    if (!ExactHostPath(path, &exact)) return ENOENT;
    int error = OpenRetrying(exact, flags & ~O_CREAT, permissions, fd);
    if (error != ENOENT && error != ENOTDIR) return error;
    std::string resolved;
    if (!ResolveHostPath(path, &resolved)) return error;
    if (resolved == exact && (flags & O_CREAT) == 0) return error;
    return OpenRetrying(resolved, flags, permissions, fd);
  }

  // open(2), again when a signal interrupts it: 0 with the descriptor in *fd, else errno.
  static int OpenRetrying(const std::string& host, int flags, unsigned permissions, int* fd) {
    do {
      *fd = ::open(host.c_str(), flags, permissions);
    } while (*fd < 0 && errno == EINTR);
    return *fd < 0 ? errno : 0;
  }

  const EnvOptions options_;
  std::once_flag settingsOpened_;
  std::unique_ptr<SettingsStore> settings_;
};

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*") return true;
  return WildcardMatchAt(pattern.c_str(), name.c_str());
}

namespace {

// The Env that SetDefault installed; null for the one made from the environment.
std::atomic<Env*> installedDefault{nullptr};

}  // namespace

Env* Env::Default() {
  if (Env* installed = installedDefault.load()) return installed;
  static Env* fromEnvironment = NewPosixEnvFromEnvironment().release();
  return fromEnvironment;
}

std::unique_ptr<Env> NewPosixEnvFromEnvironment() {
  std::string error;
  auto env = std::make_unique<PosixEnv>(EnvOptions::FromEnvironment(&error));
  if (!error.empty())
    env->ShowMessage("DVRSTORE_DRIVES is refused and no drive is mapped: " + error);
  return env;
}

Env* Env::SetDefault(Env* env) { return installedDefault.exchange(env); }

std::unique_ptr<Env> NewPosixEnv(EnvOptions options) {
  return std::make_unique<PosixEnv>(std::move(options));
}

}  // namespace dvr
