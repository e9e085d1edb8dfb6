// A file that takes its place at a host path only once it is whole. Until Commit the path keeps
// what it held (or stays free), and a failure, or a kill, leaves nothing there or beside it: the
// bytes go to an unnamed file in the path's folder (O_TMPFILE), or, on a file system that has
// none, to a hidden name beside the path that the object removes unless it is committed (a kill
// then leaves that hidden file). Failures are errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dvr {

class ReplacementFile {
 public:
  // The file that is to become hostPath, empty and open for writing; null with *error set when
  // the folder cannot take it.
  static std::unique_ptr<ReplacementFile> Create(const std::string& hostPath, int* error);
  // Drops the file unless it was committed.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const std::string& path() const { return path_; }

  // Writes all n bytes at the current position; false with *error set otherwise (a full disk
  // among them).
  bool Write(const void* data, size_t n, int* error);
  // Moves the position: origin 0 from the start, 1 from the current position, 2 from the end.
  // The new position, or -1 with *error set.
  int64_t Seek(int64_t offset, int origin, int* error);
  // The length written so far, or -1 with *error set.
  int64_t Length(int* error);
  // Reads up to n bytes of what was written, from `offset`, without moving the position: the
  // bytes read (fewer at the end, 0 past it), or -1 with *error set.
  int64_t ReadAt(int64_t offset, void* data, size_t n, int* error);

  // Makes the bytes durable and puts them at the path, over what is there when `replace` is
  // set, else failing with EEXIST when anything is there; then makes the folder's entry
  // durable. The file is closed either way; a failed commit drops it.
  bool Commit(bool replace, int* error);

 private:
  ReplacementFile(std::string path, int fd, std::string hiddenPath)
      : path_(std::move(path)), fd_(fd), hiddenPath_(std::move(hiddenPath)) {}
  bool PutUnnamedInPlace(bool replace, int* error);
  bool PutHiddenInPlace(bool replace, int* error);
  void Drop();

  std::string path_;
  int fd_;
  std::string hiddenPath_;  // empty for an unnamed file
};

// True when anything (a file, a folder, a link, even a dangling one) is at the host path.
bool HostPathExists(const std::string& hostPath);

}  // namespace dvr
