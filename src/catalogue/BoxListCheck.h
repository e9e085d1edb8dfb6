// Checks the box list file ("Box.lst") of a data folder against the invariants of its format and
// against the boxes of its folder: the header (magic, version), a count the file holds, and each
// entry (a terminated base name the catalogue accepts for a box, a box id no other entry lists,
// the files of the box it names, and the box id that box's index header carries).
//
// A box list that the settings do not mark as current is not trusted by the next gathering;
// whether what is wrong with it is damage is the caller's to decide.
//
// The file is read through the Env given, a bounded chunk of entries at a time; the count is
// bounded by the length of the file. Nothing is printed and nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "box/Findings.h"
#include "platform/Env.h"

namespace dvr {

// A box of the list's folder that has an index file: its base name, and the box id its index
// header carries, when that header is whole.
struct FolderBox {
  std::string name;
  std::optional<int32_t> boxId;
};

// Checks the file "Box.lst" of `folder` ("<drive>:\ZRV\<site>"), whose boxes with an index file
// are `boxes`. A box named by an entry that is not among them is looked for in the folder, as
// one made since the boxes were listed. File errors while reading are findings.
Findings CheckBoxList(Env* env, const std::string& folder, const std::vector<FolderBox>& boxes);

}  // namespace dvr
