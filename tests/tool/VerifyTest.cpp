// verify: passes on a sound recording, and names each damage with its file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/Recorder.h"
#include "app/Verifier.h"
#include "box/BoxPairDamage.h"
#include "catalogue/BoxListDamage.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/RingDamage.h"
#include "platform/Terminal.h"
#include "support/FileDamage.h"
#include "support/HostBytes.h"
#include "tool/ListSite.h"
#include "tool/RecordingPlayback.h"
#include "tool/RingEntries.h"

namespace {

using listtest::ListSite;
using listtest::RunCaptured;

using dvrtest::DamageCase;
using dvrtest::kIndexHeader;
using dvrtest::kListRecord;
using dvrtest::kRecord;
using dvrtest::kRingSlot;
using dvrtest::Patch;
using dvrtest::ReadU32;

// Builds a new Verifier for each call, so damages of an earlier run can't mix with those of the
// present state of the files.
std::vector<tool::Damage> Verify(const ListSite& site) {
  tool::Verifier verifier(site.env(), remotetest::kSite, {'C'});
  verifier.Run();
  return verifier.damages();
}

using dvrtest::EndsWith;

// Joins the damages one to a line, both as the message of a failed check and as a text to search
// in.
std::string Describe(const std::vector<tool::Damage>& damages) {
  std::string text;
  for (const tool::Damage& d : damages) text += d.file + ": " + d.what + "\n";
  return text;
}

TEST(VerifyTest, ASoundRecordingPasses) {
  ListSite site;
  tool::Verifier verifier(site.env(), remotetest::kSite, {'C'});
  std::vector<uint64_t> progress;
  // The callback receives the boxes done so far and their total. With three boxes it must be
  // called exactly three times, in rising order, or the comparison with {1, 2, 3} fails.
  verifier.Run([&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, static_cast<uint64_t>(listtest::kBoxes));
    progress.push_back(done);
  });
  EXPECT_TRUE(verifier.sound()) << Describe(verifier.damages());
  EXPECT_EQ(verifier.boxes(), listtest::kBoxes);
  EXPECT_EQ(verifier.rings(), 4);
  EXPECT_EQ(verifier.lists(), 1);
  EXPECT_EQ(progress, (std::vector<uint64_t>{1, 2, 3}));

  // The same folder now goes through the command line, where a sound result means exit code 0, one
  // summary line on standard output and nothing on standard error.
  const auto run = RunCaptured({"verify", "--home", site.home()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "3 boxes, 4 rings, 1 list: sound\n");
  EXPECT_EQ(run.err, "");

  // A drive that holds nothing of the site is passed over.
  dvrtest::TempDir other;
  const auto twoDrives = RunCaptured(
      {"verify", "--home", site.home(), "--drives", "C=" + site.home() + "/C;D=" + other.path()});
  EXPECT_EQ(twoDrives.exitCode, 0) << twoDrives.err;
  EXPECT_EQ(twoDrives.out, "3 boxes, 4 rings, 1 list: sound\n");
}

std::string Box(const ListSite& site, int id, const char* extension) {
  return site.Box(id, extension);
}

std::string File(const ListSite& site, const char* name) { return site.File(name); }

// The damages of each format, and those that only the whole recording shows.
std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> cases;
  for (const auto* table : {&boxtest::BoxPairDamageCases(), &indextest::RingDamageCases(),
                            &cataloguetest::BoxListDamageCases()})
    cases.insert(cases.end(), table->begin(), table->end());
  cases.push_back({"two boxes with one id",
                   [](const ListSite& s) {
                     Patch(Box(s, 3, "bix"), 24, 2, 4);
                     Patch(Box(s, 3, "box"), 24, 2, 4);
                   },
                   "00000003.bix",
                   "lBoxID 2 is carried by",
                   dvrtest::kWholeFile,
                   {"Time.inx", "Box.lst"}});
  return cases;
}

// Checks two things for each case: no damage is reported against a file that isn't allowed, and at
// least one damage has both the expected file and the expected phrase.
TEST(VerifyTest, NamesEachDamageWithItsFile) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    // A new site for each case keeps the damages from adding up.
    ListSite site;
    c.damage(site);
    const auto damages = Verify(site);
    const std::string found = Describe(damages);
    // A case without any damage ends the whole test, so the cases after it don't run.
    ASSERT_FALSE(damages.empty());
    bool named = false;
    for (const tool::Damage& d : damages) {
      bool allowed = EndsWith(d.file, "/" + c.file);
      for (const std::string& other : c.alsoNamed)
        allowed = allowed || EndsWith(d.file, "/" + other);
      EXPECT_TRUE(allowed) << found;
      named =
          named || (EndsWith(d.file, "/" + c.file) && d.what.find(c.phrase) != std::string::npos);
    }
    EXPECT_TRUE(named) << found;
  }
}

// A byte set to 0xFF in turn at every other byte of the headers and of the first records,
// payloads, entries and list records: the check ends each time and names only files of the
// folder.
TEST(VerifyTest, SurvivesABadByteAnywhere) {
  ListSite site;
  std::vector<dvrtest::ByteArea> areas = boxtest::BoxPairByteAreas(site);
  for (const auto& more : {indextest::RingByteAreas(site), cataloguetest::BoxListByteAreas(site)})
    areas.insert(areas.end(), more.begin(), more.end());
  dvrtest::ForEachBadByte(areas, [&](const dvrtest::ByteArea&) {
    for (const tool::Damage& d : Verify(site))
      ASSERT_EQ(d.file.rfind(site.folder() + "/", 0), 0u) << d.file << ": " << d.what;
  });
  EXPECT_TRUE(Verify(site).empty());
}

TEST(VerifyTest, ABoxFullOfDamageListsABoundedNumberOfLines) {
  ListSite site;
  // Item numbers start at 1, as record 3 must hold 4, so writing 0 spoils every record of the box.
  for (int k = 0; k < listtest::kRecordsPerBox; ++k)
    Patch(Box(site, 1, "bix"), kIndexHeader + k * kRecord, 0, 4);
  const auto damages = Verify(site);
  // Every record's item number is wrong; the ring entries that name them are too.
  int ofBox = 0;
  for (const tool::Damage& d : damages)
    if (EndsWith(d.file, "/00000001.bix")) ++ofBox;
  // The one line beyond the limit is the closing line that tells how many damages were left out.
  EXPECT_EQ(ofBox, tool::Verifier::kMaxDamagesPerFile + 1) << Describe(damages);
  EXPECT_NE(Describe(damages).find(
                std::to_string(listtest::kRecordsPerBox - tool::Verifier::kMaxDamagesPerFile) +
                " more damages of this file are not listed"),
            std::string::npos);
}

TEST(VerifyTest, TheCommandExitsOneAndPrintsEachDamage) {
  ListSite site;
  Patch(Box(site, 1, "bix"), 0, 0, 4);
  // The first slot starts at 44, so 45 is one byte off.
  Patch(File(site, "Time.inx"), 36, 45, 4);

  const auto run = RunCaptured({"verify", "--home", site.home()});
  EXPECT_EQ(run.exitCode, 1);
  // Damages go to standard output as path, colon and text, while the summary with the counts goes
  // to standard error. The line break at the end pins the full text of this damage.
  EXPECT_NE(run.out.find(Box(site, 1, "bix") + ": dwMagic 0x00000000 is not 0x5A525649\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(File(site, "Time.inx") + ": dwEndPos 45 is off"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "dvrstore: 2 damages found in 3 boxes, 4 rings, 1 list\n");

  const auto json = RunCaptured({"verify", "--home", site.home(), "--json"});
  EXPECT_EQ(json.exitCode, 1);
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["sound"], false);
  EXPECT_EQ(report["boxes"], 3);
  // Fatal on purpose, because the next line reads the first element. The damage of the box comes
  // before that of the ring.
  ASSERT_EQ(report["damages"].size(), 2u);
  EXPECT_EQ(report["damages"][0]["file"], Box(site, 1, "bix"));
}

// A home without a recording is an error and not a sound result: exit code 1, a single line on
// standard error and an empty standard output.
TEST(VerifyTest, AnEmptyHomeFailsWithOneLine) {
  dvrtest::TempDir empty;
  const auto run = RunCaptured({"verify", "--home", empty.path()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.out, "");
}

void SetSetting(const ListSite& site, const char* name, const std::string& text) {
  ASSERT_TRUE(
      CZUtil::SetRegValue(site.env(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name, text));
}

// The Time events of box `box` whose records lie at or beyond record `from` (0-based).
int EventsOfBoxFrom(const ListSite& site, int32_t box, uint32_t from) {
  int n = 0;
  for (const tagTimeIndex& e : tooltest::RingEntries(File(site, "Time.inx")))
    if (e.lBoxID == box && e.dwItemNo > from) ++n;
  return n;
}

std::string LastLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

// The newest box's header counts 650 of its 700 records: the 50 beyond are either written (as
// a recorder writes records before the header that counts them) or not yet in the file. Neither
// they nor the events that name them are damage; the events belong to the box that grows when
// it is the write box, else they are leftovers of an interrupted recording.
TEST(VerifyTest, RecordsAndEventsBeyondAHeadersCountAreNotDamage) {
  struct Case {
    const char* name;
    bool recordsWritten;
    bool writeBox;
  };
  for (const Case c : {Case{"records written, write box", true, true},
                       Case{"records not yet in the file, write box", false, true},
                       Case{"records not yet in the file, an earlier box", false, false}}) {
    SCOPED_TRACE(c.name);
    ListSite site;
    Patch(Box(site, 3, "bix"), 28, 650, 4);
    if (!c.recordsWritten)
      std::filesystem::resize_file(Box(site, 3, "bix"), kIndexHeader + 650 * kRecord);
    if (c.writeBox) SetSetting(site, dvr::kCurrentWriteBoxValue, "3");
    const uint64_t events = static_cast<uint64_t>(EventsOfBoxFrom(site, 3, 650));
    ASSERT_GT(events, 0u);

    tool::Verifier verifier(site.env(), remotetest::kSite, {'C'});
    verifier.Run();
    EXPECT_TRUE(verifier.sound()) << Describe(verifier.damages());
    EXPECT_EQ(verifier.uncountedRecords(), c.recordsWritten ? 50u : 0u);
    EXPECT_EQ(verifier.uncountedEvents(), c.writeBox ? events : 0u);
    EXPECT_EQ(verifier.leftoverEvents(), c.writeBox ? 0u : events);

    const auto run = RunCaptured({"verify", "--home", site.home()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::string expected = "3 boxes, 4 rings, 1 list: sound";
    if (c.recordsWritten)
      expected += "; 50 records and " + std::to_string(events) + " events not counted yet";
    else if (c.writeBox)
      expected += "; " + std::to_string(events) + " events not counted yet";
    else
      expected += "; " + std::to_string(events) +
                  " leftover events of an interrupted recording (verify --repair removes them)";
    EXPECT_EQ(LastLine(run.out), expected) << run.out;
    if (c.recordsWritten) {
      EXPECT_NE(
          run.out.find(Box(site, 3, "bix") + ": 50 records lie beyond the header's count of 650"),
          std::string::npos)
          << run.out;
    }
  }
}

// A recorder that runs keeps frames and their events ahead of the header that counts them: the
// check beside it finds the recording sound, and says what is not counted yet.
TEST(VerifyTest, ARecordingThatRunsIsSound) {
  tooltest::StoreHome home;
  tool::Store store(home.options());
  tool::Recorder recorder(&store, tool::RecorderOptions{});
  recorder.Start();
  const int64_t start = recorder.FirstTimeUs();
  std::vector<uint8_t> video(40);
  // Four cameras at ten frames a second for 3.5 s, a key frame every half second.
  for (int n = 0; n < 35; ++n) {
    for (int camera = 0; camera < 4; ++camera) {
      tool::FrameToRecord frame;
      frame.camera = camera;
      frame.timeUs = start + n * 100000;
      frame.key = n % 5 == 0;
      frame.imageFormat = kFormatH264;
      std::fill(video.begin(), video.end(), static_cast<uint8_t>(n + camera));
      frame.video = video.data();
      frame.videoSize = static_cast<uint32_t>(video.size());
      ASSERT_TRUE(recorder.Write(frame, n % 10 == 0));
    }
  }
  tool::Verifier verifier(store.env(), store.Site(), {'C'});
  verifier.Run();
  EXPECT_TRUE(verifier.sound()) << Describe(verifier.damages());
  EXPECT_GT(verifier.uncountedEvents(), 0u) << "no event lies beyond the header's count";
  EXPECT_EQ(verifier.leftoverEvents(), 0u);

  const auto run = RunCaptured({"verify", "--home", home.path()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(LastLine(run.out).find("1 box, 4 rings, 1 list: sound; "), std::string::npos)
      << run.out;
  recorder.Stop();
  const auto stopped = RunCaptured({"verify", "--home", home.path()});
  EXPECT_EQ(stopped.out, "1 box, 4 rings, 1 list: sound\n");
}

// What a recorder killed before its header counted its last records leaves, and what a resumed
// recording leaves when it writes those records again, are leftovers (exit 0); --repair removes
// them and nothing else.
TEST(VerifyTest, LeftoversOfAnInterruptedRecordingAreToldApartAndRepaired) {
  ListSite site;
  const std::vector<tagTimeIndex> before = tooltest::RingEntries(File(site, "Time.inx"));
  // Box 2 counts 600 records: its events beyond are left by a recorder that was killed.
  Patch(Box(site, 2, "bix"), 28, 600, 4);
  std::filesystem::resize_file(Box(site, 2, "bix"), kIndexHeader + 600 * kRecord);
  const int beyond = EventsOfBoxFrom(site, 2, 600);
  // The event in slot 3 is older than the frame its record now holds, as when a resumed
  // recording wrote that record again.
  const int64_t slot3 = 44 + 3 * kRingSlot;
  Patch(File(site, "Time.inx"), slot3 + 4, ReadU32(File(site, "Time.inx"), slot3 + 4) - 1, 4);

  const auto run = RunCaptured({"verify", "--home", site.home()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(File(site, "Time.inx") + ": leftover: " + std::to_string(beyond) +
                         " events name records beyond the count of box 2, which is no longer "
                         "written"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(File(site, "Time.inx") +
                         ": leftover: 1 event names records of box 1 that a resumed recording "
                         "wrote again"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(LastLine(run.out), "3 boxes, 4 rings, 1 list: sound; " + std::to_string(beyond + 1) +
                                   " leftover events of an interrupted recording (verify "
                                   "--repair removes them)");

  const auto repair = RunCaptured({"verify", "--repair", "--home", site.home()});
  EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_EQ(repair.out, "repaired " + File(site, "Time.inx") + ": " +
                            std::to_string(before.size() - beyond - 1) + " events kept, " +
                            std::to_string(beyond + 1) + " dropped\n" +
                            "3 boxes, 4 rings, 1 list: sound\n");
  // The events kept are the others, in their order; nothing was kept aside, nothing was damaged.
  std::vector<tagTimeIndex> expected;
  for (size_t i = 0; i < before.size(); ++i)
    if (i != 3 && !(before[i].lBoxID == 2 && before[i].dwItemNo > 600))
      expected.push_back(before[i]);
  const std::vector<tagTimeIndex> after = tooltest::RingEntries(File(site, "Time.inx"));
  ASSERT_EQ(after.size(), expected.size());
  for (size_t i = 0; i < after.size(); ++i)
    EXPECT_TRUE(tooltest::SameEvent(after[i], expected[i])) << i;
  EXPECT_FALSE(std::filesystem::exists(File(site, "Time.inx.damaged")));
  EXPECT_EQ(std::filesystem::file_size(File(site, "Time.inx")), 44u + 48 * 512);
}

// A box list that the settings do not mark as current (a recorder or an import killed between a
// box change and the save of the lists) is not damage: the next record saves it anew. The same
// finding in a list marked current is damage.
TEST(VerifyTest, ABoxListThatIsNotCurrentIsALeftover) {
  for (const char* flag : {"YES", "NO"}) {
    SCOPED_TRACE(flag);
    ListSite site;
    Patch(File(site, "Box.lst"), 20 + 1 * kListRecord, 99, 4);
    SetSetting(site, dvr::kUpdateBoxListValue, flag);
    const auto run = RunCaptured({"verify", "--home", site.home()});
    const std::string finding = "entry 1: lBoxID 99, but 00000002.bix carries box id 2";
    if (std::string(flag) == "NO") {
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.out.find(File(site, "Box.lst") + ": " + finding), std::string::npos) << run.out;
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(File(site, "Box.lst") +
                           ": leftover: the box list is not current (updateboxlist is not NO), "
                           "and the recorder's next start saves it anew: " +
                           finding),
              std::string::npos)
        << run.out;
    EXPECT_EQ(LastLine(run.out),
              "3 boxes, 4 rings, 1 list: sound; 1 box list not current (the recorder's next "
              "start saves them anew)");
  }
}

// A recorder that empties its oldest box for reuse drops the box's events, writes the index
// header that counts no record under the new id, then the frame data header. One killed between
// the two headers leaves an empty box whose frame data header names the old id, and box lists
// not current: leftovers, not damage.
TEST(VerifyTest, AReuseStoppedBetweenItsTwoHeadersIsALeftover) {
  ListSite site;
  const std::vector<tagTimeIndex> events = tooltest::RingEntries(File(site, "Time.inx"));
  const auto ofBox1 = std::count_if(events.begin(), events.end(),
                                    [](const tagTimeIndex& e) { return e.lBoxID == 1; });
  Patch(File(site, "Time.inx"), 32, 44 + 48 * ofBox1, 4);
  Patch(Box(site, 1, "bix"), 24, 4, 4);  // lBoxID
  Patch(Box(site, 1, "bix"), 28, 0, 4);  // lItemCount
  SetSetting(site, dvr::kUpdateBoxListValue, "YES");

  const auto run = RunCaptured({"verify", "--home", site.home()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(Box(site, 1, "box") +
                         ": leftover: lBoxID 1, where the .bix carries box id 4 and counts no "
                         "record: a reuse of the box was interrupted between its two headers"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(File(site, "Box.lst") + ": leftover: the box list is not current"),
            std::string::npos)
      << run.out;
}

// A ring that cannot be read is rebuilt by --repair from the boxes: the Time ring gets an event
// for every key frame the boxes count, the others come back empty (the records do not tell
// them). The damaged file is kept aside, and the other rings stay as they were.
TEST(VerifyTest, RepairRebuildsARingThatCannotBeReadFromTheBoxes) {
  struct Case {
    const char* name;
    const char* ring;
    std::function<void(const std::string&)> damage;
    bool kept;  // a damaged file is there to keep aside
  };
  const std::vector<Case> cases = {
      {"an emptied Sensor.inx", "Sensor.inx",
       [](const std::string& path) { std::filesystem::resize_file(path, 0); }, true},
      {"a Time.inx of another kind", "Time.inx",
       [](const std::string& path) { Patch(path, 28, 3, 4); }, true},
      {"a Time.inx whose end lies off its slots", "Time.inx",
       [](const std::string& path) { Patch(path, 36, 45, 4); }, true},
      {"a missing Time.inx", "Time.inx",
       [](const std::string& path) { std::filesystem::remove(path); }, false},
  };
  const char* rings[] = {"Time.inx", "PreAlarm.inx", "Sensor.inx", "Motion.inx"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListSite site;
    std::map<std::string, dvrtest::Bytes> original;
    for (const char* ring : rings) original[ring] = dvrtest::ReadHost(File(site, ring));
    const std::vector<tagTimeIndex> events = tooltest::RingEntries(File(site, "Time.inx"));
    ASSERT_EQ(events.size(), 210u);
    c.damage(File(site, c.ring));
    const dvrtest::Bytes damaged = dvrtest::ReadHost(File(site, c.ring));
    EXPECT_EQ(RunCaptured({"verify", "--home", site.home()}).exitCode, 1);

    const auto repair = RunCaptured({"verify", "--repair", "--home", site.home()});
    EXPECT_EQ(repair.exitCode, 0) << repair.out << repair.err;
    const bool time = std::string(c.ring) == "Time.inx";
    std::string line = "repaired " + File(site, c.ring) +
                       (time ? ": rebuilt from the boxes with 210 Time events"
                             : ": made anew, empty: the boxes do not tell which frames were "
                               "Sensor events");
    if (c.kept) line += "; the damaged file is kept as " + File(site, c.ring) + ".damaged";
    EXPECT_EQ(repair.out, line + "\n3 boxes, 4 rings, 1 list: sound\n");
    if (c.kept) {
      EXPECT_EQ(dvrtest::ReadHost(File(site, c.ring) + ".damaged"), damaged);
    }

    for (const char* ring : rings)
      if (std::string(ring) != c.ring) {
        EXPECT_EQ(dvrtest::ReadHost(File(site, ring)), original[ring]) << ring;
      }
    const std::vector<tagTimeIndex> rebuilt = tooltest::RingEntries(File(site, c.ring));
    if (!time) {
      EXPECT_TRUE(rebuilt.empty());
      continue;
    }
    ASSERT_EQ(rebuilt.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_TRUE(tooltest::SameEvent(rebuilt[i], events[i])) << i;
      EXPECT_EQ(rebuilt[i].abyCamera[events[i].frameID.byCamera], 1)
          << "the event counts its camera";
    }
  }
}

// A stop request ends the check before its next box, ring or list: what was checked is kept,
// nothing is repaired, and the command says it was stopped (exit 1) rather than sound.
TEST(VerifyTest, AStopEndsTheCheckBetweenItsFiles) {
  struct Case {
    const char* name;
    int allowed;  // the questions answered "go on"
    int boxesChecked;
    int rings;
  };
  for (const Case c : {Case{"before the first box", 0, 0, 0}, Case{"after a box", 1, 1, 0},
                       Case{"after the boxes and a ring", 4, 3, 1}}) {
    SCOPED_TRACE(c.name);
    ListSite site;
    Patch(Box(site, 1, "bix"), 0, 0, 4);
    std::filesystem::resize_file(File(site, "Sensor.inx"), 0);
    tool::Verifier verifier(site.env(), remotetest::kSite, {'C'});
    int asked = 0;
    verifier.Run({}, [&] { return ++asked > c.allowed; });
    EXPECT_TRUE(verifier.stopped());
    EXPECT_EQ(asked, c.allowed + 1) << "a stop is asked once";
    EXPECT_EQ(verifier.boxes(), listtest::kBoxes);
    EXPECT_EQ(verifier.boxesChecked(), c.boxesChecked);
    EXPECT_EQ(verifier.rings(), c.rings);
    EXPECT_EQ(verifier.sound(), c.boxesChecked == 0) << Describe(verifier.damages());
    EXPECT_TRUE(verifier.Repair().empty());
    EXPECT_EQ(std::filesystem::file_size(File(site, "Sensor.inx")), 0u);
  }

  ListSite site;
  dvr::SetStopRequested(true);
  const auto run = RunCaptured({"verify", "--home", site.home()});
  const auto json = RunCaptured({"verify", "--home", site.home(), "--json"});
  dvr::SetStopRequested(false);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "dvrstore: the check was stopped after 0 of 3 boxes; what it found so far is "
            "printed\n");
  EXPECT_EQ(json.exitCode, 1);
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["stopped"], true);
  EXPECT_EQ(report["sound"], false);
}

TEST(VerifyTest, RepairIsRefusedWhileARecorderRecords) {
  ListSite site;
  std::filesystem::resize_file(File(site, "Sensor.inx"), 0);
  tool::StoreOptions options;
  options.home = site.home();
  tool::Store store(options);
  const auto locks = store.LockForRecording();
  const auto repair = RunCaptured({"verify", "--repair", "--home", site.home()});
  EXPECT_EQ(repair.exitCode, 1);
  EXPECT_NE(repair.err.find("another recorder is recording on drive C:"), std::string::npos)
      << repair.err;
  EXPECT_EQ(std::filesystem::file_size(File(site, "Sensor.inx")), 0u);
}

// With the data folder gone, the check says that it found no recording; that fails when the
// settings name a box being written. A write box that no box on the drives carries is damage.
TEST(VerifyTest, AMissingRecordingIsNamed) {
  {
    tooltest::StoreHome home;
    const auto record = RunCaptured({"record", "--home", home.path(), "--cameras", "1",
                                     "--duration", "1", "--size", "64x64", "--box-size", "1M"});
    ASSERT_EQ(record.exitCode, 0) << record.err;
    std::filesystem::remove_all(home.path() + "/C/ZRV");
    const std::string where = "no recording was found on C: " + home.path() + "/C";
    const auto named = RunCaptured({"verify", "--home", home.path()});
    EXPECT_EQ(named.exitCode, 1);
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(named.err,
              "dvrstore: " + where + ", but the settings name box 1 as the box being written\n");
    const auto json = RunCaptured({"verify", "--home", home.path(), "--json"});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out)["recordingFound"], false);

    // A site whose recorder has not chosen a box yet.
    {
      tool::Store store(home.options());
      ASSERT_TRUE(CZUtil::SetRegValue(store.env(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                                      dvr::kCurrentWriteBoxValue, ""));
    }
    const auto none = RunCaptured({"verify", "--home", home.path()});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, where + "\n");
  }
  ListSite site;
  SetSetting(site, dvr::kCurrentWriteBoxValue, "7");
  const auto damages = Verify(site);
  ASSERT_EQ(damages.size(), 1u) << Describe(damages);
  EXPECT_EQ(damages[0].what,
            "CurrentWriteBox names box 7 as the box being written, but no box on the drives "
            "carries that id");
}

}  // namespace
