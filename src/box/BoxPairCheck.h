// Checks a box file pair against the invariants of its format: the .bix header (magic, version,
// the site of its folder, an all-zero sub-block table), the count against the file's room, each
// record the box counts (its item number, its camera within the header's mask, times that do
// not go back, a payload after the .box header, inside the .box file and after the payload
// before it, whose video and extra lengths fit inside it), and the .box header against the
// .bix header.
//
// What a writer that runs, or one that was interrupted, leaves is told apart from damage:
// records beyond the count the header holds are not part of the box yet, and an empty box whose
// frame data header still names the box id it had before a reuse is what a reuse stopped
// between its two headers leaves, and so is a box whose index header was never written beside a
// frame file that holds no frame: what a creation stopped before its last write leaves. None of
// these is damage.
//
// Files are read through the Env given. A damaged file never sizes an allocation: the records
// are bounded by the length of the index file and read a chunk at a time. Nothing is printed
// and nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "box/Findings.h"
#include "platform/Env.h"
#include "platform/Types.h"

namespace dvr {

// The files of one box in a data folder, as the folder's listing shows them: the .bix and .box
// files of one base name, told apart from other names ignoring case.
struct BoxPair {
  std::string folder;  // "<drive>:\ZRV\<site>"
  std::string name;    // the base name, as the index file spells it when there is one
  bool hasIndex = false;
  bool hasData = false;

  std::string IndexPath() const { return folder + "\\" + name + ".bix"; }
  std::string DataPath() const { return folder + "\\" + name + ".box"; }
};

// What the check of a box pair found.
struct BoxPairFindings {
  bool headerWhole = false;  // the .bix header is whole: boxId is its lBoxID
  int32_t boxId = 0;
  Findings damages;
  // What an interrupted reuse or creation left: not damage.
  std::vector<Finding> leftovers;
  // The records beyond the header's count: not part of the box (yet).
  std::vector<Finding> uncounted;
  int64_t uncountedRecords = 0;
};

// The box pairs of the listing of `folder`, in the order of their names. False when the folder
// cannot be listed.
bool ListBoxPairs(Env* env, const std::string& folder, std::vector<BoxPair>* pairs);

// Checks the files of `box`, whose folder holds the recording of `site`. File errors while
// reading are findings of that file.
BoxPairFindings CheckBoxPair(Env* env, const GUID& site, const BoxPair& box);

}  // namespace dvr
