// A store of the library in a scratch folder: one fixed drive C: with a site's data folder and
// the four event index files, its own settings database, and the box files the workloads write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "box/BoxManagerWriter.h"
#include "format/BoxFormat.h"
#include "platform/Env.h"
#include "platform/Types.h"

namespace bench {

class Store {
 public:
  explicit Store(const std::string& dir);
  dvr::Env* env() const { return env_.get(); }
  const GUID& site() const { return site_; }
  // "C:\ZRV\{SUID}"
  const std::string& folder() const { return folder_; }
  // The host path of the data folder.
  const std::string& hostFolder() const { return hostFolder_; }
  // folder() + "\" + the box id in eight digits.
  std::string BoxBase(int32_t boxId) const;
  std::string HostBoxBase(int32_t boxId) const;

 private:
  std::unique_ptr<dvr::Env> env_;
  GUID site_{};
  std::string folder_;
  std::string hostFolder_;
};

// A frame payload of `size` bytes that does not compress.
std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed);

// Writes a box of `frames` records of `frameSize` payload bytes through the library's writer:
// cameras 0..cameras-1 in turn, one second of 30 frames per camera, record i a key frame when
// i % keyEvery == 0, the header every 30 frames, and synced at the end when `sync` is true.
// Creates box boxId at its planned sizes and loads it into a new writer (kModeNew); throws
// std::runtime_error naming the call that failed.
void OpenNewBox(const Store& store, int32_t boxId, uint64_t indexSize, uint64_t dataSize,
                CBoxManagerWriter* writer);

void WriteBox(const Store& store, int32_t boxId, int64_t frames, uint32_t frameSize, int cameras,
              int keyEvery, int32_t firstTime, bool sync = true);

}  // namespace bench
