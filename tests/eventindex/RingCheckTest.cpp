// The check of event index rings: a sound recording's rings, each damage named with its file
// and slot, the state that tells a repair what to do, entries that are not counted yet or are
// leftovers, the entries handed over with their verdicts, and a bad byte anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "eventindex/RingCheck.h"
#include "eventindex/RingDamage.h"
#include "format/ResultCodes.h"
#include "support/FileDamage.h"
#include "support/HostBytes.h"

namespace {

using dvrtest::EndsWith;
using dvrtest::kIndexHeader;
using dvrtest::kRecord;
using dvrtest::kRingSlot;
using dvrtest::Patch;
using dvrtest::RecordedSite;
using State = dvr::RingFindings::State;

std::string IndexPathOf(int32_t boxId) {
  return remotetest::DataFolder() + dvr::StrFormat("\\%08d.bix", boxId);
}

// Finds the recording's three boxes.
std::string LocateBox(int32_t boxId) {
  return boxId >= 1 && boxId <= dvrtest::kBoxes ? IndexPathOf(boxId) : std::string();
}

std::string Describe(const dvr::Findings& found) {
  std::string text;
  for (const dvr::Finding& f : found.listed())
    text += f.file + " at " + std::to_string(f.at) + ": " + f.what + "\n";
  return text;
}

// The number of Time events of box `box` whose records lie at or beyond record `from`.
uint64_t EventsOfBoxFrom(const RecordedSite& site, int32_t box, uint32_t from) {
  dvr::RingCheck check(site.env(), remotetest::kSite, LocateBox, 0);
  uint64_t n = 0;
  check.VisitEntries(remotetest::DataFolder() + "\\Time.inx",
                     [&](const tagTimeIndex& entry, dvr::EntryVerdict) {
                       if (entry.lBoxID == box && entry.dwItemNo > from) ++n;
                     });
  return n;
}

TEST(RingCheckTest, TheRingsOfASoundRecordingHaveNoFindings) {
  RecordedSite site;
  std::map<int32_t, int> lookups;
  const auto locate = [&lookups](int32_t boxId) {
    ++lookups[boxId];
    return LocateBox(boxId);
  };
  dvr::RingCheck check(site.env(), remotetest::kSite, locate, 0);
  for (int kind = 0; kind < kIndexKindCount; ++kind) {
    SCOPED_TRACE(kind);
    const dvr::RingFindings found = check.Check(remotetest::DataFolder(), kind);
    EXPECT_EQ(found.state, State::kSound);
    EXPECT_TRUE(found.damages.empty()) << Describe(found.damages);
    EXPECT_TRUE(found.leftovers.empty());
    EXPECT_TRUE(found.uncounted.empty());
  }
  EXPECT_GT(lookups[1], 0) << "the Time ring's entries name the boxes";
  EXPECT_GT(lookups[3], 0);
}

TEST(RingCheckTest, NamesEachDamageWithItsFileAndSlot) {
  for (const dvrtest::DamageCase& c : indextest::RingDamageCases()) {
    SCOPED_TRACE(c.name);
    RecordedSite site;
    c.damage(site);
    dvr::RingCheck check(site.env(), remotetest::kSite, LocateBox, 0);
    std::vector<dvr::Finding> findings;
    std::string described;
    for (int kind = 0; kind < kIndexKindCount; ++kind) {
      const dvr::RingFindings found = check.Check(remotetest::DataFolder(), kind);
      findings.insert(findings.end(), found.damages.listed().begin(), found.damages.listed().end());
      described += Describe(found.damages);
    }
    dvrtest::ExpectNamedByTheCheck(c, findings, described);
  }
}

// What a repair does follows from the state: a ring that is missing or cannot be read is made
// anew, one whose entries are not all sound is rewritten without them.
TEST(RingCheckTest, TheStateSaysWhatARepairDoes) {
  struct Case {
    const char* name;
    const char* ring;
    std::function<void(const std::string&)> damage;
    State state;
    bool damagedEntries;
  };
  const std::vector<Case> cases = {
      {"missing", "Sensor.inx", [](const std::string& p) { std::filesystem::remove(p); },
       State::kMissing, false},
      {"emptied", "Sensor.inx", [](const std::string& p) { std::filesystem::resize_file(p, 0); },
       State::kUnreadable, false},
      {"too short for a ring", "Sensor.inx",
       [](const std::string& p) { std::filesystem::resize_file(p, 44 + kRingSlot); },
       State::kUnreadable, false},
      {"of another site", "Time.inx", [](const std::string& p) { Patch(p, 8, 0xBAD, 4); },
       State::kUnreadable, false},
      {"an entry naming no box", "Time.inx", [](const std::string& p) { Patch(p, 44, 999, 4); },
       State::kEntriesToDrop, true},
      {"an entry without a record number", "Time.inx",
       [](const std::string& p) { Patch(p, 44 + 12, 0, 4); }, State::kEntriesToDrop, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedSite site;
    c.damage(site.File(c.ring));
    dvr::RingCheck check(site.env(), remotetest::kSite, LocateBox, 0);
    const int kind = std::string(c.ring) == "Time.inx" ? kIndexKindTime : kIndexKindSensor;
    const dvr::RingFindings found = check.Check(remotetest::DataFolder(), kind);
    EXPECT_EQ(found.state, c.state);
    EXPECT_EQ(found.damagedEntries, c.damagedEntries);
    EXPECT_FALSE(found.damages.empty());
  }
}

// Box 3's header counts 650 of its 700 records: the events that name the 50 beyond belong to
// the box being written when it is box 3, else they are leftovers. A resumed recording that
// wrote a record again leaves an event older than the record's frame: a leftover too.
TEST(RingCheckTest, EventsBeyondACountAreUncountedOrLeftovers) {
  struct Case {
    const char* name;
    int32_t writeBox;
    bool rewrite;  // the event in slot 3 is older than its record's frame
  };
  for (const Case c : {Case{"box 3 is written", 3, false}, Case{"box 3 is done", 0, false},
                       Case{"box 3 is done, a record written again", 0, true}}) {
    SCOPED_TRACE(c.name);
    RecordedSite site;
    Patch(site.Box(3, "bix"), 28, 650, 4);
    std::filesystem::resize_file(site.Box(3, "bix"), kIndexHeader + 650 * kRecord);
    if (c.rewrite) {
      const int64_t slot3 = 44 + 3 * kRingSlot;
      Patch(site.File("Time.inx"), slot3 + 4,
            dvrtest::ReadU32(site.File("Time.inx"), slot3 + 4) - 1, 4);
    }
    const uint64_t beyond = EventsOfBoxFrom(site, 3, 650);
    ASSERT_GT(beyond, 0u);

    dvr::RingCheck check(site.env(), remotetest::kSite, LocateBox, c.writeBox);
    const dvr::RingFindings found = check.Check(remotetest::DataFolder(), kIndexKindTime);
    EXPECT_TRUE(found.damages.empty()) << Describe(found.damages);
    EXPECT_EQ(found.state, State::kEntriesToDrop);
    EXPECT_FALSE(found.damagedEntries);
    const std::string time = remotetest::DataFolder() + "\\Time.inx";
    std::vector<std::string> expectedUncounted;
    std::vector<std::string> expectedLeftovers;
    if (c.writeBox == 3)
      expectedUncounted.push_back(std::to_string(beyond) +
                                  " events name records that box 3, the box being written, does "
                                  "not count yet");
    else
      expectedLeftovers.push_back(std::to_string(beyond) +
                                  " events name records beyond the count of box 3, which is no "
                                  "longer written");
    if (c.rewrite)
      expectedLeftovers.push_back(
          "1 event names records of box 1 that a resumed recording wrote again");
    std::vector<std::string> uncounted;
    std::vector<std::string> leftovers;
    for (const dvr::Finding& f : found.uncounted) {
      EXPECT_EQ(f.file, time);
      uncounted.push_back(f.what);
    }
    for (const dvr::Finding& f : found.leftovers) {
      EXPECT_EQ(f.file, time);
      leftovers.push_back(f.what);
    }
    EXPECT_EQ(uncounted, expectedUncounted);
    EXPECT_EQ(leftovers, expectedLeftovers);
    EXPECT_EQ(found.uncountedEvents, c.writeBox == 3 ? beyond : 0u);
    EXPECT_EQ(found.leftoverEvents, (c.writeBox == 3 ? 0u : beyond) + (c.rewrite ? 1u : 0u));
  }
}

// The entries come in ring order, each with its verdict; a file that is not a ring hands over
// nothing.
TEST(RingCheckTest, VisitHandsOverEachEntryWithItsVerdict) {
  RecordedSite site;
  const std::string time = remotetest::DataFolder() + "\\Time.inx";
  Patch(site.File("Time.inx"), 44 + 1 * kRingSlot, 999, 4);  // slot 1 names no box
  dvr::RingCheck check(site.env(), remotetest::kSite, LocateBox, 0);
  std::vector<dvr::EntryVerdict> verdicts;
  int32_t lastTime = 0;
  bool ordered = true;
  EXPECT_EQ(check.VisitEntries(time,
                               [&](const tagTimeIndex& entry, dvr::EntryVerdict verdict) {
                                 ordered = ordered && entry.frameID.lTime >= lastTime;
                                 lastTime = entry.frameID.lTime;
                                 verdicts.push_back(verdict);
                               }),
            rc::kOk);
  EXPECT_TRUE(ordered);
  ASSERT_EQ(verdicts.size(), 210u);
  EXPECT_EQ(verdicts[0], dvr::EntryVerdict::kSound);
  EXPECT_EQ(verdicts[1], dvr::EntryVerdict::kDamaged);
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), dvr::EntryVerdict::kSound), 209);

  int visits = 0;
  const auto count = [&visits](const tagTimeIndex&, dvr::EntryVerdict) { ++visits; };
  EXPECT_EQ(check.VisitEntries(remotetest::DataFolder() + "\\None.inx", count),
            rc::kFileOpenFailed);
  Patch(site.File("Time.inx"), 36, 45, 4);
  EXPECT_EQ(check.VisitEntries(time, count), rc::kShortRecord);
  std::filesystem::resize_file(site.File("Motion.inx"), 20);
  EXPECT_EQ(check.VisitEntries(remotetest::DataFolder() + "\\Motion.inx", count), rc::kShortRecord);
  EXPECT_EQ(visits, 0);
}

// A byte set to 0xFF in turn across the headers and the first entries: the check ends each
// time and names only its ring.
TEST(RingCheckTest, SurvivesABadByteAnywhere) {
  RecordedSite site;
  dvr::RingCheck check(site.env(), remotetest::kSite, LocateBox, 0);
  dvrtest::ForEachBadByte(indextest::RingByteAreas(site), [&](const dvrtest::ByteArea& area) {
    const std::string name = std::filesystem::path(area.file).filename().string();
    const int kind = name == "Time.inx" ? kIndexKindTime : kIndexKindMotion;
    const dvr::RingFindings found = check.Check(remotetest::DataFolder(), kind);
    for (const dvr::Finding& f : found.damages.listed())
      ASSERT_TRUE(EndsWith(f.file, "\\" + name)) << f.file << ": " << f.what;
  });
  EXPECT_EQ(check.Check(remotetest::DataFolder(), kIndexKindTime).state, State::kSound);
}

}  // namespace
