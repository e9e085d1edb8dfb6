// The check of box file pairs: a sound recording's boxes, each damage named with its file and
// record, what a writer leaves that is not damage, the listing of a folder's box pairs, and a
// bad byte anywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "box/BoxPairCheck.h"
#include "box/BoxPairDamage.h"
#include "support/FileDamage.h"
#include "support/HostBytes.h"

namespace {

using dvrtest::EndsWith;
using dvrtest::kIndexHeader;
using dvrtest::kRecord;
using dvrtest::Patch;
using dvrtest::RecordedSite;

std::vector<dvr::BoxPair> PairsOf(const RecordedSite& site) {
  std::vector<dvr::BoxPair> pairs;
  EXPECT_TRUE(dvr::ListBoxPairs(site.env(), remotetest::DataFolder(), &pairs));
  return pairs;
}

// The check of every box pair of the folder, in turn.
std::vector<dvr::BoxPairFindings> CheckAll(const RecordedSite& site) {
  std::vector<dvr::BoxPairFindings> found;
  for (const dvr::BoxPair& pair : PairsOf(site))
    found.push_back(dvr::CheckBoxPair(site.env(), remotetest::kSite, pair));
  return found;
}

std::string Describe(const std::vector<dvr::Finding>& findings) {
  std::string text;
  for (const dvr::Finding& f : findings)
    text += f.file + " at " + std::to_string(f.at) + ": " + f.what + "\n";
  return text;
}

TEST(BoxPairCheckTest, TheBoxesOfASoundRecordingHaveNoFindings) {
  RecordedSite site;
  const std::vector<dvr::BoxPair> pairs = PairsOf(site);
  ASSERT_EQ(pairs.size(), static_cast<size_t>(dvrtest::kBoxes));
  for (int i = 0; i < dvrtest::kBoxes; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pairs[i].name, dvr::StrFormat("%08d", i + 1));
    EXPECT_TRUE(pairs[i].hasIndex && pairs[i].hasData);
    const dvr::BoxPairFindings found = dvr::CheckBoxPair(site.env(), remotetest::kSite, pairs[i]);
    EXPECT_TRUE(found.damages.empty()) << Describe(found.damages.listed());
    EXPECT_TRUE(found.headerWhole);
    EXPECT_EQ(found.boxId, i + 1);
    EXPECT_TRUE(found.leftovers.empty());
    EXPECT_EQ(found.uncountedRecords, 0);
  }
}

TEST(BoxPairCheckTest, NamesEachDamageWithItsFileAndRecord) {
  for (const dvrtest::DamageCase& c : boxtest::BoxPairDamageCases()) {
    SCOPED_TRACE(c.name);
    RecordedSite site;
    c.damage(site);
    std::vector<dvr::Finding> findings;
    for (const dvr::BoxPairFindings& found : CheckAll(site)) {
      const auto& listed = found.damages.listed();
      findings.insert(findings.end(), listed.begin(), listed.end());
    }
    dvrtest::ExpectNamedByTheCheck(c, findings, Describe(findings));
  }
}

// Every record's item number is wrong: the first findings are listed, the rest counted.
TEST(BoxPairCheckTest, ABoxFullOfDamageListsABoundedNumberOfFindings) {
  RecordedSite site;
  for (int k = 0; k < dvrtest::kRecordsPerBox; ++k)
    Patch(site.Box(1, "bix"), kIndexHeader + k * kRecord, 0, 4);
  const dvr::BoxPairFindings found = CheckAll(site)[0];
  const std::string index = remotetest::DataFolder() + "\\00000001.bix";
  ASSERT_EQ(found.damages.listed().size(), static_cast<size_t>(dvr::Findings::kListedPerFile));
  EXPECT_EQ(found.damages.listed().back().at, dvr::Findings::kListedPerFile - 1);
  ASSERT_EQ(found.damages.unlisted().size(), 1u);
  EXPECT_EQ(found.damages.unlisted()[0].file, index);
  EXPECT_EQ(found.damages.unlisted()[0].count,
            dvrtest::kRecordsPerBox - dvr::Findings::kListedPerFile);
  EXPECT_EQ(found.damages.CountOf(index), dvrtest::kRecordsPerBox);
}

// Records a writer put down beyond its header's count, and an empty box whose frame data header
// still names the id it had before a reuse that stopped between its two headers.
TEST(BoxPairCheckTest, WhatAWriterLeavesIsNotDamage) {
  {
    RecordedSite site;
    Patch(site.Box(3, "bix"), 28, 650, 4);
    const dvr::BoxPairFindings found = CheckAll(site)[2];
    EXPECT_TRUE(found.damages.empty()) << Describe(found.damages.listed());
    EXPECT_EQ(found.uncountedRecords, 50);
    ASSERT_EQ(found.uncounted.size(), 1u);
    EXPECT_EQ(found.uncounted[0].file, remotetest::DataFolder() + "\\00000003.bix");
    EXPECT_EQ(found.uncounted[0].at, 650);
    EXPECT_EQ(found.uncounted[0].what,
              "50 records lie beyond the header's count of 650: not part of the box (yet)");
  }
  {
    RecordedSite site;
    // The index header that counts no record went over the old one, and the index was cut.
    Patch(site.Box(1, "bix"), 24, 4, 4);  // lBoxID
    Patch(site.Box(1, "bix"), 28, 0, 4);  // lItemCount
    std::filesystem::resize_file(site.Box(1, "bix"), kIndexHeader);
    const dvr::BoxPairFindings found = CheckAll(site)[0];
    EXPECT_TRUE(found.damages.empty()) << Describe(found.damages.listed());
    EXPECT_EQ(found.boxId, 4);
    ASSERT_EQ(found.leftovers.size(), 1u);
    EXPECT_EQ(found.leftovers[0].file, remotetest::DataFolder() + "\\00000001.box");
    EXPECT_EQ(found.leftovers[0].what.rfind("lBoxID 1, where the .bix carries box id 4", 0), 0u)
        << found.leftovers[0].what;
    EXPECT_EQ(found.uncountedRecords, 0);
  }
}

// A new box's index file gets its header last: one stopped before that is left, not damage,
// while its frame file holds no frame; beside recorded frames the same index file is damage.
TEST(BoxPairCheckTest, ABoxStoppedWhileBeingMadeIsALeftover) {
  struct Case {
    const char* name;
    uintmax_t indexCut;  // the .bix is cut to this length
    bool sized;          // then zero-filled to a planned length
    bool framesKept;     // the .box keeps its frames, else only its header is left
    bool leftover;
  };
  const Case cases[] = {
      {"an emptied index file", 0, false, false, true},
      {"an index file sized, its header not written", 0, true, false, true},
      {"part of a header", 500, false, false, false},
      {"an emptied index file beside recorded frames", 0, false, true, false},
      {"a sized, zero index file beside recorded frames", 0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedSite site;
    std::filesystem::resize_file(site.Box(3, "bix"), c.indexCut);
    if (c.sized) std::filesystem::resize_file(site.Box(3, "bix"), 64 * 1024);
    if (!c.framesKept) {
      std::filesystem::resize_file(site.Box(3, "box"), kBoxFrameHeaderSize);
      std::filesystem::resize_file(site.Box(3, "box"), 1 << 20);
    }
    const dvr::BoxPairFindings found = CheckAll(site)[2];
    if (c.leftover) {
      EXPECT_FALSE(found.headerWhole);
      EXPECT_TRUE(found.damages.empty()) << Describe(found.damages.listed());
      ASSERT_EQ(found.leftovers.size(), 1u);
      EXPECT_EQ(found.leftovers[0].file, remotetest::DataFolder() + "\\00000003.bix");
      EXPECT_NE(found.leftovers[0].what.find("the box was being made"), std::string::npos)
          << found.leftovers[0].what;
    } else {
      EXPECT_FALSE(found.damages.empty());
      for (const dvr::Finding& leftover : found.leftovers)
        EXPECT_EQ(leftover.what.find("the box was being made"), std::string::npos);
    }
  }
}

// A box is the .bix and .box of one base name, whatever the case of either; a lone half is a
// box too, and other files are not.
TEST(BoxPairCheckTest, TheListingPairsTheFilesOfABox) {
  RecordedSite site;
  std::filesystem::rename(site.Box(2, "bix"), site.folder() + "/00000002.BIX");
  std::filesystem::remove(site.Box(3, "bix"));
  std::filesystem::create_directory(site.folder() + "/00000009.bix");
  dvrtest::WriteHost(site.folder() + "/notes.txt", {1, 2, 3});
  const std::vector<dvr::BoxPair> pairs = PairsOf(site);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].name, "00000001");
  EXPECT_EQ(pairs[1].name, "00000002");
  EXPECT_TRUE(pairs[1].hasIndex && pairs[1].hasData);
  // The path opens the index file whatever the case of its name.
  EXPECT_TRUE(dvr::CheckBoxPair(site.env(), remotetest::kSite, pairs[1]).damages.empty());
  EXPECT_EQ(pairs[2].name, "00000003");
  EXPECT_FALSE(pairs[2].hasIndex);
  EXPECT_TRUE(pairs[2].hasData);
  const dvr::BoxPairFindings lone = dvr::CheckBoxPair(site.env(), remotetest::kSite, pairs[2]);
  ASSERT_EQ(lone.damages.listed().size(), 1u);
  EXPECT_EQ(lone.damages.listed()[0].file, remotetest::DataFolder() + "\\00000003.box");
  EXPECT_EQ(lone.damages.listed()[0].what, "the box has no index file 00000003.bix");
  EXPECT_FALSE(lone.headerWhole);

  std::vector<dvr::BoxPair> none;
  EXPECT_FALSE(dvr::ListBoxPairs(site.env(), remotetest::DataFolder() + "\\gone", &none));
}

// A byte set to 0xFF in turn across the headers and the first records and payloads: the check
// ends each time and names only the files of its box.
TEST(BoxPairCheckTest, SurvivesABadByteAnywhere) {
  RecordedSite site;
  const dvr::BoxPair box1 = PairsOf(site)[0];
  dvrtest::ForEachBadByte(boxtest::BoxPairByteAreas(site), [&](const dvrtest::ByteArea&) {
    const dvr::BoxPairFindings found = dvr::CheckBoxPair(site.env(), remotetest::kSite, box1);
    for (const dvr::Finding& f : found.damages.listed())
      ASSERT_TRUE(f.file == box1.IndexPath() || f.file == box1.DataPath()) << f.file;
  });
  EXPECT_TRUE(dvr::CheckBoxPair(site.env(), remotetest::kSite, box1).damages.empty());
}

}  // namespace
