// The damages of a box list file that the check of box lists names (support/FileDamage.h).
#pragma once

#include <vector>

#include "support/FileDamage.h"

namespace cataloguetest {

inline const std::vector<dvrtest::DamageCase>& BoxListDamageCases() {
  using dvrtest::kListRecord;
  using dvrtest::Patch;
  using Site = dvrtest::RecordedSite;
  // Offsets count a 20-byte header, then records of a 4-byte id followed by the name. So 20 + 2 *
  // kListRecord + 4 + 7 is the eighth character of entry 2's name, turning 00000003 into 00000009
  // while its id stays 3.
  static const std::vector<dvrtest::DamageCase> cases = {
      {"box list entry with another box's id",
       [](const Site& s) { Patch(s.File("Box.lst"), 20 + 1 * kListRecord, 99, 4); }, "Box.lst",
       "entry 1: lBoxID 99, but 00000002.bix carries box id 2", 1},
      {"box list entry without a terminator",
       [](const Site& s) {
         // All 64 bytes are filled, since one zero left would still end the name; the id before
         // them stays 1.
         for (int i = 0; i < 64; ++i) Patch(s.File("Box.lst"), 20 + 4 + i, 'x', 1);
       },
       "Box.lst", "entry 0 (lBoxID 1): szName has no terminator", 0},
      {"box list entry naming a box that is gone",
       [](const Site& s) { Patch(s.File("Box.lst"), 20 + 2 * kListRecord + 4 + 7, '9', 1); },
       "Box.lst", "entry 2 names box 00000009 (lBoxID 3), whose files are missing", 2},
      {"box list count beyond its records",
       [](const Site& s) { Patch(s.File("Box.lst"), 8, 0xFFFFFFFF, 4); }, "Box.lst",
       "dwCount 4294967295, but the file holds 3 whole records"},
      {"box list entries listing one id twice",
       [](const Site& s) { Patch(s.File("Box.lst"), 20 + 2 * kListRecord, 1, 4); }, "Box.lst",
       "entry 2: lBoxID 1 is listed by entry 0 as well", 2},
      {"box list entry whose name is a path",
       [](const Site& s) { Patch(s.File("Box.lst"), 20 + 1 * kListRecord + 4 + 1, '/', 1); },
       "Box.lst", "entry 1 (lBoxID 2): szName \"0/000002\" is not a box name", 1},
      {"box list with a flipped version",
       [](const Site& s) { Patch(s.File("Box.lst"), 4, 0x1001, 4); }, "Box.lst",
       "dwVersion 0x00001001 is not 0x00001000"},
  };
  return cases;
}

// The header and the first records of the box list.
inline std::vector<dvrtest::ByteArea> BoxListByteAreas(const dvrtest::RecordedSite& site) {
  // The span ends with the third record, the last one a sound list holds.
  return {{site.File("Box.lst"), 0, 20 + 3 * dvrtest::kListRecord, 3}};
}

}  // namespace cataloguetest
