// The viewer's routes called as handlers, without a server, over a store recorded here: three
// H.264 test-pattern cameras of ten frames a second for twelve seconds, camera 2 stopped from the
// fourth second to the ninth. The calendar and the day agree with the engines the tool reads, the
// recordings show camera 2's gap and one stretch elsewhere, ffprobe reads the snapshots and the
// clip (whose index comes before its frames), an event reaches the recorder's callback, every bad
// parameter answers 400 naming it, and requests read soundly while a recorder writes the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ApiMessage.h"
#include "app/ApiRouter.h"
#include "app/ApiTestRoutes.h"
#include "app/AppError.h"
#include "app/Calendar.h"
#include "app/DayCounts.h"
#include "app/HttpServer.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "app/TestPatternCamera.h"
#include "app/TimeText.h"
#include "app/ViewerApi.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ImageFormat.h"
#include "format/TimeIndex.h"
#include "platform/Text.h"
#include "support/TempDir.h"
#include "support/TestVideo.h"
#include "tool/ProgramRun.h"

namespace {

using nlohmann::json;
using tooltest::Quote;
using tooltest::RunProgram;

// Most expected counts are worked out from these constants, but the clip and HTTP tests also hold
// literals such as "h264,160,120,20" and "mjpeg,160,120". A change of size or frame rate has to be
// carried over to them.
constexpr int kCameras = 3;
constexpr int kFps = 10;
constexpr int kSeconds = 12;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int64_t kSecondUs = 1000000;
// Camera 2 (index 1) records nothing from the fourth second to the ninth.
constexpr int kGapCamera = 1;
// The gap is half-open: seconds 4 to 8 are missing, five in all, and second 9 is recorded again.
constexpr int kGapFrom = 4;
constexpr int kGapTo = 9;

// Takes the camera counted from zero, as the recorder does; the API's camera 2 is index 1 here.
bool InGap(int camera, int second) {
  return camera == kGapCamera && second >= kGapFrom && second < kGapTo;
}

// Records the test patterns of `cameras` cameras for `seconds` seconds into a started recorder
// from the second after its first time, leaving out each camera's frames whose second `skip`
// names, until `stop` (when given) is set; each second recorded is counted in `done`, when
// given. The first frame's time.
int64_t FirstSecondUs(const tool::Recorder& recorder) {
  // Gives the next whole second strictly after the first time: 5300000 becomes 6000000, and so
  // does 5000000. Starting on a whole second lets the tests name moments as second n without
  // rounding.
  return (recorder.FirstTimeUs() / kSecondUs + 1) * kSecondUs;
}

// `skip` is called with the camera's index and the second counted from the start. Frames go in
// round by round, one of each camera per round, so the recorder receives them in time order.
template <typename Skip>
int64_t RecordPatterns(tool::Recorder* recorder, dvr::Env* timeBase, int cameras, int seconds,
                       Skip skip, const std::atomic<bool>* stop = nullptr,
                       std::atomic<int>* done = nullptr) {
  const int64_t startUs = FirstSecondUs(*recorder);
  std::vector<std::unique_ptr<tool::TestPatternCamera>> patterns;
  for (int c = 0; c < cameras; ++c) {
    patterns.push_back(
        std::make_unique<tool::TestPatternCamera>(c, kWidth, kHeight, kFps, kFormatH264, timeBase));
    // All the cameras start at the same instant, so their frames of round n bear the same time.
    patterns.back()->Start(startUs);
  }
  for (int n = 0; n < seconds * kFps; ++n) {
    // Looked at only between rounds, so a stop leaves each camera with the same number of rounds.
    if (stop && stop->load()) break;
    for (int c = 0; c < cameras; ++c) {
      tool::SourceFrame frame;
      // The frame is taken before the skip is decided, so the pattern's clock runs on through a
      // gap. Skipping first would put the frames after camera 2's gap five seconds too early.
      EXPECT_EQ(patterns[c]->Next(&frame), tool::FrameSource::Step::kFrame);
      if (skip(c, n / kFps)) continue;
      tool::FrameToRecord record;
      record.camera = c;
      record.timeUs = frame.timeUs;
      record.key = frame.key;
      record.imageFormat = frame.imageFormat;
      // The record only points at the frame's bytes, so `frame` has to stay alive until Write
      // returns.
      record.video = frame.video.data();
      record.videoSize = static_cast<uint32_t>(frame.video.size());
      recorder->Write(record, frame.motion);
    }
    // Counts a second once its last round is written: with ten frames a second, the first is
    // counted after n = 9.
    if (done && (n + 1) % kFps == 0) ++*done;
  }
  return startUs;
}

class ViewerApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "no H.264 encoder here";
    {
      // The inner block closes the recorder and its store before the same folder is opened for
      // reading below, so the tests see a finished recording.
      tool::Store store(Options());
      tool::RecorderOptions options;
      // Four boxes of 4 MiB have to hold the whole recording: were a box reused, the first frames
      // would be gone and the expected count of 310 would fail.
      options.boxes = 4;
      options.boxDataSize = 4 << 20;
      tool::Recorder recorder(&store, options);
      recorder.Start();
      startUs_ = RecordPatterns(&recorder, store.env(), kCameras, kSeconds, InGap);
      recorder.Stop();
    }
    store_ = std::make_unique<tool::Store>(Options(), tool::StoreUse::kReading);
    api_ = std::make_unique<tool::ViewerApi>(ViewerOptions());
  }

  // The recording store, the reading store and the API each open the store from these options, so
  // all three work on the same folder.
  tool::StoreOptions Options() const { return {home_.path(), ""}; }

  tool::ViewerOptions ViewerOptions() {
    tool::ViewerOptions options;
    options.store = Options();
    options.version = "test";
    options.clipFolder = home_.Sub("clips");
    options.cameraStatus = [] { return json::array({{{"number", 1}, {"connected", true}}}); };
    // Camera 3 refuses, camera 4 holds, the others add at the moment's second.
    options.addEvent = [this](int camera, int32_t kind, int64_t timeUs) {
      // The call is noted before the outcome is chosen, so refused and held events are in
      // `events_` too.
      events_.push_back(Event{camera, kind, timeUs});
      using Outcome = tool::OutsideEventResult::Outcome;
      tool::OutsideEventResult result;
      result.outcome = camera == 3   ? Outcome::kRefused
                       : camera == 4 ? Outcome::kHeld
                                     : Outcome::kAdded;
      result.reason = "camera 3 records nothing near that time";
      // Rounds the moment down to its second, so an event at 3.25 s is answered with the frame at
      // 3 s.
      result.frameTimeUs = timeUs / kSecondUs * kSecondUs;
      return result;
    };
    return options;
  }

  // The second n of the recording, as ISO 8601 in the store's time base.
  std::string Iso(int64_t us) const {
    // The division drops any fraction of a second; a test that needs one puts it into the text
    // itself.
    return tool::FormatIsoTime(store_->env(), static_cast<int32_t>(us / kSecondUs));
  }
  // n may be negative or lie beyond the recording; the recordings test asks from -60 to 60.
  std::string IsoOfSecond(int n) const { return Iso(startUs_ + n * kSecondUs); }
  // Exact, because `startUs_` falls on a whole second.
  int32_t StoredSecond(int n) const { return static_cast<int32_t>(startUs_ / kSecondUs) + n; }

  // The handlers are called without the router, so nothing takes the camera out of the path. Tests
  // give it in `pathParams`, and the path itself may be left empty.
  static tool::ApiRequest Get(const std::string& path, tool::ApiFields query = {},
                              tool::ApiFields pathParams = {}) {
    tool::ApiRequest request;
    request.method = "GET";
    request.path = path;
    request.query = std::move(query);
    request.pathParams = std::move(pathParams);
    return request;
  }
  static tool::ApiRequest Post(const std::string& body) {
    tool::ApiRequest request;
    request.method = "POST";
    request.path = "/api/v1/events";
    request.body = body;
    return request;
  }

  // The answer's body written to a file of the test.
  std::string Saved(const tool::ApiAnswer& answer, const std::string& name) {
    const std::string path = files_.path() + "/" + name;
    std::string bytes = answer.body;
    // A clip's bytes are not in `body` but behind `large`, and have to be read from there; other
    // answers are written as they stand.
    if (answer.large) {
      EXPECT_TRUE(answer.large->Read(0, answer.large->size(), &bytes));
    }
    tooltest::WriteHostFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return path;
  }

  // Declared before the store and the API, so it is destroyed after them and its folder exists for
  // as long as they are open.
  dvrtest::TempHome home_;
  dvrtest::TempDir files_;
  std::unique_ptr<tool::Store> store_;
  std::unique_ptr<tool::ViewerApi> api_;
  // One call of the `addEvent` callback as it came in, with the camera counted from one as in the
  // API.
  struct Event {
    int camera;
    int32_t kind;
    int64_t timeUs;
  };
  std::vector<Event> events_;
  int64_t startUs_ = 0;
};

json Body(const tool::ApiAnswer& answer) {
  // The type is checked before parsing; a body that is not JSON makes parse throw, which fails the
  // test.
  EXPECT_EQ(answer.contentType, "application/json");
  return json::parse(answer.body);
}

TEST(ViewerApiCameraTest, ACamerasStateIsToldWithItsTimesInTheStoresTimeBase) {
  dvrtest::TempHome home;
  tool::Store store({home.path(), ""});
  tool::CameraHealth health;
  health.frames = 250;
  health.reconnects = 1;
  health.framesPerSecond = 25;
  // A camera that has never connected and has had no error shows null for both, not zero or an
  // empty text.
  EXPECT_TRUE(tool::CameraJson(store.env(), 3, "Door", health)["since"].is_null());
  EXPECT_TRUE(tool::CameraJson(store.env(), 3, "Door", health)["lastError"].is_null());
  // `now` is in the store's own seconds, while the health's `sinceUs` is set from the Unix instant
  // of the same second. The answer must convert it back, so it is compared with the store's
  // rendering of `now`.
  const int32_t now = static_cast<int32_t>(tool::NowUs(store.env()) / kSecondUs);
  health.connected = true;
  health.sinceUs = tool::UnixTime(store.env(), now) * kSecondUs;
  health.lastError = "the stream ended";
  const json camera = tool::CameraJson(store.env(), 3, "Door", health);
  EXPECT_EQ(camera["number"], 3);
  EXPECT_EQ(camera["name"], "Door");
  EXPECT_EQ(camera["connected"], true);
  EXPECT_EQ(camera["since"], tool::FormatIsoTime(store.env(), now));
  EXPECT_EQ(camera["frames"], 250);
  EXPECT_EQ(camera["reconnects"], 1);
  EXPECT_EQ(camera["framesPerSecond"], 25.0);
  EXPECT_EQ(camera["lastError"], "the stream ended");
}

TEST_F(ViewerApiTest, StatusTellsTheBoxesTheRecordedSpanTheDrivesAndTheCameras) {
  const tool::ApiAnswer answer = api_->Status(Get("/api/v1/status"));
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json status = Body(answer);
  EXPECT_EQ(status["version"], "test");
  EXPECT_GE(status["uptimeSeconds"].get<int64_t>(), 0);
  // 3 cameras of 12 seconds make 36, less the 5 seconds of the gap: 31 seconds of 10 frames, 310
  // records.
  EXPECT_EQ(status["boxes"]["records"], (kCameras * kSeconds - (kGapTo - kGapFrom)) * kFps);
  EXPECT_GE(status["boxes"]["boxes"].get<int>(), 1);
  EXPECT_EQ(status["recorded"]["fromIso"], IsoOfSecond(0));
  // The recorded span ends with the second of the last frame, second 11. The spans of the
  // recordings route end at second 12 instead, the moment after their last frame.
  EXPECT_EQ(status["recorded"]["toIso"], IsoOfSecond(kSeconds - 1));
  ASSERT_EQ(status["drives"].size(), 1u);
  EXPECT_EQ(status["drives"][0]["drive"], "C:");
  EXPECT_GT(status["drives"][0]["bytes"].get<uint64_t>(), 0u);
  EXPECT_EQ(status["cameras"][0]["number"], 1);
}

TEST_F(ViewerApiTest, TheCalendarMarksTheRecordedDaysOfTheMonth) {
  const std::vector<tool::RecordedMonth> months = tool::RecordedMonths(*store_);
  ASSERT_EQ(months.size(), 1u);
  // The first seven characters of a time such as "2027-01-04 10:00:00" are its month, "2027-01".
  const std::string month = tool::FormatTime(store_->env(), StoredSecond(0)).substr(0, 7);

  const json all = Body(api_->Calendar(Get("/api/v1/calendar")));
  const json one = Body(api_->Calendar(Get("/api/v1/calendar", {{"month", month}})));
  // With one recorded month, asking for that month and asking for all must give the same answer.
  for (const json& calendar : {all, one}) {
    ASSERT_EQ(calendar["months"].size(), 1u) << calendar;
    EXPECT_EQ(calendar["months"][0]["month"], month);
    EXPECT_EQ(calendar["months"][0]["days"], months[0].Days());
  }
  // A month without recording has no day.
  const json empty = Body(api_->Calendar(Get("/api/v1/calendar", {{"month", "2001-02"}})));
  // A month that is asked for by name is listed even when nothing was recorded in it, with an
  // empty list of days.
  EXPECT_EQ(empty["months"][0]["days"], json::array());
}

TEST_F(ViewerApiTest, TheDayCountsTheFramesOfEachCameraAndMinuteAsTheDayEngineDoes) {
  const std::string date = tool::FormatTime(store_->env(), StoredSecond(0)).substr(0, 10);
  // The direct count uses the bounds of the store's local day, so it covers the same stretch as
  // the handler's `date`.
  const tool::DayBounds bounds =
      tool::LocalDayBounds(store_->env(), tool::ParseLocalDay(date, "date"), date, "date");
  const tool::DayCounts counts = tool::CountDay(*store_, bounds.start, bounds.end);

  const json day = Body(api_->Day(Get("/api/v1/day", {{"date", date}})));
  EXPECT_EQ(day["day"], date);
  EXPECT_EQ(day["cameras"], (std::vector<int>{1, 2, 3}));
  int64_t total = 0;
  for (int c = 0; c < kCameras; ++c) {
    // The JSON names cameras by number from one, as text, while `perCamera` is indexed from zero.
    EXPECT_EQ(day["frames"][std::to_string(c + 1)], counts.perCamera[c]) << c;
    total += counts.perCamera[c];
  }
  // 7 recorded seconds of 10 frames are 70. This ties camera 2's count to the recording itself,
  // where the comparison above would pass if both counts were wrong alike.
  EXPECT_EQ(day["frames"]["2"], (kSeconds - (kGapTo - kGapFrom)) * kFps);
  EXPECT_EQ(day["total"], total);
  for (const json& minute : day["minutes"]) {
    // The minute's index in the day, so 10:05 is 605.
    const int m = minute["hour"].get<int>() * 60 + minute["minute"].get<int>();
    for (int c = 0; c < kCameras; ++c)
      EXPECT_EQ(minute["frames"].value(std::to_string(c + 1), int64_t{0}), counts.minutes[m][c]);
  }
  // The events are the rings' counts: here the Motion events of key frames that show motion.
  CConstitutionData catalogue(store_->env());
  // Built straight from the store's index, as a second source for the event counts beside the
  // handler's answer.
  CTotalIndexManager indexes(store_->env());
  store_->GatherForViewing(&catalogue, &indexes);
  auto ring = std::make_unique<tagONEDAY_INFODATA>();
  *ring = {};
  indexes.GetNiceSavedDayData(bounds.start, *ring);
  for (int c = 0; c < kCameras; ++c) {
    int64_t motion = 0;
    // Each minute holds a block of counters for each kind, one counter per camera, so the motion
    // block's start plus c picks camera c + 1.
    for (const auto& hour : ring->nCount)
      for (const auto& minute : hour) motion += minute[OneDayCounterBlock(kIndexKindMotion) + c];
    // Without any motion the comparisons below would hold for zeros and prove nothing.
    ASSERT_GT(motion, 0) << "the pattern moves";
    EXPECT_EQ(day["events"]["total"]["motion"][std::to_string(c + 1)], motion) << c;
    // The minutes' entries must add up to the day's total; a minute may leave out a camera without
    // events, which counts as zero.
    int64_t listed = 0;
    for (const json& minute : day["events"]["minutes"])
      listed += minute["motion"].value(std::to_string(c + 1), int64_t{0});
    EXPECT_EQ(listed, motion) << c;
  }
  // No sensor event was added, and a kind without events is left out altogether rather than given
  // with zeros.
  EXPECT_FALSE(day["events"]["total"].contains("sensor"));

  // One camera alone.
  const json second = Body(api_->Day(Get("/api/v1/day", {{"date", date}, {"camera", "2"}})));
  EXPECT_EQ(second["cameras"], std::vector<int>{2});
  EXPECT_EQ(second["total"], counts.perCamera[1]);
}

TEST_F(ViewerApiTest, TheRecordingsShowTheGapWhereACameraStoppedAndOneStretchElsewhere) {
  // The window reaches a minute beyond both ends of the recording, so the spans' limits come from
  // the frames and not from the window.
  const tool::ApiFields window = {{"from", IsoOfSecond(-60)}, {"to", IsoOfSecond(60)}};
  const json gapped = Body(api_->Recordings(
      Get("/api/v1/cameras/2/recordings", window, {{"camera", std::to_string(kGapCamera + 1)}})));
  ASSERT_EQ(gapped["spans"].size(), 2u) << gapped;
  EXPECT_EQ(gapped["spans"][0]["fromIso"], IsoOfSecond(0));
  // The span runs from second 0 to second 4 and its end is exclusive: the last frame is at 3.9 s,
  // and 40 frames lie within.
  EXPECT_EQ(gapped["spans"][0]["toIso"], IsoOfSecond(kGapFrom));
  EXPECT_EQ(gapped["spans"][0]["frames"], kGapFrom * kFps);
  EXPECT_EQ(gapped["spans"][1]["fromIso"], IsoOfSecond(kGapTo));
  EXPECT_EQ(gapped["spans"][1]["toIso"], IsoOfSecond(kSeconds));
  // From second 9 to second 12, 3 seconds of 10 frames make 30.
  EXPECT_EQ(gapped["spans"][1]["frames"], (kSeconds - kGapTo) * kFps);

  const json whole =
      Body(api_->Recordings(Get("/api/v1/cameras/1/recordings", window, {{"camera", "1"}})));
  ASSERT_EQ(whole["spans"].size(), 1u) << whole;
  EXPECT_EQ(whole["spans"][0]["fromIso"], IsoOfSecond(0));
  EXPECT_EQ(whole["spans"][0]["toIso"], IsoOfSecond(kSeconds));
  EXPECT_EQ(whole["spans"][0]["frames"], kSeconds * kFps);

  // A window within the gap holds nothing; a camera that never recorded is not found.
  const json none = Body(api_->Recordings(
      Get("", {{"from", IsoOfSecond(kGapFrom)}, {"to", IsoOfSecond(kGapTo)}}, {{"camera", "2"}})));
  // Second 9 has frames, yet a window ending there is empty, so the window's end is exclusive too.
  EXPECT_EQ(none["spans"], json::array());
  const tool::ApiAnswer missing = api_->Recordings(Get("", window, {{"camera", "7"}}));
  // A camera that never recorded is told apart from a recorded one with nothing in the window: 404
  // naming the parameter, not an empty list.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Body(missing)["parameter"], "camera");
}

TEST_F(ViewerApiTest, ASnapshotIsAPictureOfTheCamerasSizeInTheFormatAsked) {
  // The codec doubles as the saved file's extension; ffprobe calls JPEG pictures "mjpeg".
  const struct {
    const char* format;  // null: the default
    const char* contentType;
    const char* codec;  // as ffprobe names it
  } cases[] = {
      {nullptr, "image/png", "png"},
      {"png", "image/png", "png"},
      {"jpeg", "image/jpeg", "mjpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec);
    tool::ApiFields query = {{"at", IsoOfSecond(5)}};
    if (c.format) query.push_back({"format", c.format});
    const tool::ApiAnswer answer = api_->Snapshot(Get("", query, {{"camera", "3"}}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.contentType, c.contentType);
    const std::string file = Saved(answer, std::string("snapshot.") + c.codec);
    const tooltest::ProgramResult probe = RunProgram(
        "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + Quote(file));
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.output, std::string(c.codec) + "," + std::to_string(kWidth) + "," +
                                std::to_string(kHeight) + "\n");
  }
  // Camera 2 shows nothing in its gap beyond a second after its last frame there.
  const tool::ApiAnswer gap =
      api_->Snapshot(Get("", {{"at", IsoOfSecond(kGapFrom + 2)}}, {{"camera", "2"}}));
  // Second 6 is 2.1 seconds after the last frame before the gap, at 3.9 s, and the answer is still
  // expected to be a picture and not 404.
  EXPECT_EQ(gap.status, 200) << "the last picture before the gap still shows";
}

// The top-level boxes of an mp4, in order.
std::vector<std::string> TopLevelBoxes(const std::string& bytes) {
  // Each box begins with its length in four big-endian bytes, followed by a four-character type.
  // The walk reads these headers and jumps over the contents, and it stops after 64 boxes at most.
  std::vector<std::string> boxes;
  size_t at = 0;
  while (at + 8 <= bytes.size() && boxes.size() < 64) {
    uint64_t size = 0;
    // The cast keeps a byte of 0x80 or more from being sign-extended, which would spoil the bits
    // already gathered.
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
    boxes.push_back(bytes.substr(at + 4, 4));
    // A length of 1 means that the real one is in the eight bytes after the type, as in files with
    // very large media data.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    // A length below the header's own eight bytes ends the walk; a length of 0 would otherwise
    // keep it at the same place.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

TEST_F(ViewerApiTest, AClipIsAnMp4OfTheSpansFramesWithItsIndexInFront) {
  // Seconds 2 and 3 of camera 1, 20 frames; the frame at second 4 is not part of the clip.
  const tool::ApiFields span = {{"from", IsoOfSecond(2)}, {"to", IsoOfSecond(4)}};
  const tool::ApiAnswer answer = api_->Clip(Get("", span, {{"camera", "1"}}));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.contentType, "video/mp4");
  ASSERT_NE(answer.large, nullptr);
  std::string bytes;
  ASSERT_TRUE(answer.large->Read(0, answer.large->size(), &bytes));
  const std::vector<std::string> boxes = TopLevelBoxes(bytes);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  // With moov ahead of mdat a player knows where each frame lies before it has fetched the media,
  // so it can start at once.
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << "the index comes first";

  const std::string file = Saved(answer, "clip.mp4");
  const tooltest::ProgramResult probe = RunProgram(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
      Quote(file));
  EXPECT_EQ(probe.exitCode, 0);
  EXPECT_EQ(probe.output, "h264,160,120,20\n");
  // Decodes the saved file by a second route, so the 20 frames are not merely counted but come out
  // as pictures.
  EXPECT_EQ(tooltest::DecodedHashes(file).size(), 20u);

  // The same clip again reads the same bytes (a player's byte ranges); a range reads its part.
  const tool::ApiAnswer again = api_->Clip(Get("", span, {{"camera", "1"}}));
  ASSERT_NE(again.large, nullptr);
  std::string middle;
  ASSERT_TRUE(again.large->Read(100, 50, &middle));
  EXPECT_EQ(middle, bytes.substr(100, 50));
  // A range of 20 bytes that starts 10 before the end fails as a whole; it is not shortened to
  // what is there.
  EXPECT_FALSE(again.large->Read(bytes.size() - 10, 20, &middle));
  // The same span asked for twice leaves one clip in the cache, so the second answer came from the
  // first one's entry.
  EXPECT_EQ(api_->clips().size(), 1u);

  // A span in the camera's gap holds no recording.
  const tool::ApiAnswer none = api_->Clip(
      Get("", {{"from", IsoOfSecond(kGapFrom)}, {"to", IsoOfSecond(kGapTo)}}, {{"camera", "2"}}));
  // An empty span is an error for a clip, though the recordings route answers the same window with
  // an empty list.
  EXPECT_EQ(none.status, 404) << none.body;
}

TEST_F(ViewerApiTest, ClipFilesAreRemovedOnceNeitherTheCacheNorAnAnswerHoldsThem) {
  tool::ViewerOptions options = ViewerOptions();
  // Room for a single clip, so the second request pushes the first out of the cache.
  options.clips.mostClips = 1;
  const std::string folder = options.clipFolder;
  // Put in place before the API is made, because the constructor is what clears the folder.
  tooltest::WriteHostFile(folder + "/clip-left-over.mp4", {1, 2, 3});
  tool::ViewerApi api(options);
  auto filesInFolder = [&] { return RunProgram("ls " + Quote(folder) + " | wc -l").output; };
  EXPECT_EQ(filesInFolder(), "0\n") << "the files of an earlier run are removed";
  {
    // `first` holds the clip's file after the cache has dropped it. The file goes when the answer
    // is destroyed at the end of this block, leaving only the second clip, which the cache still
    // holds.
    const tool::ApiAnswer first =
        api.Clip(Get("", {{"from", IsoOfSecond(0)}, {"to", IsoOfSecond(1)}}, {{"camera", "1"}}));
    ASSERT_EQ(first.status, 200) << first.body;
    const tool::ApiAnswer second =
        api.Clip(Get("", {{"from", IsoOfSecond(1)}, {"to", IsoOfSecond(2)}}, {{"camera", "1"}}));
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(filesInFolder(), "2\n") << "the first is still being answered";
    std::string bytes;
    EXPECT_TRUE(first.large->Read(0, first.large->size(), &bytes));
  }
  EXPECT_EQ(filesInFolder(), "1\n") << "only the one cached is left";

  // An unusable folder is refused when the API is constructed, not at the first clip. The last
  // value is a bare relative name.
  for (const std::string& bad : {std::string(), folder + "/missing", std::string("clips")}) {
    options.clipFolder = bad;
    EXPECT_THROW(tool::ViewerApi refused(options), tool::AppError) << bad;
  }
}

TEST_F(ViewerApiTest, AnEventPostedReachesTheRecorderWithItsCameraKindAndTime) {
  const int64_t atUs = startUs_ + 3 * kSecondUs + 250000;
  // The first 19 characters are the date and time up to the seconds, such as
  // "2027-01-04T10:00:03". The fraction goes in after them and the zone text follows, which gives
  // a moment 3.25 s into the recording.
  const std::string at = Iso(atUs).substr(0, 19) + ".250" + Iso(atUs).substr(19);
  // `ring` is the number that the callback must receive for the kind's name.
  const struct {
    const char* kind;
    int ring;
  } cases[] = {{"sensor", 2}, {"pre-alarm", 1}, {"motion", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Emptied in each pass, so that index 0 is this pass's event.
    events_.clear();
    const tool::ApiAnswer answer =
        api_->PostEvent(Post(json{{"camera", 2}, {"kind", c.kind}, {"time", at}}.dump()));
    ASSERT_EQ(answer.status, 201) << answer.body;
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].camera, 2);
    EXPECT_EQ(events_[0].kind, c.ring);
    // The callback gets the full time with its quarter second; only the frame named in the answer
    // lies on the whole second.
    EXPECT_EQ(events_[0].timeUs, atUs);
    const json added = Body(answer);
    EXPECT_EQ(added["kind"], c.kind);
    EXPECT_EQ(added["state"], "added");
    EXPECT_EQ(added["frame"]["iso"], IsoOfSecond(3));
  }
  // An event held until the camera's frames reach its moment is accepted.
  const tool::ApiAnswer held =
      api_->PostEvent(Post(json{{"camera", 4}, {"kind", "sensor"}, {"time", at}}.dump()));
  EXPECT_EQ(held.status, 202) << held.body;
  EXPECT_EQ(Body(held)["state"], "held");

  // Without a time, the event is now's.
  events_.clear();
  // The clock is read in the store's time base before and after the request, and the event's time
  // must fall between the two readings.
  const int64_t before = tool::NowUs(store_->env());
  ASSERT_EQ(api_->PostEvent(Post(R"({"camera": 1, "kind": "motion"})")).status, 201);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_GE(events_[0].timeUs, before);
  EXPECT_LE(events_[0].timeUs, tool::NowUs(store_->env()));

  // The recorder's refusal is told; without a recorder, nothing records.
  const tool::ApiAnswer refused =
      api_->PostEvent(Post(json{{"camera", 3}, {"kind", "sensor"}, {"time", at}}.dump()));
  // A refusal by the recorder is a 422 that carries its reason word for word, distinct from the
  // 400 of a malformed request.
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(Body(refused)["error"], "camera 3 records nothing near that time");
  tool::ViewerOptions options = ViewerOptions();
  // The callback is optional: an API without one serves the views and answers posted events with
  // 503.
  options.addEvent = nullptr;
  tool::ViewerApi without(options);
  EXPECT_EQ(without.PostEvent(Post(R"({"camera": 1, "kind": "motion"})")).status, 503);
}

TEST_F(ViewerApiTest, EachBadParameterAnswers400NamingIt) {
  using Handler = tool::ApiAnswer (tool::ViewerApi::*)(const tool::ApiRequest&);
  const std::string at = IsoOfSecond(1);
  const std::string later = IsoOfSecond(2);
  // 31 minutes and 1 second after `at`, which is too long for a clip; `aDayLater` is 26 hours and
  // 1 second after it, too long for the recordings window.
  const std::string tooLate = IsoOfSecond(2 + 31 * 60);
  const std::string aDayLater = IsoOfSecond(2 + 26 * 3600);
  // Each row breaks one parameter and keeps the others it needs valid, so the name in the answer
  // must be the broken one's. The over-long values must be refused in the same way as malformed
  // ones.
  const struct {
    const char* what;
    Handler handler;
    tool::ApiFields query;
    tool::ApiFields path;
    std::string parameter;
  } cases[] = {
      {"month text", &tool::ViewerApi::Calendar, {{"month", "2027-13"}}, {}, "month"},
      {"month form", &tool::ViewerApi::Calendar, {{"month", "January"}}, {}, "month"},
      {"date missing", &tool::ViewerApi::Day, {}, {}, "date"},
      {"date form", &tool::ViewerApi::Day, {{"date", "2027-02-30"}}, {}, "date"},
      {"day camera",
       &tool::ViewerApi::Day,
       {{"date", "2027-01-04"}, {"camera", "33"}},
       {},
       "camera"},
      {"camera 0",
       &tool::ViewerApi::Recordings,
       {{"from", at}, {"to", later}},
       {{"camera", "0"}},
       "camera"},
      {"camera 33", &tool::ViewerApi::Snapshot, {{"at", at}}, {{"camera", "33"}}, "camera"},
      {"camera text",
       &tool::ViewerApi::Clip,
       {{"from", at}, {"to", later}},
       {{"camera", "x1"}},
       "camera"},
      {"from missing", &tool::ViewerApi::Recordings, {{"to", later}}, {{"camera", "1"}}, "from"},
      {"from form",
       &tool::ViewerApi::Clip,
       {{"from", "yesterday"}, {"to", later}},
       {{"camera", "1"}},
       "from"},
      {"to missing", &tool::ViewerApi::Clip, {{"from", at}}, {{"camera", "1"}}, "to"},
      {"to before from",
       &tool::ViewerApi::Clip,
       {{"from", later}, {"to", at}},
       {{"camera", "1"}},
       "to"},
      {"clip too long",
       &tool::ViewerApi::Clip,
       {{"from", at}, {"to", tooLate}},
       {{"camera", "1"}},
       "to"},
      {"window too long",
       &tool::ViewerApi::Recordings,
       {{"from", at}, {"to", aDayLater}},
       {{"camera", "1"}},
       "to"},
      {"at missing", &tool::ViewerApi::Snapshot, {}, {{"camera", "1"}}, "at"},
      {"at form",
       &tool::ViewerApi::Snapshot,
       {{"at", "2027-01-04T25:00:00Z"}},
       {{"camera", "1"}},
       "at"},
      {"at too long",
       &tool::ViewerApi::Snapshot,
       {{"at", std::string(200, '1')}},
       {{"camera", "1"}},
       "at"},
      {"format",
       &tool::ViewerApi::Snapshot,
       {{"at", at}, {"format", "gif"}},
       {{"camera", "1"}},
       "format"},
      {"format too long",
       &tool::ViewerApi::Snapshot,
       {{"at", at}, {"format", std::string(9999, 'p')}},
       {{"camera", "1"}},
       "format"},
      {"month too long",
       &tool::ViewerApi::Calendar,
       {{"month", std::string(9999, '2')}},
       {},
       "month"},
      {"date too long",
       &tool::ViewerApi::Day,
       {{"date", "2027-01-04" + std::string(9999, ' ')}},
       {},
       "date"},
      {"camera too long",
       &tool::ViewerApi::Day,
       {{"date", "2027-01-04"}, {"camera", std::string(9999, '1')}},
       {},
       "camera"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls the handler straight through its member pointer, so the checks tested are the
    // handler's own and not the router's.
    const tool::ApiAnswer answer = (api_.get()->*c.handler)(Get("", c.query, c.path));
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(Body(answer)["parameter"], c.parameter) << answer.body;
  }

  const std::string now = Iso(tool::NowUs(store_->env()));
  // Bodies that are not a JSON object are blamed on "body" as a whole; anything wrong inside an
  // object is blamed on its field, including a value of the wrong JSON type.
  const struct {
    const char* what;
    std::string body;
    std::string parameter;
  } events[] = {
      {"not JSON", "{camera", "body"},
      {"not an object", "[1, 2]", "body"},
      {"camera missing", R"({"kind": "sensor"})", "camera"},
      {"camera 0", R"({"camera": 0, "kind": "sensor"})", "camera"},
      {"camera text", R"({"camera": "2", "kind": "sensor"})", "camera"},
      {"kind missing", R"({"camera": 2})", "kind"},
      {"kind unknown", R"({"camera": 2, "kind": "fire"})", "kind"},
      {"time form", R"({"camera": 2, "kind": "motion", "time": "soon"})", "time"},
      {"time number", R"({"camera": 2, "kind": "motion", "time": 5})", "time"},
      {"time long ago", R"({"camera": 2, "kind": "motion", "time": "2001-01-01T00:00:00Z"})",
       "time"},
      {"time far ahead", R"({"camera": 2, "kind": "motion", "time": "2036-01-01T00:00:00Z"})",
       "time"},
  };
  for (const auto& c : events) {
    SCOPED_TRACE(c.what);
    const tool::ApiAnswer answer = api_->PostEvent(Post(c.body));
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(Body(answer)["parameter"], c.parameter) << answer.body;
  }
  // The checks come before the callback, so none of these bodies reached the recorder.
  EXPECT_TRUE(events_.empty());
}

TEST_F(ViewerApiTest, TimesAreTakenWithTheirZoneAFractionAndAPlusThatCameAsASpace) {
  // The same moment as UTC, as an offset east of it, with the offset's plus unescaped, and in
  // the local form the tool takes.
  const int32_t second = StoredSecond(5);
  const int64_t unix = tool::UnixTime(store_->env(), second);
  const std::string iso = Iso(startUs_ + 5 * kSecondUs);
  char utc[32], east[32], spaced[32];
  const time_t t = static_cast<time_t>(unix);
  std::tm utcTm{};
  gmtime_r(&t, &utcTm);
  std::strftime(utc, sizeof utc, "%Y-%m-%dT%H:%M:%SZ", &utcTm);
  // Adding an hour and then printing as UTC gives the wall clock of a zone one hour east:
  // 10:00:05Z becomes 11:00:05+01:00, the same instant.
  const time_t shifted = t + 3600;
  std::tm eastTm{};
  gmtime_r(&shifted, &eastTm);
  std::strftime(east, sizeof east, "%Y-%m-%dT%H:%M:%S+01:00", &eastTm);
  // In a URL's query an unescaped plus is read as a space, so "+01:00" arrives as " 01:00" and has
  // to be understood as the offset.
  std::strftime(spaced, sizeof spaced, "%Y-%m-%dT%H:%M:%S 01:00", &eastTm);
  // The last form carries no zone and is read in the store's time base.
  for (const std::string& text : {iso, std::string(utc), std::string(east), std::string(spaced),
                                  tool::FormatTime(store_->env(), second)}) {
    SCOPED_TRACE(text);
    const json spans = Body(api_->Recordings(
        Get("", {{"from", text}, {"to", IsoOfSecond(kSeconds)}}, {{"camera", "1"}})));
    ASSERT_EQ(spans["spans"].size(), 1u) << spans;
    EXPECT_EQ(spans["spans"][0]["fromIso"], IsoOfSecond(5));
    // From second 5 to second 12 there are 7 × 10 = 70 frames. A zone taken wrongly would move the
    // start and change this count.
    EXPECT_EQ(spans["spans"][0]["frames"], (kSeconds - 5) * kFps);
  }
}

TEST_F(ViewerApiTest, TheRoutesAreAnsweredThroughTheRouterWithTheirTokensAndLimits) {
  tool::ApiRouter router(apitest::Tokens(), tool::ApiLimits{}, nullptr);
  tool::AddViewerRoutes(&router, api_.get());
  // No path parameters are filled in here; the router has to take the camera out of the path
  // itself.
  auto ask = [&](const std::string& method, const std::string& path, tool::ApiFields query,
                 const std::string& token, const std::string& body = "") {
    tool::ApiRequest request;
    request.method = method;
    request.path = path;
    request.query = std::move(query);
    request.body = body;
    request.headers.emplace_back("authorization", apitest::Bearer(token));
    return router.Answer(request);
  };
  // Lies before camera 2's gap, so its clip and recordings have frames to answer with.
  const tool::ApiFields span = {{"from", IsoOfSecond(2)}, {"to", IsoOfSecond(3)}};
  // The viewer may read but not post, the admin may do both, and the station token has no right to
  // these views. A GET on the events route is refused for its method with 405, even to the admin.
  // Errors are JSON on all routes, including those that answer with a picture or a video.
  const struct {
    const char* method;
    std::string path;
    tool::ApiFields query;
    const char* token;
    std::string body;
    int status;
    const char* contentType;
  } cases[] = {
      {"GET", "/api/v1/status", {}, apitest::kViewerToken, "", 200, "application/json"},
      {"GET", "/api/v1/status", {}, apitest::kAdminToken, "", 200, "application/json"},
      {"GET", "/api/v1/status", {}, apitest::kStationToken, "", 403, "application/json"},
      {"GET", "/api/v1/calendar", {}, apitest::kViewerToken, "", 200, "application/json"},
      {"GET",
       "/api/v1/day",
       {{"date", "2027-01-04"}},
       apitest::kViewerToken,
       "",
       200,
       "application/json"},
      {"GET", "/api/v1/cameras/2/recordings", span, apitest::kViewerToken, "", 200,
       "application/json"},
      {"GET",
       "/api/v1/cameras/2/snapshot",
       {{"at", IsoOfSecond(2)}},
       apitest::kViewerToken,
       "",
       200,
       "image/png"},
      {"GET", "/api/v1/cameras/2/clip.mp4", span, apitest::kViewerToken, "", 200, "video/mp4"},
      {"GET", "/api/v1/cameras/two/clip.mp4", span, apitest::kViewerToken, "", 400,
       "application/json"},
      {"POST",
       "/api/v1/events",
       {},
       apitest::kViewerToken,
       R"({"camera": 1, "kind": "motion"})",
       403,
       "application/json"},
      {"POST",
       "/api/v1/events",
       {},
       apitest::kAdminToken,
       R"({"camera": 1, "kind": "motion"})",
       201,
       "application/json"},
      {"GET", "/api/v1/events", {}, apitest::kAdminToken, "", 405, "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.token);
    const tool::ApiAnswer answer = ask(c.method, c.path, c.query, c.token, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.contentType, c.contentType);
  }
  // Each request that was counted as heavy must have given back its place, or later ones would
  // find the limit used up.
  EXPECT_EQ(router.HeavyInFlight(), 0u);
}

TEST(ViewerApiEventTest, AnEventPostedGoesIntoItsRingAndTheDayShowsIt) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "no H.264 encoder here";
  dvrtest::TempHome home;
  const tool::StoreOptions storeOptions{home.path(), ""};
  tool::Store store(storeOptions);
  tool::Recorder recorder(&store, tool::RecorderOptions{});
  recorder.Start();
  const int64_t startUs =
      RecordPatterns(&recorder, store.env(), 2, 3, [](int, int) { return false; });
  tool::ViewerOptions options;
  options.store = storeOptions;
  options.clipFolder = home.Sub("clips");
  // The recorder is driven by this thread, as the daemon's recording thread drives its own.
  options.addEvent = [&](int camera, int32_t kind, int64_t timeUs) {
    // The API counts cameras from one and the recorder from zero.
    return recorder.AddOutsideEvent(camera - 1, kind, timeUs);
  };
  tool::ViewerApi api(options);
  // The recording's second number 1, well inside its three seconds, so a frame exists at exactly
  // that time.
  const int32_t second = static_cast<int32_t>(startUs / kSecondUs) + 1;
  tool::ApiRequest post;
  post.body =
      json{{"camera", 2}, {"kind", "sensor"}, {"time", tool::FormatIsoTime(store.env(), second)}}
          .dump();
  const tool::ApiAnswer added = api.PostEvent(post);
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(json::parse(added.body)["frame"]["iso"], tool::FormatIsoTime(store.env(), second));
  // A camera that records nothing is refused with the recorder's reason.
  post.body = json{{"camera", 9}, {"kind", "motion"}}.dump();
  // Index 8 was never recorded. With no time in the body the event is taken as now's, and the
  // refusal comes from the recorder, not from the parameter checks.
  const tool::ApiAnswer refused = api.PostEvent(post);
  EXPECT_EQ(refused.status, 422) << refused.body;
  EXPECT_FALSE(json::parse(refused.body)["error"].get<std::string>().empty());
  recorder.Stop();

  tool::ApiRequest day;
  day.query = {{"date", tool::FormatTime(store.env(), second).substr(0, 10)}};
  const json counts = json::parse(api.Day(day).body);
  // The whole object is compared: one event for camera 2 and no other entry, so the refused event
  // left no trace.
  EXPECT_EQ(counts["events"]["total"]["sensor"], json({{"2", 1}})) << counts["events"];
}

// A query value with the characters a URL carries otherwise escaped.
std::string UrlValue(const std::string& text) {
  // Times hold colons and often a plus; they become %3A and %2B. An unescaped plus would reach the
  // server as a space.
  std::string escaped;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')
      escaped += c;
    else
      escaped += dvr::StrFormat("%%%02X", static_cast<unsigned char>(c));
  }
  return escaped;
}

TEST_F(ViewerApiTest, OverHttpAClipIsPlayedAndSoughtByRangesAndASnapshotFetched) {
  tool::ApiRouter router(apitest::Tokens(), tool::ApiLimits{}, nullptr);
  tool::AddViewerRoutes(&router, api_.get());
  tool::HttpServerOptions options;
  options.listener.address = "127.0.0.1";
  // Port 0 lets the system choose a free port; `server.port()` gives the real one after Start.
  options.listener.port = 0;
  options.workers = 4;
  options.keepAliveSeconds = 1;
  tool::HttpServer server(options, &router);
  server.Start();
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string clip = base + "/api/v1/cameras/1/clip.mp4?from=" + UrlValue(IsoOfSecond(2)) +
                           "&to=" + UrlValue(IsoOfSecond(4));
  const std::string header = std::string("Authorization: Bearer ") + apitest::kViewerToken;
  auto curl = [&](const std::string& args) {
    // Progress output is off but errors still show, and a request that hangs is cut off after 20
    // seconds.
    return RunProgram("curl -sS --max-time 20 -H " + Quote(header) + " " + args);
  };

  // The whole clip, then one range of it as a player asks.
  const std::string whole = files_.path() + "/whole.mp4";
  // The body goes to the file, so the status code is all that is left in the output to compare.
  ASSERT_EQ(curl("-o " + Quote(whole) + " -w '%{http_code}' " + Quote(clip)).output, "200");
  const std::vector<uint8_t> bytes = tooltest::ReadHostFile(whole);
  // Guards the range below, which needs at least 600 bytes in the file.
  ASSERT_GT(bytes.size(), 1000u);
  const std::string part = files_.path() + "/part.bin";
  ASSERT_EQ(curl("-r 100-599 -o " + Quote(part) + " -w '%{http_code}' " + Quote(clip)).output,
            "206");
  // An HTTP range includes both ends, so 100-599 is 500 bytes, here the half-open stretch from 100
  // to 600.
  EXPECT_EQ(tooltest::ReadHostFile(part),
            std::vector<uint8_t>(bytes.begin() + 100, bytes.begin() + 600));

  // ffprobe reads it over HTTP, and ffmpeg seeks into it there.
  const std::string headers = Quote(header + "\r\n");
  const tooltest::ProgramResult probe = RunProgram(
      "ffprobe -v error -headers " + headers +
      " -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
      Quote(clip));
  EXPECT_EQ(probe.exitCode, 0);
  EXPECT_EQ(probe.output, "20\n");
  // With -ss ahead of -i the input itself is sought, so the server has to answer ranges and not
  // only a read from the start.
  const tooltest::ProgramResult seek =
      RunProgram("ffmpeg -v error -headers " + headers + " -ss 1.5 -i " + Quote(clip) +
                 " -frames:v 1 -f framemd5 - 2>&1");
  EXPECT_EQ(seek.exitCode, 0) << seek.output;
  std::string sought;
  // The comment lines begin with '#'. On a picture's line the hash is the last field, after a
  // comma and a space, which is why 2 is added.
  for (const std::string& line : tooltest::Lines(seek.output))
    if (line[0] != '#') sought = line.substr(line.rfind(',') + 2);
  const std::vector<std::string> decoded = tooltest::DecodedHashes(whole);
  ASSERT_EQ(decoded.size(), 20u);
  // 1.5 seconds at ten frames a second is index 15 of the whole clip's pictures.
  EXPECT_EQ(sought, decoded[15]) << "the picture 1.5 s into the clip";

  // A snapshot as JPEG.
  const std::string picture = files_.path() + "/picture.jpg";
  const std::string snapshot =
      base + "/api/v1/cameras/3/snapshot?format=jpeg&at=" + UrlValue(IsoOfSecond(5));
  ASSERT_EQ(curl("-o " + Quote(picture) + " -w '%{http_code}' " + Quote(snapshot)).output, "200");
  EXPECT_EQ(
      RunProgram("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                 Quote(picture))
          .output,
      "mjpeg,160,120\n");
  server.Stop();
}

// Views over a span of time answer with nothing in them, while a snapshot, which needs one actual
// picture, is a 404.
TEST(ViewerApiEmptyStoreTest, AStoreWithoutRecordingAnswersEmptyViews) {
  dvrtest::TempHome home;
  { tool::Store make({home.path(), ""}); }
  tool::ViewerOptions options;
  options.store = {home.path(), ""};
  options.clipFolder = home.Sub("clips");
  tool::ViewerApi api(options);
  // One request is used for all the calls, with its fields replaced as each handler needs them.
  tool::ApiRequest request;
  const tool::ApiAnswer status = api.Status(request);
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_TRUE(json::parse(status.body)["recorded"].is_null());
  EXPECT_EQ(json::parse(status.body)["boxes"]["boxes"], 0);
  // With no month asked for, only recorded months are listed, so the list is empty.
  EXPECT_EQ(json::parse(api.Calendar(request).body)["months"], json::array());
  request.query = {{"date", "2027-01-04"}};
  EXPECT_EQ(json::parse(api.Day(request).body)["total"], 0);
  request.query = {{"at", "2027-01-04T10:00:00Z"}};
  request.pathParams = {{"camera", "1"}};
  EXPECT_EQ(api.Snapshot(request).status, 404);
}

TEST(ViewerApiWhileRecordingTest, RequestsReadSoundlyWhileARecorderWritesAndReusesBoxes) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "no H.264 encoder here";
  dvrtest::TempHome home;
  const tool::StoreOptions storeOptions{home.path(), ""};
  tool::Store store(storeOptions);
  tool::RecorderOptions recorderOptions;
  // Three boxes of 256 KiB are kept small so that two cameras overrun them within the minute, and
  // the recorder has to reuse boxes while requests read them.
  recorderOptions.boxes = 3;
  recorderOptions.boxDataSize = 256 << 10;
  tool::Recorder recorder(&store, recorderOptions);
  recorder.Start();
  // Found with the same function that RecordPatterns uses, so the requests and the writer agree on
  // the start without passing it between threads.
  const int32_t start = static_cast<int32_t>(FirstSecondUs(recorder) / kSecondUs);
  const std::string date = tool::FormatTime(store.env(), start).substr(0, 10);
  const std::string from = tool::FormatIsoTime(store.env(), start);
  const std::string to = tool::FormatIsoTime(store.env(), start + 60);
  std::vector<std::string> moments;
  // 13 moments, from 0 to 12: a round goes up to 11 and its clip ends at the moment after it.
  for (int s = 0; s <= 12; ++s) moments.push_back(tool::FormatIsoTime(store.env(), start + s));
  tool::ViewerOptions options;
  options.store = storeOptions;
  options.clipFolder = home.Sub("clips");
  tool::ViewerApi api(options);

  std::atomic<bool> stop{false};
  std::atomic<int> seconds{0};
  std::atomic<bool> written{false};
  // From here until the join only this thread uses the recorder; the requests go through the API,
  // which opened the store from its own options.
  std::thread writer([&] {
    RecordPatterns(
        &recorder, store.env(), 2, 60, [](int, int) { return false; }, &stop, &seconds);
    written = true;
  });
  // A first second, so that the views have something from the start.
  for (int wait = 0; wait < 1000 && seconds.load() < 1; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A round that throws counts once in `failed`, even if some of its requests were answered
  // before.
  int answered = 0, failed = 0;
  // Rounds of requests for as long as the recorder writes (bounded).
  int rounds = 0;
  for (; rounds < 2000 && !written.load(); ++rounds) {
    // Goes through the first 12 seconds again and again, with cameras 1 and 2 taking turns. Early
    // moments are asked for long after they were written, when their boxes may have been reused.
    const int round = rounds % 12;
    tool::ApiRequest request;
    request.pathParams = {{"camera", std::to_string(1 + round % 2)}};
    // Declared outside the try, so that the answers gathered before a failure are still checked.
    std::vector<tool::ApiAnswer> answers;
    try {
      answers.push_back(api.Status(request));
      request.query = {{"date", date}};
      answers.push_back(api.Day(request));
      request.query = {{"from", from}, {"to", to}};
      answers.push_back(api.Recordings(request));
      request.query = {{"at", moments[round]}};
      answers.push_back(api.Snapshot(request));
      request.query = {{"from", moments[round]}, {"to", moments[round + 1]}};
      answers.push_back(api.Clip(request));
    } catch (const tool::AppError&) {
      // A box reused under a reader fails that request (the router answers 500); never a crash.
      ++failed;
    }
    for (const tool::ApiAnswer& answer : answers) {
      ++answered;
      // A 404 is a sound answer here, since the moment may not be recorded yet or may already be
      // overwritten.
      EXPECT_TRUE(answer.status == 200 || answer.status == 404) << answer.body;
      if (answer.status == 200 && answer.contentType == "application/json") {
        // Parsing without exceptions turns a broken body into a discarded value, which fails this
        // check but lets the rounds go on.
        EXPECT_FALSE(json::parse(answer.body, nullptr, false).is_discarded());
      }
      if (answer.status == 200 && answer.contentType == "image/png") {
        // A PNG file begins with one byte outside ASCII and then the letters "PNG".
        EXPECT_EQ(answer.body.substr(1, 3), "PNG");
      }
    }
  }
  // The order matters: the writer is told to stop and joined before recorder.Stop(), so the
  // recorder is not stopped while frames are still being written.
  stop = true;
  writer.join();
  recorder.Stop();
  // Without any reuse the test would not have met the case it is meant for.
  EXPECT_GT(recorder.stats().boxesReused, 0u) << "the recorder reused boxes meanwhile";
  EXPECT_GT(rounds, 2) << "the requests ran while the recorder wrote";
  // A full round gives five answers, and the -1 turns "more than" into "at least": with 10 rounds
  // of which 2 failed, 40 answers are enough.
  EXPECT_GT(answered, 5 * (rounds - failed) - 1);
  // Integer division rounds the allowance down: 10 rounds may have 2 failures, and fewer than 4
  // rounds none.
  EXPECT_LE(failed, rounds / 4) << "a reuse under a reader is rare";
}

}  // namespace
