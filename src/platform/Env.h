// The seam between the library and the operating system. Every file, folder, drive and setting
// the library touches goes through an Env, so that a test can count what happens and make it
// fail, and so that several stores (each an Env with its own drives and settings) can live in one
// process without seeing each other.
// Paths are the library's Windows-style logical paths ("C:\ZRV\{SUID}\00000001.bix"); a path
// beginning with "/" is a host path and a path without a drive is relative to the current
// folder. "\" and "/" both separate components; each component is looked up exactly first,
// else as the one entry that matches it ignoring ASCII case. ".." never climbs above a drive's
// folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/DriveMap.h"

namespace dvr {

class SettingsStore;

struct OpenMode {
  bool write = false;     // read-write, else read-only
  bool create = false;    // create when missing
  bool truncate = false;  // empty an existing file
  unsigned permissions = 0644;
};

// What names one file of a file system, whatever path leads to it.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// What one stat of a file tells about its state: its identity, length, and the times of its last
// change of content (modifyNs) and of content or metadata (changeNs), in nanoseconds since the
// epoch as the file system keeps them. A write to the file changes changeNs unless it falls in
// the same tick of the file system's clock as the change before it.
struct FileStamp {
  FileId id;
  uint64_t size = 0;
  int64_t modifyNs = 0;
  int64_t changeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// An open file. Read, write, seek, length and flush errors throw CFileException.
class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at the current position; fewer only at the end of the file.
  virtual size_t Read(void* buffer, size_t n) = 0;
  // Writes all n bytes or throws (a short write, such as a full disk, is an error).
  virtual void Write(const void* buffer, size_t n) = 0;
  // Writes n1 bytes of first, then n2 bytes of second, as two Writes would; a file of the
  // operating system takes both with one call.
  virtual void WriteGathered(const void* first, size_t n1, const void* second, size_t n2) {
    Write(first, n1);
    Write(second, n2);
  }
  // origin 0 from the start, 1 from the current position, 2 from the end. Returns the new
  // position; a position before the start throws.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Tell() = 0;
  virtual int64_t Length() = 0;
  // Extends with zero bytes or cuts the file; the position is unchanged.
  virtual void SetLength(int64_t length) = 0;
  // Makes everything written so far durable.
  virtual void Flush() = 0;
  // The path under which the file was opened.
  virtual const std::string& path() const = 0;
  // The file's identity; false when it cannot be told (the file is then taken for no other).
  virtual bool GetId(FileId* /*id*/) { return false; }
  // The open file's stamp; false when it cannot be told.
  virtual bool GetStamp(FileStamp* /*stamp*/) { return false; }
};

// An exclusive lock on a file, held until the object is destroyed (or the process ends, however
// it ends). Locks are advisory: they keep out only those who ask for the same lock.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;

// One entry of a folder listing.
struct FindData {
  std::string name;  // the entry's own name, as stored
  uint32_t attributes = 0;
  uint64_t size = 0;
  // The bytes the file takes on its file system (its allocated blocks), below `size` for a
  // file with holes; 0 for a folder, and wherever `size` is 0 for a listing of names only.
  uint64_t allocated = 0;
};

struct DiskSpace {
  uint64_t freeToCaller = 0;
  uint64_t total = 0;
  uint64_t totalFree = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The Env of applications that name none: the one SetDefault installed, else the operating
  // system with the options the environment gives at the first call (EnvOptions::
  // FromEnvironment), read once. Lives for the whole process.
  static Env* Default();
  // Makes `env` (not owned; it must outlive every use through Default()) the Env that Default()
  // answers from now on; null brings back the one made from the environment. Returns the Env
  // that was installed before (null for the one made from the environment).
  static Env* SetDefault(Env* env);

  // Opens a file; null on failure with the errno value in *error (when error is not null). A
  // symbolic link at the last component is not followed: the open fails (ELOOP), also when
  // creating. Links among the folders on the way are followed. Only a regular file opens: a
  // folder fails with EISDIR, a named pipe or device with EINVAL, without waiting.
  virtual std::unique_ptr<File> OpenFile(const std::string& path, const OpenMode& mode,
                                         int* error) = 0;

  // Takes the exclusive lock on a file, creating the file when it is missing, without waiting:
  // null when another holder (in this or another process) has it, with EWOULDBLOCK in *error,
  // or when the file cannot be opened, with its errno value. The file is left in place.
  virtual std::unique_ptr<FileLock> LockFile(const std::string& path, int* error) = 0;
  // The entries of the folder named by the pattern's leading components whose names match the
  // last component, with * and ? ignoring case ("*.*" matches every name). "." and ".." are
  // never listed. False when the folder cannot be read.
  virtual bool FindFiles(const std::string& pattern, std::vector<FindData>* out) = 0;
  // The listing of FindFiles, the same entries with the same names and attributes, but every
  // size 0: for a caller that needs the names and kinds only, which the folder itself mostly
  // tells without a look at each entry. This one lists with FindFiles.
  virtual bool FindFileNames(const std::string& pattern, std::vector<FindData>* out) {
    if (!FindFiles(pattern, out)) return false;
    for (FindData& entry : *out) entry.size = entry.allocated = 0;
    return true;
  }

  // The entry at a path; false when there is none.
  virtual bool GetFileInfo(const std::string& path, FindData* out) = 0;

  // Makes one folder; false when it exists already or its parent is missing.
  virtual bool CreateDirectory(const std::string& path) = 0;
  // Removes a file; a symbolic link is removed itself, never what it points to.
  virtual bool DeleteFile(const std::string& path) = 0;
  // Replaces `to` when it exists.
  virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
  // Makes the folder's entries (new names, renames) durable.
  virtual bool SyncDirectory(const std::string& path) = 0;
  // The identity of the file the path names now, the last component not followed if it is a
  // symbolic link; false when there is none or it cannot be told. With File::GetId it tells
  // whether a file kept open is still the one a path names.
  virtual bool GetFileId(const std::string& /*path*/, FileId* /*id*/) { return false; }
  // The stamp of the file the path names now, the last component not followed if it is a
  // symbolic link; false when there is none or it cannot be told.
  virtual bool GetFileStamp(const std::string& /*path*/, FileStamp* /*stamp*/) { return false; }
  // The space the file the path names takes on its file system, in bytes: less than its length
  // where it has holes that were never written, more by the last block's rest. The last
  // component is not followed if it is a symbolic link; false when there is none or it cannot
  // be told.
  virtual bool GetSpaceUsed(const std::string& /*path*/, uint64_t* /*bytes*/) { return false; }

  // The drives that are there, ascending by letter.
  virtual std::vector<Drive> GetDrives() = 0;
  // Capacity of the file system that holds the path.
  virtual bool GetDiskSpace(const std::string& path, DiskSpace* out) = 0;
  // The low 32 bits of the file system id of the path.
  virtual bool GetVolumeSerial(const std::string& path, uint32_t* serial) = 0;
  // Removes everything inside a folder, keeping the folder itself.
  virtual bool EmptyFolder(const std::string& path) = 0;

  // The host path a logical path names; false when its drive is not there.
  virtual bool ResolveHostPath(const std::string& path, std::string* hostPath) = 0;
  // The host path of the current folder.
  virtual std::string GetCurrentFolder() = 0;

  // Shows a message to the user (the platform's one message box). Writes to standard error.
  virtual void ShowMessage(const std::string& text) = 0;

  // The settings store (the registry of the original platform) of this Env; owned by it and
  // valid as long as it is.
  virtual SettingsStore* Settings() = 0;
  // The host path of the secret key file of frame watermarks.
  virtual std::string WatermarkKeyPath() = 0;

  // The correction of the GMT times kept in this Env's files, for the library's conversions
  // between them and local times (CZUtil's time base); none when the process's correction holds.
  virtual std::optional<int32_t> GmtCorrection() { return std::nullopt; }
};

// What an operating-system Env works on.
struct EnvOptions {
  DriveMap drives;
  std::string settingsPath;      // the settings database
  std::string watermarkKeyPath;  // the watermark key file
  // The settings database is opened for reading only (SettingsStore::Access::kReadOnly): it is
  // neither made nor changed.
  bool settingsReadOnly = false;

  // DVRSTORE_DRIVES, else one fixed drive C: in <home>/C (made here when makeHome is set);
  // DVRSTORE_SETTINGS, else <home>/settings.db; DVRSTORE_WATERMARK_KEY_FILE, else
  // <home>/watermark.key. A malformed DVRSTORE_DRIVES gives no drive at all, and *error (when
  // error is not null) names the entry that is refused and why; it is emptied otherwise.
  static EnvOptions FromEnvironment(std::string* error = nullptr, bool makeHome = true);
};

// The operating system with options of its own (tests and applications).
std::unique_ptr<Env> NewPosixEnv(EnvOptions options);
// The operating system with the options the environment gives now (EnvOptions::
// FromEnvironment), read once: a refused DVRSTORE_DRIVES is shown once through the new Env's
// message, and later changes of the environment are not seen. Env::Default() is one of these.
std::unique_ptr<Env> NewPosixEnvFromEnvironment();
// The same with a drive map of its own and the settings and watermark key that the environment
// names now.
std::unique_ptr<Env> NewPosixEnv(DriveMap map);

// Forwards every call to another Env; subclasses override what they watch or change.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  std::unique_ptr<File> OpenFile(const std::string& path, const OpenMode& mode,
                                 int* error) override {
    return target_->OpenFile(path, mode, error);
  }
  std::unique_ptr<FileLock> LockFile(const std::string& path, int* error) override {
    return target_->LockFile(path, error);
  }
  bool FindFiles(const std::string& pattern, std::vector<FindData>* out) override {
    return target_->FindFiles(pattern, out);
  }
  bool FindFileNames(const std::string& pattern, std::vector<FindData>* out) override {
    return target_->FindFileNames(pattern, out);
  }
  bool GetFileInfo(const std::string& path, FindData* out) override {
    return target_->GetFileInfo(path, out);
  }
  bool CreateDirectory(const std::string& path) override { return target_->CreateDirectory(path); }
  bool DeleteFile(const std::string& path) override { return target_->DeleteFile(path); }
  bool RenameFile(const std::string& from, const std::string& to) override {
    return target_->RenameFile(from, to);
  }
  bool SyncDirectory(const std::string& path) override { return target_->SyncDirectory(path); }
  bool GetFileId(const std::string& path, FileId* id) override {
    return target_->GetFileId(path, id);
  }
  bool GetFileStamp(const std::string& path, FileStamp* stamp) override {
    return target_->GetFileStamp(path, stamp);
  }
  bool GetSpaceUsed(const std::string& path, uint64_t* bytes) override {
    return target_->GetSpaceUsed(path, bytes);
  }
  std::vector<Drive> GetDrives() override { return target_->GetDrives(); }
  bool GetDiskSpace(const std::string& path, DiskSpace* out) override {
    return target_->GetDiskSpace(path, out);
  }
  bool GetVolumeSerial(const std::string& path, uint32_t* serial) override {
    return target_->GetVolumeSerial(path, serial);
  }
  bool EmptyFolder(const std::string& path) override { return target_->EmptyFolder(path); }
  bool ResolveHostPath(const std::string& path, std::string* hostPath) override {
    return target_->ResolveHostPath(path, hostPath);
  }
  std::string GetCurrentFolder() override { return target_->GetCurrentFolder(); }
  void ShowMessage(const std::string& text) override { target_->ShowMessage(text); }
  SettingsStore* Settings() override { return target_->Settings(); }
  std::string WatermarkKeyPath() override { return target_->WatermarkKeyPath(); }
  std::optional<int32_t> GmtCorrection() override { return target_->GmtCorrection(); }

 private:
  Env* target_;
};

// Forwards every call to the file it owns; subclasses override what they watch or change.
class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}
  File* target() const { return target_.get(); }

  size_t Read(void* buffer, size_t n) override { return target_->Read(buffer, n); }
  void Write(const void* buffer, size_t n) override { target_->Write(buffer, n); }
  int64_t Seek(int64_t offset, int origin) override { return target_->Seek(offset, origin); }
  int64_t Tell() override { return target_->Tell(); }
  int64_t Length() override { return target_->Length(); }
  void SetLength(int64_t length) override { target_->SetLength(length); }
  void Flush() override { target_->Flush(); }
  const std::string& path() const override { return target_->path(); }
  bool GetId(FileId* id) override { return target_->GetId(id); }
  bool GetStamp(FileStamp* stamp) override { return target_->GetStamp(stamp); }

 private:
  std::unique_ptr<File> target_;
};

// True when `name` matches the wildcard pattern (* and ?, ignoring ASCII case; "*.*" matches
// every name).
bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace dvr
