// The recording engine of the daemon over live test-pattern cameras: what it records verifies and
// plays with each camera's times growing, a second start resumes the write box, a reload starts
// and stops cameras while the others record on untouched, events from outside reach their rings,
// a writer that falls behind costs the overflowing camera whole groups only, and a recording that
// fails ends cleanly and says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/AppError.h"
#include "app/Metrics.h"
#include "app/RecorderDaemon.h"
#include "app/TimeText.h"
#include "app/Verifier.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/TimeIndex.h"
#include "support/CameraVideo.h"
#include "support/TempDir.h"
#include "tool/ProgramRun.h"
#include "tool/RecordingPlayback.h"
#include "tool/RingEntries.h"

namespace {

using namespace std::chrono_literals;
using Outcome = tool::OutsideEventResult::Outcome;
using tooltest::PlayedFrame;

// Both the test pattern and the file camera run at this rate, so the tests also use it as a
// length: a wait for kFps frames is about one second of one camera.
constexpr int kFps = 10;
// Frame times are in microseconds.
constexpr int64_t kSecond = 1000000;
// The most a wait in these tests lasts.
constexpr auto kMostWait = 20s;

// Waits, at most kMostWait, for `done`; its last answer.
bool WaitFor(const std::function<bool()>& done) {
  // The steady clock keeps the limit right even when the system time is set during a test.
  const auto until = std::chrono::steady_clock::now() + kMostWait;
  while (!done()) {
    // The deadline is looked at only after `done` has said no, so the condition is asked at least
    // once, and one that comes true during the last sleep still counts.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What a recording tells: frames written per camera, resumed and new boxes. Optionally slow.
class Watch : public tool::RecorderObserver {
 public:
  // The frame id holds the camera counted from zero, so camera number 1 is counted under 0. The
  // delay comes after the lock is released: a test that polls Frames() is not held up by a slowed
  // writer.
  void FrameWritten(int32_t, uint32_t, const tagBOX_FRAMEID& id, uint64_t) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++frames_[id.byCamera];
    }
    // Sleeping inside the observer's call holds up whoever writes the frame, which is how a test
    // makes the writer fall behind.
    if (slow_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(slow_.load()));
  }
  void HeaderWritten(int32_t, uint32_t) override {}
  void Reusing(int32_t, int32_t) override { ++reuses_; }
  void NewBox(int32_t boxId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    newBoxes_.push_back(boxId);
  }
  void Resumed(int32_t boxId, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    resumed_.push_back(boxId);
  }
  void Unresumable(int32_t, int32_t) override {}
  void Saved(int32_t) override {}

  // Takes the camera counted from zero, not its number. A camera that has written nothing gives 0
  // and gets no entry in the map.
  uint64_t Frames(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto at = frames_.find(camera);
    return at == frames_.end() ? 0 : at->second;
  }
  // Gives a copy made under the lock, so the caller can go through it while the recording goes on.
  std::vector<int32_t> Resumed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resumed_;
  }
  int Reuses() const { return reuses_.load(); }
  // Each frame written takes this many milliseconds more; 0 for none.
  void SlowDown(int ms) { slow_.store(ms); }

 private:
  // Guards the map and the two vectors; the counters below are atomic and need no lock. It is
  // mutable so that the const readers can take it.
  mutable std::mutex mutex_;
  // Never cleared: the counts run on over every daemon a test starts with this observer.
  std::map<int, uint64_t> frames_;
  std::vector<int32_t> newBoxes_;
  std::vector<int32_t> resumed_;
  std::atomic<int> slow_{0};
  std::atomic<int> reuses_{0};
};

// An empty name becomes "Camera" and the number, for example "Camera 3". The name matters beyond
// the log: a reload with the same number and another name starts that camera afresh.
tool::ServeCamera Pattern(int number, const std::string& name = "") {
  tool::ServeCamera camera;
  camera.number = number;
  camera.name = name.empty() ? "Camera " + std::to_string(number) : name;
  camera.url = "testpattern://";
  return camera;
}

// A store, the daemon's options over it, its log, and what the store holds once stopped.
class RecorderDaemonTest : public ::testing::Test {
 protected:
  // The options hold pointers and captures into the fixture (watch_, log_ and its mutex), so a
  // daemon must not outlive it; the tests keep theirs as locals.
  RecorderDaemonTest() : home_(/*twoDrives=*/true) {
    options_.store.home = home_.options().home;
    options_.store.drives = home_.options().drives;
    // Four boxes of 1 << 20 = 1048576 bytes, which the log tells as "4 boxes of 1.0 MiB".
    options_.store.layout = tool::BoxLayout{4, 1 << 20};
    // Marks the layout as asked for by the configuration. A store that already keeps another
    // layout then refuses to start; with false it keeps its own.
    options_.store.layoutGiven = true;
    options_.input.patternWidth = 160;
    options_.input.patternHeight = 96;
    options_.input.patternFps = kFps;
    options_.input.ioTimeout = 2000ms;
    options_.observer = &watch_;
    options_.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(line);
    };
  }

  // A copy, so that Logged searches it without holding the lock the daemon's log calls need.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }
  bool Logged(const std::string& part) {
    for (const std::string& line : Log())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  // Waits until camera `number` has `frames` more frames written than now.
  bool WaitForFrames(int number, uint64_t frames) {
    // The starting count is read at the call, so frames written earlier do not help: after a
    // reload the wait passes only on new frames.
    const uint64_t from = watch_.Frames(number - 1);
    return WaitFor([&] { return watch_.Frames(number - 1) >= from + frames; });
  }

  // Reads the recording back from the drives through a store of its own, not the daemon's. It is
  // opened from the home's options, so a test's changes to options_ do not reach it. The tests
  // call it once the daemon has stopped.
  std::vector<PlayedFrame> Played() {
    tool::Store viewing(home_.options(), tool::StoreUse::kReading);
    CConstitutionData catalogue(viewing.env());
    CTotalIndexManager indexes(viewing.env());
    viewing.GatherForViewing(&catalogue, &indexes);
    return tooltest::PlayAll(viewing.env(), &catalogue, &indexes);
  }

  void ExpectSound() {
    tool::Store store(home_.options(), tool::StoreUse::kReading);
    tool::Verifier verifier(store.env(), store.Site(), store.RecordingDrives());
    verifier.Run();
    // The first damage is read only when the check fails, since gtest evaluates the streamed
    // message only then; a sound store need not have one.
    EXPECT_TRUE(verifier.sound()) << verifier.damages().front().file << ": "
                                  << verifier.damages().front().what;
  }

  // `kind` is used directly as the index into the ring file names, so it must be one of the index
  // kinds. The store's path is turned into a path of the host before the file is read.
  std::vector<tagTimeIndex> Ring(char drive, int32_t kind) {
    tool::Store store(home_.options(), tool::StoreUse::kReading);
    std::string host;
    EXPECT_TRUE(store.env()->ResolveHostPath(store.DataFolder(drive) + "\\" + kIndexFileNames[kind],
                                             &host));
    return tooltest::RingEntries(host);
  }

  tooltest::StoreHome home_;
  Watch watch_;
  tool::DaemonOptions options_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// Each camera's frame times grow strictly over what was played; the frames played per camera.
std::map<int, std::vector<int64_t>> TimesByCamera(const std::vector<PlayedFrame>& played) {
  std::map<int, std::vector<int64_t>> times;
  for (const PlayedFrame& frame : played) times[frame.camera].push_back(frame.timeUs);
  // The order is checked within a camera only, in the order the frames were played. A camera
  // without frames has no entry, so callers look for it before they use at().
  for (const auto& [camera, list] : times)
    for (size_t i = 1; i < list.size(); ++i)
      EXPECT_LT(list[i - 1], list[i]) << "camera " << camera + 1 << " frame " << i;
  return times;
}

// Records until each camera has given some 20 frames, stops, and compares three accounts of the
// same run: the daemon's statistics, the observer's counts and what playback finds. Then a second
// daemon runs over the same store.
TEST_F(RecorderDaemonTest, LiveCamerasRecordIntoASoundStoreAndASecondStartResumesTheWriteBox) {
  // The numbers leave a gap, so that a camera's place in the list and its number differ: the third
  // camera is number 5.
  options_.cameras = {Pattern(1, "Door"), Pattern(2), Pattern(5)};
  // And a file camera, played at its own pace, when ffmpeg can make one.
  dvrtest::TempDir dir;
  dvrtest::CameraVideoSpec spec;
  spec.seconds = 2;
  spec.fps = kFps;
  // A group as long as the rate gives one key frame a second.
  spec.gop = kFps;
  spec.width = 160;
  spec.height = 96;
  const std::string file = dir.Sub("camera.ts");
  // Without the file the test goes on with the three pattern cameras; `numbers` holds the cameras
  // really in use.
  const bool withFile = dvrtest::MakeCameraVideo(file, spec);
  std::vector<int> numbers = {1, 2, 5};
  if (withFile) {
    tool::ServeCamera camera = Pattern(7, "File");
    camera.url = file;
    options_.cameras.push_back(camera);
    numbers.push_back(7);
  }
  {
    // The block ends the first daemon before the store is opened for checking and before the
    // second daemon starts on it.
    tool::RecorderDaemon daemon(options_);
    daemon.Start();
    for (int number : numbers) ASSERT_TRUE(WaitForFrames(number, 2 * kFps)) << number;
    const std::vector<tool::CameraStatus> cameras = daemon.Cameras();
    ASSERT_EQ(cameras.size(), numbers.size());
    EXPECT_EQ(cameras[0].number, 1);
    EXPECT_EQ(cameras[0].name, "Door");
    EXPECT_TRUE(cameras[0].health.connected);
    EXPECT_GT(cameras[0].health.frames, 0u);
    EXPECT_EQ(cameras[2].number, 5);
    EXPECT_TRUE(daemon.Stats().recording);
    daemon.Stop();
    EXPECT_FALSE(daemon.Failed());
    const tool::DaemonStats stats = daemon.Stats();
    EXPECT_FALSE(stats.recording);
    // The indexes are the cameras counted from zero: numbers 1, 2, 5 and 7. Without the file
    // camera the last count is 0, so the sum holds either way.
    EXPECT_EQ(stats.recorder.frames,
              watch_.Frames(0) + watch_.Frames(1) + watch_.Frames(4) + watch_.Frames(6));
  }
  ExpectSound();
  const std::map<int, std::vector<int64_t>> times = TimesByCamera(Played());
  ASSERT_EQ(times.size(), numbers.size());
  for (int number : numbers) {
    const int camera = number - 1;
    ASSERT_TRUE(times.count(camera)) << number;
    // Every frame written is kept: the Stop wrote what the queues held, and the header counts it.
    EXPECT_EQ(times.at(camera).size(), watch_.Frames(camera)) << camera + 1;
  }
  EXPECT_TRUE(Logged("recording started into 4 boxes of 1.0 MiB"));
  EXPECT_TRUE(Logged("camera 1 (testpattern://) connected"));
  if (withFile) {
    EXPECT_TRUE(Logged("camera 7 (" + file + ") connected"));
  }
  EXPECT_TRUE(Logged("recording stopped: "));

  // Started again, the daemon resumes the box the first one wrote last.
  tool::Store before(home_.options(), tool::StoreUse::kReading);
  tool::Verifier check(before.env(), before.Site(), before.RecordingDrives());
  check.Run();
  // Taken before the second start, because recording on may move to another box.
  const int32_t writeBox = check.writeBox();
  ASSERT_GT(writeBox, 0);
  {
    tool::RecorderDaemon daemon(options_);
    daemon.Start();
    ASSERT_TRUE(WaitForFrames(2, kFps));
    daemon.Stop();
  }
  // The observer saw both runs, so exactly one entry also shows that the first start, on an empty
  // store, resumed nothing.
  ASSERT_EQ(watch_.Resumed().size(), 1u);
  EXPECT_EQ(watch_.Resumed()[0], writeBox);
  ExpectSound();
  // Called for its checks alone: the times must go on growing across the restart too.
  TimesByCamera(Played());
}

TEST_F(RecorderDaemonTest, AStoreKeepingAnotherLayoutIsNotChangedByTheConfiguration) {
  options_.cameras = {Pattern(1)};
  {
    // No frame is waited for: a start alone is enough for the store to keep the layout of four
    // boxes.
    tool::RecorderDaemon daemon(options_);
    daemon.Start();
    daemon.Stop();
  }
  options_.store.layout = tool::BoxLayout{8, 1 << 20};
  tool::RecorderDaemon daemon(options_);
  try {
    // The refusal is expected from Start; the constructor, outside the try, has to accept the
    // options.
    daemon.Start();
    FAIL() << "a layout change was taken";
  } catch (const tool::AppError& error) {
    EXPECT_NE(std::string(error.what()).find("the store keeps 4 boxes of 1.0 MiB, not the 8 boxes"),
              std::string::npos)
        << error.what();
  }
  // Without a layout in the configuration the store keeps its own.
  options_.store.layoutGiven = false;
  // The eight boxes are cleared as well, so nothing of the refused layout is left in the options.
  options_.store.layout = tool::BoxLayout{};
  tool::RecorderDaemon keeping(options_);
  keeping.Start();
  keeping.Stop();
  EXPECT_TRUE(Logged("recording started into 4 boxes of 1.0 MiB"));
}

TEST_F(RecorderDaemonTest, AReloadStartsAndStopsCamerasWhileTheOthersRecordUntouched) {
  options_.cameras = {Pattern(1), Pattern(2), Pattern(3)};
  tool::RecorderDaemon daemon(options_);
  daemon.Start();
  for (int number : {1, 2, 3}) ASSERT_TRUE(WaitForFrames(number, kFps)) << number;
  // Gives a copy of the camera's health at this moment, to compare across the reload. A missing
  // camera fails the test and yields an empty health instead of ending the test.
  const auto healthOf = [&](int number) {
    for (const tool::CameraStatus& camera : daemon.Cameras())
      if (camera.number == number) return camera.health;
    ADD_FAILURE() << "camera " << number << " is not there";
    return tool::CameraHealth{};
  };
  const tool::CameraHealth kept = healthOf(2);

  // Camera 1 goes, camera 4 comes, camera 3 is renamed (started afresh), camera 2 stays.
  const int64_t reloadUs = tool::NowUs(daemon.store()->env());
  daemon.ReloadCameras({Pattern(2), Pattern(3, "Yard"), Pattern(4)});
  // Read as soon as the reload has returned. The later comparison with it holds only if no frame
  // of camera 1, not even a queued one, is written after that return.
  const uint64_t firstCameraFrames = watch_.Frames(0);
  for (int number : {2, 3, 4}) ASSERT_TRUE(WaitForFrames(number, kFps)) << number;
  std::vector<int> numbers;
  for (const tool::CameraStatus& camera : daemon.Cameras()) numbers.push_back(camera.number);
  EXPECT_EQ(numbers, (std::vector<int>{2, 3, 4}));
  const tool::CameraHealth after = healthOf(2);
  EXPECT_EQ(after.sinceUs, kept.sinceUs);  // the same input, never reconnected
  EXPECT_GT(after.frames, kept.frames);
  EXPECT_EQ(after.reconnects, 0u);
  daemon.Stop();

  EXPECT_EQ(watch_.Frames(0), firstCameraFrames);  // nothing of camera 1 after the reload
  ExpectSound();
  const std::map<int, std::vector<int64_t>> times = TimesByCamera(Played());
  ASSERT_TRUE(times.count(0) && times.count(1) && times.count(3));
  // The moment was taken just before the reload call, so camera 1 may still have frames a little
  // later; one second is allowed for that.
  EXPECT_LT(times.at(0).back(), reloadUs + kSecond);
  EXPECT_GT(times.at(3).front(), reloadUs);
  // Camera 2 has no gap over the reload: its frames follow each other at its rate.
  const std::vector<int64_t>& kept2 = times.at(1);
  // At ten frames a second the usual step is 100 ms. A widest step under 500 ms leaves room for
  // jitter but not for a new start of the input.
  int64_t widest = 0;
  for (size_t i = 1; i < kept2.size(); ++i) widest = std::max(widest, kept2[i] - kept2[i - 1]);
  EXPECT_LT(widest, kSecond / 2);
  EXPECT_EQ(kept2.size(), watch_.Frames(1));
  EXPECT_TRUE(Logged("camera 1 (Camera 1) is no longer recorded"));
  // The line gives the name the camera had before the reload, not "Yard".
  EXPECT_TRUE(Logged("camera 3 (Camera 3) is started afresh"));
  EXPECT_TRUE(Logged("camera 4 (Camera 4) is recorded from now on"));
}

// A second thread reloads, adds events and reads the state from before the start until after the
// stop, while this thread starts and stops the daemon. Afterwards the store has to be sound and
// the daemon without cameras.
TEST_F(RecorderDaemonTest, ReloadsAndEventsFromOtherThreadsMeetAStopSafely) {
  options_.cameras = {Pattern(1)};
  tool::RecorderDaemon daemon(options_);
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread other([&] {
    for (int n = 0; n < 400 && !done.load(); ++n) {
      // Even rounds ask for cameras 1 and 2, odd ones for camera 1 alone, so camera 2 comes and
      // goes while camera 1 stays.
      daemon.ReloadCameras(n % 2 ? std::vector<tool::ServeCamera>{Pattern(1)}
                                 : std::vector<tool::ServeCamera>{Pattern(1), Pattern(2)});
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      // The result is not looked at: before the start and after the stop a refusal is the right
      // answer.
      daemon.AddEvent(1, kIndexKindSensor,
                      std::chrono::duration_cast<std::chrono::microseconds>(now).count());
      daemon.Cameras();
      daemon.Stats();
      // Counted last, so a round that is counted has finished all its calls.
      ++rounds;
      std::this_thread::sleep_for(5ms);
    }
  });
  daemon.Start();
  ASSERT_TRUE(WaitForFrames(1, kFps));
  ASSERT_TRUE(WaitFor([&] { return rounds.load() >= 20; }));
  daemon.Stop();
  const int atStop = rounds.load();
  // One round may have been under way when the count was read, so five more mean at least four
  // that began after the stop, and that none of the calls hangs.
  ASSERT_TRUE(WaitFor([&] { return rounds.load() >= atStop + 5; }));
  done.store(true);
  // The thread uses the daemon and the counters by reference, so it has to end before they go.
  other.join();
  EXPECT_TRUE(daemon.Cameras().empty());
  ExpectSound();
}

TEST_F(RecorderDaemonTest, EventsFromOutsideReachTheirRingsAtTheirCamerasFrames) {
  options_.store.drives = "C=" + home_.Sub("C");  // one drive: one ring of each kind
  options_.cameras = {Pattern(1), Pattern(2)};
  tool::RecorderDaemon daemon(options_);
  // Not started: refused.
  EXPECT_EQ(daemon.AddEvent(1, kIndexKindSensor, 0).reason, "the daemon is not recording");
  daemon.Start();
  for (int number : {1, 2}) ASSERT_TRUE(WaitForFrames(number, 2 * kFps)) << number;
  const struct Case {
    int camera;
    int32_t kind;
  } added[] = {{1, kIndexKindPreAlarm}, {2, kIndexKindSensor}, {1, kIndexKindMotion}};
  // Each added event has a kind of its own, so the kind is enough to find its result again.
  std::map<int32_t, tool::OutsideEventResult> results;
  for (const Case& c : added) {
    const int64_t nowUs = tool::NowUs(daemon.store()->env());
    const tool::OutsideEventResult result = daemon.AddEvent(c.camera, c.kind, nowUs);
    ASSERT_EQ(result.outcome, Outcome::kAdded) << c.kind << ": " << result.reason;
    EXPECT_EQ(result.frame.byCamera, c.camera - 1);
    // The event is put at a recorded frame near the moment, not at the moment itself: at most
    // kEventNearUs later, and here no more than 3 s earlier.
    EXPECT_LE(result.frameTimeUs, nowUs + tool::Recorder::kEventNearUs);
    EXPECT_GE(result.frameTimeUs, nowUs - 3 * kSecond);
    results[c.kind] = result;
  }
  // Camera 7 is in range and fails for want of frames; 0 and 33 lie just outside the range on
  // either side. The reasons are matched as parts of the text, so "kind 9 is not" is enough.
  const struct Refused {
    int camera;
    int32_t kind;
    const char* reason;
  } refused[] = {
      {7, kIndexKindSensor, "camera 7 recorded nothing near"},
      {0, kIndexKindSensor, "camera 0 is not between 1 and 32"},
      {33, kIndexKindSensor, "camera 33 is not between 1 and 32"},
      {1, kIndexKindTime, "kind 0 is not pre-alarm (1), sensor (2) or motion (3)"},
      {1, 9, "kind 9 is not"},
  };
  for (const Refused& c : refused) {
    const tool::OutsideEventResult result =
        daemon.AddEvent(c.camera, c.kind, tool::NowUs(daemon.store()->env()));
    EXPECT_EQ(result.outcome, Outcome::kRefused) << c.reason;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
  }
  // Refused events, before the start and during the recording, are not counted.
  EXPECT_EQ(daemon.Stats().eventsAdded, 3u);
  daemon.Stop();
  EXPECT_EQ(daemon.AddEvent(1, kIndexKindSensor, 0).reason, "the daemon is not recording");

  ExpectSound();
  for (const Case& c : added) {
    const std::vector<tagTimeIndex> ring = Ring('C', c.kind);
    const tool::OutsideEventResult& result = results.at(c.kind);
    const auto at = std::find_if(ring.begin(), ring.end(), [&](const tagTimeIndex& entry) {
      // An entry is found by box and item number together, the pair AddEvent gave back.
      return entry.lBoxID == result.boxId && entry.dwItemNo == result.itemNo;
    });
    ASSERT_NE(at, ring.end()) << "kind " << c.kind;
    EXPECT_EQ(at->frameID.byCamera, c.camera - 1);
    EXPECT_EQ(at->abyCamera[c.camera - 1], 1);
  }
  // One entry each: the refused sensor events left nothing in the ring.
  EXPECT_EQ(Ring('C', kIndexKindPreAlarm).size(), 1u);
  EXPECT_EQ(Ring('C', kIndexKindSensor).size(), 1u);
}

TEST_F(RecorderDaemonTest, AWriterThatFallsBehindCostsTheOverflowingCameraWholeGroupsOnly) {
  constexpr size_t kSmallQueue = 6;
  options_.cameras = {Pattern(1), Pattern(2)};
  // Only camera 2 gets the short queue. Camera 1 keeps the usual one, so the same slow writer
  // should cost it nothing.
  options_.tuneInput = [](const tool::ServeCamera& camera, tool::CameraInputOptions* input) {
    if (camera.number == 2) input->queue.packets = kSmallQueue;
  };
  tool::RecorderDaemon daemon(options_);
  daemon.Start();
  for (int number : {1, 2}) ASSERT_TRUE(WaitForFrames(number, kFps)) << number;
  // The writer now takes 75 ms a frame: half the cameras' 20 frames a second.
  watch_.SlowDown(75);
  // The most seen at any poll, one about every 20 ms.
  size_t mostHeld = 0;
  bool dropped = false;
  ASSERT_TRUE(WaitFor([&] {
    for (const tool::CameraStatus& camera : daemon.Cameras()) {
      if (camera.number != 2) continue;
      mostHeld = std::max(mostHeld, camera.health.queuePackets);
      dropped = camera.health.groupsDropped >= 2;
    }
    return dropped;
  }));
  // Taken before the stop, since a stopped daemon lists no cameras.
  const std::vector<tool::CameraStatus> cameras = daemon.Cameras();
  // Back to full speed first, or the stop would write the queued frames at 75 ms each.
  watch_.SlowDown(0);
  daemon.Stop();
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].health.framesDropped, 0u);
  EXPECT_EQ(cameras[0].health.groupsDropped, 0u);
  EXPECT_GT(cameras[1].health.framesDropped, 0u);
  EXPECT_LE(mostHeld, kSmallQueue);

  // What camera 2 kept plays from a key frame after every group it lost.
  ExpectSound();
  // Counted from zero: this is camera 2.
  const std::vector<PlayedFrame> second = tooltest::OfCamera(Played(), 1);
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(second.front().key);
  TimesByCamera(second);
  for (size_t i = 1; i < second.size(); ++i) {
    // 1000000 / 10 * 3 / 2 = 150000 us, one and a half frame steps. Frames in a row are about 100
    // ms apart and stay below it; a single lost frame makes 200 ms and counts as a gap.
    if (second[i].timeUs - second[i - 1].timeUs > kSecond / kFps * 3 / 2) {
      EXPECT_TRUE(second[i].key) << "a frame after a gap at " << i << " is not a key frame";
    }
  }
}

TEST_F(RecorderDaemonTest, AReusedBoxIsLoggedWithTheFootageGoneWithIt) {
  options_.store.drives = "C=" + home_.Sub("C");
  // Two boxes of 65536 bytes on a single drive: once both are full, the third box has to take the
  // place of the first. Box ids count on, hence "box 1 is reused as box 3".
  options_.store.layout = tool::BoxLayout{2, 64 * 1024};
  // Larger pictures fill the small boxes in a few seconds.
  options_.input.patternWidth = 640;
  options_.input.patternHeight = 360;
  options_.cameras = {Pattern(1), Pattern(2)};
  tool::RecorderDaemon daemon(options_);
  daemon.Start();
  ASSERT_TRUE(WaitFor([&] { return watch_.Reuses() > 0; }));
  daemon.Stop();
  EXPECT_TRUE(Logged("box 1 is reused as box 3: footage before "))
      << ::testing::PrintToString(Log());
  EXPECT_GT(daemon.Stats().recorder.boxesReused, 0u);
  ExpectSound();
}

// The value of the metric `name` (with its labels) in a scrape's text; -1 when it is missing.
double ValueIn(const std::string& text, const std::string& name) {
  // The line break before and the space after make the whole name match, so neither a longer name
  // nor a comment line about the metric is taken. The value starts past these two characters, and
  // stod stops at the end of the number.
  const size_t at = text.find("\n" + name + " ");
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + name.size() + 2));
}

TEST_F(RecorderDaemonTest, TheMetricsTellTheStoreAndEachCameraOverAReload) {
  // Declared before the daemon, which is given a pointer to it, so that it outlives the daemon.
  tool::Metrics metrics;
  options_.metrics = &metrics;
  options_.cameras = {Pattern(1), Pattern(2)};
  tool::RecorderDaemon daemon(options_);
  daemon.Start();
  for (int number : {1, 2}) ASSERT_TRUE(WaitForFrames(number, kFps)) << number;
  // Camera 2 renamed: a new input, whose counts add to the first one's.
  daemon.ReloadCameras({Pattern(1), Pattern(2, "Yard")});
  // Keyed by the camera's number, not counted from zero. It holds what inputs already replaced had
  // counted.
  const uint64_t firstInput = daemon.Stats().earlierInputs.at(2).frames;
  EXPECT_GT(firstInput, 0u);
  ASSERT_TRUE(WaitForFrames(2, kFps));
  uint64_t secondInput = 0;
  for (const tool::CameraStatus& camera : daemon.Cameras())
    if (camera.number == 2) secondInput = camera.health.frames;
  // Taken after the second input's count was read. The counts only grow, so the metric must be at
  // least the sum of both inputs. The same text goes to promtool below.
  const std::string text = metrics.Text();
  EXPECT_GE(ValueIn(text, "dvrstore_camera_frames_total{camera=\"2\"}"),
            static_cast<double>(firstInput + secondInput));
  EXPECT_GT(ValueIn(text, "dvrstore_camera_frames_total{camera=\"1\"}"), 0);
  EXPECT_GT(ValueIn(text, "dvrstore_camera_bytes_total{camera=\"1\"}"), 0);
  EXPECT_EQ(ValueIn(text, "dvrstore_camera_connected{camera=\"1\"}"), 1);
  EXPECT_EQ(ValueIn(text, "dvrstore_camera_dropped_frames_total{camera=\"1\"}"), 0);
  EXPECT_GE(ValueIn(text, "dvrstore_camera_queue_frames{camera=\"1\"}"), 0);
  EXPECT_GT(ValueIn(text, "dvrstore_store_frames_written_total"), 0);
  EXPECT_GT(ValueIn(text, "dvrstore_store_video_bytes_written_total"), 0);
  EXPECT_GT(ValueIn(text, "dvrstore_store_header_writes_total"), 0);
  EXPECT_GE(ValueIn(text, "dvrstore_store_syncs_total"), 0);
  EXPECT_GT(ValueIn(text, "dvrstore_store_boxes_made_total"), 0);
  EXPECT_EQ(ValueIn(text, "dvrstore_store_boxes_reused_total"), 0);
  EXPECT_EQ(ValueIn(text, "dvrstore_recording"), 1);
  daemon.Stop();
  // Asked afresh, as `text` still tells the state while recording.
  EXPECT_EQ(ValueIn(metrics.Text(), "dvrstore_recording"), 0);

  // The checks above have run by now; only the check of the text's format needs the program.
  if (tooltest::RunProgram("command -v promtool >/dev/null 2>&1").exitCode != 0)
    GTEST_SKIP() << "promtool is not installed";
  dvrtest::TempDir dir;
  const std::string file = dir.Sub("metrics.txt");
  // The unnamed stream closes at the end of the statement, so the file is complete before promtool
  // reads it.
  std::ofstream(file) << text;
  const tooltest::ProgramResult checked =
      tooltest::RunProgram("promtool check metrics < " + tooltest::Quote(file) + " 2>&1");
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

TEST_F(RecorderDaemonTest, ARecordingThatFailsEndsCleanlyAndSaysWhy) {
  options_.store.drives = "C=" + home_.Sub("C");
  options_.store.layout = tool::BoxLayout{4, 64 * 1024};  // boxes that fill in a second or two
  options_.cameras = {Pattern(1), Pattern(2)};
  std::atomic<int> told{0};
  std::string why;
  // The reason is stored before the count is raised. The checks below also rely on this call being
  // over once Failed() is true.
  options_.failed = [&](const std::string& reason) {
    why = reason;
    ++told;
  };
  tool::RecorderDaemon daemon(options_);
  daemon.Start();
  ASSERT_TRUE(WaitForFrames(1, kFps));
  // The drive goes: the next box cannot be made.
  std::filesystem::remove_all(home_.Sub("C"));
  ASSERT_TRUE(WaitFor([&] { return daemon.Failed(); }));
  // Told once, although two cameras were recording when the drive went.
  EXPECT_EQ(told.load(), 1);
  EXPECT_FALSE(daemon.Stats().recording);
  EXPECT_EQ(daemon.Failure(), why);
  EXPECT_FALSE(why.empty());
  EXPECT_TRUE(Logged("the recording has failed: " + why));
  // Refused already, before anyone has called Stop.
  EXPECT_EQ(daemon.AddEvent(1, kIndexKindSensor, 0).outcome, Outcome::kRefused);
  daemon.Stop();
  // A stop after the failure has to pass without harm, and a reload then starts no camera.
  daemon.ReloadCameras({Pattern(3)});
  EXPECT_TRUE(daemon.Cameras().empty());
}

}  // namespace
