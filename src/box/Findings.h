// What a check of the files' formats found. Each finding names its file (the library's logical
// path), the record, slot or entry it is about, and in words what is wrong there, with the
// field and the value found. A check lists a bounded number of findings per file and counts the
// rest, so that a file full of damage neither floods its reader nor sizes an allocation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/BoxFormat.h"
#include "platform/Types.h"

namespace dvr {

struct Finding {
  std::string file;  // the logical path of the file
  int64_t at = -1;   // the record, slot or entry it is about; -1 for the file as a whole
  std::string what;
};

class Findings {
 public:
  // The most findings listed for one file.
  static constexpr int kListedPerFile = 20;

  // A file with more findings than are listed, and how many of them are not.
  struct Unlisted {
    std::string file;
    int count = 0;
  };

  // Lists a finding, or beyond kListedPerFile of its file only counts it.
  void Add(const std::string& file, int64_t at, std::string what);

  // The findings listed, in the order they were added.
  const std::vector<Finding>& listed() const { return listed_; }
  // The files with findings not listed, in the order of their first finding.
  std::vector<Unlisted> unlisted() const;
  // The findings of `file`, listed or not.
  int CountOf(const std::string& file) const;
  // Every finding, listed or not.
  int total() const;
  bool empty() const { return listed_.empty(); }

 private:
  struct OfFile {
    std::string file;
    int listed = 0;
    int unlisted = 0;
  };
  OfFile& Of(const std::string& file);

  std::vector<Finding> listed_;
  std::vector<OfFile> files_;  // a check names one or two files
};

// The texts findings show values in: "0x5A525649", a site's SUID text, and a frame identity
// "(lTime 1700000040, byCamera 2, byFrameCount 3)".
std::string HexText(uint32_t value);
std::string SiteText(const GUID& site);
std::string FrameText(const tagBOX_FRAMEID& id);

}  // namespace dvr
