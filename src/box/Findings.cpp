/*
 * Keeps one tally per file: Add finds or creates it through Of, then either lists the finding or
 * only counts it, and the queries read the tallies back.
 */
#include "box/Findings.h"

#include <utility>

#include "platform/Text.h"
#include "util/ZUtil.h"

namespace dvr {

void Findings::Add(const std::string& file, int64_t at, std::string what) {
  OfFile& of = Of(file);
  if (of.listed < kListedPerFile) {
    listed_.push_back({file, at, std::move(what)});
    ++of.listed;
  } else {
    // With kListedPerFile at 20, the 21st finding of a file lands here: its text is dropped and
    // only the count grows.
    ++of.unlisted;
  }
}

std::vector<Findings::Unlisted> Findings::unlisted() const {
  std::vector<Unlisted> files;
  for (const OfFile& of : files_)
    if (of.unlisted > 0) files.push_back({of.file, of.unlisted});
  return files;
}

int Findings::CountOf(const std::string& file) const {
  for (const OfFile& of : files_)
    if (of.file == file) return of.listed + of.unlisted;
  return 0;
}

int Findings::total() const {
  int n = 0;
  for (const OfFile& of : files_) n += of.listed + of.unlisted;
  return n;
}

// The reference points into files_, and a later call that appends may move the elements, so use it
// before calling Of again.
Findings::OfFile& Findings::Of(const std::string& file) {
  for (OfFile& of : files_)
    if (of.file == file) return of;
  files_.push_back({file});
  return files_.back();
}

std::string HexText(uint32_t value) { return StrFormat("0x%08X", value); }

std::string SiteText(const GUID& site) { return CZUtil::SUIDToString(&site); }

std::string FrameText(const tagBOX_FRAMEID& id) {
  return StrFormat("(lTime %d, byCamera %u, byFrameCount %u)", id.lTime, id.byCamera,
                   id.byFrameCount);
}

}  // namespace dvr
