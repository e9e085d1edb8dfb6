// What GetIndexItem keeps of its ring between searches: never seen in a result, dropped by every
// change it could miss, and bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "eventindex/IndexFileBuilder.h"
#include "eventindex/IndexManager.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "platform/FileException.h"
#include "platform/Time.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using dvrtest::IndexFileImage;
using dvrtest::MakeEntry;
using dvrtest::SlotPos;

constexpr int32_t kT = 1'700'000'040;  // a minute start
constexpr int64_t kSecondNs = 1000 * 1000 * 1000;
constexpr char kRing[] = "C:\\Time.inx";

// The clock the managers' trust rule reads: the wall clock moved on by g_clockAheadNs.
int64_t g_clockAheadNs = 0;
int64_t ClockAhead() { return dvr::GetWallClockNs() + g_clockAheadNs; }

// A manager whose cache rule and cache a test can reach.
class CachingIndexManager : public dvrtest::ProbedIndexManager {
 public:
  using CIndexManager::kSearchCacheEntryBytes;
  using CIndexManager::kSearchCacheRunBytes;
  using ProbedIndexManager::ProbedIndexManager;

  // Trusts a ring changed at least `margin` before the clock; the clock reads ClockAhead.
  void SetMargin(int64_t marginNs) {
    m_lSearchCacheMarginNs = marginNs;
    m_pWallClockNs = ClockAhead;
  }
  // A manager that never trusts what it read.
  void NeverTrust() { SetMargin(int64_t{1} << 62); }
  size_t entryBytes() const { return m_entryCache.bytes(); }
  size_t runBytes() const { return m_runCache.bytes(); }
  // What is kept: the entries' table counts by the reads it holds.
  size_t keptBytes() const { return m_entryCache.reads() * kIndexEntrySize + runBytes(); }
  size_t keptReads() const { return m_entryCache.reads(); }
};

struct Answer {
  int32_t result;
  tagTimeIndex entry;
};

Answer Find(CIndexManager* manager, int32_t requested, bool backward) {
  Answer a{};
  a.result = manager->GetIndexItem(requested, &a.entry, backward ? 1 : 0);
  return a;
}

void ExpectSame(const Answer& cached, const Answer& plain, int32_t requested, bool backward) {
  SCOPED_TRACE(testing::Message() << (backward ? "backward " : "forward ") << requested - kT);
  ASSERT_EQ(cached.result, plain.result);
  EXPECT_EQ(std::memcmp(&cached.entry, &plain.entry, sizeof(tagTimeIndex)), 0)
      << "box " << cached.entry.lBoxID << " against " << plain.entry.lBoxID;
}

class SearchCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { g_clockAheadNs = 0; }
  void TearDown() override { g_clockAheadNs = 0; }

  std::string host() const { return home_.path() + "/C/Time.inx"; }

  dvr::FileStamp StampOf(const std::string& path) {
    dvr::FileStamp stamp;
    EXPECT_TRUE(home_.env()->GetFileStamp(path, &stamp)) << path;
    return stamp;
  }

  // Waits until the file system stamps a change later than the ring's last one, so that any
  // change from now on shows in the ring's stamp: what the margin stands for, without waiting
  // for the margin itself.
  void WaitForTheFileClockToPassTheRing() {
    const int64_t ringChange = StampOf(kRing).changeNs;
    const std::string probe = home_.path() + "/C/clock.probe";
    for (int i = 0; i < 5000; ++i) {
      std::ofstream(probe, std::ios::trunc) << i;
      if (StampOf("C:\\clock.probe").changeNs > ringChange) return;
      dvr::Sleep(1);
    }
    FAIL() << "the file system's clock did not advance";
  }

  // Overwrites the entry in `slot` of the ring file in place, as another program would.
  void OverwriteEntry(uint32_t slot, const tagTimeIndex& entry) {
    std::fstream file(host(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(SlotPos(slot));
    file.write(reinterpret_cast<const char*>(&entry), sizeof(entry));
  }

  dvrtest::TempHome home_;
};

std::vector<int32_t> TimesEvery(int32_t seconds, uint32_t count) {
  std::vector<int32_t> times;
  for (uint32_t i = 0; i < count; ++i) times.push_back(kT + seconds * static_cast<int32_t>(i));
  return times;
}

// --- Invisible in every result -----------------------------------------------------------------

TEST_F(SearchCacheTest, CachedAndUncachedSearchesAgreeOnEveryTime) {
  struct Ring {
    const char* name;
    uint32_t slots;
    uint32_t startSlot;
    std::vector<int32_t> times;
  };
  std::vector<int32_t> gaps;  // minutes of several entries, empty stretches between them
  for (int i = 0; i < 900; ++i) gaps.push_back(kT + (i / 9) * 600 + (i % 9) * 5);
  const std::vector<Ring> rings = {
      {"three a minute", 41, 0, TimesEvery(20, 40)},
      {"three a minute, wrapped", 41, 31, TimesEvery(20, 40)},
      {"nine a minute, above one run", 3001, 0, TimesEvery(7, 3000)},
      {"nine a minute, above one run, wrapped", 3001, 2000, TimesEvery(7, 3000)},
      {"bursts ten minutes apart, wrapped", 1000, 700, gaps},
  };
  for (const Ring& ring : rings) {
    SCOPED_TRACE(ring.name);
    IndexFileImage::Ring(ring.slots, ring.startSlot, ring.times).Save(host());
    dvr::FaultInjectionEnv env;
    CachingIndexManager cached(&env);
    CachingIndexManager plain;
    cached.SetMargin(0);
    plain.NeverTrust();
    ASSERT_EQ(cached.SetIndexFileName(kRing), rc::kOk);
    ASSERT_EQ(plain.SetIndexFileName(kRing), rc::kOk);
    const int32_t first = ring.times.front() - 300;
    const int32_t last = ring.times.back() + 300;
    // The second pass is answered from what the first one kept.
    for (int pass = 0; pass < 2; ++pass) {
      env.ResetCounters();
      for (int32_t requested = first; requested <= last; requested += 13) {
        for (bool backward : {false, true}) {
          ExpectSame(Find(&cached, requested, backward), Find(&plain, requested, backward),
                     requested, backward);
        }
      }
      if (pass == 1) {
        EXPECT_EQ(env.counters().reads.load(), 0);
      }
    }
    EXPECT_GT(cached.keptBytes(), 0u);
    EXPECT_EQ(plain.keptBytes(), 0u);
  }
}

// --- Changes between two searches ---------------------------------------------------------------

TEST_F(SearchCacheTest, AChangeBetweenTwoSearchesIsSeen) {
  enum class Writer { kOtherManager, kPlainWrite };
  enum class When { kAtOnce, kAfterTheCacheWasTrusted };
  struct Case {
    const char* name;
    Writer writer;
    When when;
  };
  const Case cases[] = {
      {"another manager adds, at once", Writer::kOtherManager, When::kAtOnce},
      {"another manager adds, cache trusted", Writer::kOtherManager,
       When::kAfterTheCacheWasTrusted},
      {"a plain write, at once", Writer::kPlainWrite, When::kAtOnce},
      {"a plain write, cache trusted", Writer::kPlainWrite, When::kAfterTheCacheWasTrusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten entries a minute apart in a ring of 20 slots.
    const std::vector<int32_t> times = TimesEvery(60, 10);
    IndexFileImage::Ring(20, 0, times).Save(host());
    CachingIndexManager manager;
    if (c.when == When::kAfterTheCacheWasTrusted) {
      manager.SetMargin(0);
      WaitForTheFileClockToPassTheRing();
    }
    ASSERT_EQ(manager.SetIndexFileName(kRing), rc::kOk);
    // Both searches the change will alter, twice: the second answers from the cache.
    const int32_t afterLast = kT + 60 * 12;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Find(&manager, afterLast, false).result, rc::kNoEventEntry);
      EXPECT_EQ(Find(&manager, kT + 60 * 4, false).entry.lBoxID, 4);
    }
    if (c.when == When::kAfterTheCacheWasTrusted) {
      EXPECT_GT(manager.keptBytes(), 0u);
    }

    tagTimeIndex changed = MakeEntry(kT + 60 * 4 + 1, 99);
    tagTimeIndex added = MakeEntry(afterLast, 77);
    if (c.writer == Writer::kOtherManager) {
      CIndexManager other;
      ASSERT_EQ(other.SetIndexFileName(kRing), rc::kOk);
      ASSERT_EQ(other.AddIndex(added), rc::kOk);
      EXPECT_EQ(Find(&manager, afterLast, false).entry.lBoxID, 77);
    } else {
      OverwriteEntry(4, changed);
      EXPECT_EQ(Find(&manager, kT + 60 * 4, false).entry.lBoxID, 99);
    }
  }
}

// A file system whose clock ticks coarsely can leave a ring's stamp unchanged by a write made
// in the tick of its last change. What a search read of a ring changed that recently is not
// used later, even once the change lies far behind the clock.
class FrozenStampEnv : public dvr::FaultInjectionEnv {
 public:
  void Freeze(const dvr::FileStamp& stamp) {
    frozen_ = stamp;
    isFrozen_ = true;
  }
  bool GetFileStamp(const std::string& path, dvr::FileStamp* stamp) override {
    if (!isFrozen_) return FaultInjectionEnv::GetFileStamp(path, stamp);
    *stamp = frozen_;
    return true;
  }

 private:
  dvr::FileStamp frozen_;
  bool isFrozen_ = false;
};

TEST_F(SearchCacheTest, WhatWasReadOfARecentlyChangedRingIsNotUsedLater) {
  IndexFileImage::Ring(20, 0, TimesEvery(60, 10)).Save(host());
  FrozenStampEnv env;
  CachingIndexManager manager(&env);
  manager.SetMargin(CIndexManager::kSearchCacheMarginNs);
  ASSERT_EQ(manager.SetIndexFileName(kRing), rc::kOk);
  ASSERT_EQ(Find(&manager, kT + 60 * 4, false).entry.lBoxID, 4);
  // The ring was written just now: its stamp lies within the margin.
  env.Freeze(StampOf(kRing));
  ASSERT_EQ(Find(&manager, kT + 60 * 4, false).entry.lBoxID, 4);
  EXPECT_EQ(manager.keptBytes(), 0u);
  // A write in the same tick: the stamp stays as it was.
  OverwriteEntry(4, MakeEntry(kT + 60 * 4 + 1, 99));
  g_clockAheadNs = 10 * kSecondNs;
  EXPECT_EQ(Find(&manager, kT + 60 * 4, false).entry.lBoxID, 99);
}

TEST_F(SearchCacheTest, AReplacedOrResizedRingIsSeenWhenTheCacheWasTrusted) {
  enum class Change { kReplaced, kCutShorter, kLengthened };
  struct Case {
    const char* name;
    Change change;
    int32_t want;  // the result of the search after the change
    int32_t box;   // its box when found
  };
  const Case cases[] = {
      {"replaced", Change::kReplaced, rc::kOk, 1},
      {"cut shorter than its ring", Change::kCutShorter, rc::kFileOpenFailed, 0},
      // The ring ends where the length first measured put it; what follows is a tail.
      {"lengthened", Change::kLengthened, rc::kOk, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexFileImage::Ring(20, 0, TimesEvery(60, 10)).Save(host());
    CachingIndexManager manager;
    manager.SetMargin(0);
    WaitForTheFileClockToPassTheRing();
    ASSERT_EQ(manager.SetIndexFileName(kRing), rc::kOk);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Find(&manager, kT + 60 * 4, false).entry.lBoxID, 4);
    ASSERT_GT(manager.keptBytes(), 0u);
    switch (c.change) {
      case Change::kReplaced:
        // The same times four minutes later: the entry of the minute is now the first.
        {
          std::vector<int32_t> later = TimesEvery(60, 10);
          for (int32_t& t : later) t += 60 * 3;
          IndexFileImage::Ring(20, 0, later).Save(host() + ".new");
          fs::rename(host() + ".new", host());
          break;
        }
      case Change::kCutShorter:
        fs::resize_file(host(), SlotPos(8));
        break;
      case Change::kLengthened:
        fs::resize_file(host(), SlotPos(40));
        break;
    }
    const Answer a = Find(&manager, kT + 60 * 4, false);
    EXPECT_EQ(a.result, c.want);
    if (c.want == rc::kOk) {
      EXPECT_EQ(a.entry.lBoxID, c.box);
    }
  }
}

// --- Dropped by the manager's own writes and by failures -----------------------------------------

TEST_F(SearchCacheTest, EveryWriteAndEveryFailureDropsWhatWasKept) {
  struct Case {
    const char* name;
    std::function<void(CachingIndexManager&, dvr::FaultInjectionEnv&)> act;
  };
  const std::vector<Case> cases = {
      {"an add", [](CachingIndexManager& m,
                    dvr::FaultInjectionEnv&) { m.AddIndex(MakeEntry(kT + 60 * 3000, 5)); }},
      {"a removal", [](CachingIndexManager& m, dvr::FaultInjectionEnv&) { m.RemoveIndex(kT); }},
      {"a removal of the oldest box",
       [](CachingIndexManager& m, dvr::FaultInjectionEnv&) { m.RemoveOldestOfBox(0); }},
      {"the path named again",
       [](CachingIndexManager& m, dvr::FaultInjectionEnv&) { m.SetIndexFileName(kRing); }},
      {"other open flags",
       [](CachingIndexManager& m, dvr::FaultInjectionEnv&) {
         m.SetIndexFileOpenMode(CFile::modeReadWrite);
       }},
      {"a file loaded", [](CachingIndexManager& m,
                           dvr::FaultInjectionEnv&) { m.LoadIndex(kRing, CFile::modeRead); }},
      {"a search that cannot open the file",
       [](CachingIndexManager& m, dvr::FaultInjectionEnv& env) {
         env.FailOpens([](const std::string&) { return true; });
         EXPECT_EQ(Find(&m, kT, false).result, rc::kFileOpenFailed);
         env.FailOpens(nullptr);
       }},
      {"a search whose read fails",
       [](CachingIndexManager& m, dvr::FaultInjectionEnv& env) {
         env.FailReads(true);
         // A minute the first searches did not come near: its probes are not kept.
         EXPECT_THROW(Find(&m, kT + 7 * 2200, false), CFileException);
         env.FailReads(false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexFileImage::Ring(3001, 0, TimesEvery(7, 3000)).Save(host());
    dvr::FaultInjectionEnv env;
    CachingIndexManager manager(&env);
    manager.SetMargin(0);
    ASSERT_EQ(manager.SetIndexFileName(kRing), rc::kOk);
    ASSERT_EQ(Find(&manager, kT + 60, false).result, rc::kOk);
    ASSERT_GT(manager.keptBytes(), 0u);
    c.act(manager, env);
    EXPECT_EQ(manager.keptBytes(), 0u);
  }
}

TEST_F(SearchCacheTest, CalendarsReadTheFileAndLeaveTheCache) {
  IndexFileImage::Ring(3001, 0, TimesEvery(7, 3000)).Save(host());
  dvr::FaultInjectionEnv env;
  CachingIndexManager manager(&env);
  manager.SetMargin(0);
  ASSERT_EQ(manager.SetIndexFileName(kRing), rc::kOk);
  ASSERT_EQ(Find(&manager, kT + 60, false).result, rc::kOk);
  const size_t kept = manager.keptBytes();
  env.ResetCounters();
  int32_t oldest = 0;
  int32_t newest = 0;
  ASSERT_EQ(manager.GetMonthData(&oldest, &newest), rc::kOk);
  EXPECT_EQ(oldest, kT);
  EXPECT_GT(env.counters().reads.load(), 0);
  EXPECT_EQ(manager.keptBytes(), kept);
}

// --- Bounded ----------------------------------------------------------------------------------

TEST_F(SearchCacheTest, WhatIsKeptOfAMillionEntryRingStaysWithinTheBound) {
  constexpr uint32_t kEntries = 1000000;
  IndexFileImage::Ring(kEntries + 1, kEntries / 3, TimesEvery(2, kEntries)).Save(host());
  CachingIndexManager manager;
  manager.SetMargin(0);
  ASSERT_EQ(manager.SetIndexFileName(kRing), rc::kOk);
  std::mt19937 random(5);
  std::uniform_int_distribution<int32_t> pick(kT, kT + 2 * static_cast<int32_t>(kEntries));
  size_t mostRuns = 0;
  for (int q = 0; q < 3000; ++q) {
    const int32_t requested = pick(random);
    const Answer a = Find(&manager, requested, q % 2 == 0);
    ASSERT_EQ(a.result, rc::kOk);
    ASSERT_LE(manager.entryBytes(), CachingIndexManager::kSearchCacheEntryBytes);
    ASSERT_LE(manager.runBytes(), CachingIndexManager::kSearchCacheRunBytes);
    mostRuns = std::max(mostRuns, manager.runBytes());
  }
  // Full: the runs went on evicting, and the entries' table holds every probe above the runs
  // (a bisection tree over about 4000 runs) within its bound.
  EXPECT_GT(mostRuns, CachingIndexManager::kSearchCacheRunBytes / 2);
  EXPECT_GT(manager.keptReads(), 3000u);
  EXPECT_LE(manager.entryBytes() + manager.runBytes(), CIndexManager::kSearchCacheBytes);
}

}  // namespace
