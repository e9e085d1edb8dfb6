// The recorder loop and dvrstore record: a recording that runs past its space reuses the oldest
// boxes and keeps the newest whole, times grow across a restart that resumes the write box, the
// events are the ones a viewer needs, a second recorder is refused, and bad values are named.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ToolError.h"
#include "app/RecordLoop.h"
#include "app/Recorder.h"
#include "app/TestPatternCamera.h"
#include "app/TimeText.h"
#include "app/Verifier.h"
#include "box/BoxManagerBase.h"
#include "box/BoxManagerLocalWriteReader.h"
#include "format/TimeIndex.h"
#include "platform/Text.h"
#include "playback/RCSiteRemoteSearch.h"
#include "tool/RecordingPlayback.h"
#include "util/ZUtil.h"

namespace {

using namespace tooltest;

// A frame every 200000 microseconds. The division has no remainder, so frame numbers turn into
// times and back without rounding.
constexpr int kFps = 5;
constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr int64_t kMicros = 1000000;

// What a test needs to work out the recording afterwards: frame n of each camera has the time
// startUs + n * kMicros / fps, for n from 0 to pictures - 1.
struct Recorded {
  int64_t startUs = 0;
  tool::RecorderStats stats;
  // The box in use when the last frame had been written.
  int32_t box = 0;
  int pictures = 0;  // per camera
};

// Records `seconds` of test patterns of `cameras` cameras, as dvrstore record does.
Recorded RecordPatterns(const tool::StoreOptions& storeOptions, tool::RecorderOptions options,
                        int cameras, int seconds, uint8_t format = kFormatH264) {
  tool::Store store(storeOptions);
  tool::Recorder recorder(&store, options);
  std::vector<std::unique_ptr<tool::TestPatternCamera>> patterns;
  std::vector<tool::FrameSource*> sources;
  for (int c = 0; c < cameras; ++c) {
    patterns.push_back(
        std::make_unique<tool::TestPatternCamera>(c, kWidth, kHeight, kFps, format, store.env()));
    sources.push_back(patterns.back().get());
  }
  recorder.Start();
  Recorded out;
  out.startUs = recorder.FirstTimeUs();
  out.pictures = seconds * kFps;
  tool::RecordLoopOptions loopOptions;
  loopOptions.spanUs = seconds * kMicros;
  tool::RecordLoop loop(&recorder, sources, loopOptions);
  const tool::RecordLoopStats& done = loop.Run();
  // Every picture is written.
  EXPECT_EQ(done.frames, static_cast<uint64_t>(out.pictures) * cameras);
  EXPECT_EQ(done.leftOut, 0u);
  out.stats = recorder.stats();
  out.box = recorder.currentBoxId();
  recorder.Stop();
  return out;
}

// Records `seconds` of small made-up frames (a key frame every second) at `fps`, without
// encoding: for recordings whose boxes span many minutes of frame time.
Recorded RecordSynthetic(const tool::StoreOptions& storeOptions, tool::RecorderOptions options,
                         int cameras, int seconds, int fps) {
  tool::Store store(storeOptions);
  tool::Recorder recorder(&store, options);
  recorder.Start();
  Recorded out;
  out.startUs = recorder.FirstTimeUs();
  out.pictures = seconds * fps;
  std::vector<uint8_t> video(40);
  for (int n = 0; n < out.pictures; ++n) {
    for (int c = 0; c < cameras; ++c) {
      tool::FrameToRecord record;
      record.camera = c;
      record.timeUs = out.startUs + static_cast<int64_t>(n) * kMicros / fps;
      record.key = n % fps == 0;
      record.imageFormat = kFormatH264;
      std::fill(video.begin(), video.end(), static_cast<uint8_t>(n + c));
      record.video = video.data();
      record.videoSize = static_cast<uint32_t>(video.size());
      EXPECT_TRUE(recorder.Write(record, false));
    }
  }
  out.stats = recorder.stats();
  out.box = recorder.currentBoxId();
  recorder.Stop();
  return out;
}

// The catalogue and event rings as a viewer gathers them.
struct Viewer {
  explicit Viewer(const tool::StoreOptions& options)
      : store(options), catalogue(store.env()), indexes(store.env()) {
    store.GatherForViewing(&catalogue, &indexes);
  }
  uint32_t BoxCount() {
    uint32_t total = 0;
    EXPECT_EQ(catalogue.GetTotalCnt(&total), rc::kOk);
    return total;
  }
  // The records the catalogued boxes hold, together.
  int64_t RecordCount() {
    int64_t sum = 0;
    for (POSITION pos = 0; pos < static_cast<POSITION>(BoxCount()); ++pos) {
      tagBOX_INFORMATION record{};
      EXPECT_EQ(catalogue.GetPositionItem(&pos, &record), rc::kOk);
      const std::string index = dvr::FromFixed(record.szPath, sizeof record.szPath) + "\\" +
                                dvr::FromFixed(record.szName, sizeof record.szName) + ".bix";
      GUID site{};
      int32_t id = 0, count = 0;
      tagBOX_FRAMEID first{}, last{};
      EXPECT_EQ(CBoxManagerBase::LoadInfo(index, &site, &id, &count, &first, &last, store.env()),
                rc::kOk);
      sum += count;
    }
    return sum;
  }
  tool::Store store;
  CConstitutionData catalogue;
  CTotalIndexManager indexes;
};

// Comparing lists of times checks number, order and gaps of the played frames in one step.
std::vector<int64_t> TimesOf(const std::vector<PlayedFrame>& frames) {
  std::vector<int64_t> times;
  for (const PlayedFrame& frame : frames) times.push_back(frame.timeUs);
  return times;
}

// Uses the same formula as the recording helpers, so the times agree to the microsecond. For 300
// pictures and from = 35 at 5 a second it gives 265 times, the first 7 seconds after the start.
std::vector<int64_t> ExpectedTimes(const Recorded& recorded, int from, int fps = kFps) {
  std::vector<int64_t> times;
  for (int n = from; n < recorded.pictures; ++n)
    times.push_back(recorded.startUs + static_cast<int64_t>(n) * kMicros / fps);
  return times;
}

// Every event points into a catalogued box.
void ExpectNoEventOfAReusedBox(Viewer& viewer, const Recorded& recorded, int step) {
  // Goes through the recording in whole seconds, both ends included, and looks at one second in
  // every `step`.
  for (int64_t t = recorded.startUs / kMicros; t <= recorded.stats.lastTimeUs / kMicros;
       t += step) {
    for (int32_t kind : {kIndexKindTime, kIndexKindMotion}) {
      tagTimeIndex event{};
      // No event found at this time is fine; only those found are checked.
      if (viewer.indexes.Search(static_cast<int32_t>(t), &event, 1, kind) != rc::kOk) continue;
      tagBOX_INFORMATION box{};
      // An event whose box id has left the catalogue would lead playback to records that have been
      // overwritten. A failure here ends this helper, and the calling test goes on.
      ASSERT_EQ(viewer.catalogue.Find(event.lBoxID, &box, nullptr), rc::kOk)
          << "an event of reused box " << event.lBoxID << " is left at " << t;
    }
  }
}

TEST(RecorderTest, ARecordingPastItsSpaceReusesTheOldestBoxesAndKeepsTheNewestWhole) {
  StoreHome home(/*twoDrives=*/true);
  tool::RecorderOptions options;
  options.boxes = 4;
  options.boxDataSize = 64 << 10;
  constexpr int kCameras = 3;
  const Recorded recorded = RecordPatterns(home.options(), options, kCameras, 60);
  ASSERT_GT(recorded.stats.boxesReused, 2u) << "the recording did not outgrow its space";
  EXPECT_EQ(recorded.stats.boxesMade, 4u);

  Viewer viewer(home.options());
  ASSERT_EQ(viewer.BoxCount(), 4u);
  int32_t newest = 0, oldest = 0;
  ASSERT_EQ(viewer.catalogue.GetMaxBoxID(&newest), rc::kOk);
  ASSERT_EQ(viewer.catalogue.GetMinBoxID(&oldest), rc::kOk);
  EXPECT_EQ(newest, recorded.box);
  EXPECT_EQ(oldest, newest - 3) << "the boxes are not the newest four";

  ExpectNoEventOfAReusedBox(viewer, recorded, 2);

  const std::vector<PlayedFrame> played =
      PlayAll(viewer.store.env(), &viewer.catalogue, &viewer.indexes);
  EXPECT_LE(static_cast<int64_t>(played.size()), viewer.RecordCount());
  for (int c = 0; c < kCameras; ++c) {
    const std::vector<PlayedFrame> camera = OfCamera(played, c);
    ASSERT_FALSE(camera.empty());
    const int64_t firstKept = (camera.front().timeUs - recorded.startUs) * kFps / kMicros;
    EXPECT_GT(firstKept, 5 * kFps) << "camera " << c << ": the oldest seconds still play";
    // From the oldest frame kept to the newest, every frame plays, in order.
    EXPECT_EQ(TimesOf(camera), ExpectedTimes(recorded, static_cast<int>(firstKept)))
        << "camera " << c;
    // The video of the newest box decodes, from its camera's first key frame on.
    auto key = std::find_if(camera.begin(), camera.end(), [](auto& f) { return f.key; });
    const std::vector<PlayedFrame> decodable(key, camera.end());
    EXPECT_EQ(dvrtest::DecodeSequence(kFormatH264, AsEncoded(decodable)).size(), decodable.size());
  }
}

// Events are dropped by the minute: when a box is reused, the events of the next box on its
// drive within the reused box's last minute go too. With boxes that span many minutes, all but
// that minute of the boxes kept plays from a time search.
TEST(RecorderTest, BoxesOfManyMinutesLoseAtMostAMinuteOfEventsToAReuse) {
  StoreHome home;
  tool::RecorderOptions options;
  options.boxes = 3;
  options.boxDataSize = 64 << 10;
  constexpr int kCameras = 2;
  constexpr int kSyntheticFps = 2;
  const Recorded recorded = RecordSynthetic(home.options(), options, kCameras, 3600, kSyntheticFps);
  ASSERT_GT(recorded.stats.boxesReused, 2u);

  Viewer viewer(home.options());
  ASSERT_EQ(viewer.BoxCount(), 3u);
  ExpectNoEventOfAReusedBox(viewer, recorded, 20);
  const std::vector<PlayedFrame> played =
      PlayAll(viewer.store.env(), &viewer.catalogue, &viewer.indexes);
  EXPECT_LE(viewer.RecordCount() - static_cast<int64_t>(played.size()),
            60 * kSyntheticFps * kCameras);
  for (int c = 0; c < kCameras; ++c) {
    const std::vector<PlayedFrame> camera = OfCamera(played, c);
    ASSERT_FALSE(camera.empty());
    const int64_t firstKept = (camera.front().timeUs - recorded.startUs) * kSyntheticFps / kMicros;
    EXPECT_EQ(TimesOf(camera), ExpectedTimes(recorded, static_cast<int>(firstKept), kSyntheticFps))
        << "camera " << c;
  }
}

TEST(RecorderTest, ARestartResumesTheWriteBoxAboveTheNewestFrame) {
  StoreHome home;
  tool::RecorderOptions options;
  options.boxDataSize = 1 << 20;
  const Recorded first = RecordPatterns(home.options(), options, 2, 4);
  const Recorded second = RecordPatterns(home.options(), options, 2, 4);
  EXPECT_EQ(second.box, first.box) << "the write box was not resumed";
  EXPECT_EQ(second.stats.boxesMade, 0u);
  EXPECT_GT(second.startUs, first.stats.lastTimeUs);
  EXPECT_GE(second.startUs / kMicros, first.stats.lastTimeUs / kMicros + 1)
      << "the restart shares a second with the newest frame";

  Viewer viewer(home.options());
  EXPECT_EQ(viewer.BoxCount(), 1u);
  const std::vector<PlayedFrame> played =
      PlayAll(viewer.store.env(), &viewer.catalogue, &viewer.indexes);
  EXPECT_EQ(played.size(), first.stats.frames + second.stats.frames);
  for (int c = 0; c < 2; ++c) {
    std::vector<int64_t> expected = ExpectedTimes(first, 0);
    const std::vector<int64_t> more = ExpectedTimes(second, 0);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(TimesOf(OfCamera(played, c)), expected) << "camera " << c;
  }
}

// A recorder killed after frames that no header write counted has added their events: the next
// start takes its times above those events, so the rings stay in time order.
TEST(RecorderTest, ARestartAfterAKillBeginsAboveEventsThatNoHeaderCounted) {
  StoreHome home;
  const int64_t second = (tool::NowUs(nullptr) / kMicros + 3600) * kMicros;  // S, a whole second
  // Frames at S + 0.5 s (the header is written after it), S + 1.1 s and S + 1.4 s (within a second
  // of that header write: no header counts them), each a key frame with its Time event.
  const int64_t offsets[] = {500000, 1100000, 1400000};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    tool::Store store(home.options());
    tool::Recorder recorder(&store, tool::RecorderOptions{});
    recorder.Start();
    std::vector<uint8_t> video(40, 7);
    for (int64_t offset : offsets) {
      tool::FrameToRecord record;
      record.timeUs = second + offset;
      record.key = true;
      record.imageFormat = kFormatH264;
      record.video = video.data();
      record.videoSize = static_cast<uint32_t>(video.size());
      recorder.Write(record);
    }
    ::_exit(0);  // as a kill: no stop, no last header write
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  tool::Store store(home.options());
  tool::Recorder recorder(&store, tool::RecorderOptions{});
  recorder.Start();
  EXPECT_GE(recorder.FirstTimeUs(), second + 2 * kMicros)
      << "the restart begins in or below the second of the newest event";
}

// The records and events of a recording of two cameras for eight seconds at five frames a
// second: a key frame every second, each with a Time event counting its camera, and Motion
// events for the seconds in which the pattern moved.
class RecordCommandTest : public ::testing::TestWithParam<const char*> {};

// Gives the start of the local day that holds `gmt`, in seconds. With tm_isdst at -1, mktime works
// out whether summer time holds at midnight, which can differ from the hour of `gmt` on a day the
// clocks change.
int64_t LocalMidnight(int64_t gmt) {
  std::time_t t = static_cast<std::time_t>(gmt);
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

TEST_P(RecordCommandTest, RecordsKeyFramesThatDecodeAloneWithTheirEvents) {
  const std::string codec = GetParam();
  const uint8_t format = tool::CameraCodecByName(codec);
  StoreHome home;
  const ToolRun run =
      RunToolCapturing(Args({"record", "--cameras", "2", "--duration", "8s", "--fps", "5", "--size",
                             "160x96", "--codec", codec, "--boxes", "3", "--box-size", "1M"},
                            home.StoreArgs()));
  ASSERT_EQ(run.exitCode, 0) << run.error;

  Viewer viewer(home.options());
  const std::vector<PlayedFrame> played =
      PlayAll(viewer.store.env(), &viewer.catalogue, &viewer.indexes);
  ASSERT_EQ(played.size(), 2u * 8 * 5);
  int keys[2] = {0, 0};
  for (const PlayedFrame& frame : played) {
    EXPECT_EQ(frame.imageFormat, format);
    if (!frame.key) continue;
    ++keys[frame.camera];
    EXPECT_TRUE(dvrtest::DecodeAlone(format, frame.video.data(), frame.video.size()))
        << "a key frame of camera " << frame.camera << " does not decode alone";
  }
  const int expectedKeys = format == kFormatMjpeg ? 40 : 8;
  EXPECT_EQ(keys[0], expectedKeys);
  EXPECT_EQ(keys[1], expectedKeys);
  for (int c = 0; c < 2; ++c)
    EXPECT_EQ(dvrtest::DecodeSequence(format, AsEncoded(OfCamera(played, c))).size(), 40u);

  // The day statistics of the days the recording touches.
  auto day = std::make_unique<tagONEDAY_INFODATA>();
  int time[2] = {0, 0}, motion[2] = {0, 0};
  const int64_t start = LocalMidnight(played.front().boxTime);
  for (int64_t midnight = start; midnight <= played.back().boxTime;
       midnight = LocalMidnight(midnight + 26 * 3600)) {
    *day = {};
    viewer.indexes.GetNiceSavedDayData(static_cast<int32_t>(midnight), *day);
    for (auto& hour : day->nCount)
      for (auto& minute : hour)
        for (int c = 0; c < 2; ++c) {
          time[c] += minute[OneDayCounterBlock(kIndexKindTime) + c];
          motion[c] += minute[OneDayCounterBlock(kIndexKindMotion) + c];
        }
  }
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(time[c], expectedKeys) << "camera " << c;
    EXPECT_GT(motion[c], 0) << "camera " << c;
    EXPECT_LT(motion[c], time[c]) << "camera " << c << ": its pattern never rested";
  }
}

// The set covers both key frame patterns: one a second, and all frames.
INSTANTIATE_TEST_SUITE_P(Codecs, RecordCommandTest, ::testing::Values("h264", "mpeg4", "mjpeg"));

TEST(RecorderTest, RefusesFramesItCannotKeep) {
  StoreHome home;
  tool::Store store(home.options());
  tool::RecorderOptions options;
  options.boxDataSize = 64 << 10;
  tool::Recorder recorder(&store, options);
  recorder.Start();
  std::vector<uint8_t> video(100, 7);
  tool::FrameToRecord frame;
  frame.timeUs = recorder.FirstTimeUs();
  frame.imageFormat = kFormatH264;
  frame.video = video.data();
  frame.videoSize = static_cast<uint32_t>(video.size());
  EXPECT_FALSE(recorder.Write(frame)) << "a dependent frame without its key frame was written";
  frame.key = true;
  EXPECT_TRUE(recorder.Write(frame));

  std::vector<uint8_t> huge(70 << 10, 1);
  frame.video = huge.data();
  frame.videoSize = static_cast<uint32_t>(huge.size());
  try {
    recorder.Write(frame);
    ADD_FAILURE() << "a frame larger than a box was taken";
  } catch (const tool::AppError& e) {
    EXPECT_EQ(tool::ExitCodeFor(e), tool::kExitFailure);
    EXPECT_NE(std::string(e.what()).find("does not fit"), std::string::npos) << e.what();
  }
  frame.camera = 32;
  frame.video = video.data();
  frame.videoSize = static_cast<uint32_t>(video.size());
  EXPECT_THROW(recorder.Write(frame), tool::AppError);
  EXPECT_EQ(recorder.stats().frames, 1u);
}

// A camera of 300 frames in one second: the identity tells 128 frames of a second apart in order
// (its count is the high byte of a signed 16-bit number), so the frames after the 128th take the
// seconds after it. Identities stay unique and ascending, each frame keeps its own time in its
// timing record, and a key frame rebuilt by identity from the last one is found.
TEST(RecorderTest, FramesBeyondWhatASecondCountsTakeTheNextSecond) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "no H.264 encoder here";
  constexpr int kFrames = 300;
  const std::vector<dvrtest::EncodedFrame> video =
      dvrtest::EncodeTestPattern(kFormatH264, 0, kFrames, kFrames);
  ASSERT_EQ(video.size(), static_cast<size_t>(kFrames));
  StoreHome home;
  std::vector<int64_t> times;
  {
    tool::Store store(home.options());
    tool::Recorder recorder(&store, tool::RecorderOptions{});
    recorder.Start();
    const int64_t startUs = (recorder.FirstTimeUs() / kMicros + 1) * kMicros;
    for (int n = 0; n < kFrames; ++n) {
      tool::FrameToRecord frame;
      frame.timeUs = startUs + int64_t{n} * kMicros / kFrames;
      frame.key = video[n].key;
      frame.imageFormat = kFormatH264;
      frame.video = video[n].bytes.data();
      frame.videoSize = static_cast<uint32_t>(video[n].bytes.size());
      ASSERT_TRUE(recorder.Write(frame));
      times.push_back(frame.timeUs);
    }
    recorder.Stop();
  }

  tool::Store store(home.options(), tool::StoreUse::kReading);
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  store.GatherForViewing(&catalogue, &indexes);
  CRCSiteRemoteSearch site(store.env());
  ASSERT_EQ(site.Create(&catalogue, &indexes), rc::kOk);
  const tagIDENTIFY box{1};
  tagBOX_FILE_INDEXHDR header;
  ASSERT_EQ(site.GetBoxHeader(&box, &header), rc::kOk);
  ASSERT_EQ(header.lItemCount, kFrames);
  std::vector<tagBOX_INDEX> records(kSubBlockRecords);
  int32_t count = kSubBlockRecords;
  ASSERT_EQ(site.GetIndexBlock(&box, 0, records.data(), &count), rc::kOk);
  ASSERT_EQ(count, kFrames);
  const int32_t second = static_cast<int32_t>(times[0] / kMicros);
  for (int n = 0; n < kFrames; ++n) {
    const tagBOX_FRAMEID& id = records[n].frameID;
    EXPECT_EQ(id.lTime, second + n / 128) << "frame " << n;
    EXPECT_EQ(id.byFrameCount, n % 128) << "frame " << n;
    if (n > 0) {
      EXPECT_GT(CZUtil::FrameIDCompare(&records[n - 1].frameID, &id), 0) << "frame " << n;
    }
    CZFrame* raw = nullptr;
    ASSERT_EQ(site.GetFrame(&box, static_cast<uint32_t>(n + 1), &raw), rc::kOk);
    const std::unique_ptr<CZFrame> frame(raw);
    EXPECT_EQ(tool::RecordedTimeUs(*frame), times[n]) << "frame " << n;
  }
  CZFrame* rebuilt = nullptr;
  EXPECT_EQ(site.GetIFrame(&box, kFrames, &rebuilt), rc::kOk);
  delete rebuilt;
}

// Live cameras come in the order their frames arrive, and a camera's time may lie a little behind
// the time of another camera's frame written before it. The records stay in time order over the
// cameras: such a frame takes the newest record's second in its identity, and keeps its own time
// in its timing record; the recording verifies and every frame plays at its time.
TEST(RecorderTest, AFrameTimedBeforeAnotherCamerasNewestTakesItsSecond) {
  struct Step {
    int camera;
    int64_t offsetUs;  // past the start's whole second
    bool key;
    int32_t second;  // the identity's, past that second
    uint8_t count;
  };
  const Step steps[] = {
      {0, 900000, true, 0, 0},   {0, 1050000, false, 1, 0}, {1, 980000, true, 1, 0},
      {1, 1100000, false, 1, 1}, {0, 1200000, false, 1, 1}, {1, 2100000, false, 2, 0},
      {0, 1990000, false, 2, 0},
  };
  StoreHome home;
  int64_t startUs = 0;
  {
    tool::Store store(home.options());
    tool::Recorder recorder(&store, tool::RecorderOptions{});
    recorder.Start();
    startUs = (recorder.FirstTimeUs() / kMicros + 1) * kMicros;
    std::vector<uint8_t> video(40, 7);
    for (const Step& step : steps) {
      tool::FrameToRecord frame;
      frame.camera = step.camera;
      frame.timeUs = startUs + step.offsetUs;
      frame.key = step.key;
      frame.imageFormat = kFormatH264;
      frame.video = video.data();
      frame.videoSize = static_cast<uint32_t>(video.size());
      ASSERT_TRUE(recorder.Write(frame));
    }
    recorder.Stop();
  }

  tool::Store store(home.options(), tool::StoreUse::kReading);
  tool::Verifier verifier(store.env(), store.Site(), store.RecordingDrives());
  verifier.Run();
  for (const tool::Damage& damage : verifier.damages())
    ADD_FAILURE() << damage.file << ": " << damage.what;
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  store.GatherForViewing(&catalogue, &indexes);
  CRCSiteRemoteSearch site(store.env());
  ASSERT_EQ(site.Create(&catalogue, &indexes), rc::kOk);
  const tagIDENTIFY box{1};
  std::vector<tagBOX_INDEX> records(kSubBlockRecords);
  int32_t count = kSubBlockRecords;
  ASSERT_EQ(site.GetIndexBlock(&box, 0, records.data(), &count), rc::kOk);
  ASSERT_EQ(count, static_cast<int32_t>(std::size(steps)));
  const int32_t second = static_cast<int32_t>(startUs / kMicros);
  for (size_t n = 0; n < std::size(steps); ++n) {
    const tagBOX_FRAMEID& id = records[n].frameID;
    EXPECT_EQ(id.byCamera, steps[n].camera) << "record " << n;
    EXPECT_EQ(id.lTime, second + steps[n].second) << "record " << n;
    EXPECT_EQ(id.byFrameCount, steps[n].count) << "record " << n;
    CZFrame* raw = nullptr;
    ASSERT_EQ(site.GetFrame(&box, static_cast<uint32_t>(n + 1), &raw), rc::kOk);
    const std::unique_ptr<CZFrame> frame(raw);
    EXPECT_EQ(tool::RecordedTimeUs(*frame), startUs + steps[n].offsetUs) << "record " << n;
  }
  EXPECT_EQ(PlayAll(store.env(), &catalogue, &indexes).size(), std::size(steps));
}

TEST(RecorderTest, ASecondRecorderOnTheSameDrivesIsRefused) {
  StoreHome home(/*twoDrives=*/true);
  tool::Store store(home.options());
  tool::Recorder recorder(&store, tool::RecorderOptions{});
  // From here until Stop this process holds the lock on the drives.
  recorder.Start();

  // The second recorder is the tool in a process of its own, on the same home and drives. Its
  // standard error is joined to the pipe, because the message is what the test reads.
  std::string command = std::string(DVRSTORE_TOOL_PATH) +
                        " record --cameras 1 --duration 1s --size 160x96 --home '" +
                        home.options().home + "' --drives '" + home.options().drives + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  // A locked store is a failure, exit code 1, and not bad usage.
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_TRUE(IsOneErrorLine(output)) << output;
  EXPECT_NE(output.find("recorder.lock is locked"), std::string::npos) << output;

  recorder.Stop();  // the lock goes with the recording
  const ToolRun run = RunToolCapturing(
      Args({"record", "--cameras", "1", "--duration", "1s", "--size", "160x96"}, home.StoreArgs()));
  // The same recording now succeeds, so the lock alone was the cause of the refusal.
  EXPECT_EQ(run.exitCode, 0) << run.error;
}

// Ctrl-C ends a recording cleanly: the header counts every frame recorded, the box lists are
// saved and trusted, and the summary is printed.
TEST(RecorderTest, AStopRequestEndsTheRecordingCleanly) {
  StoreHome home;
  const std::string out = home.path() + "/out.txt";
  std::vector<std::string> args = {DVRSTORE_TOOL_PATH, "record", "--cameras",  "2",
                                   "--size",           "160x96", "--realtime", "--home",
                                   home.path()};
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Recording has begun once the write position is kept; then a second of frames.
  bool begun = false;
  for (int i = 0; i < 100 && !begun; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tool::Store store(home.options());
    begun = !CZUtil::GetRegValueString(store.env(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                                       dvr::kCurrentWriteBoxValue)
                 .empty();
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::kill(pid, SIGINT);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 200 && ended == 0; ++i) {
    ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the recorder did not stop";
  }
  ASSERT_TRUE(begun);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream in(out);
  std::string summary((std::istreambuf_iterator<char>(in)), {});
  unsigned long long frames = 0;
  ASSERT_EQ(std::sscanf(summary.c_str(), "recorded %llu frames", &frames), 1) << summary;
  EXPECT_GT(frames, 0u);
  {
    tool::Store store(home.options());
    EXPECT_EQ(CZUtil::GetRegValueString(store.env(), HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey,
                                        dvr::kUpdateBoxListValue),
              "NO")
        << "the box lists were not saved";
  }
  Viewer viewer(home.options());
  EXPECT_EQ(viewer.RecordCount(), static_cast<int64_t>(frames)) << "the header lags";
  EXPECT_EQ(PlayAll(viewer.store.env(), &viewer.catalogue, &viewer.indexes).size(), frames);
}

// After the oldest boxes were reused, the summary says what the store holds (the space its box
// files take) beside what the run recorded.
TEST(RecordSummaryTest, SaysWhatTheStoreHolds) {
  StoreHome home;
  ::testing::internal::CaptureStdout();
  const ToolRun run =
      RunToolCapturing(Args({"record", "--cameras", "2", "--duration", "60s", "--fps", "10",
                             "--size", "320x240", "--boxes", "2", "--box-size", "64K"},
                            home.StoreArgs()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(run.exitCode, 0) << run.error;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      out, m,
      std::regex(R"(([0-9.]+) MB of video recorded, the store holds ([0-9.]+) MB in (\d+) boxes)")))
      << out;
  uint64_t used = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path() + "/C/ZRV")) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 12 ||
        (entry.path().extension() != ".bix" && entry.path().extension() != ".box"))
      continue;
    struct stat st;
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    used += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  EXPECT_EQ(m[2].str(), dvr::StrFormat("%.1f", used / 1e6));
  EXPECT_EQ(m[3].str(), "2");
  EXPECT_GT(std::stod(m[1].str()), 2 * std::stod(m[2].str())) << out;
}

TEST(RecordCommandValuesTest, BadValuesAreNamedOnOneLine) {
  StoreHome home;
  // Each case has the option with its value, the exit code expected and a text the message must
  // contain. Bad values give 2; a drive folder that does not exist gives 1, as the value itself is
  // well formed.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* named;
  } cases[] = {
      {{"--cameras", "0"}, 2, "--cameras"},
      {{"--cameras", "33"}, 2, "--cameras"},
      {{"--codec", "vp9"}, 2, "vp9"},
      {{"--size", "640"}, 2, "--size"},
      {{"--size", "641x360"}, 2, "--size"},
      {{"--fps", "0"}, 2, "--fps"},
      {{"--duration", "soon"}, 2, "--duration"},
      {{"--boxes", "1"}, 2, "--boxes"},
      {{"--box-size", "1K"}, 2, "--box-size"},
      {{"--drives", "C=" + home.path() + "/missing"}, 1, "missing"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"record"};
    // A short duration and a small size are added unless the case is about that very option, so no
    // option is given twice. The third character tells them apart: "--duration" has a 'd' there
    // and gets 1s, "--size" gets 160x96.
    for (const char* option : {"--duration", "--size"})
      if (c.args[0] != option)
        args.insert(args.end(), {option, option[2] == 'd' ? "1s" : "160x96"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunToolCapturing(Args(args, {"--home", home.path()}));
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << c.args[1];
    EXPECT_TRUE(IsOneErrorLine(run.error)) << run.error;
    EXPECT_NE(run.error.find(c.named), std::string::npos) << run.error;
  }
}

// The journal of two recordings, the second resuming the first's write box, read fact by fact: a
// box's frames are journaled in record order, each header write counts exactly the frames
// journaled before it, the oldest box is announced before it is reused, a restart resumes at the
// last count, and the last frame line of each record names the frame the box holds.
struct JournalReplay {
  // As records count from 0, this is also the number of frames journaled for the box so far.
  std::map<int32_t, uint32_t> nextIndex;  // per box: the record its next frame line must name
  // Keyed by box id and record number. A later line for the same record replaces the earlier one,
  // so the last one counts.
  std::map<std::pair<int32_t, uint32_t>, std::pair<std::string, uint64_t>> frames;  // id, digest
  // The set is sorted, so its first id is the oldest box and its last the newest.
  std::set<int32_t> live;                                                           // box ids
  int32_t box = 0;  // the box written
  int reuses = 0, saves = 0, counts = 0;

  // Reads one line: a word for the fact, then its numbers. A failed ASSERT leaves only this
  // function, so the caller has to look for fatal failures after each line.
  void Apply(const std::string& line) {
    std::istringstream in(line);
    std::string fact;
    in >> fact;
    // For most facts `a` is a box id and `b` a record number, a count or, for a reuse, the new id.
    // For "saved", `a` is a result code.
    int64_t a = 0, b = 0;
    if (fact == "frame") {
      int64_t second = 0, camera = 0, count = 0;
      std::string digest;
      ASSERT_TRUE(in >> a >> b >> second >> camera >> count >> digest) << line;
      ASSERT_EQ(a, box) << line;
      ASSERT_EQ(b, nextIndex[box]) << "frames out of record order: " << line;
      ++nextIndex[box];
      // Second, camera and count are kept as text in the form the test later builds from the frame
      // read out of the box. The digest is read as hexadecimal.
      frames[{box, static_cast<uint32_t>(b)}] = {
          dvr::StrFormat("%lld %lld %lld", static_cast<long long>(second),
                         static_cast<long long>(camera), static_cast<long long>(count)),
          std::stoull(digest, nullptr, 16)};
    } else if (fact == "counted") {
      ASSERT_TRUE(in >> a >> b) << line;
      EXPECT_EQ(a, box) << line;
      // With records 0 to 6 journaled the next one is 7, and the header must count 7: no frame
      // left out, none counted ahead.
      EXPECT_EQ(b, nextIndex[box]) << "a header write that does not count every frame: " << line;
      ++counts;
    } else if (fact == "reuse") {
      ASSERT_TRUE(in >> a >> b) << line;
      ASSERT_FALSE(live.empty()) << line;
      EXPECT_EQ(a, *live.begin()) << "a reuse of a box that is not the oldest: " << line;
      // With boxes 2, 3 and 4 live the line must be "reuse 2 5". The old id is taken out here, and
      // the new one comes in with a "new" line.
      EXPECT_EQ(b, *live.rbegin() + 1) << line;
      live.erase(static_cast<int32_t>(a));
      ++reuses;
    } else if (fact == "new") {
      ASSERT_TRUE(in >> a) << line;
      // Frames and header counts that follow belong to this box, whose records start again at 0.
      box = static_cast<int32_t>(a);
      live.insert(box);
      nextIndex[box] = 0;
    } else if (fact == "resumed") {
      ASSERT_TRUE(in >> a >> b) << line;
      // The replay runs on across both recordings, so box and count are still those at the end of
      // the first one.
      EXPECT_EQ(a, box) << "the restart resumes another box: " << line;
      EXPECT_EQ(b, nextIndex[box]) << "the restart resumes at another count: " << line;
    } else if (fact == "saved") {
      ASSERT_TRUE(in >> a) << line;
      EXPECT_EQ(a, 0) << line;
      ++saves;
    } else {
      ADD_FAILURE() << "not a journal line: " << line;
    }
  }
};

TEST(RecorderTest, TheJournalTellsWhatTheBoxesHold) {
  StoreHome home(/*twoDrives=*/true);
  const std::string journal = home.path() + "/journal";
  for (const char* seconds : {"10s", "2s"}) {
    const ToolRun run = RunToolCapturing(
        Args({"record", "--cameras", "8", "--size", "160x96", "--fps", "5", "--boxes", "3",
              "--box-size", "64K", "--duration", seconds, "--journal", journal},
             home.StoreArgs()));
    ASSERT_EQ(run.exitCode, 0) << run.error;
  }
  std::ifstream in(journal);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "new 1");
  JournalReplay replay;
  for (const std::string& line : lines) {
    replay.Apply(line);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(replay.reuses, 0) << "the recording did not outgrow its space";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("resumed ", 0) == 0; }),
            1);
  EXPECT_EQ(lines.back().rfind("saved ", 0), 0u) << "a stop ends with a box list save";

  Viewer viewer(home.options());
  ASSERT_EQ(viewer.BoxCount(), 3u);
  uint32_t checked = 0;
  for (POSITION pos = 0; pos < static_cast<POSITION>(viewer.BoxCount()); ++pos) {
    tagBOX_INFORMATION record{};
    ASSERT_EQ(viewer.catalogue.GetPositionItem(&pos, &record), rc::kOk);
    CBoxManagerLocalWriteReader reader(viewer.store.env());
    ASSERT_EQ(reader.LoadBox(dvr::FromFixed(record.szPath, sizeof record.szPath) + "\\" +
                                 dvr::FromFixed(record.szName, sizeof record.szName),
                             CBoxManagerReader::kOpenRead),
              rc::kOk);
    uint32_t count = 0;
    reader.GetItemCount(&count);
    EXPECT_EQ(count, replay.nextIndex[record.lBoxID]) << "box " << record.lBoxID;
    for (uint32_t k = 0; k < count; ++k) {
      CZFrame* raw = nullptr;
      ASSERT_EQ(reader.GetFrameOffset(static_cast<int32_t>(k), &raw), rc::kOk);
      std::unique_ptr<CZFrame> frame(raw);
      const auto journaled = replay.frames.find({record.lBoxID, k});
      ASSERT_NE(journaled, replay.frames.end()) << "box " << record.lBoxID << " record " << k;
      const tagBOX_FRAMEID& id = frame->GetIndex()->frameID;
      EXPECT_EQ(dvr::StrFormat("%d %u %u", id.lTime, id.byCamera, id.byFrameCount),
                journaled->second.first)
          << "box " << record.lBoxID << " record " << k;
      EXPECT_EQ(tool::PayloadDigest(frame->GetData(), frame->GetDataSize()),
                journaled->second.second)
          << "box " << record.lBoxID << " record " << k;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

TEST(RecorderTest, AJournalThatCannotBeOpenedIsNamed) {
  StoreHome home;
  // The folder is not there, so the journal file cannot be created.
  const std::string journal = home.path() + "/no-such-folder/journal";
  const ToolRun run = RunToolCapturing(
      Args({"record", "--duration", "1s", "--journal", journal}, home.StoreArgs()));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(IsOneErrorLine(run.error)) << run.error;
  // The whole path must appear in the message, so the user sees which file was meant.
  EXPECT_NE(run.error.find(journal), std::string::npos) << run.error;
}

// Counts the frames written since each header write and the box list saves.
class StepCounter : public tool::RecorderObserver {
 public:
  void FrameWritten(int32_t, uint32_t, const tagBOX_FRAMEID&, uint64_t) override {
    ++frames;
    ++sinceHeader;
  }
  void HeaderWritten(int32_t, uint32_t) override {
    ++headers;
    mostBetweenHeaders = std::max(mostBetweenHeaders, sinceHeader);
    sinceHeader = 0;
  }
  void Reusing(int32_t, int32_t) override {}
  void NewBox(int32_t) override {}
  void Resumed(int32_t, uint32_t) override {}
  void Unresumable(int32_t, int32_t) override {}
  void Saved(int32_t) override { ++saves; }

  int frames = 0, headers = 0, saves = 0;
  int sinceHeader = 0, mostBetweenHeaders = 0;
};

// Header writes and box list saves at the caller's moments come besides the recorder's own (a
// header every second of frame time, a save at every box change and at Stop); without them the
// recorder keeps only its own.
TEST(RecorderTest, StepsAtTheCallersMomentsComeBesidesItsOwn) {
  constexpr int kSeconds = 3;
  constexpr int kFpsHere = 10;
  constexpr int kCamerasHere = 2;
  struct Case {
    uint32_t framesPerHeader;  // 0: no framesToNextHeader
    int saveEvery;             // 0: no saveListsNow
    int mostBetweenHeaders;
    int leastHeaders;
    int leastSaves;
  };
  const int frames = kSeconds * kFpsHere * kCamerasHere;
  // A second of frame time lies between two of the recorder's own header writes: the frames of a
  // second and the one that reaches the next.
  for (const Case& c : {Case{0, 0, kFpsHere * kCamerasHere + 1, kSeconds - 1, 2},
                        Case{3, 7, 3, frames / 3, frames / 7 + 2}}) {
    SCOPED_TRACE(testing::Message() << "a header every " << c.framesPerHeader << " frames");
    StoreHome home(/*twoDrives=*/true);
    StepCounter counter;
    int asked = 0;
    tool::RecorderOptions options;
    options.observer = &counter;
    if (c.framesPerHeader) options.framesToNextHeader = [&] { return c.framesPerHeader; };
    if (c.saveEvery) options.saveListsNow = [&] { return ++asked % c.saveEvery == 0; };
    RecordSynthetic(home.options(), options, kCamerasHere, kSeconds, kFpsHere);
    EXPECT_EQ(counter.frames, frames);
    EXPECT_EQ(asked, c.saveEvery ? frames : 0) << "saveListsNow is asked once per frame";
    EXPECT_LE(counter.mostBetweenHeaders, c.mostBetweenHeaders);
    EXPECT_GE(counter.headers, c.leastHeaders);
    EXPECT_LE(counter.headers, c.framesPerHeader ? frames + 2 : kSeconds + 2);
    EXPECT_GE(counter.saves, c.leastSaves);
    EXPECT_LE(counter.saves, c.saveEvery ? frames / c.saveEvery + 2 : 2);
  }
}

TEST(RecorderTest, PayloadDigestIsFnv1a64) {
  // With no bytes the digest is the FNV-1a offset basis, and a null pointer of size 0 is accepted.
  EXPECT_EQ(tool::PayloadDigest(nullptr, 0), 0xcbf29ce484222325ull);
  const uint8_t a[] = {'a'};
  // One step by hand: the basis is XORed with the byte 0x61 and then multiplied by the FNV prime,
  // modulo 2^64. Doing these in the other order would give FNV-1 and another value.
  EXPECT_EQ(tool::PayloadDigest(a, 1), 0xaf63dc4c8601ec8cull);
}

}  // namespace
