#include "platform/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dvr {

namespace {

// How often a hidden name is drawn again when another file took it meanwhile.
constexpr int kHiddenNameAttempts = 16;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes an empty file under a new hidden name beside path (".<name>.XXXXXX"); its descriptor, or
// -1 with errno set.
int MakeHiddenFile(const std::string& path, std::string* hidden) {
  std::string name = FolderOf(path) + "/." + NameOf(path) + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) *hidden = std::move(name);
  return fd;
}

// The mode a new file gets from open(..., 0666) under the process's umask.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Errors of link() that say the file system has no hard links rather than that the call failed.
bool NoHardLinks(int error) {
  return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
         error == ENOSYS;
}

}  // namespace

bool HostPathExists(const std::string& hostPath) {
  struct stat st;
  return ::lstat(hostPath.c_str(), &st) == 0;
}

std::unique_ptr<ReplacementFile> ReplacementFile::Create(const std::string& hostPath, int* error) {
  if (hostPath.empty() || hostPath.back() == '/') {
    *error = EISDIR;
    return nullptr;
  }
  int fd = ::open(FolderOf(hostPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) return std::unique_ptr<ReplacementFile>(new ReplacementFile(hostPath, fd, ""));
  // Older kernels answer EISDIR, file systems without unnamed files EOPNOTSUPP.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    *error = errno;
    return nullptr;
  }
  std::string hidden;
  fd = MakeHiddenFile(hostPath, &hidden);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  ::fchmod(fd, NewFileMode());
  return std::unique_ptr<ReplacementFile>(new ReplacementFile(hostPath, fd, std::move(hidden)));
}

ReplacementFile::~ReplacementFile() { Drop(); }

void ReplacementFile::Drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!hiddenPath_.empty()) ::unlink(hiddenPath_.c_str());
  hiddenPath_.clear();
}

bool ReplacementFile::Write(const void* data, size_t n, int* error) {
  const char* bytes = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t written = ::write(fd_, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? errno : ENOSPC;
      return false;
    }
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

int64_t ReplacementFile::Seek(int64_t offset, int origin, int* error) {
  const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  const off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (position < 0) *error = errno;
  return position;
}

int64_t ReplacementFile::Length(int* error) {
  struct stat st;
  if (::fstat(fd_, &st) == 0) return st.st_size;
  *error = errno;
  return -1;
}

int64_t ReplacementFile::ReadAt(int64_t offset, void* data, size_t n, int* error) {
  for (;;) {
    const ssize_t got = ::pread(fd_, data, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) *error = errno;
    return got;
  }
}

bool ReplacementFile::Commit(bool replace, int* error) {
  if (fd_ < 0) {
    *error = EBADF;
    return false;
  }
  bool placed = ::fsync(fd_) == 0;
  if (!placed)
    *error = errno;
  else
    placed =
        hiddenPath_.empty() ? PutUnnamedInPlace(replace, error) : PutHiddenInPlace(replace, error);
  if (!placed) {
    Drop();
    return false;
  }
  ::close(fd_);
  fd_ = -1;
  hiddenPath_.clear();
  SyncFolder(FolderOf(path_));
  return true;
}

// An unnamed file gets its name through the descriptor's link in /proc. To replace, it is named
// beside the path first and renamed over it, so that the path never lacks a whole file.
bool ReplacementFile::PutUnnamedInPlace(bool replace, int* error) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (!replace) {
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    *error = errno;
    return false;
  }
  for (int attempt = 0; attempt < kHiddenNameAttempts; ++attempt) {
    std::string hidden;
    const int fd = MakeHiddenFile(path_, &hidden);
    if (fd < 0) {
      *error = errno;
      return false;
    }
    ::close(fd);
    ::unlink(hidden.c_str());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      *error = errno;
      return false;
    }
    if (::rename(hidden.c_str(), path_.c_str()) == 0) return true;
    *error = errno;
    ::unlink(hidden.c_str());
    return false;
  }
  *error = EEXIST;
  return false;
}

// A hidden file is renamed over the path to replace it, else linked there, which fails when
// anything is there; a file system without hard links gets a look at the path and a rename.
bool ReplacementFile::PutHiddenInPlace(bool replace, int* error) {
  if (!replace) {
    if (::link(hiddenPath_.c_str(), path_.c_str()) == 0) {
      ::unlink(hiddenPath_.c_str());
      return true;
    }
    if (!NoHardLinks(errno)) {
      *error = errno;
      return false;
    }
    if (HostPathExists(path_)) {
      *error = EEXIST;
      return false;
    }
  }
  if (::rename(hiddenPath_.c_str(), path_.c_str()) == 0) return true;
  *error = errno;
  return false;
}

}  // namespace dvr
