// The check of box list files: a sound recording's list, each damage named with its file and
// entry, a box made since the folder was listed, and a bad byte anywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/BoxListCheck.h"
#include "catalogue/BoxListDamage.h"
#include "support/FileDamage.h"
#include "support/HostBytes.h"

namespace {

using dvrtest::Patch;
using dvrtest::RecordedSite;

// The recording's boxes as a listing of the folder shows them, with the ids their headers carry.
std::vector<dvr::FolderBox> BoxesOf(int boxes = dvrtest::kBoxes) {
  std::vector<dvr::FolderBox> found;
  for (int id = 1; id <= boxes; ++id) found.push_back({dvr::StrFormat("%08d", id), id});
  return found;
}

std::string Describe(const dvr::Findings& found) {
  std::string text;
  for (const dvr::Finding& f : found.listed())
    text += f.file + " at " + std::to_string(f.at) + ": " + f.what + "\n";
  return text;
}

TEST(BoxListCheckTest, TheListOfASoundRecordingHasNoFindings) {
  RecordedSite site;
  const dvr::Findings found = dvr::CheckBoxList(site.env(), remotetest::DataFolder(), BoxesOf());
  EXPECT_TRUE(found.empty()) << Describe(found);
}

TEST(BoxListCheckTest, NamesEachDamageWithItsFileAndEntry) {
  const std::string list = remotetest::DataFolder() + "\\Box.lst";
  for (const dvrtest::DamageCase& c : cataloguetest::BoxListDamageCases()) {
    SCOPED_TRACE(c.name);
    RecordedSite site;
    c.damage(site);
    const dvr::Findings found = dvr::CheckBoxList(site.env(), remotetest::DataFolder(), BoxesOf());
    ASSERT_FALSE(found.empty());
    bool named = false;
    for (const dvr::Finding& f : found.listed()) {
      EXPECT_EQ(f.file, list) << Describe(found);
      named = named || (f.what.find(c.phrase) != std::string::npos && f.at == c.at);
    }
    EXPECT_TRUE(named) << Describe(found);
  }
}

// An entry whose box is not among the boxes listed, but whose index file is there, names a box
// made since the folder was listed; a box whose index header is not whole is not held to an id.
TEST(BoxListCheckTest, ABoxMadeSinceTheListingIsLookedFor) {
  RecordedSite site;
  std::vector<dvr::FolderBox> boxes = BoxesOf(2);
  boxes[1].boxId.reset();
  Patch(site.File("Box.lst"), 20 + 1 * dvrtest::kListRecord, 99, 4);
  EXPECT_TRUE(dvr::CheckBoxList(site.env(), remotetest::DataFolder(), boxes).empty());

  std::filesystem::remove(site.Box(3, "bix"));
  const dvr::Findings found = dvr::CheckBoxList(site.env(), remotetest::DataFolder(), boxes);
  ASSERT_EQ(found.listed().size(), 1u) << Describe(found);
  EXPECT_EQ(found.listed()[0].what,
            "entry 2 names box 00000003 (lBoxID 3), whose files are missing");
}

TEST(BoxListCheckTest, AListThatCannotBeReadIsAFinding) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string& p) { std::filesystem::remove(p); }, "cannot be opened"},
      {"a short header", [](const std::string& p) { std::filesystem::resize_file(p, 12); },
       "the header is short: 12 of 20 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedSite site;
    c.damage(site.File("Box.lst"));
    const dvr::Findings found = dvr::CheckBoxList(site.env(), remotetest::DataFolder(), BoxesOf());
    ASSERT_EQ(found.listed().size(), 1u) << Describe(found);
    EXPECT_EQ(found.listed()[0].what, c.what);
    EXPECT_EQ(found.listed()[0].at, dvrtest::kWholeFile);
  }
}

// A byte set to 0xFF in turn across the header and the first records: the check ends each time
// and names only the list.
TEST(BoxListCheckTest, SurvivesABadByteAnywhere) {
  RecordedSite site;
  const std::string list = remotetest::DataFolder() + "\\Box.lst";
  dvrtest::ForEachBadByte(cataloguetest::BoxListByteAreas(site), [&](const dvrtest::ByteArea&) {
    const dvr::Findings found = dvr::CheckBoxList(site.env(), remotetest::DataFolder(), BoxesOf());
    for (const dvr::Finding& f : found.listed()) ASSERT_EQ(f.file, list) << f.what;
  });
  EXPECT_TRUE(dvr::CheckBoxList(site.env(), remotetest::DataFolder(), BoxesOf()).empty());
}

}  // namespace
