// An Env that no code may use: every call says which one it was, with its path, on standard
// error and ends the process. Installed as the process's default Env, it shows that the code
// under test works through the Envs it was given and never through Env::Default().
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Env.h"

namespace dvrtest {

class TrapEnv : public dvr::Env {
 public:
  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode&,
                                      int*) override {
    Trap("OpenFile", path);
  }
  std::unique_ptr<dvr::FileLock> LockFile(const std::string& path, int*) override {
    Trap("LockFile", path);
  }
  bool FindFiles(const std::string& pattern, std::vector<dvr::FindData>*) override {
    Trap("FindFiles", pattern);
  }
  bool FindFileNames(const std::string& pattern, std::vector<dvr::FindData>*) override {
    Trap("FindFileNames", pattern);
  }
  bool GetFileInfo(const std::string& path, dvr::FindData*) override { Trap("GetFileInfo", path); }
  bool CreateDirectory(const std::string& path) override { Trap("CreateDirectory", path); }
  bool DeleteFile(const std::string& path) override { Trap("DeleteFile", path); }
  bool RenameFile(const std::string& from, const std::string& to) override {
    Trap("RenameFile", from + " -> " + to);
  }
  bool SyncDirectory(const std::string& path) override { Trap("SyncDirectory", path); }
  bool GetFileId(const std::string& path, dvr::FileId*) override { Trap("GetFileId", path); }
  bool GetFileStamp(const std::string& path, dvr::FileStamp*) override {
    Trap("GetFileStamp", path);
  }
  bool GetSpaceUsed(const std::string& path, uint64_t*) override { Trap("GetSpaceUsed", path); }
  std::vector<dvr::Drive> GetDrives() override { Trap("GetDrives", ""); }
  bool GetDiskSpace(const std::string& path, dvr::DiskSpace*) override {
    Trap("GetDiskSpace", path);
  }
  bool GetVolumeSerial(const std::string& path, uint32_t*) override {
    Trap("GetVolumeSerial", path);
  }
  bool EmptyFolder(const std::string& path) override { Trap("EmptyFolder", path); }
  bool ResolveHostPath(const std::string& path, std::string*) override {
    Trap("ResolveHostPath", path);
  }
  std::string GetCurrentFolder() override { Trap("GetCurrentFolder", ""); }
  void ShowMessage(const std::string& text) override { Trap("ShowMessage", text); }
  dvr::SettingsStore* Settings() override { Trap("Settings", ""); }
  std::string WatermarkKeyPath() override { Trap("WatermarkKeyPath", ""); }

 private:
  [[noreturn]] static void Trap(const char* call, const std::string& argument) {
    std::fprintf(stderr, "the default Env was used: %s(%s)\n", call, argument.c_str());
    std::fflush(stderr);
    std::abort();
  }
};

// Makes a TrapEnv the process's default Env for the lifetime of the object.
class ScopedTrapEnv {
 public:
  ScopedTrapEnv() : previous_(dvr::Env::SetDefault(&trap_)) {}
  ~ScopedTrapEnv() { dvr::Env::SetDefault(previous_); }
  ScopedTrapEnv(const ScopedTrapEnv&) = delete;
  ScopedTrapEnv& operator=(const ScopedTrapEnv&) = delete;

 private:
  TrapEnv trap_;
  dvr::Env* previous_;
};

}  // namespace dvrtest
