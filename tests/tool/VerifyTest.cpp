// verify: passes on a sound recording, and names each damage with its file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Verifier.h"
#include "support/HostBytes.h"
#include "tool/ListSite.h"

namespace {

using listtest::ListSite;
using listtest::RunCaptured;

// Record and field offsets of the formats.
constexpr int64_t kRecord = 40;
// Record k of a .bix file starts at kIndexHeader + k * kRecord, so the dwDataOffset of record 5,
// four bytes into it, lies at 1080 + 200 + 4 = 1284.
constexpr int64_t kIndexHeader = 1080;
// Ring slots begin at byte 44 of an .inx file, so slot 2 starts at 44 + 96 = 140. A ring pointer
// is sound only on such a boundary.
constexpr int64_t kRingSlot = 48;
// Entries of Box.lst begin at byte 20. An entry is a 4-byte lBoxID followed by 64 bytes of szName,
// which makes up the 68.
constexpr int64_t kListRecord = 68;

// Writes the low `size` bytes of `value`, little-endian, at `offset` of a host file.
void Patch(const std::string& path, int64_t offset, uint64_t value, int size) {
  // Opening for both reading and writing keeps the rest of the file and fails on a missing one. A
  // failed ASSERT here leaves Patch alone; the calling test goes on.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.good()) << path;
  file.seekp(offset);
  // The low byte goes out first, so 0x5A5256B6 is stored as B6 56 52 5A. The size must not exceed
  // 8, as a shift by 64 bits is undefined.
  for (int i = 0; i < size; ++i) file.put(static_cast<char>(value >> (8 * i)));
  ASSERT_TRUE(file.good()) << path;
}

// Reads a little-endian field so that a case can derive its damage from what the recording holds.
// Bytes that can't be read count as 0, since the buffer starts zeroed and no error is raised.
uint32_t ReadU32(const std::string& path, int64_t offset) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(offset);
  uint8_t bytes[4] = {};
  file.read(reinterpret_cast<char*>(bytes), 4);
  // The top byte is widened before the shift, because 128 or more shifted by 24 doesn't fit a
  // signed int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Builds a new Verifier for each call, so damages of an earlier run can't mix with those of the
// present state of the files.
std::vector<tool::Damage> Verify(const ListSite& site) {
  tool::Verifier verifier(site.env(), remotetest::kSite, {'C'});
  verifier.Run();
  return verifier.damages();
}

// The size test comes first: for a text shorter than the tail, the subtraction would wrap around.
// Callers put a slash before a file name, so that a longer name with the same ending doesn't
// match.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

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

// One way to spoil a fresh recording, with the report it must cause. NamesEachDamageWithItsFile
// runs the cases one by one.
struct DamageCase {
  const char* name;
  // Gets the site as an argument instead of capturing one, because the table is built once while
  // each case runs on a site of its own.
  std::function<void(const ListSite&)> damage;
  // The file that must be named for it, and what its line must say.
  std::string file;
  // Searched for as a part of the damage text, so it can stop before numbers that depend on the
  // recording, such as the offset in "record 9: the payload at dwDataOffset".
  std::string phrase;
  // Other files that may be named too, since the damage reaches them (ring entries that name
  // the records of a box that is cut, for one).
  std::vector<std::string> alsoNamed = {};
};

// Builds the host path of a box file from its number: id 1 with "bix" ends in 00000001.bix. Those
// 12 characters and the closing zero fit the 16 bytes of the buffer.
std::string Box(const ListSite& site, int id, const char* extension) {
  char name[16];
  std::snprintf(name, sizeof(name), "%08d.%s", id, extension);
  return site.folder() + "/" + name;
}

std::string File(const ListSite& site, const char* name) { return site.folder() + "/" + name; }

// The table is built on the first call and shared afterwards. Unless a case lists more files in
// alsoNamed, a report against any file but its own fails the test.
const std::vector<DamageCase>& DamageCases() {
  static const std::vector<DamageCase> cases = {
      {"flipped magic in a .bix",
       [](const ListSite& s) { Patch(Box(s, 1, "bix"), 0, 0x5A5256B6, 4); }, "00000001.bix",
       "dwMagic 0x5A5256B6"},
      {"payload offset beyond its .box file",
       [](const ListSite& s) {
         // 0x7FFFFF00 is the 2147483392 of the expected phrase, far past the end of the .box file
         // yet still positive as a signed 32-bit number.
         Patch(Box(s, 2, "bix"), kIndexHeader + 5 * kRecord + 4, 0x7FFFFF00, 4);
       },
       "00000002.bix", "record 5: the payload at dwDataOffset 2147483392"},
      {"payload inside the .box header",
       [](const ListSite& s) { Patch(Box(s, 2, "bix"), kIndexHeader + 7 * kRecord + 4, 8, 4); },
       "00000002.bix", "record 7: dwDataOffset 8 lies in the .box header"},
      {"overlapping payloads",
       [](const ListSite& s) {
         // Record 9 is made to start one byte after record 8 does, hence inside its payload. The
         // offset is read from the file, so the case holds wherever the payloads lie.
         const uint32_t previous = ReadU32(Box(s, 3, "bix"), kIndexHeader + 8 * kRecord + 4);
         Patch(Box(s, 3, "bix"), kIndexHeader + 9 * kRecord + 4, previous + 1, 4);
       },
       "00000003.bix", "record 9: the payload at dwDataOffset"},
      {"payload video length beyond its size",
       [](const ListSite& s) {
         // The index record tells where the payload starts in the .box file. The first four bytes
         // there are then set to 16777215, more than the payload can hold.
         const uint32_t offset = ReadU32(Box(s, 1, "bix"), kIndexHeader + 4 * kRecord + 4);
         Patch(Box(s, 1, "box"), offset, 0x00FFFFFF, 4);
       },
       "00000001.box", "the payload of record 4 at offset"},
      {"record item number",
       [](const ListSite& s) { Patch(Box(s, 1, "bix"), kIndexHeader + 3 * kRecord, 77, 4); },
       "00000001.bix", "record 3: dwItemNo 77 is not 4"},
      {"record camera outside the mask",
       [](const ListSite& s) { Patch(Box(s, 1, "bix"), kIndexHeader + 4 * kRecord + 16, 9, 1); },
       "00000001.bix", "record 4: byCamera 9 is not in dwCameraMask 0x00000007"},
      {"records out of time order",
       [](const ListSite& s) {
         // The time of a record is 12 bytes into it. 1000 is earlier than the time of the record
         // before, which the phrase reports as a break in the order.
         Patch(Box(s, 3, "bix"), kIndexHeader + 13 * kRecord + 12, 1000, 4);
       },
       "00000003.bix", "record 13: lTime 1000 is before"},
      {"sub-block table entry set in a recorded box",
       [](const ListSite& s) { Patch(Box(s, 2, "bix"), 52 + 3, 1, 1); }, "00000002.bix",
       "abySubBlock holds 1 set entries, the first at 3"},
      {"record count beyond the file's room",
       [](const ListSite& s) { Patch(Box(s, 1, "bix"), 28, 1'000'000, 4); }, "00000001.bix",
       "lItemCount 1000000 exceeds the file's room of 700 records"},
      {"a short .bix header",
       [](const ListSite& s) { std::filesystem::resize_file(Box(s, 3, "bix"), 500); },
       "00000003.bix",
       "the header is short: 500 of 1080 bytes",
       {"Time.inx", "Box.lst"}},
      {"a missing .box file", [](const ListSite& s) { std::filesystem::remove(Box(s, 2, "box")); },
       "00000002.bix", "no frame data file 00000002.box"},
      {".box header naming another box",
       [](const ListSite& s) { Patch(Box(s, 3, "box"), 24, 12, 4); }, "00000003.box",
       "lBoxID 12 differs from the .bix's 3"},
      {"two boxes with one id",
       [](const ListSite& s) {
         // Both files of the box carry the id, so both are changed. With the .bix alone patched,
         // the two would disagree and the damage of the previous case would show up in the .box.
         Patch(Box(s, 3, "bix"), 24, 2, 4);
         Patch(Box(s, 3, "box"), 24, 2, 4);
       },
       "00000003.bix",
       "lBoxID 2 is carried by",
       {"Time.inx", "Box.lst"}},
      {"ring end pointer off its slots",
       [](const ListSite& s) {
         // One byte more moves the pointer off its slot boundary, whichever slot it named before.
         Patch(File(s, "Time.inx"), 36, ReadU32(File(s, "Time.inx"), 36) + 1, 4);
       },
       "Time.inx", "dwEndPos"},
      {"ring start pointer beyond its slots",
       [](const ListSite& s) { Patch(File(s, "Motion.inx"), 32, 44 + 9 * kRingSlot, 4); },
       "Motion.inx", "dwStartPos 476 is off the ring's slots"},
      {"ring of another kind", [](const ListSite& s) { Patch(File(s, "Sensor.inx"), 28, 0, 4); },
       "Sensor.inx", "lKind 0 is not 2"},
      {"ring entry naming no box",
       [](const ListSite& s) { Patch(File(s, "Time.inx"), 44 + 0 * kRingSlot, 999, 4); },
       "Time.inx", "slot 0: lBoxID 999 names no box"},
      {"ring entry naming another frame",
       [](const ListSite& s) { Patch(File(s, "Time.inx"), 44 + 2 * kRingSlot + 12, 5, 4); },
       "Time.inx", "slot 2: frame"},
      {"a missing ring",
       [](const ListSite& s) { std::filesystem::remove(File(s, "PreAlarm.inx")); }, "PreAlarm.inx",
       "missing"},
      {"box list entry with another box's id",
       [](const ListSite& s) { Patch(File(s, "Box.lst"), 20 + 1 * kListRecord, 99, 4); }, "Box.lst",
       "entry 1: lBoxID 99, but 00000002.bix carries box id 2"},
      {"box list entry without a terminator",
       [](const ListSite& s) {
         // Fills bytes 24 to 87, all 64 of the name in entry 0, and stops right before entry 1 at
         // byte 88.
         for (int i = 0; i < 64; ++i) Patch(File(s, "Box.lst"), 20 + 4 + i, 'x', 1);
       },
       "Box.lst", "entry 0 (lBoxID 1): szName has no terminator"},
      {"box list entry naming a box that is gone",
       [](const ListSite& s) { Patch(File(s, "Box.lst"), 20 + 2 * kListRecord + 4 + 7, '9', 1); },
       "Box.lst", "entry 2 names box 00000009 (lBoxID 3), whose files are missing"},
      {"box list count beyond its records",
       [](const ListSite& s) { Patch(File(s, "Box.lst"), 8, 0xFFFFFFFF, 4); }, "Box.lst",
       "dwCount 4294967295, but the file holds 3 whole records"},
  };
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
  // Offsets run from `from` up to but not including `to`. The step of 341 visits the sub-block
  // table at 52, 393, 734 and 1075.
  struct Area {
    std::string file;
    int64_t from;
    int64_t to;
    int64_t step;
  };
  const std::vector<Area> areas = {
      {Box(site, 1, "bix"), 0, 52, 2},
      {Box(site, 1, "bix"), 52, kIndexHeader, 341},  // the sub-block table
      {Box(site, 1, "bix"), kIndexHeader, kIndexHeader + 4 * kRecord, 2},
      {Box(site, 1, "box"), 0, 32, 2},
      {Box(site, 1, "box"), 32, 152, 3},
      {File(site, "Time.inx"), 0, 44 + 3 * kRingSlot, 2},
      {File(site, "Motion.inx"), 0, 44, 4},
      {File(site, "Box.lst"), 0, 20 + 3 * kListRecord, 3},
  };
  for (const Area& area : areas) {
    // Read once, before the first patch, so it supplies the true value of each byte to put back.
    const auto original = dvrtest::ReadHost(area.file);
    // Guards the indexing below: an area longer than its file would read past the end of the copy.
    ASSERT_GE(original.size(), static_cast<size_t>(area.to)) << area.file;
    for (int64_t at = area.from; at < area.to; at += area.step) {
      const uint8_t kept = original[static_cast<size_t>(at)];
      // Such a byte would stay as it is, and the run would check nothing new.
      if (kept == 0xFF) continue;
      Patch(area.file, at, 0xFF, 1);
      // No damage is demanded, as a changed byte need not break a rule. What counts is that Run
      // returns and that the reported paths start with the folder.
      for (const tool::Damage& d : Verify(site))
        ASSERT_EQ(d.file.rfind(site.folder() + "/", 0), 0u) << d.file << ": " << d.what;
      // The byte must be restored before the next one is tried, otherwise the bad bytes would pile
      // up.
      Patch(area.file, at, kept, 1);
    }
  }
  // A sound result at the end shows that the patches have all been undone.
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

}  // namespace
