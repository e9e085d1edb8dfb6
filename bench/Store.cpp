/*
 * Builds the scratch stores and box files that the workloads run on. The constructor maps drive C:
 * to a subfolder of the given directory and creates the site's data folder there; box paths then
 * come in two spellings, with the drive letter for the library and with the host folder for direct
 * file access. WriteBox works out a box's sizes, has OpenNewBox create and load it, then sends
 * every frame through the writer and closes it. Failed creates, loads and frame writes end in
 * exceptions.
 */
#include "Store.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "box/BoxManagerWriter.h"
#include "format/ResultCodes.h"
#include "platform/DriveMap.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace bench {

Store::Store(const std::string& dir) {
  std::filesystem::create_directories(dir + "/C");
  dvr::EnvOptions options;
  options.drives = dvr::DriveMap::Parse("C=" + dir + "/C").value();
  options.settingsPath = dir + "/settings.db";
  options.watermarkKeyPath = dir + "/watermark.key";
  env_ = dvr::NewPosixEnv(std::move(options));
  // A fixed site identity: every run works on the same names.
  site_.Data1 = 0x12345678;
  site_.Data2 = 0x9abc;
  site_.Data3 = 0xdef0;
  for (int i = 0; i < 8; ++i) site_.Data4[i] = static_cast<uint8_t>(i + 1);
  folder_ = "C:\\ZRV\\" + CZUtil::SUIDToString(&site_);
  env_->CreateDirectory("C:\\ZRV");
  env_->CreateDirectory(folder_);
  if (!env_->ResolveHostPath(folder_, &hostFolder_)) throw std::runtime_error("no drive C:");
}

std::string Store::BoxBase(int32_t boxId) const {
  return dvr::StrFormat("%s\\%08d", folder_.c_str(), boxId);
}

std::string Store::HostBoxBase(int32_t boxId) const {
  return dvr::StrFormat("%s/%08d", hostFolder_.c_str(), boxId);
}

// Keeps the low byte of each draw. The generator's sequence is fixed by the C++ standard, so a
// seed yields the same bytes on every run.
std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

void OpenNewBox(const Store& store, int32_t boxId, uint64_t indexSize, uint64_t dataSize,
                CBoxManagerWriter* writer) {
  const std::string base = store.BoxBase(boxId);
  tagBOX_FILE_INDEXHDR indexHeader;
  tagBOX_FILE_FRAMEHDR frameHeader;
  if (CBoxManagerBase::CreateBox(base, store.site(), boxId, static_cast<uint32_t>(indexSize),
                                 static_cast<uint32_t>(dataSize), &indexHeader, &frameHeader,
                                 store.env()) != rc::kOk)
    throw std::runtime_error("CreateBox " + base);
  // Both sizes pass through int32_t here, so a caller must keep each below 2 GiB.
  if (writer->LoadBox(base, static_cast<int32_t>(indexSize), static_cast<int32_t>(dataSize),
                      CBoxManagerWriter::kModeNew, &indexHeader, &frameHeader) != rc::kOk)
    throw std::runtime_error("LoadBox " + base);
}

void WriteBox(const Store& store, int32_t boxId, int64_t frames, uint32_t frameSize, int cameras,
              int keyEvery, int32_t firstTime, bool sync) {
  const uint64_t indexSize = kBoxIndexHeaderSize + uint64_t{kBoxIndexRecordSize} * frames;
  const uint64_t dataSize = kBoxFrameHeaderSize + uint64_t{frameSize} * frames;
  CBoxManagerWriter writer(store.env());
  OpenNewBox(store, boxId, indexSize, dataSize, &writer);
  CZFrame frame;
  frame.Create(frameSize);
  const std::vector<uint8_t> noise = NoiseBytes(frameSize, static_cast<uint32_t>(boxId));
  std::copy(noise.begin(), noise.end(), frame.GetData());
  for (int64_t i = 0; i < frames; ++i) {
    tagBOX_INDEX record{};
    // With 4 cameras, record 250 is frame 62 of camera 2: time firstTime + 2, frame count 2.
    const int64_t perCamera = i / cameras;
    record.frameID.lTime = firstTime + static_cast<int32_t>(perCamera / 30);
    record.frameID.byCamera = static_cast<uint8_t>(i % cameras);
    record.frameID.byFrameCount = static_cast<uint8_t>(perCamera % 30);
    // Counts records over all cameras, so with 4 cameras and keyEvery 8 the key frames all fall on
    // camera 0.
    record.byKeyFrame = i % keyEvery == 0 ? 1 : 0;
    record.byImageFormat = 2;
    frame.SetIndex(&record);
    if (writer.Write(&frame) != rc::kOk) throw std::runtime_error("Write " + store.BoxBase(boxId));
    // For 100 frames this runs after frames 30, 60 and 90; the call behind the loop covers the
    // last 10.
    if (i % 30 == 29) writer.WriteIndexHeader();
  }
  writer.WriteIndexHeader();
  if (sync) writer.Flush();
  writer.CloseBox();
}

}  // namespace bench
