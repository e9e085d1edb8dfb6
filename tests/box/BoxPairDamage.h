// The damages of a box file pair that the check of box pairs names (support/FileDamage.h).
#pragma once

#include <filesystem>
#include <vector>

#include "support/FileDamage.h"

namespace boxtest {

// Supplies ways to spoil a recorded box pair, together with what the check has to say about them.
// A case holds a function that patches, cuts or removes a file of the site it is given, the file
// to be blamed, a piece of the expected text and, where one record is at fault, its number counted
// from 0. The test runs a case on a fresh site, so a case leaves its damage in place. The byte
// areas serve the sweep that spoils box 1 one byte at a time.
inline const std::vector<dvrtest::DamageCase>& BoxPairDamageCases() {
  using dvrtest::kIndexHeader;
  using dvrtest::kRecord;
  using dvrtest::Patch;
  using dvrtest::ReadU32;
  using Site = dvrtest::RecordedSite;
  // Built on the first call and shared after that; the functions capture nothing, so they can be
  // run on one site after another.
  static const std::vector<dvrtest::DamageCase> cases = {
      {"flipped magic in a .bix", [](const Site& s) { Patch(s.Box(1, "bix"), 0, 0x5A5256B6, 4); },
       "00000001.bix", "dwMagic 0x5A5256B6"},
      {"payload offset beyond its .box file",
       [](const Site& s) { Patch(s.Box(2, "bix"), kIndexHeader + 5 * kRecord + 4, 0x7FFFFF00, 4); },
       "00000002.bix", "record 5: the payload at dwDataOffset 2147483392", 5},
      {"payload inside the .box header",
       [](const Site& s) { Patch(s.Box(2, "bix"), kIndexHeader + 7 * kRecord + 4, 8, 4); },
       "00000002.bix", "record 7: dwDataOffset 8 lies in the .box header", 7},
      {"overlapping payloads",
       [](const Site& s) {
         // Offset 4 of a record is its dwDataOffset. Record 9 is made to start one byte after
         // record 8 does, which puts it inside record 8's payload wherever the writer placed that.
         const uint32_t previous = ReadU32(s.Box(3, "bix"), kIndexHeader + 8 * kRecord + 4);
         Patch(s.Box(3, "bix"), kIndexHeader + 9 * kRecord + 4, previous + 1, 4);
       },
       "00000003.bix", "record 9: the payload at dwDataOffset", 9},
      {"payload video length beyond its size",
       [](const Site& s) {
         // The record tells where its payload starts in the .box; the four bytes there are
         // overwritten with 16777215, a length beyond the payload's own size.
         const uint32_t offset = ReadU32(s.Box(1, "bix"), kIndexHeader + 4 * kRecord + 4);
         Patch(s.Box(1, "box"), offset, 0x00FFFFFF, 4);
       },
       "00000001.box", "the payload of record 4 at offset", 4},
      {"record item number",
       [](const Site& s) { Patch(s.Box(1, "bix"), kIndexHeader + 3 * kRecord, 77, 4); },
       "00000001.bix", "record 3: dwItemNo 77 is not 4", 3},
      {"record camera outside the mask",
       [](const Site& s) { Patch(s.Box(1, "bix"), kIndexHeader + 4 * kRecord + 16, 9, 1); },
       "00000001.bix", "record 4: byCamera 9 is not in dwCameraMask 0x00000007", 4},
      {"records out of time order",
       [](const Site& s) { Patch(s.Box(3, "bix"), kIndexHeader + 13 * kRecord + 12, 1000, 4); },
       "00000003.bix", "record 13: lTime 1000 is before", 13},
      {"sub-block table entry set in a recorded box",
       [](const Site& s) { Patch(s.Box(2, "bix"), 52 + 3, 1, 1); }, "00000002.bix",
       "abySubBlock holds 1 set entries, the first at 3"},
      {"record count beyond the file's room",
       [](const Site& s) { Patch(s.Box(1, "bix"), 28, 1'000'000, 4); }, "00000001.bix",
       "lItemCount 1000000 exceeds the file's room of 700 records"},
      {"a short .bix header",
       [](const Site& s) { std::filesystem::resize_file(s.Box(3, "bix"), 500); },
       "00000003.bix",
       "the header is short: 500 of 1080 bytes",
       dvrtest::kWholeFile,
       {"Time.inx", "Box.lst"}},
      {"a missing .box file", [](const Site& s) { std::filesystem::remove(s.Box(2, "box")); },
       "00000002.bix", "no frame data file 00000002.box"},
      {".box header naming another box", [](const Site& s) { Patch(s.Box(3, "box"), 24, 12, 4); },
       "00000003.box", "lBoxID 12 differs from the .bix's 3"},
  };
  return cases;
}

// The headers and the first records and payloads of box 1.
inline std::vector<dvrtest::ByteArea> BoxPairByteAreas(const dvrtest::RecordedSite& site) {
  using dvrtest::kIndexHeader;
  using dvrtest::kRecord;
  // Neighbouring areas share their bounds, 52 and kIndexHeader in the .bix and 32 in the .box, so
  // a bound is moved in both.
  return {
      {site.Box(1, "bix"), 0, 52, 2},
      {site.Box(1, "bix"), 52, kIndexHeader, 341},  // the sub-block table
      {site.Box(1, "bix"), kIndexHeader, kIndexHeader + 4 * kRecord, 2},
      {site.Box(1, "box"), 0, 32, 2},
      {site.Box(1, "box"), 32, 152, 3},
  };
}

}  // namespace boxtest
