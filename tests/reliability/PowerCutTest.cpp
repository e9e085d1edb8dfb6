// Power cuts under a recording site: the power goes at every write of a recording with box
// changes, and the disk keeps only what was made durable, or that and a random prefix of the
// writes since. Afterwards a gathering finds the site, every frame that a header write followed
// by a sync had counted is there and plays, and every frame handed out is whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "FaultSite.h"
#include "eventindex/IndexManager.h"
#include "platform/FaultInjectionEnv.h"

namespace {

using namespace faultsite;

// Where the power goes: at the n-th write, or at the n-th sync (after the writes before it).
struct CutPoint {
  bool atSync;
  int64_t n;
};

TEST(PowerCutTest, TheSyncedFramesSurviveACutAtAnyWriteOrSync) {
  int64_t writes = 0, syncs = 0;
  {
    Store store;
    dvr::FaultInjectionEnv env(store.env());
    env.FailWriteAt(0, 0, false);
    LibraryRecording recorder(&env);
    ASSERT_TRUE(recorder.Run()) << recorder.what();
    writes = env.writesSeen();
    syncs = env.counters().flushes.load();
  }
  std::vector<CutPoint> points;
  for (int64_t n = 1; n <= writes; ++n) points.push_back({false, n});
  for (int64_t n = 1; n <= syncs; ++n) points.push_back({true, n});
  std::mt19937 random(20261224);
  int cuts = 0, rewritten = 0;
  int64_t framesChecked = 0;
  for (const CutPoint& point : points) {
    for (bool keepPrefix : {false, true}) {
      SCOPED_TRACE(std::string("power cut at ") + (point.atSync ? "sync " : "write ") +
                   std::to_string(point.n) +
                   (keepPrefix ? ", a random prefix kept" : ", nothing unsynced kept"));
      Store store;
      std::map<int32_t, int> synced;
      {
        dvr::FaultInjectionEnv env(store.env());
        env.TrackUnsyncedWrites(true);
        if (point.atSync)
          env.CutPowerAtSync(point.n);
        else
          env.CutPowerAtWrite(point.n);
        {
          LibraryRecording recorder(&env);
          recorder.StopWhen([&env] { return env.powerIsOff(); });
          recorder.Run();
          synced = recorder.synced();
        }
        ASSERT_TRUE(env.powerIsOff());
        rewritten += env.RestoreAfterCut(&random, keepPrefix);
      }
      const Checked checked = CheckSite(store.env(), synced);
      framesChecked += checked.frames;
      ++cuts;
      if (HasFailure()) return;
    }
  }
  std::printf(
      "power cuts: %d survived (at each of %lld writes and %lld syncs, twice), %d files "
      "rewritten, %lld frames played after them\n",
      cuts, static_cast<long long>(writes), static_cast<long long>(syncs), rewritten,
      static_cast<long long>(framesChecked));
}

// An event reported added survives a cut that follows it, in a ring created just before.
TEST(PowerCutTest, AFlushedEventSurvivesACut) {
  Store store;
  std::mt19937 random(7);
  {
    dvr::FaultInjectionEnv env(store.env());
    env.TrackUnsyncedWrites(true);
    CZUtil::MakeDirectory(&env, "C:\\ring");
    ASSERT_EQ(CIndexManager::Create("C:\\ring\\", kSite, 0, 44 + 48 * 8, 44 + 48 * 4, &env),
              rc::kOk);
    CIndexManager manager(&env);
    ASSERT_EQ(manager.SetIndexFileName("C:\\ring\\Time.inx"), rc::kOk);
    tagTimeIndex entry{};
    entry.lBoxID = 3;
    entry.frameID = FrameIdOf(0);
    entry.dwItemNo = 1;
    ASSERT_EQ(manager.AddIndex(entry), rc::kOk);
    ASSERT_EQ(manager.Flush(), rc::kOk);
    env.CutPowerAtWrite(1);
    manager.AddIndex(entry);  // lost with the power
    ASSERT_TRUE(env.powerIsOff());
    env.RestoreAfterCut(&random, false);
  }
  CIndexManager manager(store.env());
  ASSERT_EQ(manager.SetIndexFileName("C:\\ring\\Time.inx"), rc::kOk);
  EXPECT_EQ(manager.GetIndexCount(), 1u);
  tagTimeIndex found{};
  ASSERT_EQ(manager.GetIndexItem(kT0, &found, 0), rc::kOk);
  EXPECT_EQ(found.lBoxID, 3);
}

}  // namespace
