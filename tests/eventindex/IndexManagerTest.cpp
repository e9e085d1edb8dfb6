/*
 * Exercises an event index kept as a ring in a file: a 44-byte header, then slots of 48 bytes.
 * Tests make such a file with Create, CreateRing or a hand-built image, and register it through
 * SetIndexFileName, which must come before the adding, removing and fetching calls. They then
 * compare result codes, the header in memory and the bytes on disk. The start and end positions
 * are byte offsets; equal positions mean an empty ring, and one slot stays unused so that a full
 * ring never looks empty. The fault-injecting environment counts file accesses and makes chosen
 * ones fail, to show what state an error leaves behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "eventindex/IndexFileBuilder.h"
#include "eventindex/IndexManager.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dvrtest::IndexFileImage;
using dvrtest::MakeEntry;
using dvrtest::ProbedIndexManager;
using dvrtest::SlotPos;

// 1'700'000'040 is 28'333'334 times 60. Searches and removals work by the minute, so the offsets
// used below depend on this being an exact multiple: kT + 59 is still in the first minute and kT +
// 60 is in the next.
constexpr int32_t kT = 1'700'000'040;  // a minute start

class IndexManagerTest : public ::testing::Test {
 protected:
  // Logical gives the path handed to the manager and Host the place of the same file in the
  // temporary folder. A test can thus prepare or inspect a file without going through the code
  // under test.
  std::string Logical(const std::string& name) const { return "C:\\" + name; }
  std::string Host(const std::string& name) const { return home_.path() + "/C/" + name; }

  // Saves an image as `name` and points a manager at it.
  void Install(const IndexFileImage& image, CIndexManager* manager,
               const std::string& name = "Time.inx") {
    // The image must be on disk before the name is registered, because registration opens the
    // file, measures the ring and loads its header. A failed ASSERT in this helper only returns
    // from the helper; the calling test goes on.
    image.Save(Host(name));
    ASSERT_EQ(manager->SetIndexFileName(Logical(name)), rc::kOk);
  }

  // True when another thread can take the manager's lock right now.
  static bool LockIsFree(ProbedIndexManager* manager) {
    // The attempt needs a second thread: the thread that holds a lock cannot test it by itself,
    // since try_lock by the owner is undefined for a plain mutex and succeeds for a recursive one.
    // The join comes before the result is read.
    std::atomic<bool> taken{false};
    std::thread other([&] {
      if (manager->lock().try_lock()) {
        taken = true;
        manager->lock().unlock();
      }
    });
    other.join();
    return taken;
  }

  // GoogleTest builds a new fixture object for each test, so this member exists before the test
  // body starts and outlives the managers declared in the body.
  dvrtest::TempHome home_;
};

// --- Create ---------------------------------------------------------------------------------

TEST_F(IndexManagerTest, CreateWritesFourEmptyRingsOfTheirLengths) {
  struct Case {
    int timeLength;
    int otherLength;
  };
  // 140 = 44 + 2 * 48 is the smallest ring allowed. 208 and 10044 are not whole numbers of slots
  // and leave tails of 20 and 16 bytes, yet the file must have exactly the length asked for. The
  // second round writes over the files of the first, so Time.inx also has to shrink from 188 to
  // 140 bytes.
  for (Case c : {Case{188, 208}, Case{140, 10044}}) {
    SCOPED_TRACE(c.timeLength);
    ASSERT_EQ(
        CIndexManager::Create(Logical(""), dvrtest::kIndexSite, -5, c.timeLength, c.otherLength),
        rc::kOk);
    for (int32_t kind = 0; kind < kIndexKindCount; ++kind) {
      std::string host = Host(kIndexFileNames[kind]);
      ASSERT_TRUE(fs::exists(host)) << host;
      EXPECT_EQ(fs::file_size(host),
                static_cast<uintmax_t>(kind == 0 ? c.timeLength : c.otherLength));
      tagTIMEEVENTINDEXHEADER h = dvrtest::ReadHostHeader(host);
      // The unary plus passes a copy of the value, so the reference parameters of EXPECT_EQ do not
      // bind to the struct member itself.
      EXPECT_EQ(+h.dwMagic, 0x5A525649u);
      EXPECT_EQ(+h.dwReserved, 0u);
      EXPECT_TRUE(h.guidSite == dvrtest::kIndexSite);
      EXPECT_EQ(+h.lIdentify, -5);
      EXPECT_EQ(+h.lKind, kind);
      EXPECT_EQ(+h.dwStartPos, 44u);
      EXPECT_EQ(+h.dwEndPos, 44u);
      EXPECT_EQ(+h.dwReserved2, 0u);
    }
  }
  // Creating again empties a file that holds entries.
  CIndexManager manager;
  ASSERT_EQ(manager.SetIndexFileName(Logical("Time.inx")), rc::kOk);
  // This add moves the end from 44 to 92, so the 44 read at the end can only come from the second
  // Create.
  ASSERT_EQ(manager.AddIndex(MakeEntry(kT, 1)), rc::kOk);
  ASSERT_EQ(CIndexManager::Create(Logical(""), dvrtest::kIndexSite, 0, 188, 188), rc::kOk);
  EXPECT_EQ(dvrtest::ReadHostHeader(Host("Time.inx")).dwEndPos, 44u);
}

TEST_F(IndexManagerTest, CreateRefusesARingThatCannotHoldOneEntryBeforeTouchingAnyFile) {
  struct Case {
    int timeLength;
    int otherLength;
  };
  // Two slots are the minimum because one stays unused: 139 is a byte short of 44 + 2 * 48. Cases
  // such as 188/139 have a valid first length and still must leave no Time.inx, so both lengths
  // have to be checked before the first file is made.
  for (Case c : {Case{139, 188}, Case{188, 139}, Case{0, 188}, Case{43, 188}, Case{-1, -1},
                 Case{188, 91}, Case{92, 92}}) {
    SCOPED_TRACE(std::to_string(c.timeLength) + "/" + std::to_string(c.otherLength));
    EXPECT_EQ(
        CIndexManager::Create(Logical(""), dvrtest::kIndexSite, 0, c.timeLength, c.otherLength),
        rc::kBadArgument);
    for (const char* name : kIndexFileNames) EXPECT_FALSE(fs::exists(Host(name))) << name;
  }
  EXPECT_EQ(CIndexManager::Create(Logical(""), dvrtest::kIndexSite, 0, 140, 140), rc::kOk);
}

TEST_F(IndexManagerTest, CreateJoinsTheFolderTextAndTheNameWithoutASeparator) {
  // The folder has to exist. Without it, a Create that did insert a separator would fail for lack
  // of a folder instead of producing the files looked for under data/.
  fs::create_directories(Host("data"));
  ASSERT_EQ(CIndexManager::Create("C:\\data", dvrtest::kIndexSite, 0, 188, 188), rc::kOk);
  for (const char* name : kIndexFileNames) {
    EXPECT_TRUE(fs::exists(Host(std::string("data") + name))) << name;
    EXPECT_FALSE(fs::exists(Host("data/") + name)) << name;
  }
}

TEST_F(IndexManagerTest, CreateStopsAtTheFirstFileThatCannotBeCreated) {
  dvr::FaultInjectionEnv env;
  // The files are made in the order Time, PreAlarm, Sensor, Motion. Failing the third shows that
  // the two made earlier are not taken back and that the fourth is not attempted.
  env.FailOpens([](const std::string& path) { return path.find("Sensor") != std::string::npos; });
  EXPECT_EQ(CIndexManager::Create(Logical(""), dvrtest::kIndexSite, 0, 188, 188, &env),
            rc::kCreateFailed);
  EXPECT_TRUE(fs::exists(Host("Time.inx")));
  EXPECT_TRUE(fs::exists(Host("PreAlarm.inx")));
  EXPECT_FALSE(fs::exists(Host("Sensor.inx")));
  EXPECT_FALSE(fs::exists(Host("Motion.inx")));
  EXPECT_EQ(CIndexManager::Create("X:\\", dvrtest::kIndexSite, 0, 188, 188), rc::kCreateFailed);
}

// --- The ring --------------------------------------------------------------------------------

TEST_F(IndexManagerTest, FreshRingHoldsNothing) {
  ASSERT_EQ(CIndexManager::Create(Logical(""), dvrtest::kIndexSite, 0, 1000, 1000), rc::kOk);
  CIndexManager manager;
  ASSERT_EQ(manager.SetIndexFileName(Logical("Motion.inx")), rc::kOk);
  EXPECT_EQ(manager.GetIndexCount(), 0u);
  tagTimeIndex out;
  EXPECT_EQ(manager.GetIndexItem(kT, &out, 0), rc::kNoEventEntry);
  EXPECT_EQ(manager.GetIndexItem(kT, &out, 1), rc::kNoEventEntry);
  EXPECT_EQ(manager.RemoveIndex(kT), rc::kNoEventEntry);
  EXPECT_EQ(+manager.GetIndexHeader()->lKind, kIndexKindMotion);
}

// A file of 188 bytes has three slots at 44, 92 and 140 and takes two entries; 208 bytes add
// a tail that is never written.
TEST_F(IndexManagerTest, AddIndexFollowsTheWorkedExampleStepByStep) {
  struct Step {
    uint32_t start, end, count, writtenAt;
  };
  // The third add writes at 140 and moves the end to 188, the ring end. Keeping the start at 44
  // would fill all three slots, so the start goes to 92. The fourth add finds the end at 188 and
  // writes at 44 instead, giving 140/92. The fifth would bring the end to 140, equal to the start,
  // which would read as empty; the start therefore steps on past the ring end to 44.
  const Step steps[] = {{44, 92, 1, 44},  {44, 140, 2, 92}, {92, 188, 2, 140},
                        {140, 92, 2, 44}, {44, 140, 2, 92}, {92, 188, 2, 140}};
  for (int length : {188, 208}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(CIndexManager::Create(Logical(""), dvrtest::kIndexSite, 0, length, length), rc::kOk);
    dvr::FaultInjectionEnv env;
    CIndexManager manager(&env);
    ASSERT_EQ(manager.SetIndexFileName(Logical("Time.inx")), rc::kOk);
    EXPECT_EQ(+manager.GetIndexHeader()->dwStartPos, 44u);
    EXPECT_EQ(+manager.GetIndexHeader()->dwEndPos, 44u);
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      const Step& s = steps[i];
      // Registration has already opened the file, so the counters are cleared to measure one add
      // alone: a single open and two writes, 48 bytes of entry and 44 of header.
      env.ResetCounters();
      ASSERT_EQ(manager.AddIndex(MakeEntry(kT + 60 * i, i)), rc::kOk);
      EXPECT_EQ(env.counters().opens, 1);
      EXPECT_EQ(env.counters().writes, 2);
      EXPECT_EQ(env.counters().bytesWritten, 48 + 44);
      EXPECT_EQ(+manager.GetIndexHeader()->dwStartPos, s.start);
      EXPECT_EQ(+manager.GetIndexHeader()->dwEndPos, s.end);
      EXPECT_EQ(manager.GetIndexCount(), s.count);
      EXPECT_EQ(env.counters().opens, 1);  // the count needs no file access
      tagTIMEEVENTINDEXHEADER onDisk = dvrtest::ReadHostHeader(Host("Time.inx"));
      EXPECT_EQ(+onDisk.dwStartPos, s.start);
      EXPECT_EQ(+onDisk.dwEndPos, s.end);
      std::vector<uint8_t> bytes = dvrtest::ReadHostFile(Host("Time.inx"));
      ASSERT_EQ(bytes.size(), static_cast<size_t>(length));
      tagTimeIndex written;
      // The entry is copied out because a byte buffer gives no promise of the alignment the struct
      // needs. The box number equals the step number, which proves that this add wrote this slot.
      std::memcpy(&written, bytes.data() + s.writtenAt, sizeof(written));
      EXPECT_EQ(+written.lBoxID, i);
      for (size_t k = 188; k < bytes.size(); ++k) ASSERT_EQ(bytes[k], 0) << k;
    }
    // The two newest entries remain, oldest first.
    tagTimeIndex out;
    ASSERT_EQ(manager.GetIndexItem(kT, &out, 0), rc::kOk);
    EXPECT_EQ(+out.lBoxID, 4);
    ASSERT_EQ(manager.GetIndexItem(kT + 3600, &out, 1), rc::kOk);
    EXPECT_EQ(+out.lBoxID, 5);
  }
}

TEST_F(IndexManagerTest, AddIndexKeepsTheNewestEntriesOfALongRun) {
  // Seven slots hold six entries. The loop of 40 adds passes the ring end several times, so a
  // mistake in wrapping shows up as a wrong oldest or newest entry.
  ASSERT_EQ(CIndexManager::Create(Logical(""), dvrtest::kIndexSite, 0, 44 + 48 * 7, 188), rc::kOk);
  CIndexManager manager;
  ASSERT_EQ(manager.SetIndexFileName(Logical("Time.inx")), rc::kOk);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(manager.AddIndex(MakeEntry(kT + 60 * i, i)), rc::kOk);
    ASSERT_EQ(manager.GetIndexCount(), static_cast<uint32_t>(std::min(i + 1, 6)));
    // The oldest entry is the one added five adds ago (or the first).
    tagTimeIndex out;
    // Direction 0 looks for the first entry from the given time on, so time 0 yields the oldest.
    // Direction 1 looks for the latest entry up to the given time. After the add with i = 39 the
    // oldest is box 34, the newest box 39.
    ASSERT_EQ(manager.GetIndexItem(0, &out, 0), rc::kOk);
    EXPECT_EQ(+out.lBoxID, std::max(0, i - 5));
    ASSERT_EQ(manager.GetIndexItem(kT + 60 * i, &out, 1), rc::kOk);
    EXPECT_EQ(+out.lBoxID, i);
  }
}

// Entries at kT, +60, +130, +250 and +400 seconds in a ring of six slots, laid out from slot 0
// (unwrapped), from slot 1 (unwrapped, the newest entry in the last slot, so that the end lies at
// the ring end) and from slot 4 (wrapped after two entries).
TEST_F(IndexManagerTest, RemoveIndexDropsTheFoundEntryAndEveryOlderOne) {
  const std::vector<int32_t> times = {kT, kT + 60, kT + 130, kT + 250, kT + 400};
  struct Case {
    int32_t removeAt;
    int32_t result;
    uint32_t dropped;  // entries dropped
  };
  // The time is taken as its whole minute, and the latest entry up to the end of that minute is
  // the one found. For kT + 200 the minute runs from +180 to +239 and holds nothing, so the entry
  // at +130 is found and three entries go. For kT + 410 the minute runs from +360 to +419 and
  // includes the entry at +400, so all five go.
  const Case cases[] = {
      {kT - 60, rc::kNoEventEntry, 0},  // the minute ends before the oldest entry
      {kT - 1, rc::kNoEventEntry, 0},   // the minute before the oldest entry's minute
      {kT + 59, rc::kOk, 1},            // the oldest entry's minute
      {kT + 200, rc::kOk, 3},           // between entries: the latest before goes too
      {kT + 250, rc::kOk, 4},          {kT + 410, rc::kOk, 5},  // the newest entry's minute: empty
      {kT + 430, rc::kOk, 5},                                   // after the newest entry: empty
      {kT + 9999, rc::kOk, 5},
  };
  for (uint32_t startSlot : {0u, 1u, 4u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(startSlot) + " remove at " + std::to_string(c.removeAt - kT));
      // The image is built anew for each case because a removal rewrites the file; a shared one
      // would carry the result of the previous case along.
      IndexFileImage image = IndexFileImage::Ring(6, startSlot, times);
      CIndexManager manager;
      Install(image, &manager);
      const tagTIMEEVENTINDEXHEADER before = image.header();
      EXPECT_EQ(manager.RemoveIndex(c.removeAt), c.result);
      const uint32_t left = static_cast<uint32_t>(times.size()) - c.dropped;
      EXPECT_EQ(manager.GetIndexCount(), left);
      tagTIMEEVENTINDEXHEADER onDisk = dvrtest::ReadHostHeader(Host("Time.inx"));
      // A removal that takes the last entry does not leave the two positions equal somewhere in
      // the middle: both go back to the first slot.
      if (left == 0) {
        EXPECT_EQ(+onDisk.dwStartPos, 44u);
        EXPECT_EQ(+onDisk.dwEndPos, 44u);
      } else {
        // A partial removal moves only the start. With startSlot 4 and three entries dropped, the
        // new start is slot (4 + 3) % 6 = 1, at byte 92, while the end stays where it was.
        EXPECT_EQ(+onDisk.dwStartPos, SlotPos((startSlot + c.dropped) % 6));
        EXPECT_EQ(+onDisk.dwEndPos, +before.dwEndPos);
        tagTimeIndex oldest;
        ASSERT_EQ(manager.GetIndexItem(0, &oldest, 0), rc::kOk);
        // Boxes are numbered from 0 in the order of the times, so the number of the oldest
        // remaining box equals the number of entries dropped.
        EXPECT_EQ(+oldest.lBoxID, static_cast<int32_t>(c.dropped));
      }
      // The header in memory must match the file after refused removals too, since later calls
      // such as GetIndexCount answer from memory.
      EXPECT_EQ(+onDisk.dwStartPos, +manager.GetIndexHeader()->dwStartPos);
      EXPECT_EQ(+onDisk.dwEndPos, +manager.GetIndexHeader()->dwEndPos);
    }
  }
}

TEST_F(IndexManagerTest, RemoveIndexOfOneMinuteOfSeveralEntriesKeepsOnlyLaterEntries) {
  // Entries of one minute are not told apart: the found one and everything older go.
  const std::vector<int32_t> times = {kT, kT + 5, kT + 10, kT + 20, kT + 30, kT + 40, kT + 120};
  for (uint32_t startSlot : {0u, 3u}) {
    IndexFileImage image = IndexFileImage::Ring(9, startSlot, times);
    CIndexManager manager;
    Install(image, &manager);
    ASSERT_EQ(manager.RemoveIndex(kT + 30), rc::kOk);
    // Which of the six entries of the first minute is found is left open, so only bounds are
    // checked. At least the found one goes, leaving at most six of seven, and the entry at +120
    // lies in a later minute and must survive.
    EXPECT_GE(manager.GetIndexCount(), 1u);
    EXPECT_LE(manager.GetIndexCount(), 6u);
    tagTimeIndex newest;
    ASSERT_EQ(manager.GetIndexItem(kT + 120, &newest, 1), rc::kOk);
    EXPECT_EQ(+newest.lBoxID, 6);
  }
}

TEST_F(IndexManagerTest, AddAfterEmptyingRemovalRestartsAtTheFirstSlot) {
  CIndexManager manager;
  // The three entries lie in slots 2, 3 and 0, so the ring is wrapped. After the emptying removal
  // the next add must land at 44, not in slot 1 where the old end pointed.
  Install(IndexFileImage::Ring(4, 2, {kT, kT + 60, kT + 120}), &manager);
  ASSERT_EQ(manager.RemoveIndex(kT + 120), rc::kOk);
  EXPECT_EQ(manager.GetIndexCount(), 0u);
  ASSERT_EQ(manager.AddIndex(MakeEntry(kT + 180, 9)), rc::kOk);
  EXPECT_EQ(+manager.GetIndexHeader()->dwStartPos, 44u);
  EXPECT_EQ(+manager.GetIndexHeader()->dwEndPos, 92u);
}

// --- Fetching --------------------------------------------------------------------------------

TEST_F(IndexManagerTest, GetIndexItemRefusesBadArgumentsWithoutTouchingTheFile) {
  dvr::FaultInjectionEnv env;
  CIndexManager manager(&env);
  Install(IndexFileImage::Ring(4, 0, {kT}), &manager);
  // Installing the image opens the file, so the count starts again here. Zero opens afterwards
  // shows that the arguments are checked before any file access.
  env.ResetCounters();
  tagTimeIndex out;
  EXPECT_EQ(manager.GetIndexItem(-1, &out, 0), rc::kBadArgument);
  EXPECT_EQ(manager.GetIndexItem(-60, &out, 1), rc::kBadArgument);
  EXPECT_EQ(manager.GetIndexItem(kT, nullptr, 0), rc::kBadArgument);
  EXPECT_EQ(env.counters().opens, 0);
  EXPECT_EQ(manager.GetIndexItem(0, &out, 0), rc::kOk);  // 0 is a time like any other
  EXPECT_EQ(+out.frameID.lTime, kT);
}

TEST_F(IndexManagerTest, GetIndexPositionSearchesTheOpenFile) {
  ProbedIndexManager manager;
  Install(IndexFileImage::Ring(5, 0, {kT, kT + 300}), &manager);
  // _GetIndexPosition does not open the file itself, so it is called while WithOpenFile holds it
  // open. An ASSERT that fails in such a lambda leaves only the lambda, and the outer assertion
  // just sees what WithOpenFile returns.
  ASSERT_TRUE(manager.WithOpenFile([&] {
    tagTimeIndex out{};
    EXPECT_EQ(manager._GetIndexPosition(-1, nullptr, &out, 0), rc::kBadArgument);
    // kT + 60 lies between the two entries, so the direction decides: 0 gives the later one at
    // +300, 1 the earlier one at kT.
    EXPECT_EQ(manager._GetIndexPosition(kT + 60, nullptr, &out, 0), rc::kOk);
    EXPECT_EQ(+out.lBoxID, 1);
    // Without an output pointer the search still succeeds, and the entry found can be read from
    // the manager's current entry.
    EXPECT_EQ(manager._GetIndexPosition(kT + 60, nullptr, nullptr, 1), rc::kOk);
    EXPECT_EQ(+manager.curIndex().lBoxID, 0);
    EXPECT_EQ(manager._GetIndexPosition(kT + 600, nullptr, &out, 0), rc::kNoEventEntry);
  }));
}

// --- Names, modes and the loaded file --------------------------------------------------------

TEST_F(IndexManagerTest, PathAndModeAccessors) {
  CIndexManager manager;
  int32_t mode = 0;
  EXPECT_EQ(manager.GetIndexFileOpenMode(&mode), rc::kOk);
  EXPECT_EQ(mode, 0x42);
  EXPECT_EQ(manager.SetIndexFileOpenMode(0x40), rc::kOk);
  EXPECT_EQ(manager.GetIndexFileOpenMode(&mode), rc::kOk);
  EXPECT_EQ(mode, 0x40);
  EXPECT_EQ(manager.GetIndexFileOpenMode(nullptr), rc::kBadArgument);
  EXPECT_EQ(manager.GetIndexFileName(nullptr), rc::kBadArgument);

  // The path is remembered even when the file is missing.
  const std::string path = Logical("Sensor.inx");
  EXPECT_EQ(manager.SetIndexFileName(path), rc::kFileOpenFailed);
  std::string name;
  EXPECT_EQ(manager.GetIndexFileName(&name), rc::kOk);
  EXPECT_EQ(name, path);

  // The path needs one byte more than its length for the terminating zero. A size equal to
  // path.size() is refused, and path.size() + 1 is the smallest that works.
  std::vector<char> buffer(path.size() + 1, 'x');
  EXPECT_EQ(manager.GetPathName(buffer.data(), static_cast<int>(path.size())), rc::kBadArgument);
  EXPECT_EQ(manager.GetPathName(buffer.data(), 0), rc::kBadArgument);
  EXPECT_EQ(manager.GetPathName(nullptr, 100), rc::kBadArgument);
  EXPECT_EQ(manager.GetPathName(buffer.data(), static_cast<int>(buffer.size())), rc::kOk);
  EXPECT_STREQ(buffer.data(), path.c_str());
}

TEST_F(IndexManagerTest, SetIndexFileNameMeasuresTheRing) {
  ProbedIndexManager manager;
  EXPECT_EQ(manager._GetIndexFileEndPosition(), 44u);  // nothing measured yet
  // The 20 bytes after the third slot do not make a whole slot, so the ring ends at 44 + 3 * 48 =
  // 188 and not at the file length of 208.
  Install(IndexFileImage(3, 20), &manager);            // 208 bytes
  EXPECT_EQ(manager._GetIndexFileEndPosition(), 188u);
  EXPECT_FALSE(manager._IsFileEnd(187));
  EXPECT_TRUE(manager._IsFileEnd(188));
  EXPECT_TRUE(manager._IsFileEnd(1000));
  // Compared as unsigned, -1 would become 4294967295 and count as past the end.
  EXPECT_FALSE(manager._IsFileEnd(-1));  // signed comparison
  EXPECT_FALSE(manager._IsIndexOpen());  // no handle is held between calls
  // A failed registration forgets the length.
  EXPECT_EQ(manager.SetIndexFileName(Logical("Missing.inx")), rc::kFileOpenFailed);
  EXPECT_EQ(manager._GetIndexFileEndPosition(), 44u);
}

TEST_F(IndexManagerTest, LoadIndexKeepsAFileOpenUntilTheNextLockedOperation) {
  ProbedIndexManager manager;
  Install(IndexFileImage::Ring(4, 0, {kT}), &manager);
  int32_t mode = 0;
  EXPECT_EQ(manager.GetMode(&mode), rc::kNothingOpen);

  // This ring starts in slot 2 and the registered one in slot 0. The start position in the header
  // therefore tells which of the two files was read last.
  IndexFileImage other = IndexFileImage::Ring(6, 2, {kT, kT + 60, kT + 120});
  other.Save(Host("Other.inx"));
  ASSERT_EQ(manager.LoadIndex(Logical("Other.inx"), 0x40), rc::kOk);
  EXPECT_TRUE(manager._IsIndexOpen());
  EXPECT_EQ(manager.GetMode(&mode), rc::kOk);
  EXPECT_EQ(mode, 0x40);
  EXPECT_EQ(+manager.GetIndexHeader()->dwStartPos, SlotPos(2));
  std::string name;
  manager.GetIndexFileName(&name);
  EXPECT_EQ(name, Logical("Time.inx"));  // the remembered path stays

  // The next locked operation closes it and reads the remembered file with the loaded flags.
  tagTimeIndex out;
  EXPECT_EQ(manager.GetIndexItem(kT, &out, 0), rc::kOk);
  EXPECT_FALSE(manager._IsIndexOpen());
  EXPECT_EQ(manager.GetMode(&mode), rc::kNothingOpen);
  EXPECT_EQ(+manager.GetIndexHeader()->dwStartPos, 44u);

  EXPECT_EQ(manager.LoadIndex(Logical("Missing.inx"), 0x42), rc::kFileOpenFailed);
  EXPECT_FALSE(manager._IsIndexOpen());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
  // so the four bytes are on disk before LoadIndex runs. They are fewer than the 44 of a header.
  std::ofstream(Host("Short.inx")) << "IVRZ";
  EXPECT_EQ(manager.LoadIndex(Logical("Short.inx"), 0x42), rc::kFileOpenFailed);
  EXPECT_FALSE(manager._IsIndexOpen());
}

// --- Bad input -------------------------------------------------------------------------------

TEST_F(IndexManagerTest, AFileThatCannotBeOpenedGives1106) {
  CIndexManager manager;
  Install(IndexFileImage::Ring(4, 0, {kT}), &manager);
  // The file goes away after a good registration, so the manager still knows the name and the ring
  // length. No call may bring the file back, not even the add.
  fs::remove(Host("Time.inx"));
  tagTimeIndex out;
  EXPECT_EQ(manager.AddIndex(MakeEntry(kT, 1)), rc::kFileOpenFailed);
  EXPECT_EQ(manager.RemoveIndex(kT), rc::kFileOpenFailed);
  EXPECT_EQ(manager.GetIndexItem(kT, &out, 0), rc::kFileOpenFailed);
  EXPECT_FALSE(fs::exists(Host("Time.inx")));
}

TEST_F(IndexManagerTest, CorruptedFilesAreRefusedAndLeftUnchanged) {
  struct Case {
    const char* what;
    uint32_t slots;
    uint32_t start, end;
    size_t cutTo;  // 0: keep the whole file
  };
  // The start must name a slot, while the end may also be the ring end: for five slots, SlotPos(5)
  // is valid as an end but not as a start. Two equal positions off the slots must not pass as an
  // empty ring, and 0xFFFFFFF0 + 48 wraps around to 32 in 32 bits. An end at slot 0 with a later
  // start is refused because a run that reaches the ring end is stored with the end there.
  const Case cases[] = {
      {"short header", 5, 44, 44, 20},
      {"header only", 5, 44, 44, 44},
      {"one slot", 1, 44, 44, 0},
      {"no slot", 0, 44, 44, 0},
      {"start beyond the ring", 5, SlotPos(9), SlotPos(1), 0},
      {"end beyond the ring", 5, SlotPos(0), SlotPos(6), 0},
      {"start at the ring end", 5, SlotPos(5), SlotPos(1), 0},
      {"start off a slot boundary", 5, 50, SlotPos(2), 0},
      {"end off a slot boundary", 5, SlotPos(0), 100, 0},
      {"start inside the header", 5, 20, SlotPos(2), 0},
      {"both zero", 5, 0, 0, 0},
      {"both huge", 5, 0xFFFFFFF0u, 0xFFFFFFF0u, 0},
      {"wrapped without a newer run", 5, SlotPos(2), SlotPos(0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IndexFileImage image(c.slots);
    // The slots get plausible entries, so in the cases that keep the whole file the refusal comes
    // from the positions or the number of slots and not from the entries.
    for (uint32_t k = 0; k < c.slots; ++k) image.SetEntry(k, MakeEntry(kT + 60 * k, k));
    image.SetPositions(c.start, c.end);
    if (c.cutTo) image.bytes().resize(c.cutTo);
    image.Save(Host("Time.inx"));
    const std::vector<uint8_t> before = dvrtest::ReadHostFile(Host("Time.inx"));

    CIndexManager manager;
    EXPECT_EQ(manager.SetIndexFileName(Logical("Time.inx")), rc::kFileOpenFailed);
    EXPECT_EQ(manager.GetIndexCount(), 0u);
    tagTimeIndex out;
    EXPECT_EQ(manager.AddIndex(MakeEntry(kT, 1)), rc::kFileOpenFailed);
    EXPECT_EQ(manager.RemoveIndex(kT + 600), rc::kFileOpenFailed);
    EXPECT_EQ(manager.GetIndexItem(kT, &out, 0), rc::kFileOpenFailed);
    EXPECT_EQ(manager.GetIndexItem(kT, &out, 1), rc::kFileOpenFailed);
    EXPECT_EQ(manager.GetIndexCount(), 0u);
    // The bytes are compared after the refused add and removal, so a call that reports failure but
    // has already written something is caught.
    EXPECT_EQ(dvrtest::ReadHostFile(Host("Time.inx")), before);
  }
}

TEST_F(IndexManagerTest, AFileCutShorterThanItsRingIsRefusedAndNotExtended) {
  CIndexManager manager;
  Install(IndexFileImage::Ring(10, 0, {kT, kT + 60, kT + 120}), &manager);
  // The file shrinks from ten slots to four. Its start at 44 and end at 188 would be valid in a
  // ring of four, so the refusal must come from comparing the file with the length measured at
  // registration.
  fs::resize_file(Host("Time.inx"), 44 + 48 * 4);
  tagTimeIndex out;
  EXPECT_EQ(manager.AddIndex(MakeEntry(kT + 180, 3)), rc::kFileOpenFailed);
  EXPECT_EQ(manager.GetIndexItem(kT, &out, 1), rc::kFileOpenFailed);
  EXPECT_EQ(manager.RemoveIndex(kT), rc::kFileOpenFailed);
  EXPECT_EQ(fs::file_size(Host("Time.inx")), 44u + 48 * 4);
  // Measured again, the shorter ring is sound.
  ASSERT_EQ(manager.SetIndexFileName(Logical("Time.inx")), rc::kOk);
  EXPECT_EQ(manager.GetIndexItem(kT + 120, &out, 1), rc::kOk);
  EXPECT_EQ(+out.lBoxID, 2);
}

TEST_F(IndexManagerTest, ReadsBeyondTheEndOfTheFileGiveZeroBytes) {
  ProbedIndexManager manager;
  Install(IndexFileImage::Ring(4, 0, {kT}), &manager);
  ASSERT_TRUE(manager.WithOpenFile([&] {
    tagTimeIndex out;
    std::memset(&out, 0xAB, sizeof(out));
    // The file is 236 bytes long and the read starts at 216, so 20 bytes come from the file and 28
    // must be zero. The cursor goes to 216 + 48 = 264, that is, 28 past the end. The 0xAB fill
    // makes any byte left unset visible.
    EXPECT_EQ(manager.ReadEntryAt(44 + 48 * 4 - 20, &out), 20u);  // the last 20 bytes
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&out);
    for (size_t i = 20; i < sizeof(out); ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(manager.cursor(), 44 + 48 * 4 + 28);  // moved by a whole entry
    std::memset(&out, 0xAB, sizeof(out));
    EXPECT_EQ(manager.ReadEntryAt(10000, &out), 0u);
    for (size_t i = 0; i < sizeof(out); ++i) ASSERT_EQ(bytes[i], 0) << i;
  }));
}

// --- Locking and file errors -----------------------------------------------------------------

TEST_F(IndexManagerTest, AFileErrorLeavesTheLockFreeAndTheFileClosed) {
  dvr::FaultInjectionEnv env;
  ProbedIndexManager manager(&env);
  Install(IndexFileImage::Ring(6, 0, {kT, kT + 60}), &manager);
  tagTimeIndex out;

  env.FailReads(true);
  EXPECT_THROW(manager.AddIndex(MakeEntry(kT + 120, 2)), CFileException);
  EXPECT_FALSE(manager._IsIndexOpen());
  EXPECT_TRUE(LockIsFree(&manager));
  EXPECT_THROW(manager.GetIndexItem(kT, &out, 0), CFileException);
  EXPECT_THROW(manager.RemoveIndex(kT), CFileException);
  EXPECT_THROW(manager.SetIndexFileName(Logical("Time.inx")), CFileException);
  EXPECT_FALSE(manager._IsIndexOpen());
  EXPECT_TRUE(LockIsFree(&manager));
  env.FailReads(false);

  // A full disk while the entry is written leaves the header on disk as it was.
  ASSERT_EQ(manager.SetIndexFileName(Logical("Time.inx")), rc::kOk);
  // With 0 the first write already fails; -1 switches the failure off again.
  env.FailWritesAfter(0);
  EXPECT_THROW(manager.AddIndex(MakeEntry(kT + 120, 2)), CFileException);
  EXPECT_FALSE(manager._IsIndexOpen());
  EXPECT_TRUE(LockIsFree(&manager));
  env.FailWritesAfter(-1);
  EXPECT_EQ(dvrtest::ReadHostHeader(Host("Time.inx")).dwEndPos, SlotPos(2));

  // The ring stays usable.
  ASSERT_EQ(manager.AddIndex(MakeEntry(kT + 120, 2)), rc::kOk);
  EXPECT_EQ(manager.GetIndexCount(), 3u);
  ASSERT_EQ(manager.GetIndexItem(kT + 120, &out, 1), rc::kOk);
  EXPECT_EQ(+out.lBoxID, 2);

  // A read-only open mode makes the add fail the same way.
  manager.SetIndexFileOpenMode(0x40);
  EXPECT_THROW(manager.AddIndex(MakeEntry(kT + 180, 3)), CFileException);
  EXPECT_TRUE(LockIsFree(&manager));
  EXPECT_EQ(dvrtest::ReadHostHeader(Host("Time.inx")).dwEndPos, SlotPos(3));
}

// The worked example after its third add (92/188): the next entry goes to the first slot. A
// write that fails there leaves the header in memory as the file holds it.
TEST_F(IndexManagerTest, AFailedAddAtTheRingEndKeepsTheHeaderAsOnDisk) {
  dvr::FaultInjectionEnv env;
  CIndexManager manager(&env);
  // Entries in slots 1 and 2 put the start at 92 and the end at 188.
  Install(IndexFileImage::Ring(3, 1, {kT, kT + 60}), &manager);
  env.FailWritesAfter(0);
  EXPECT_THROW(manager.AddIndex(MakeEntry(kT + 120, 2)), CFileException);
  env.FailWritesAfter(-1);
  // If the end were wrapped to 44 before the write succeeded, the failed add would leave 92/44 in
  // memory, which is a form refused as corrupt on disk. The retry below then follows the ordinary
  // step to 140/92.
  EXPECT_EQ(+manager.GetIndexHeader()->dwStartPos, 92u);
  EXPECT_EQ(+manager.GetIndexHeader()->dwEndPos, 188u);
  EXPECT_EQ(manager.GetIndexCount(), 2u);
  ASSERT_EQ(manager.AddIndex(MakeEntry(kT + 120, 2)), rc::kOk);
  EXPECT_EQ(+manager.GetIndexHeader()->dwStartPos, 140u);
  EXPECT_EQ(+manager.GetIndexHeader()->dwEndPos, 92u);
}

TEST_F(IndexManagerTest, ConcurrentAddsOnOneManagerDoNotInterleave) {
  // 401 slots hold 400 entries, exactly the 4 * 100 that the threads add, so no entry is pushed
  // out and a missing one can only be a lost add.
  ASSERT_EQ(CIndexManager::Create(Logical(""), dvrtest::kIndexSite, 0, 44 + 48 * 401, 188),
            rc::kOk);
  CIndexManager manager;
  ASSERT_EQ(manager.SetIndexFileName(Logical("Time.inx")), rc::kOk);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&manager, t] {
      for (int i = 0; i < 100; ++i) manager.AddIndex(MakeEntry(kT, t * 100 + i));
    });
  for (auto& th : threads) th.join();
  // Registering again reloads the header from disk, so the count reflects what was written and not
  // only what this manager held in memory.
  ASSERT_EQ(manager.SetIndexFileName(Logical("Time.inx")), rc::kOk);
  EXPECT_EQ(manager.GetIndexCount(), 400u);
  // Every entry landed in its own slot.
  std::vector<uint8_t> bytes = dvrtest::ReadHostFile(Host("Time.inx"));
  std::vector<bool> seen(400, false);
  for (uint32_t k = 0; k < 400; ++k) {
    tagTimeIndex e;
    std::memcpy(&e, bytes.data() + SlotPos(k), sizeof(e));
    // The box number serves as an index into seen, so both range checks must stop the test before
    // it is used.
    ASSERT_GE(+e.lBoxID, 0);
    ASSERT_LT(+e.lBoxID, 400);
    EXPECT_FALSE(seen[e.lBoxID]);
    seen[e.lBoxID] = true;
  }
}

}  // namespace

namespace {

// Boxes 5 and 6 share a minute and the ring wraps between them: removing box 5's events takes
// exactly those, and the ring empties when the last box goes.
TEST_F(IndexManagerTest, RemoveOldestOfBoxTakesOnlyThatBoxsOldestEvents) {
  const std::vector<int32_t> times = {kT, kT + 10, kT + 20, kT + 30, kT + 40};
  IndexFileImage image = IndexFileImage::Ring(8, 6, times);
  const int32_t boxes[] = {5, 5, 5, 6, 6};
  // Starting in slot 6 of eight, the entries lie in slots 6, 7, 0, 1 and 2. Box 5 owns the first
  // three, so its run crosses the ring end. The five times share one minute, so the box number
  // alone has to decide where the removal stops.
  for (uint32_t i = 0; i < times.size(); ++i)
    image.SetEntry((6 + i) % 8, MakeEntry(times[i], boxes[i]));
  CIndexManager manager;
  Install(image, &manager);

  EXPECT_EQ(manager.RemoveOldestOfBox(6), rc::kNoEventEntry) << "box 6 is not the oldest";
  ASSERT_EQ(manager.RemoveOldestOfBox(5), rc::kOk);
  EXPECT_EQ(manager.GetIndexCount(), 2u);
  tagTimeIndex oldest{};
  ASSERT_EQ(manager.GetIndexItem(0, &oldest, 0), rc::kOk);
  EXPECT_EQ(oldest.lBoxID, 6);
  EXPECT_EQ(oldest.frameID.lTime, kT + 30);
  // Box 5 has nothing left and box 6 is now the oldest, so the call must not touch the ring.
  EXPECT_EQ(manager.RemoveOldestOfBox(5), rc::kNoEventEntry);

  ASSERT_EQ(manager.RemoveOldestOfBox(6), rc::kOk);
  EXPECT_EQ(manager.GetIndexCount(), 0u);
  const uint32_t start = manager.GetIndexHeader()->dwStartPos;
  const uint32_t end = manager.GetIndexHeader()->dwEndPos;
  EXPECT_EQ(start, kIndexFirstSlot);
  EXPECT_EQ(end, kIndexFirstSlot);
  EXPECT_EQ(manager.RemoveOldestOfBox(6), rc::kNoEventEntry) << "an empty ring";
}

}  // namespace

namespace {

// One ring made on its own: the others of its folder stay as they are.
TEST_F(IndexManagerTest, CreateRingMakesOneEmptyRingOfItsKind) {
  ASSERT_EQ(CIndexManager::Create(Logical(""), dvrtest::kIndexSite, 0, 188, 188), rc::kOk);
  CIndexManager time;
  ASSERT_EQ(time.SetIndexFileName(Logical("Time.inx")), rc::kOk);
  ASSERT_EQ(time.AddIndex(MakeEntry(kT, 1)), rc::kOk);

  // Sensor.inx already exists with 188 bytes and is replaced by a ring of four slots, 44 + 4 * 48
  // = 236 bytes.
  ASSERT_EQ(CIndexManager::CreateRing(Logical("Sensor.inx"), dvrtest::kIndexSite, 3,
                                      kIndexKindSensor, 236),
            rc::kOk);
  const tagTIMEEVENTINDEXHEADER h = dvrtest::ReadHostHeader(Host("Sensor.inx"));
  EXPECT_EQ(+h.dwMagic, kIndexMagic);
  EXPECT_EQ(+h.lKind, kIndexKindSensor);
  EXPECT_EQ(+h.lIdentify, 3);
  EXPECT_EQ(+h.dwStartPos, 44u);
  EXPECT_EQ(+h.dwEndPos, 44u);
  EXPECT_EQ(fs::file_size(Host("Sensor.inx")), 236u);
  EXPECT_EQ(dvrtest::ReadHostHeader(Host("Time.inx")).dwEndPos, 92u) << "Time.inx is untouched";

  // Each case breaks one rule: kinds run from 0 to 3, and 139 bytes are one short of two slots.
  for (auto [kind, length] : {std::pair{4, 188}, std::pair{-1, 188}, std::pair{1, 139}})
    EXPECT_EQ(CIndexManager::CreateRing(Logical("Other.inx"), dvrtest::kIndexSite, 0, kind, length),
              rc::kBadArgument)
        << kind << " " << length;
  EXPECT_FALSE(fs::exists(Host("Other.inx")));
}

// Box 5 ends a ring that wraps inside its events, after box 4: only box 5's events from item 3
// on go, newest first, and the ring empties when every entry goes.
TEST_F(IndexManagerTest, RemoveNewestOfBoxTakesOnlyThatBoxsNewestEventsFromAnItem) {
  struct Event {
    int32_t box;
    uint32_t item;
  };
  const std::vector<Event> events = {{4, 9}, {5, 1}, {5, 2}, {5, 3}, {5, 4}};
  IndexFileImage image(6);
  for (uint32_t i = 0; i < events.size(); ++i) {
    tagTimeIndex e = MakeEntry(kT + static_cast<int32_t>(i), events[i].box);
    e.dwItemNo = events[i].item;
    // The events go to slots 3, 4, 5, 0 and 1, so items 3 and 4 of box 5 lie after the wrap and
    // items 1 and 2 before it.
    image.SetEntry((3 + i) % 6, e);
  }
  tagTIMEEVENTINDEXHEADER h = image.header();
  // Start 188 and end 140 describe the wrapped run: three entries up to the ring end and two from
  // slot 0.
  h.dwStartPos = SlotPos(3);
  h.dwEndPos = SlotPos(2);
  image.SetHeader(h);
  CIndexManager manager;
  Install(image, &manager);
  ASSERT_EQ(manager.GetIndexCount(), 5u);

  // The removal works backwards from the newest entry and does not reach past another box, so box
  // 4 is refused although it has an entry in the ring.
  EXPECT_EQ(manager.RemoveNewestOfBox(4, 0), rc::kNoEventEntry) << "box 4 is not the newest";
  EXPECT_EQ(manager.RemoveNewestOfBox(5, 5), rc::kNoEventEntry) << "no event from item 5";
  ASSERT_EQ(manager.RemoveNewestOfBox(5, 3), rc::kOk);
  EXPECT_EQ(manager.GetIndexCount(), 3u);
  // The newer run of the wrapped ring is gone: it ends at the ring end.
  EXPECT_EQ(+manager.GetIndexHeader()->dwEndPos, SlotPos(6));
  tagTimeIndex newest{};
  ASSERT_EQ(manager.GetIndexItem(kT + 60, &newest, 1), rc::kOk);
  EXPECT_EQ(+newest.lBoxID, 5);
  EXPECT_EQ(+newest.dwItemNo, 2u);
  // With the end at the ring end, this entry goes to slot 0 and the ring is wrapped once more.
  ASSERT_EQ(manager.AddIndex(MakeEntry(kT + 9, 5)), rc::kOk) << "the ring takes entries again";
  EXPECT_EQ(manager.GetIndexCount(), 4u);

  // Item numbers are unsigned, so from item 0 on means any item. The entry just added and items 2
  // and 1 go, and the removal stops at the entry of box 4.
  ASSERT_EQ(manager.RemoveNewestOfBox(5, 0), rc::kOk);
  EXPECT_EQ(manager.GetIndexCount(), 1u);
  ASSERT_EQ(manager.RemoveNewestOfBox(4, 0), rc::kOk);
  EXPECT_EQ(manager.GetIndexCount(), 0u);
  EXPECT_EQ(+manager.GetIndexHeader()->dwStartPos, kIndexFirstSlot);
  EXPECT_EQ(+manager.GetIndexHeader()->dwEndPos, kIndexFirstSlot);
  EXPECT_EQ(manager.RemoveNewestOfBox(4, 0), rc::kNoEventEntry) << "an empty ring";
}

}  // namespace
