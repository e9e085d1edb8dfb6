// What every fuzz target shares: a store of its own in a fresh host folder (drives C: and D:, a
// settings database), reached through an Env that aborts the process on any open, delete,
// rename, truncation or new folder outside the drive folders, and small readers of the input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Env.h"

namespace fuzz {

// Forwards to another Env, but touches nothing outside its roots: a path that resolves to a
// host path outside every root ends the process with a message naming the call and the path.
// Paths on drives that are not mapped are passed on (they fail there).
class ConfinedEnv : public dvr::EnvWrapper {
 public:
  ConfinedEnv(dvr::Env* target, std::vector<std::string> roots);

  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override;
  std::unique_ptr<dvr::FileLock> LockFile(const std::string& path, int* error) override;
  bool CreateDirectory(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  bool EmptyFolder(const std::string& path) override;

  // Aborts unless `path` lies inside a root (or on a drive that is not there).
  void Check(const char* call, const std::string& path);

 private:
  std::vector<std::string> roots_;
};

// The one store of a fuzz target's process, made at the first call and removed at exit. It is
// the default Env, so objects made without an Env use it too.
class Store {
 public:
  static Store& Get();

  dvr::Env* env() { return confined_.get(); }
  // The host folder of a drive letter ('C' or 'D').
  std::string DriveFolder(char letter) const;
  // Removes everything on both drives and empties the catalogue's settings, so that one input
  // does not see what the one before it left.
  void Reset();
  // Writes bytes to a host file, making its folders.
  static void WriteHost(const std::string& hostPath, const std::string& bytes);
  static void WriteHost(const std::string& hostPath, const std::vector<uint8_t>& bytes);

 private:
  Store();
  ~Store();

  std::string root_;
  std::unique_ptr<dvr::Env> posix_;
  std::unique_ptr<ConfinedEnv> confined_;
};

// Copies a packed record from the input; missing bytes read as zero.
template <typename T>
T ConsumeRecord(FuzzedDataProvider& data) {
  T record{};
  std::vector<uint8_t> bytes = data.ConsumeBytes<uint8_t>(sizeof(T));
  if (!bytes.empty()) std::memcpy(&record, bytes.data(), bytes.size());
  return record;
}

// A length-prefixed part of the input: a 4-byte length (held to `limit`), then that many bytes.
// Seeds are written in the same form (AppendPart), so that the parts of a file the writer made
// stay whole when the fuzzer keeps the layout.
std::vector<uint8_t> ConsumePart(FuzzedDataProvider& data, size_t limit);
void AppendPart(std::vector<uint8_t>* input, const std::vector<uint8_t>& part);

}  // namespace fuzz
