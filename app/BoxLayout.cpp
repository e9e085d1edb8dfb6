#include "app/BoxLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "app/AppError.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/BoxFormat.h"
#include "format/ResultCodes.h"
#include "platform/Text.h"

namespace tool {

std::string BytesText(uint64_t bytes) {
  static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  return unit == 0 ? dvr::StrFormat("%llu B", static_cast<unsigned long long>(bytes))
                   : dvr::StrFormat("%.1f %s", value, kUnits[unit]);
}

uint32_t BoxLayout::RecordsPerBox() const {
  constexpr uint64_t kBytesPerRecord = 2048;
  constexpr uint64_t kLeastRecords = 256;
  return static_cast<uint32_t>(
      std::min<uint64_t>(std::max(kLeastRecords, boxDataSize / kBytesPerRecord), UINT32_MAX));
}

double BoxFilled(const BoxLayout& layout, uint64_t dataWritten, int64_t records) {
  const double data =
      layout.boxDataSize ? static_cast<double>(dataWritten) / layout.boxDataSize : 0;
  const double index = static_cast<double>(records) / layout.RecordsPerBox();
  return std::min(1.0, std::max(data, index));
}

int64_t HoldSeconds(uint32_t boxes, int64_t span, double filled) {
  if (span <= 0 || filled <= 0) return 0;
  return std::llround(static_cast<double>(span) * boxes / filled);
}

std::string DurationText(int64_t seconds) {
  if (seconds < 60) return dvr::StrFormat("%lld s", static_cast<long long>(seconds));
  const int64_t minutes = (seconds + 30) / 60;
  if (minutes < 60) return dvr::StrFormat("%lld min", static_cast<long long>(minutes));
  if (minutes < 24 * 60)
    return dvr::StrFormat("%lld h %lld min", static_cast<long long>(minutes / 60),
                          static_cast<long long>(minutes % 60));
  const int64_t hours = (seconds + 1800) / 3600;
  return dvr::StrFormat("%lld d %lld h", static_cast<long long>(hours / 24),
                        static_cast<long long>(hours % 24));
}

uint64_t BoxFootprint(const BoxLayout& layout) {
  return layout.boxDataSize + kBoxIndexHeaderSize +
         uint64_t{kBoxIndexRecordSize} * layout.RecordsPerBox();
}

BoxLayout LayoutForSpace(uint64_t space, uint64_t boxDataSize) {
  constexpr uint64_t kMiB = 1ull << 20;
  constexpr uint64_t kBoxesAimedAt = 1024;
  if (boxDataSize == 0)
    boxDataSize = std::clamp(space / kBoxesAimedAt / kMiB * kMiB, 64 * kMiB, 4095 * kMiB);
  BoxLayout layout{0, boxDataSize};
  layout.boxes =
      static_cast<uint32_t>(std::min<uint64_t>(space / BoxFootprint(layout), UINT32_MAX));
  return layout;
}

std::string LayoutText(const BoxLayout& layout) {
  return dvr::StrFormat("%u boxes of %s", layout.boxes, BytesText(layout.boxDataSize).c_str());
}

bool InferLayout(Store& store, BoxLayout* layout) {
  // A store holds boxes when one site folder on the drives holds a box's data file.
  std::vector<std::string> sites;
  for (char drive : store.RecordingDrives()) {
    std::vector<dvr::FindData> folders;
    store.env()->FindFileNames(dvr::StrFormat("%c:\\ZRV\\{*}", drive), &folders);
    for (const dvr::FindData& folder : folders) {
      std::vector<dvr::FindData> files;
      const std::string site = dvr::ToLowerAscii(folder.name);
      if ((folder.attributes & dvr::kAttributeDirectory) &&
          store.env()->FindFileNames(
              dvr::StrFormat("%c:\\ZRV\\%s\\*.box", drive, folder.name.c_str()), &files) &&
          !files.empty() && std::find(sites.begin(), sites.end(), site) == sites.end())
        sites.push_back(site);
    }
  }
  if (sites.size() != 1) return false;
  // A reused box keeps its files and takes a new id: the catalogue tells the ids.
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  try {
    store.GatherForViewing(&catalogue, &indexes);
  } catch (const AppError&) {
    return false;  // the recorder's own gathering says what is wrong
  }
  uint32_t boxes = 0;
  int32_t lowest = 0, newest = 0;
  if (catalogue.GetTotalCnt(&boxes) != rc::kOk || catalogue.GetMinBoxID(&lowest) != rc::kOk ||
      catalogue.GetMaxBoxID(&newest) != rc::kOk)
    return false;
  // A finished box is extended to its planned size; the one being written is not yet.
  tagBOX_INFORMATION record{};
  dvr::FindData data;
  if (boxes < 2 || catalogue.Find(newest - 1, &record, nullptr) != rc::kOk ||
      !store.env()->GetFileInfo(dvr::FromFixed(record.szPath, sizeof record.szPath) + "\\" +
                                    dvr::FromFixed(record.szName, sizeof record.szName) + ".box",
                                &data) ||
      data.size < 64 * 1024 || data.size > UINT32_MAX)
    return false;
  layout->boxDataSize = data.size;
  layout->boxes = lowest > 1 ? std::max<uint32_t>(boxes, 2) : std::max(boxes, BoxLayout{}.boxes);
  return true;
}

}  // namespace tool
