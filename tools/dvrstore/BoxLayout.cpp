#include "BoxLayout.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>

#include "Store.h"
#include "TimeText.h"
#include "ToolError.h"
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

int64_t HoldSeconds(const BoxLayout& layout, int64_t span, double filled) {
  if (span <= 0 || filled <= 0) return 0;
  return std::llround(static_cast<double>(span) * layout.boxes / filled);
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

std::string LayoutText(const BoxLayout& layout) {
  return dvr::StrFormat("%u boxes of %s", layout.boxes, BytesText(layout.boxDataSize).c_str());
}

void AddLayoutOptions(CLI::App* command, LayoutFlags* flags) {
  flags->boxesOption = command->add_option(
      "--boxes", flags->boxes,
      "boxes before the oldest is reused; a new store takes 16, later runs the store's own");
  flags->boxSizeOption = command->add_option(
      "--box-size", flags->boxSize,
      "frame data per box (64M, 1G); a new store takes 64M, later runs the store's own");
  command->add_flag("--change-layout", flags->change,
                    "give the store the --boxes and --box-size asked, in place of its own");
}

BoxLayout ChooseLayout(Store& store, const LayoutFlags& flags, std::string* note) {
  note->clear();
  const bool boxesGiven = flags.boxesOption && flags.boxesOption->count() > 0;
  const bool sizeGiven = flags.boxSizeOption && flags.boxSizeOption->count() > 0;
  if (flags.change && !boxesGiven && !sizeGiven)
    UsageFail("--change-layout: give the new --boxes or --box-size");
  BoxLayout asked;
  if (boxesGiven) asked.boxes = flags.boxes;
  if (sizeGiven) asked.boxDataSize = ParseSize(flags.boxSize, "--box-size");

  BoxLayout kept;
  if (!store.StoredLayout(&kept)) {
    *note = "the store keeps " + LayoutText(asked) + " from now on";
    return asked;
  }
  BoxLayout chosen = kept;
  if (boxesGiven) chosen.boxes = asked.boxes;
  if (sizeGiven) chosen.boxDataSize = asked.boxDataSize;
  if (chosen == kept) return kept;
  if (!flags.change) {
    std::string flag;
    if (chosen.boxes != kept.boxes) flag = "--boxes " + std::to_string(chosen.boxes);
    if (chosen.boxDataSize != kept.boxDataSize)
      flag += (flag.empty() ? "" : " ") + std::string("--box-size ") + flags.boxSize;
    UsageFail(flag + ": the store keeps " + LayoutText(kept) +
              "; add --change-layout to change it");
  }
  *note = "the store's layout changes from " + LayoutText(kept) + " to " + LayoutText(chosen);
  return chosen;
}

}  // namespace tool
