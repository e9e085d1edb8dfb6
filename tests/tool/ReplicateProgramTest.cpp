// dvrstore replicate run as a program, as an operator runs it: beside a recorder that is writing
// the boxes it copies, and killed at any moment. Every run beside the recorder ends well, a killed
// run leaves copies that a later run completes, and in the end the center plays exactly what the
// site plays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/Store.h"
#include "playback/RCCenterLocalSearch.h"
#include "tool/ProgramRun.h"
#include "tool/RecordingPlayback.h"

namespace {

using namespace tooltest;

using Frame = std::tuple<int32_t, int, int, std::vector<uint8_t>>;  // time, camera, count, video

std::vector<std::string> With(const StoreHome& home, std::vector<std::string> args) {
  for (const std::string& arg : home.StoreArgs()) args.push_back(arg);
  return args;
}

Frame FrameOf(const CZFrame& frame) {
  const tagBOX_INDEX* record = frame.GetIndex();
  uint32_t size = 0;
  const uint8_t* video = frame.GetVideoData(&size);
  return {record->frameID.lTime, record->frameID.byCamera, record->frameID.byFrameCount,
          video ? std::vector<uint8_t>(video, video + size) : std::vector<uint8_t>{}};
}

// Every frame the site plays, in playback order.
std::vector<Frame> SitePlays(const StoreHome& home) {
  tool::Store store(home.options());
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  store.GatherForViewing(&catalogue, &indexes);
  CRCSiteLocalSearch search(store.env());
  EXPECT_EQ(search.Create(&catalogue, &indexes), rc::kOk);
  search.SetCameraSelect(-1);
  std::vector<Frame> played;
  int32_t flags = CReadController::kMoveSearchFirst | CReadController::kMoveIndexMode |
                  CBoxManagerReader::kMoveTestStart;
  for (int n = 0; n < 1'000'000; ++n) {
    CZFrame* raw = nullptr;
    const int32_t result = search.MoveFrame(
        flags | CBoxManagerReader::kMoveForward | CBoxManagerReader::kMoveLoadFrame, 0, 0, nullptr,
        &raw);
    std::unique_ptr<CZFrame> frame(raw);
    if (result != rc::kOk) {
      EXPECT_EQ(result, rc::kNoNext);
      break;
    }
    flags = 0;
    played.push_back(FrameOf(*frame));
  }
  return played;
}

// Every frame the center's own playback of the folder gives, in playback order.
std::vector<Frame> CenterPlays(const std::string& folder) {
  CRCCenterLocalSearch search;
  search.Create(folder);
  search.SetCameraSelect(-1);
  std::vector<Frame> played;
  int32_t flags = CReadController::kMoveSearchFirst | CBoxManagerReader::kMoveTestStart;
  for (int n = 0; n < 1'000'000; ++n) {
    CZFrame* raw = nullptr;
    const int32_t result = search.MoveFrame(
        flags | CBoxManagerReader::kMoveForward | CBoxManagerReader::kMoveLoadFrame, 0, 0, nullptr,
        &raw);
    std::unique_ptr<CZFrame> frame(raw);
    if (result != rc::kOk) {
      EXPECT_EQ(result, rc::kNoHigherBox);
      break;
    }
    flags = 0;
    played.push_back(FrameOf(*frame));
  }
  return played;
}

// Replicates beside a recorder that is writing a box of several sub-blocks, which grows while each
// run copies it: every run ends well and copies what the site counts when it asks; once the
// recorder has stopped, one more run makes the copies play exactly the site's frames.
TEST(ReplicateProgramTest, RunsBesideARecordingEndWellAndALastRunCopiesEverything) {
  StoreHome home;
  const std::string center = home.Sub("center");
  std::atomic<bool> recording{true};
  ProgramResult recorder;
  std::thread recorderThread([&] {
    recorder = RunToolProgram(With(home, {"record", "--cameras", "8", "--duration", "5s", "--fps",
                                          "100", "--size", "160x96", "--realtime"}));
    recording = false;
  });
  int runs = 0, copied = 0;
  while (recording) {
    const ProgramResult run = RunToolProgram(With(home, {"replicate", "--center", center}));
    ++runs;
    // Before the recorder has counted its first frames there is nothing to copy; from the first
    // copy on, every run copies.
    if (copied == 0 && run.exitCode == 1) {
      ::usleep(100 * 1000);
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << "run " << runs << ": " << run.output;
    ++copied;
  }
  recorderThread.join();
  ASSERT_EQ(recorder.exitCode, 0) << recorder.output;
  EXPECT_GT(copied, 1) << "of " << runs << " runs";

  const ProgramResult last = RunToolOutput(With(home, {"replicate", "--center", center}));
  ASSERT_EQ(last.exitCode, 0) << last.output;
  const std::vector<Frame> site = SitePlays(home);
  ASSERT_GT(site.size(), 100u);
  EXPECT_TRUE(CenterPlays(center) == site) << "the copies do not play the site's frames";
}

// Replicate killed at moments spread over a run: each later run goes on from what the killed one
// stored, and the copies end up playing the site's frames.
TEST(ReplicateProgramTest, AKilledRunLeavesCopiesThatALaterRunCompletes) {
  StoreHome home;
  ASSERT_EQ(
      RunToolProgram(With(home, {"record", "--cameras", "4", "--duration", "20s", "--fps", "25",
                                 "--size", "160x96", "--box-size", "256K", "--boxes", "100"}))
          .exitCode,
      0);
  const std::vector<Frame> site = SitePlays(home);
  ASSERT_GT(site.size(), 1000u);

  // How long a whole run takes here sets the moments of the kills.
  const std::string whole = home.Sub("whole");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunToolProgram(With(home, {"replicate", "--center", whole})).exitCode, 0);
  const auto wholeUs = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();

  const std::string center = home.Sub("center");
  std::vector<std::string> args = With(home, {DVRSTORE_TOOL_PATH, "replicate", "--center", center});
  constexpr int kKills = 8;
  int killed = 0;
  for (int k = 1; k <= kKills; ++k) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
        ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    ::usleep(static_cast<useconds_t>(wholeUs * k / (kKills + 1)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) ++killed;
  }
  const ProgramResult last = RunToolProgram(With(home, {"replicate", "--center", center}));
  ASSERT_EQ(last.exitCode, 0) << last.output;
  EXPECT_TRUE(CenterPlays(center) == site)
      << "the copies do not play the site's frames after " << killed << " kills";
  EXPECT_TRUE(CenterPlays(whole) == site);
}

}  // namespace
