// Settings values from anywhere: the catalogue's four values hold arbitrary texts when the
// catalogue is gathered, its write position found and its lists saved.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "box/BoxManagerBase.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "util/ZUtil.h"

namespace {

constexpr GUID kSite = {0x5E771265, 0x0102, 0x0304, {1, 2, 3, 4, 5, 6, 7, 8}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Store& store = fuzz::Store::Get();
  store.Reset();
  FuzzedDataProvider data(bytes, size);
  const std::string folder = "C:\\ZRV\\" + CZUtil::SUIDToString(&kSite);
  CZUtil::MakeDirectory("C:\\ZRV");
  CZUtil::MakeDirectory(folder);
  // Taken from the last byte of the input, modulo 5. With 0 the site folder exists but holds no
  // boxes.
  const int boxes = data.ConsumeIntegralInRange(0, 4);
  for (int32_t id = 1; id <= boxes; ++id) {
    tagBOX_FILE_INDEXHDR header;
    CBoxManagerBase::MakeNewBoxHeaders(kSite, id, &header, nullptr);
    CBoxManagerBase::CreateBox(folder, &header);
  }
  // The strings are read in this order, each up to 300 bytes long and possibly empty, so the order
  // of the names decides which text reaches which setting.
  for (const char* name : {dvr::kTotalWritedBoxCountValue, dvr::kCurrentWriteBoxValue,
                           dvr::kMinBoxIDValue, dvr::kUpdateBoxListValue}) {
    CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name,
                        data.ConsumeRandomLengthString(300));
  }

  CTotalIndexManager indexes;
  CConstitutionData catalogue;
  GUID site = kSite;
  catalogue.GatheringInformation(
      &site, data.ConsumeRandomLengthString(64), data.ConsumeRandomLengthString(64), "", &indexes,
      data.ConsumeBool() ? CConstitutionData::kModeRecording : 2, nullptr, nullptr);
  int32_t count = 0;
  catalogue.GetTotalWritedBoxCount(&count);
  // Handed on whatever the search returns, so SetCurrentWriteFilePos also meets kNoPosition when
  // the search leaves it unchanged.
  POSITION pos = kNoPosition;
  int approximate = 0;
  catalogue.GetFirstWriteFilePos(&pos, &approximate);
  catalogue.SetCurrentWriteFilePos(&pos);
  if (data.ConsumeBool()) catalogue.SetTotalWritedBoxCount(data.ConsumeIntegral<int32_t>());
  catalogue.SaveFileList();
  // Searched a second time because the calls above may have changed the settings and lists that
  // the first search started from.
  catalogue.GetFirstWriteFilePos(&pos, &approximate);
  return 0;
}
