/*
 * Checks searches by minute in a ring of index entries, forward and backward, mostly against
 * answers worked out without any bisection. A test saves a ring image under its temporary home,
 * registers the file with a manager and then calls Search or GetIndexItem, or holds the file open
 * and calls IndexSearch and IndexBinarySearch directly. The ring images store the entry number,
 * oldest first, as lBoxID, which lets a test trace a result back to its time and slot. Later tests
 * count opens, reads and seeks through a fault-injection environment, and the last one feeds
 * entries that are out of order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "eventindex/IndexFileBuilder.h"
#include "eventindex/IndexManager.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dvrtest::IndexFileImage;
using dvrtest::ProbedIndexManager;
using dvrtest::SlotPos;

// Divisible by 60 (28333334 * 60), so the minutes that HM builds are the same minutes that a
// requested time is rounded down to.
constexpr int32_t kT = 1'700'000'040;  // a minute start, "10:00:00" below
// Times before 10:00 come out as negative offsets from kT: HM(9, 58) is kT - 3600 + 3480, that is
// kT - 120.
constexpr int32_t HM(int hour, int minute, int second = 0) {
  return kT + (hour - 10) * 3600 + minute * 60 + second;
}

// What a search must answer, worked out by looking at every entry.
struct Expected {
  // 0 means found, 1 that a backward search has nothing early enough, 2 that a forward search has
  // nothing late enough, 3 that the ring is empty. The acceptable entries are filled in for
  // outcome 0 alone.
  int32_t outcome;
  std::vector<int32_t> acceptable;  // entry numbers (oldest first) that may be the result
};

// Needs `times` in ascending order, because the front and back stand for the oldest and newest
// entry. An entry in the requested minute wins in both directions; otherwise the nearest entry
// before the minute (backward) or after it (forward) is the answer.
Expected Reference(const std::vector<int32_t>& times, int32_t requested, bool backward) {
  if (times.empty()) return {3, {}};
  // Rounds down to the minute start. The 64-bit type matters for t + 59: 2147483647 rounds to
  // 2147483640, and adding 59 to that no longer fits in 32 bits.
  const int64_t t = requested / 60 * 60;
  std::vector<int32_t> inMinute;
  for (size_t i = 0; i < times.size(); ++i)
    if (times[i] >= t && times[i] <= t + 59) inMinute.push_back(static_cast<int32_t>(i));
  if (backward) {
    // If even the oldest entry lies after the minute, there is nothing to go back to. An oldest
    // entry inside the minute does not count as too late, hence the comparison with t + 59 rather
    // than t.
    if (times.front() > t + 59) return {1, {}};
    if (!inMinute.empty()) return {0, inMinute};
    // The start value 0 cannot be a wrong answer: here the oldest entry is not after the minute
    // and no entry lies in it, so entry 0 itself lies before it. With ascending times the last
    // assignment in the loop is the latest such entry.
    int32_t latest = 0;
    for (size_t i = 0; i < times.size(); ++i)
      if (times[i] < t) latest = static_cast<int32_t>(i);
    return {0, {latest}};
  }
  // Compared with the start of the minute, so that a newest entry inside the minute still counts
  // as found.
  if (times.back() < t) return {2, {}};
  if (!inMinute.empty()) return {0, inMinute};
  for (size_t i = 0; i < times.size(); ++i)
    if (times[i] > t + 59) return {0, {static_cast<int32_t>(i)}};
  return {2, {}};
}

class IndexSearchTest : public ::testing::Test {
 protected:
  // Writes a ring holding `times` from `startSlot` on and points the manager at it.
  void Install(ProbedIndexManager* manager, uint32_t slots, uint32_t startSlot,
               const std::vector<int32_t>& times) {
    // The image has to be on disk before the name is set, since setting the name opens and
    // measures the file. A failed ASSERT here leaves this helper only; the calling test runs on.
    IndexFileImage::Ring(slots, startSlot, times).Save(home_.path() + "/C/Time.inx");
    ASSERT_EQ(manager->SetIndexFileName("C:\\Time.inx"), rc::kOk);
  }

  // Checks one search against the reference, and that the cursor lies just after the result.
  static void CheckSearch(ProbedIndexManager* manager, uint32_t slots, uint32_t startSlot,
                          const std::vector<int32_t>& times, int32_t requested, bool backward) {
    SCOPED_TRACE(std::string(backward ? "backward " : "forward ") + std::to_string(requested - kT));
    Expected want = Reference(times, requested, backward);
    ProbedIndexManager::SearchResult got = manager->Search(requested, backward);
    ASSERT_EQ(got.outcome, want.outcome);
    // With no result, the entry and cursor carry nothing to compare.
    if (want.outcome != 0) return;
    // The ring image numbers its entries from the oldest, so this number indexes `times` directly.
    const int32_t i = got.entry.lBoxID;
    ASSERT_TRUE(std::find(want.acceptable.begin(), want.acceptable.end(), i) !=
                want.acceptable.end())
        << "entry " << i;
    // The unary plus hands the macro a temporary copy of the value instead of a reference to the
    // struct field.
    EXPECT_EQ(+got.entry.frameID.lTime, times[i]);
    // Entry i lies i slots after the start, counted around the ring. The cursor is not wrapped in
    // the same way: after an entry in the last slot it stands at the ring end, SlotPos(slots), not
    // at the first slot.
    const uint32_t slot = (startSlot + static_cast<uint32_t>(i)) % slots;
    EXPECT_EQ(got.cursor, SlotPos(slot + 1));
  }

  dvrtest::TempHome home_;
};

// --- The cases a reader of the format would check first ------------------------------------

TEST_F(IndexSearchTest, TwoEntriesFiveMinutesApart) {
  ProbedIndexManager manager;
  Install(&manager, 4, 0, {HM(10, 0, 30), HM(10, 5, 10)});
  // The `time` of a case is compared only when its outcome is 0; the zeros beside outcomes 1 and 2
  // are fillers.
  struct Case {
    int32_t requested;
    bool backward;
    int32_t outcome;
    int32_t time;  // of the result
  };
  // Shows that seconds in the request do not count: 10:03:37 answers like 10:03, a backward search
  // for 10:00:59 finds 10:00:30, and a forward search for 10:05:59 still finds 10:05:10, although
  // that entry is earlier than the request.
  const Case cases[] = {
      {HM(10, 3), true, 0, HM(10, 0, 30)},
      {HM(10, 3), false, 0, HM(10, 5, 10)},
      {HM(10, 3, 37), true, 0, HM(10, 0, 30)},
      {HM(10, 3, 37), false, 0, HM(10, 5, 10)},
      {HM(9, 58), true, 1, 0},
      {HM(10, 6), false, 2, 0},
      {HM(9, 58), false, 0, HM(10, 0, 30)},
      {HM(10, 6), true, 0, HM(10, 5, 10)},
      {HM(10, 0, 59), true, 0, HM(10, 0, 30)},
      {HM(10, 0, 0), false, 0, HM(10, 0, 30)},
      {HM(10, 5, 59), false, 0, HM(10, 5, 10)},
      {HM(10, 5), true, 0, HM(10, 5, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested - kT) + (c.backward ? " backward" : " forward"));
    ProbedIndexManager::SearchResult r = manager.Search(c.requested, c.backward);
    EXPECT_EQ(r.outcome, c.outcome);
    tagTimeIndex out{};
    // GetIndexItem takes the direction as a number, 1 for backward, and folds outcomes 1 and 2
    // into the one code kNoEventEntry.
    EXPECT_EQ(manager.GetIndexItem(c.requested, &out, c.backward ? 1 : 0),
              c.outcome == 0 ? rc::kOk : rc::kNoEventEntry);
    if (c.outcome == 0) {
      EXPECT_EQ(+r.entry.frameID.lTime, c.time);
      EXPECT_EQ(+out.frameID.lTime, c.time);
    }
  }
}

TEST_F(IndexSearchTest, EmptyRingsGiveOutcome3) {
  // An empty ring need not begin at the first slot, so a start in the middle must be recognised as
  // empty as well.
  for (uint32_t startSlot : {0u, 2u}) {
    ProbedIndexManager manager;
    Install(&manager, 4, startSlot, {});
    EXPECT_EQ(manager.Search(kT, true).outcome, 3);
    EXPECT_EQ(manager.Search(kT, false).outcome, 3);
  }
  // A closed manager searches nothing.
  ProbedIndexManager manager;
  // No file name was ever set on this manager, so IndexSearch runs with nothing open and must
  // answer as for an empty ring.
  EXPECT_EQ(manager.IndexSearch(kT, true, 0), 3);
}

TEST_F(IndexSearchTest, ASingleEntryAnswersEveryEarlierForwardAndLaterBackwardSearch) {
  // Slot 3 is the last of the four: the cursor after the entry is then the ring end, 44 + 4 * 48 =
  // 236.
  for (uint32_t startSlot : {0u, 1u, 3u}) {
    SCOPED_TRACE(startSlot);
    ProbedIndexManager manager;
    Install(&manager, 4, startSlot, {HM(10, 30, 15)});
    // The distance must not matter, from the neighbouring minute up to 100000 minutes, about 69
    // days.
    for (int32_t minutes : {1, 2, 60, 100000}) {
      ProbedIndexManager::SearchResult f = manager.Search(HM(10, 30) - 60 * minutes, false);
      EXPECT_EQ(f.outcome, 0);
      EXPECT_EQ(+f.entry.frameID.lTime, HM(10, 30, 15));
      EXPECT_EQ(f.cursor, SlotPos(startSlot + 1));
      ProbedIndexManager::SearchResult b = manager.Search(HM(10, 30) + 60 * minutes, true);
      EXPECT_EQ(b.outcome, 0);
      EXPECT_EQ(+b.entry.frameID.lTime, HM(10, 30, 15));
      EXPECT_EQ(b.cursor, SlotPos(startSlot + 1));
    }
    // One minute to the wrong side is enough to miss: 10:29 ends at 10:29:59, before the entry at
    // 10:30:15, and 10:31 starts after it.
    EXPECT_EQ(manager.Search(HM(10, 29), true).outcome, 1);
    EXPECT_EQ(manager.Search(HM(10, 31), false).outcome, 2);
  }
}

// The older run ends at 10:00 in the last slot and the newer run starts at 10:02 in slot 0.
TEST_F(IndexSearchTest, AWrappedRingWhoseOlderRunEndsJustBeforeTheMinute) {
  for (uint32_t olderCount : {1u, 3u, 6u}) {
    SCOPED_TRACE(olderCount);
    std::vector<int32_t> times;
    // Seven minutes apart and ending at 10:00: for a count of 3 these are 9:46, 9:53 and 10:00,
    // placed in slots 13 to 15.
    for (uint32_t i = olderCount; i > 0; --i) times.push_back(HM(10, 0) - 60 * (i - 1) * 7);
    // Nine newer entries, 10:02 to 10:26, fill slots 0 to 8. With at most six older ones that
    // makes 15 entries in 16 slots, so at least one slot stays free.
    for (int i = 0; i < 9; ++i) times.push_back(HM(10, 2) + 60 * i * 3);
    const uint32_t slots = 16;
    ProbedIndexManager manager;
    Install(&manager, slots, slots - olderCount, times);
    ProbedIndexManager::SearchResult b = manager.Search(HM(10, 1), true);
    EXPECT_EQ(b.outcome, 0);
    EXPECT_EQ(+b.entry.frameID.lTime, HM(10, 0));
    EXPECT_EQ(b.cursor, SlotPos(slots));  // the ring end position
    // The nearest later entry is the first of the newer run, so the forward search has to step
    // over the ring end to reach it.
    ProbedIndexManager::SearchResult f = manager.Search(HM(10, 1, 30), false);
    EXPECT_EQ(f.outcome, 0);
    EXPECT_EQ(+f.entry.frameID.lTime, HM(10, 2));
    EXPECT_EQ(f.cursor, SlotPos(1));
    // RemoveIndex drops the whole older run then.
    ASSERT_EQ(manager.RemoveIndex(HM(10, 1)), rc::kOk);
    // The new start is the first slot, not the ring end at 44 + 16 * 48 = 812 where the search
    // left its cursor. A start position has to name a slot.
    EXPECT_EQ(+manager.GetIndexHeader()->dwStartPos, 44u);
    EXPECT_EQ(manager.GetIndexCount(), 9u);
  }
}

TEST_F(IndexSearchTest, SeveralEntriesInOneMinuteAnswerWithOneOfThem) {
  std::vector<int32_t> times = {HM(9, 50)};
  // Fifteen entries from 10:00:00 to 10:00:56, which makes 17 in all. From slot 10 of 20 the
  // minute straddles the ring end: its first nine entries lie in slots 11 to 19 and the other six
  // from slot 0 on.
  for (int s = 0; s < 60; s += 4) times.push_back(HM(10, 0, s));
  times.push_back(HM(10, 20));
  for (uint32_t startSlot : {0u, 10u}) {
    ProbedIndexManager manager;
    Install(&manager, 20, startSlot, times);
    for (bool backward : {true, false})
      for (int second : {0, 17, 59}) {
        // Which entry of the minute comes back depends on where the search happens to probe, so
        // the test accepts the whole minute and callers must not count on the first or last one.
        ProbedIndexManager::SearchResult r = manager.Search(HM(10, 0, second), backward);
        ASSERT_EQ(r.outcome, 0);
        EXPECT_GE(+r.entry.frameID.lTime, HM(10, 0));
        EXPECT_LE(+r.entry.frameID.lTime, HM(10, 0, 59));
      }
  }
}

TEST_F(IndexSearchTest, TheExactFlagRefusesAResultOutsideTheMinute) {
  ProbedIndexManager manager;
  Install(&manager, 6, 0, {HM(10, 0, 30), HM(10, 5, 10)});
  // The nearest entry exists but lies outside 10:03, which the exact flag turns into outcome 3.
  // Outcomes 1 and 2 below keep their meaning, as nothing lies on the wanted side at all.
  EXPECT_EQ(manager.Search(HM(10, 3), true, 1).outcome, 3);
  EXPECT_EQ(manager.Search(HM(10, 3), false, 1).outcome, 3);
  EXPECT_EQ(manager.Search(HM(10, 5, 45), true, 1).outcome, 0);
  EXPECT_EQ(manager.Search(HM(9, 0), true, 1).outcome, 1);
  EXPECT_EQ(manager.Search(HM(11, 0), false, 1).outcome, 2);
}

TEST_F(IndexSearchTest, TheLastMinuteOfThe32BitRangeIsSearchedWithoutOverflow) {
  constexpr int32_t kLast = 2147483640;  // the last minute start
  ProbedIndexManager manager;
  // The newest entry is at 2147483647, the largest 32-bit time, and lies in the last slot. Its
  // minute would end at kLast + 59, beyond the range, so a minute end computed in 32 bits would
  // wrap and miss it.
  Install(&manager, 5, 3, {kLast - 120, kLast + 7});
  ProbedIndexManager::SearchResult r = manager.Search(2147483647, true);
  EXPECT_EQ(r.outcome, 0);
  EXPECT_EQ(+r.entry.frameID.lTime, kLast + 7);
  EXPECT_EQ(+manager.Search(kLast - 60, false).entry.frameID.lTime, kLast + 7);
}

// --- Every shape of ring against the reference ---------------------------------------------

TEST_F(IndexSearchTest, WrappedAndUnwrappedRingsAgreeWithTheReference) {
  // Steps between neighbouring entries: same second, same minute, next minute, gaps.
  const int32_t steps[] = {0, 5, 60, 130, 7, 600, 0, 61, 59, 1, 3600, 45};
  // Small counts hit the limits of the bisection one by one; 13 and above run through the whole
  // step table.
  for (uint32_t count : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 13u, 31u, 50u}) {
    std::vector<int32_t> times;
    int32_t t = HM(10, 0, 20);
    for (uint32_t i = 0; i < count; ++i) {
      // 5 and the 12 steps share no factor, so twelve entries in a row use each step once. Adding
      // `count` begins each ring at another step: a single entry gets step 1 and lies at 10:00:25.
      t += steps[(i * 5 + count) % std::size(steps)];
      times.push_back(t);
    }
    // One extra slot is a full ring, as one slot always stays free; three leave a wider gap
    // between the newest and the oldest entry.
    for (uint32_t extra : {1u, 3u}) {
      const uint32_t slots = count + extra;
      // The last choice wraps the ring near its middle. With 8 entries in 9 slots it starts at
      // slot 5: entries 0 to 3 fill slots 5 to 8, entries 4 to 7 fill slots 0 to 3, and slot 4 is
      // free.
      for (uint32_t startSlot :
           {0u, 1u, extra, slots / 2, slots - 1, slots - std::max(1u, count / 2)}) {
        if (startSlot >= slots) continue;
        SCOPED_TRACE("count " + std::to_string(count) + " slots " + std::to_string(slots) +
                     " start " + std::to_string(startSlot));
        ProbedIndexManager manager;
        Install(&manager, slots, startSlot, times);
        // Covers each minute from three before the oldest entry to three after the newest, so
        // outcomes 1 and 2 are met too.
        for (int32_t r = times.front() / 60 * 60 - 180; r <= times.back() + 180; r += 60) {
          for (int32_t second : {0, 41}) {
            CheckSearch(&manager, slots, startSlot, times, r + second, true);
            CheckSearch(&manager, slots, startSlot, times, r + second, false);
          }
        }
      }
    }
  }
}

// --- The bisection -------------------------------------------------------------------------

TEST_F(IndexSearchTest, TheBisectionProbesTheSlotCeilHalfAboveLow) {
  // With every entry in the minute, the first probe (or the first scanned entry) is the answer.
  struct Case {
    int n;
    int expectedSlot;
  };
  // Up to three entries are scanned from the low end, which gives slot 0. From four on the first
  // probe is half the count rounded up: 5 gives 3, 11 gives 6.
  for (Case c :
       {Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{4, 2}, Case{5, 3}, Case{10, 5}, Case{11, 6}}) {
    SCOPED_TRACE(c.n);
    std::vector<int32_t> times(static_cast<size_t>(c.n), HM(10, 0, 30));
    ProbedIndexManager manager;
    Install(&manager, static_cast<uint32_t>(c.n) + 2, 0, times);
    const int low = 44;
    const int high = static_cast<int>(SlotPos(static_cast<uint32_t>(c.n)));
    for (bool fromHigh : {true, false}) {
      ASSERT_TRUE(manager.WithOpenFile([&] {
        // The third argument tells the bisection where the cursor stands, so the cursor must
        // really be moved there first; its moves are counted from that place.
        manager.MoveCursorTo(fromHigh ? high : low);
        EXPECT_EQ(manager.IndexBinarySearch(low, high, fromHigh ? high : low, HM(10, 0)), 1);
        EXPECT_EQ(+manager.curIndex().lBoxID, c.expectedSlot);
        // The bisection leaves the cursor on the entry it found, while a whole search leaves it
        // one slot further.
        EXPECT_EQ(manager.cursor(), SlotPos(static_cast<uint32_t>(c.expectedSlot)));
      }));
    }
  }
}

TEST_F(IndexSearchTest, TheBisectionScanLeavesTheLastEntryWhenAllLieBefore) {
  ProbedIndexManager manager;
  Install(&manager, 6, 0, {HM(10, 0), HM(10, 1), HM(10, 2)});
  ASSERT_TRUE(manager.WithOpenFile([&] {
    manager.MoveCursorTo(SlotPos(3));
    // The result 1 says that an entry was read, not that it lies in the minute: 10:02 comes back
    // for 11:00. The caller has to look at the time of the entry.
    EXPECT_EQ(manager.IndexBinarySearch(44, SlotPos(3), SlotPos(3), HM(11, 0)), 1);
    EXPECT_EQ(+manager.curIndex().lBoxID, 2);
    EXPECT_EQ(manager.cursor(), SlotPos(2));
  }));
}

// The cursor moves by relative seeks from where it is; only the oldest entry, the newest entry
// of a wrapped ring and the step back over the ring end are reached by absolute seeks.
TEST_F(IndexSearchTest, GetIndexItemReadsTheLastSlotsOnceAndAnswersAsTheSearch) {
  // Rings below and above the run of 256 slots, straight and wrapped.
  for (uint32_t entries : {40u, 300u, 2000u}) {
    std::vector<int32_t> times;
    // At 25 seconds apart a minute holds two or three entries, so both calls must also choose the
    // same one among them.
    for (uint32_t i = 0; i < entries; ++i) times.push_back(HM(10, 0) + 25 * i);
    for (uint32_t startSlot : {0u, entries / 3}) {
      SCOPED_TRACE(testing::Message() << entries << " entries from slot " << startSlot);
      dvr::FaultInjectionEnv env;
      ProbedIndexManager manager(&env);
      IndexFileImage::Ring(entries + 1, startSlot, times).Save(home_.path() + "/C/Time.inx");
      ASSERT_EQ(manager.SetIndexFileName("C:\\Time.inx"), rc::kOk);
      int64_t mostReads = 0;
      for (int32_t requested = times.front() - 100; requested < times.back() + 100;
           requested += 97) {
        for (bool backward : {true, false}) {
          const ProbedIndexManager::SearchResult one = manager.Search(requested, backward);
          // Reset after the plain search, so that the reads counted belong to GetIndexItem alone.
          env.ResetCounters();
          tagTimeIndex item{};
          const int32_t result = manager.GetIndexItem(requested, &item, backward ? 1 : 0);
          mostReads = std::max<int64_t>(mostReads, env.counters().reads);
          EXPECT_EQ(result, one.outcome == 0 ? rc::kOk : rc::kNoEventEntry) << requested;
          if (one.outcome == 0) {
            EXPECT_EQ(item.lBoxID, one.entry.lBoxID) << requested;
          }
        }
      }
      // The header, the two ends, the probes above the run, the run itself.
      const int64_t probesAbove =
          entries > 256 ? static_cast<int64_t>(std::ceil(std::log2(entries / 256.0))) + 1 : 0;
      // For 2000 entries, log2(2000 / 256) is about 2.97, giving 3 + 1 probes and a limit of 10
      // reads. 300 entries give a limit of 8, and 40 entries need no probes and get 6.
      EXPECT_LE(mostReads, 4 + 2 + probesAbove);
    }
  }
}

TEST_F(IndexSearchTest, ASearchKeepsItsFileWhileThePathNamesTheSameFile) {
  const std::string host = home_.path() + "/C/Time.inx";
  IndexFileImage::Ring(11, 0, {HM(10, 0), HM(10, 5)}).Save(host);
  dvr::FaultInjectionEnv env;
  ProbedIndexManager manager(&env);
  ASSERT_EQ(manager.SetIndexFileName("C:\\Time.inx"), rc::kOk);
  tagTimeIndex item{};
  auto find = [&](int32_t time) {
    // Cleared before each call, so that an answer left from an earlier search cannot pass for a
    // new one.
    item = tagTimeIndex{};
    return manager.GetIndexItem(time, &item, 0);
  };

  env.ResetCounters();
  ASSERT_EQ(find(HM(10, 4)), rc::kOk);
  ASSERT_EQ(find(HM(10, 4)), rc::kOk);
  // The first search opens the file and the second uses the kept handle.
  EXPECT_EQ(env.counters().opens, 1);
  int32_t mode = 0;
  EXPECT_EQ(manager.GetMode(&mode), rc::kNothingOpen);  // kept between calls, not open

  // Another operation opens the file anew; the search sees what it wrote.
  tagTimeIndex added{};
  added.lBoxID = 77;
  added.frameID.lTime = HM(10, 8);
  ASSERT_EQ(manager.AddIndex(added), rc::kOk);
  env.ResetCounters();
  ASSERT_EQ(find(HM(10, 7)), rc::kOk);
  // The forward search for 10:07 can only be answered by the entry just added at 10:08, so a stale
  // view of the ring would fail here.
  EXPECT_EQ(item.lBoxID, 77);
  EXPECT_EQ(env.counters().opens, 1);

  // A ring put in the file's place is opened and searched.
  std::vector<int32_t> later = {HM(11, 0), HM(11, 1)};
  // The new ring has the same 11 slots, so the file size gives no hint of the change, and the
  // length measured at registration still fits.
  IndexFileImage::Ring(11, 0, later).Save(host + ".new");
  fs::rename(host + ".new", host);
  env.ResetCounters();
  ASSERT_EQ(find(HM(10, 30)), rc::kOk);
  EXPECT_EQ(item.frameID.lTime, HM(11, 0));
  EXPECT_EQ(env.counters().opens, 1);

  // A file that can no longer be opened is not searched through the kept handle.
  env.FailOpens([](const std::string&) { return true; });
  EXPECT_EQ(find(HM(10, 30)), rc::kFileOpenFailed);
  env.FailOpens(nullptr);
  // The failure does not stick: once opens work again the same manager searches without a new
  // registration.
  EXPECT_EQ(find(HM(10, 30)), rc::kOk);
  // A removed ring is not searched either.
  fs::remove(host);
  EXPECT_EQ(find(HM(10, 30)), rc::kFileOpenFailed);
}

TEST_F(IndexSearchTest, AKeptRingCutShorterIsRefusedAtTheNextSearch) {
  const std::string host = home_.path() + "/C/Time.inx";
  IndexFileImage::Ring(11, 0, {HM(10, 0), HM(10, 5)}).Save(host);
  dvr::FaultInjectionEnv env;
  ProbedIndexManager manager(&env);
  ASSERT_EQ(manager.SetIndexFileName("C:\\Time.inx"), rc::kOk);
  tagTimeIndex item{};
  ASSERT_EQ(manager.GetIndexItem(HM(10, 4), &item, 0), rc::kOk);
  // The same file, so the kept handle serves; but the ring no longer fits in it.
  fs::resize_file(host, SlotPos(5));
  // Both entries lie in slots 0 and 1, which are still in the file. The search is refused because
  // the measured ring of 572 bytes no longer fits in the 284 that are left.
  EXPECT_EQ(manager.GetIndexItem(HM(10, 4), &item, 0), rc::kFileOpenFailed);
}

TEST_F(IndexSearchTest, TheCursorMovesByRelativeSeeks) {
  std::vector<int32_t> times;
  for (int i = 0; i < 200; ++i) times.push_back(HM(10, 0) + 90 * i);
  for (uint32_t startSlot : {0u, 150u}) {
    SCOPED_TRACE(startSlot);
    dvr::FaultInjectionEnv env;
    ProbedIndexManager manager(&env);
    IndexFileImage::Ring(201, startSlot, times).Save(home_.path() + "/C/Time.inx");
    ASSERT_EQ(manager.SetIndexFileName("C:\\Time.inx"), rc::kOk);
    for (int32_t requested = times.front() - 120; requested < times.back() + 120;
         requested += 337) {
      for (bool backward : {true, false}) {
        ASSERT_TRUE(manager.WithOpenFile([&] {
          // Reset inside the open file, so that seeks made while opening it are not counted.
          env.ResetCounters();
          manager.IndexSearch(requested, backward, 0);
          if (startSlot == 0)
            EXPECT_EQ(env.counters().absoluteSeeks.load(), 1) << requested;
          else
            EXPECT_LE(env.counters().absoluteSeeks.load(), 3) << requested;
        }));
      }
    }
    // The bisection works on one ascending run, and only the straight ring holds all entries in a
    // single one.
    if (startSlot != 0) continue;
    // Inside the bisection every move is relative, from high and from low.
    const int low = static_cast<int>(SlotPos(0));
    const int high = static_cast<int>(SlotPos(199));
    for (int cursor : {high, low}) {
      ASSERT_TRUE(manager.WithOpenFile([&] {
        manager.MoveCursorTo(cursor);
        env.ResetCounters();
        // Entries lie 90 seconds apart, so no two share a minute and entry 37, at 10:55:30, is the
        // one possible answer.
        EXPECT_EQ(manager.IndexBinarySearch(low, high, cursor, HM(10, 0) + 90 * 37), 1);
        EXPECT_EQ(+manager.curIndex().lBoxID, 37);
        EXPECT_EQ(manager.cursor(), SlotPos(37));
        EXPECT_EQ(env.counters().absoluteSeeks.load(), 0);
        // log2 of 200 is about 7.6, so fewer than seven moves would mean that the range was not
        // really halved.
        EXPECT_GE(env.counters().relativeSeeks.load(), 7);
      }));
    }
  }
}

TEST_F(IndexSearchTest, ABisectionReadWithoutDataGivesOutcome0) {
  std::vector<int32_t> times;
  for (int i = 0; i < 20; ++i) times.push_back(HM(10, i));
  ProbedIndexManager manager;
  Install(&manager, 21, 0, times);
  ASSERT_TRUE(manager.WithOpenFile([&] {
    // The file ends before the probed slot.
    fs::resize_file(home_.path() + "/C/Time.inx", SlotPos(4));
    manager.MoveCursorTo(SlotPos(20));
    // With 20 entries the first probe goes to slot 10, at 524, while the file now ends at 236. The
    // read gives nothing, and 0 reports that instead of a found entry.
    EXPECT_EQ(manager.IndexBinarySearch(44, SlotPos(20), SlotPos(20), HM(10, 15)), 0);
    // A search on a file that changed under it walks nothing.
    EXPECT_EQ(manager.IndexSearch(HM(10, 15), true, 0), 4);
  }));
}

// --- Cost ------------------------------------------------------------------------------------

TEST_F(IndexSearchTest, ASearchReadsAboutLog2OfTheCountEntries) {
  for (uint32_t count : {1000u, 100000u}) {
    std::vector<int32_t> times(count);
    for (uint32_t i = 0; i < count; ++i)
      times[i] = HM(10, 0) + static_cast<int32_t>(i * 90 + (i % 3) * 10);
    // About 17.9 for 1000 entries and 24.6 for 100000: a hundred times the entries may cost only
    // some seven more reads.
    const double bound = std::log2(static_cast<double>(count)) + 8;
    for (uint32_t startSlot : {0u, count / 3}) {
      SCOPED_TRACE(std::to_string(count) + " from slot " + std::to_string(startSlot));
      dvr::FaultInjectionEnv env;
      ProbedIndexManager manager(&env);
      IndexFileImage::Ring(count + 1, startSlot, times).Save(home_.path() + "/C/Time.inx");
      ASSERT_EQ(manager.SetIndexFileName("C:\\Time.inx"), rc::kOk);
      // Seeded from the ring's own numbers, so a failing query comes up again in the next run.
      std::mt19937 random(count + startSlot);
      std::uniform_int_distribution<int32_t> pick(times.front() - 600, times.back() + 600);
      int64_t most = 0;
      for (int q = 0; q < 400; ++q) {
        // The first four queries take the oldest and then the newest time, each once backward and
        // once forward; the rest are random and may fall up to ten minutes outside the ring.
        const int32_t requested = q < 4 ? (q < 2 ? times.front() : times.back()) : pick(random);
        const bool backward = q % 2 == 0;
        ASSERT_TRUE(manager.WithOpenFile([&] {
          env.ResetCounters();
          int32_t outcome = manager.IndexSearch(requested, backward, 0);
          // Outcome 3 cannot be right for a filled ring, nor 4 for a file that nobody changed. A
          // failed ASSERT leaves just the lambda.
          ASSERT_LE(outcome, 2);
          most = std::max(most, env.counters().reads.load());
          ASSERT_LE(static_cast<double>(env.counters().reads.load()), bound) << requested;
        }));
      }
      // Guards the bound itself: if the reads were not counted, the limit above would hold without
      // proving anything.
      EXPECT_GE(most, 4);
    }
  }
}

// --- Bad content -----------------------------------------------------------------------------

TEST_F(IndexSearchTest, EntriesOutOfOrderGiveSomeAnswerWithinTheRingInBoundedReads) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> anyTime(-100000, 100000);
  for (uint32_t count : {2u, 9u, 200u}) {
    std::vector<int32_t> times(count);
    // Left unsorted on purpose. The reference cannot judge such a ring, so the test asks only for
    // a known outcome, an entry that exists and a bounded number of reads.
    for (int32_t& t : times) t = kT + anyTime(random);
    for (uint32_t startSlot : {0u, count / 2 + 1}) {
      SCOPED_TRACE(std::to_string(count) + " from slot " + std::to_string(startSlot));
      dvr::FaultInjectionEnv env;
      ProbedIndexManager manager(&env);
      IndexFileImage::Ring(count + 1, startSlot, times).Save(home_.path() + "/C/Time.inx");
      ASSERT_EQ(manager.SetIndexFileName("C:\\Time.inx"), rc::kOk);
      const double bound = std::log2(static_cast<double>(count)) + 8;
      for (int q = 0; q < 200; ++q) {
        const int32_t requested = kT + anyTime(random);
        ASSERT_TRUE(manager.WithOpenFile([&] {
          env.ResetCounters();
          int32_t outcome = manager.IndexSearch(requested, q % 2 == 0, 0);
          ASSERT_GE(outcome, 0);
          ASSERT_LE(outcome, 4);
          ASSERT_LE(static_cast<double>(env.counters().reads.load()), bound);
          if (outcome == 0) {
            ASSERT_GE(+manager.curIndex().lBoxID, 0);
            ASSERT_LT(+manager.curIndex().lBoxID, static_cast<int32_t>(count));
          }
        }));
        // A removal keeps the header a ring.
        if (q % 50 == 49) {
          // Every fiftieth query also removes, so the later queries of a round run on a ring that
          // may have shrunk or emptied.
          int32_t result = manager.RemoveIndex(requested);
          ASSERT_TRUE(result == rc::kOk || result == rc::kNoEventEntry);
          ASSERT_LT(manager.GetIndexCount(), count + 1);
          // Registering again reads the header back from disk, and this is refused if the
          // positions do not form a ring.
          ASSERT_EQ(manager.SetIndexFileName("C:\\Time.inx"), rc::kOk);
        }
      }
    }
  }
}

}  // namespace
