// Creates a box with planned sizes in the library's default store, then reads back its
// headers, summary and time span and prints them.
#include <cstdio>
#include <string>

#include "box/BoxManagerBase.h"
#include "outside/FileIO.h"
#include "platform/Env.h"
#include "util/ResultCodes.h"
#include "util/ZUtil.h"

namespace {

class DemoBox : public CBoxManagerBase {
 public:
  int32_t Open(const std::string& basePath) {
    int32_t result = OpenBox(basePath, kZFileOpenRead);
    if (result == rc::kOk) m_lOpenFlags = 1;
    return result;
  }
};

void PrintIndexHeader(const tagBOX_FILE_INDEXHDR& h) {
  std::printf("index header: magic 0x%08X version 0x%X site %s box %d count %d\n", h.dwMagic,
              h.dwVersion, CZUtil::SUIDToString(&h.guidSite).c_str(), h.lBoxID, h.lItemCount);
  std::printf("  masks: camera 0x%08X sensor 0x%08X status2 0x%08X status4 0x%08X\n",
              h.dwCameraMask, h.dwSensorMask, h.dwStatus2CameraMask, h.dwStatus4CameraMask);
}

void PrintFrameHeader(const tagBOX_FILE_FRAMEHDR& h) {
  std::printf("frame header: magic 0x%08X version 0x%X site %s box %d\n", h.dwMagic, h.dwVersion,
              CZUtil::SUIDToString(&h.guidSite).c_str(), h.lBoxID);
}

int64_t LengthOf(const std::string& path) {
  CFileIO file;
  return file.Open(path, CFile::modeRead) ? file.GetLength() : -1;
}

}  // namespace

int main() {
  GUID site{};
  if (CZUtil::MakeSuid(&site) != rc::kOk) {
    std::fprintf(stderr, "no site identity could be made\n");
    return 1;
  }
  dvr::Env* env = dvr::Env::Default();
  const std::string folder = "C:\\ZRV\\" + CZUtil::SUIDToString(&site);
  env->CreateDirectory("C:\\ZRV");
  env->CreateDirectory(folder);
  std::string hostFolder;
  env->ResolveHostPath(folder, &hostFolder);
  std::printf("site folder: %s (%s)\n", folder.c_str(), hostFolder.c_str());

  const int32_t boxId = 1;
  tagIDENTIFY id{boxId};
  const std::string basePath = folder + "\\" + CZUtil::BoxIDToString(&id);
  const uint32_t indexSize = kBoxIndexHeaderSize + kBoxIndexRecordSize * 1000;
  const uint32_t dataSize = 1000032;
  int32_t result =
      CBoxManagerBase::CreateBox(basePath, site, boxId, indexSize, dataSize, nullptr, nullptr);
  if (result != rc::kOk) {
    std::fprintf(stderr, "CreateBox failed: %d\n", result);
    return 1;
  }
  std::printf("created %s.bix (%lld bytes) and %s.box (%lld bytes)\n", basePath.c_str(),
              static_cast<long long>(LengthOf(basePath + ".bix")), basePath.c_str(),
              static_cast<long long>(LengthOf(basePath + ".box")));

  DemoBox box;
  if ((result = box.Open(basePath)) != rc::kOk) {
    std::fprintf(stderr, "OpenBox failed: %d\n", result);
    return 1;
  }
  tagBOX_FILE_INDEXHDR indexHeader{};
  tagBOX_FILE_FRAMEHDR frameHeader{};
  box.GetFileHeader(&indexHeader, &frameHeader);
  PrintIndexHeader(indexHeader);
  PrintFrameHeader(frameHeader);
  box.CloseBox();

  GUID summarySite{};
  int32_t summaryBox = 0, count = 0;
  tagBOX_FRAMEID first{}, last{};
  result = CBoxManagerBase::LoadInfo(basePath + ".bix", &summarySite, &summaryBox, &count, &first,
                                     &last);
  std::printf("summary: result %d site %s box %d count %d\n", result,
              CZUtil::SUIDToString(&summarySite).c_str(), summaryBox, count);

  int32_t firstTime = 0, lastTime = 0;
  result = CBoxManagerBase::GetTimeArea(basePath, &firstTime, &lastTime);
  if (result == rc::kOk)
    std::printf("time span: %d to %d\n", firstTime, lastTime);
  else
    std::printf("time span: result %d (the box holds no records yet)\n", result);
  return 0;
}
