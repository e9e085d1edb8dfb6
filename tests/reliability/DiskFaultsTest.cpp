// Disk faults injected under a recording site: a full disk (ENOSPC from the n-th write on) and a
// damaged one (EIO at the n-th write) for every n of a recording with box changes, short reads
// under playback, failing syncs, a failing rename while the box lists are saved, and an
// unavailable settings store. Every fault reaches the caller of the operation it hit, and a later
// gathering and playback find every frame that was synced.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "FaultSite.h"
#include "platform/FaultInjectionEnv.h"

namespace {

using namespace faultsite;

// The writes of the whole recording, counted on a healthy disk.
int64_t WritesOfTheRecording() {
  Store store;
  dvr::FaultInjectionEnv env(store.env());
  env.FailWriteAt(0, 0, false);
  LibraryRecording recorder(&env);
  EXPECT_TRUE(recorder.Run()) << recorder.what();
  EXPECT_EQ(recorder.frames(), kFrames);
  const Checked checked = CheckSite(store.env(), recorder.synced());
  EXPECT_EQ(checked.boxes, kDiskBoxes);
  EXPECT_EQ(checked.frames, kFrames - 2 * kBoxFrames) << "the frames of the boxes not reused";
  return env.writesSeen();
}

struct WriteFault {
  const char* name;
  int error;
  bool sticky;
};

TEST(DiskFaultsTest, AFailedWriteAtAnyPointIsReportedAndTheSyncedFramesStay) {
  const int64_t writes = WritesOfTheRecording();
  ASSERT_GT(writes, kFrames);
  int injected = 0;
  for (const WriteFault& fault :
       {WriteFault{"disk full", ENOSPC, true}, WriteFault{"damaged disk", EIO, false}}) {
    for (int64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::string(fault.name) + " at write " + std::to_string(n));
      Store store;
      dvr::FaultInjectionEnv env(store.env());
      env.FailWriteAt(n, fault.error, fault.sticky);
      LibraryRecording recorder(&env);
      EXPECT_FALSE(recorder.Run()) << "the fault was not reported";
      EXPECT_GT(env.faultsInjected(), 0);
      injected += static_cast<int>(env.faultsInjected() > 0);
      CheckSite(store.env(), recorder.synced());
      if (HasFailure()) return;
    }
  }
  std::printf("disk faults: %lld writes in the recording, %d recordings with a failed write\n",
              static_cast<long long>(writes), injected);
}

// A read that comes short anywhere under playback: a move answers a code or a whole frame.
TEST(DiskFaultsTest, AShortReadUnderPlaybackGivesACodeOrAWholeFrame) {
  Store store;
  LibraryRecording recorder(store.env());
  ASSERT_TRUE(recorder.Run()) << recorder.what();
  dvr::FaultInjectionEnv env(store.env());
  // The reads of a gathering and a walk through the site, counted.
  env.ShortReadAt(0);
  env.ResetCounters();
  CheckSite(&env, recorder.synced());
  const int64_t reads = env.counters().reads.load();
  ASSERT_GT(reads, kFrames);
  for (int64_t n = 1; n <= reads; ++n) {
    SCOPED_TRACE("short read " + std::to_string(n));
    env.ShortReadAt(n);
    CConstitutionData catalogue(&env);
    CTotalIndexManager indexes(&env);
    GUID suid = kSite;
    catalogue.GatheringInformation(&suid, "", "", "", &indexes, CConstitutionData::kModeRecording,
                                   nullptr, nullptr);
    CRCSiteLocalSearch controller(&env);
    controller.Create(&catalogue, &indexes);
    controller.SetCameraSelect(-1);
    for (int step = 0; step <= kFrames; ++step) {
      CZFrame* raw = nullptr;
      const int32_t flags = (step == 0 ? kFirst | Reader::kMoveTestStart : 0) |
                            Reader::kMoveForward | Reader::kMoveLoadFrame;
      const int32_t result = controller.MoveFrame(flags, kT0, 0, nullptr, &raw);
      std::unique_ptr<CZFrame> frame(raw);
      if (result != rc::kOk) break;
      Check(*frame);
    }
    if (HasFailure()) return;
  }
  std::printf("short reads: %lld reads of a gathering and playback, each cut once\n",
              static_cast<long long>(reads));
}

// A site recorded whole whose box lists are then saved with one fault in force: the save
// reports it, and a later gathering, trusting or not, finds the boxes as they are.
class ListSaveFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LibraryRecording recorder(store_.env());
    ASSERT_TRUE(recorder.Run()) << recorder.what();
    synced_ = recorder.synced();
  }

  // Saves with the fault armed by `arm`; gives SaveFileList's result (-1 for an exception).
  int32_t SaveWith(const std::function<void(dvr::FaultInjectionEnv&)>& arm) {
    dvr::FaultInjectionEnv env(store_.env());
    CConstitutionData catalogue(&env);
    CTotalIndexManager indexes(&env);
    GUID suid = kSite;
    EXPECT_EQ(catalogue.GatheringInformation(&suid, "", "", "", &indexes,
                                             CConstitutionData::kModeRecording, nullptr, nullptr),
              rc::kOk);
    // A change, so that the lists on disk are outdated.
    tagBOX_INFORMATION ghost{};
    std::snprintf(ghost.szPath, sizeof ghost.szPath, "%s", DataFolder().c_str());
    std::snprintf(ghost.szName, sizeof ghost.szName, "%s", BaseName(77).c_str());
    ghost.lBoxID = 77;
    tagBOX_FILE_INDEXHDR header;
    CBoxManagerBase::MakeNewBoxHeaders(kSite, 77, &header, nullptr);
    EXPECT_EQ(CBoxManagerBase::CreateBox(DataFolder(), &header, &env), rc::kOk);
    EXPECT_EQ(catalogue.AddBox(&ghost), rc::kOk);
    arm(env);
    int32_t result = -1;
    try {
      result = catalogue.SaveFileList();
    } catch (const CFileException&) {
      result = -1;
    }
    EXPECT_GT(env.faultsInjected(), 0) << "the fault was not met";
    return result;
  }

  void ExpectGatheredWhole() {
    CheckSite(store_.env(), synced_);
    CConstitutionData catalogue(store_.env());
    GUID suid = kSite;
    ASSERT_EQ(catalogue.GatheringInformation(&suid, "", "", "", nullptr, 2, nullptr, nullptr),
              rc::kOk);
    uint32_t total = 0;
    catalogue.GetTotalCnt(&total);
    EXPECT_EQ(total, synced_.size() + 1) << "the boxes and the one added";
  }

  Store store_;
  std::map<int32_t, int> synced_;
};

TEST_F(ListSaveFaultTest, AFailingSyncIsReported) {
  EXPECT_NE(SaveWith([](dvr::FaultInjectionEnv& env) { env.FailSyncs(true); }), rc::kOk);
  ExpectGatheredWhole();
}

TEST_F(ListSaveFaultTest, AFailingRenameIsReported) {
  EXPECT_NE(SaveWith([](dvr::FaultInjectionEnv& env) { env.FailRenames(true); }), rc::kOk);
  ExpectGatheredWhole();
}

TEST_F(ListSaveFaultTest, AnUnavailableSettingsStoreIsReported) {
  EXPECT_NE(SaveWith([](dvr::FaultInjectionEnv& env) { env.FailSettings(true); }), rc::kOk);
  ExpectGatheredWhole();
}

TEST_F(ListSaveFaultTest, AFullDiskIsReported) {
  EXPECT_NE(SaveWith([](dvr::FaultInjectionEnv& env) { env.FailWriteAt(1, ENOSPC, true); }),
            rc::kOk);
  ExpectGatheredWhole();
}

// A writer whose sync fails reports it; the frames written stay readable.
TEST(DiskFaultsTest, AFailingSyncOfTheWriterIsReported) {
  Store store;
  dvr::FaultInjectionEnv env(store.env());
  LibraryRecording recorder(&env);
  env.FailSyncs(true);
  EXPECT_FALSE(recorder.Run());
  EXPECT_NE(recorder.what().find("flush"), std::string::npos) << recorder.what();
  env.FailSyncs(false);
  CheckSite(store.env(), recorder.synced());
}

}  // namespace
