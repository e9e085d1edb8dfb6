// Real cameras recorded together into one store by the daemon's recording engine
// (RecorderDaemon): each camera read by its CameraInput, the cameras one source to the one thread
// that drives the Recorder. The cameras are GStreamer's RTSP server and ffmpeg serving files the
// test made, and faulty servers. Judged by ffmpeg: each camera's exported recording decodes to a
// contiguous run of its source file's pictures (the file looping), every frame recorded giving one;
// a camera that goes away comes back after a gap that the recording shows, and no other camera has
// one; a faulty camera leaves the good one beside it whole and the recording sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/CameraPlayback.h"
#include "app/ClipExport.h"
#include "app/RecordedSpans.h"
#include "app/RecorderDaemon.h"
#include "app/Store.h"
#include "app/Verifier.h"
#include "support/CameraVideo.h"
#include "support/FaultCamera.h"
#include "support/HttpCamera.h"
#include "support/RtspServer.h"
#include "tool/RecordingPlayback.h"

namespace {

using namespace std::chrono_literals;
using dvrtest::CameraVideoSpec;
using tooltest::PlayedFrame;
using tooltest::StoreHome;

constexpr int64_t kMicros = 1000000;
// A step between two frames of a camera longer than this is a gap in its recording.
constexpr int64_t kGapUs = 1 * kMicros;

bool HaveTools() {
  return ::access("/usr/bin/ffmpeg", X_OK) == 0 &&
         dvrtest::RunCommand(
             "/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\","
             " \"1.0\")' 2>/dev/null");
}

// Cameras recorded into a store by the daemon's recording engine, until Finish.
class LiveRecording {
 public:
  explicit LiveRecording(const tool::StoreOptions& store) {
    options_.store.home = store.home;
    options_.store.drives = store.drives;
    // Small boxes, so that a recording of a few seconds changes box.
    options_.store.layout.boxes = 4;
    options_.store.layout.boxDataSize = 8ull << 20;
    options_.store.layoutGiven = true;
    // Short, so that a lost camera is found out and back within a test's seconds.
    options_.input.ioTimeout = 1500ms;
    options_.input.firstRetry = 500ms;
    options_.input.mostRetry = 2000ms;
    options_.log = [this](const std::string& line) { Note(line); };
    options_.failed = [this](const std::string& why) { Note("failed: " + why); };
  }
  ~LiveRecording() { Finish(); }

  // Camera `camera` (0-based) read from `url`.
  void Add(int camera, const std::string& url,
           tool::CameraTransport transport = tool::CameraTransport::kTcp) {
    tool::ServeCamera serve;
    serve.number = camera + 1;
    serve.name = "Camera " + std::to_string(camera + 1);
    serve.url = url;
    serve.transport = transport;
    options_.cameras.push_back(serve);
  }

  void Start() {
    daemon_ = std::make_unique<tool::RecorderDaemon>(options_);
    daemon_->Start();
  }

  // Ends the recording as the daemon's stop does; the cameras' health is kept as it stood.
  void Finish() {
    if (!daemon_) return;
    for (const tool::CameraStatus& camera : daemon_->Cameras())
      health_[camera.number - 1] = camera.health;
    failed_ = daemon_->Failed();
    try {
      daemon_->Stop();
    } catch (const std::exception& error) {
      Note(std::string("the stop failed: ") + error.what());
      failed_ = true;
    }
    daemon_.reset();
  }

  // As it stood at Finish.
  tool::CameraHealth Health(int camera) const {
    const auto at = health_.find(camera);
    return at == health_.end() ? tool::CameraHealth{} : at->second;
  }
  bool failed() const { return failed_; }
  std::string Notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : notes_) text += line + "\n";
    return text;
  }

 private:
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(line);
  }

  tool::DaemonOptions options_;
  std::unique_ptr<tool::RecorderDaemon> daemon_;
  std::map<int, tool::CameraHealth> health_;
  bool failed_ = false;
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

// A camera's recording as playback gives it, cut at its gaps into continuous spans.
struct Span {
  int64_t firstUs = 0;
  int64_t lastUs = 0;
  size_t frames = 0;
};

std::vector<Span> SpansOf(const std::vector<PlayedFrame>& frames) {
  std::vector<Span> spans;
  for (const PlayedFrame& frame : frames) {
    if (spans.empty() || frame.timeUs - spans.back().lastUs > kGapUs)
      spans.push_back({frame.timeUs, frame.timeUs, 0});
    spans.back().lastUs = frame.timeUs;
    ++spans.back().frames;
  }
  return spans;
}

// Every frame the store holds, in playback order.
std::vector<PlayedFrame> Played(const tool::StoreOptions& options) {
  tool::Store store(options, tool::StoreUse::kReading);
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  store.GatherForViewing(&catalogue, &indexes);
  return tooltest::PlayAll(store.env(), &catalogue, &indexes);
}

// The hashes of the pictures of camera `camera`'s recording over the span, exported as an mp4
// clip and decoded by ffmpeg.
std::vector<std::string> ExportedHashes(const tool::StoreOptions& options, int camera,
                                        const Span& span, const std::string& clip) {
  tool::Store store(options, tool::StoreUse::kReading);
  std::unique_ptr<tool::CameraPlayback> playback = tool::CameraPlayback::OfSite(&store, camera);
  tool::ClipExport exporter(playback.get(), span.firstUs, span.lastUs + 1, clip);
  exporter.Run();
  return dvrtest::DecodedFrameHashes(clip);
}

// The recording verifies: no damage in any box, ring or list.
void ExpectSound(const tool::StoreOptions& options) {
  tool::Store store(options, tool::StoreUse::kReading);
  tool::Verifier verifier(store.env(), store.Site(), store.RecordingDrives());
  verifier.Run();
  EXPECT_TRUE(verifier.foundRecording());
  for (const tool::Damage& damage : verifier.damages())
    ADD_FAILURE() << damage.file << ": " << damage.what;
}

class CameraRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg or GStreamer's RTSP server is missing";
  }

  // Makes a camera's source file and its pictures' hashes, which must all differ (else a run of
  // them would not tell where it lies).
  std::string MakeSource(const std::string& name, const CameraVideoSpec& spec) {
    const std::string path = home_.path() + "/" + name;
    EXPECT_TRUE(dvrtest::MakeCameraVideo(path, spec)) << path;
    sources_[path] = dvrtest::DecodedFrameHashes(path);
    const std::vector<std::string>& hashes = sources_[path];
    EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()).size(), hashes.size())
        << name << " repeats a picture";
    return path;
  }

  // Checks that the span of `camera`'s recording decodes, frame for frame, to a contiguous run
  // of the pictures of `source`. A span that a lost connection ended may end in a frame the loss
  // cut short, which gives no picture.
  void ExpectRunOfSource(int camera, const Span& span, const std::string& source,
                         bool endedByLoss = false) {
    const std::string clip = home_.path() + "/camera" + std::to_string(camera + 1) + "-" +
                             std::to_string(span.firstUs) + ".mp4";
    std::vector<std::string> exported;
    try {
      exported = ExportedHashes(home_.options(), camera, span, clip);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "camera " << camera + 1 << ": the export failed: " << error.what();
      return;
    }
    if (endedByLoss) {
      EXPECT_GE(exported.size() + 1, span.frames) << "camera " << camera + 1;
      EXPECT_LE(exported.size(), span.frames) << "camera " << camera + 1;
    } else {
      EXPECT_EQ(exported.size(), span.frames)
          << "camera " << camera + 1 << ": every frame recorded gives one picture";
    }
    EXPECT_GE(dvrtest::ContiguousRunAt(sources_[source], exported), 0)
        << "camera " << camera + 1 << ": its " << exported.size()
        << " pictures are no contiguous run of its source's " << sources_[source].size();
  }

  StoreHome home_;
  std::map<std::string, std::vector<std::string>> sources_;
};

// Four RTSP cameras (one server of three, one of its own; one camera over UDP) and an HTTP
// camera, about 30 s. The lone server is stopped for 5 s and started again on its port.
TEST_F(CameraRecordingTest, FiveCamerasRecordWholeAndOneComesBackAfterItsServerReturns) {
  CameraVideoSpec spec;
  spec.seconds = 8;
  const std::string first = MakeSource("first.ts", spec);
  CameraVideoSpec other = spec;
  other.fps = 15;
  other.gop = 15;
  other.pattern = "testsrc2";
  const std::string second = MakeSource("second.ts", other);
  CameraVideoSpec large = spec;
  large.width = 640;
  large.height = 360;
  large.gop = 50;
  const std::string third = MakeSource("third.ts", large);
  CameraVideoSpec slow = spec;
  slow.fps = 10;
  slow.gop = 10;
  slow.seconds = 12;
  const std::string fourth = MakeSource("fourth.ts", slow);
  const std::string fifth = MakeSource("fifth.ts", spec);

  dvrtest::RtspServer shared({{"cam1", first}, {"cam2", second}, {"cam3", third}}, true,
                             home_.Sub("shared"));
  dvrtest::RtspServer lone({{"cam4", fourth}}, true, home_.Sub("lone"));
  dvrtest::HttpCamera http(fifth, true, home_.path());
  ASSERT_TRUE(shared.Start()) << shared.Log();
  ASSERT_TRUE(lone.Start()) << lone.Log();
  ASSERT_TRUE(http.Start()) << http.Log();
  const std::string sources[] = {first, second, third, fourth, fifth};
  constexpr int kLone = 3;

  {
    LiveRecording recording(home_.options());
    recording.Add(0, shared.Url("cam1"));
    recording.Add(1, shared.Url("cam2"), tool::CameraTransport::kUdp);
    recording.Add(2, shared.Url("cam3"));
    recording.Add(kLone, lone.Url("cam4"));
    recording.Add(4, http.url());
    recording.Start();
    std::this_thread::sleep_for(10s);
    lone.Stop();
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(lone.Start()) << lone.Log();
    std::this_thread::sleep_for(15s);
    recording.Finish();
    ASSERT_FALSE(recording.failed()) << recording.Notes();
    for (int camera = 0; camera < 5; ++camera) {
      const tool::CameraHealth health = recording.Health(camera);
      if (camera == kLone)
        EXPECT_GE(health.reconnects, 1u) << recording.Notes();
      else
        EXPECT_EQ(health.reconnects, 0u) << "camera " << camera + 1 << "\n" << recording.Notes();
      EXPECT_EQ(health.framesDropped, 0u) << "camera " << camera + 1;
    }
    EXPECT_EQ(recording.Health(2).width, 640);
    EXPECT_EQ(recording.Health(2).height, 360);
  }

  ExpectSound(home_.options());
  const std::vector<PlayedFrame> played = Played(home_.options());
  for (int camera = 0; camera < 5; ++camera) {
    SCOPED_TRACE("camera " + std::to_string(camera + 1));
    const std::vector<Span> spans = SpansOf(tooltest::OfCamera(played, camera));
    if (camera == kLone) {
      // Gone for the 5 s its server was down: two spans, each its source from a point on.
      ASSERT_EQ(spans.size(), 2u);
      EXPECT_GE(spans[1].firstUs - spans[0].lastUs, 3 * kMicros);
    } else {
      ASSERT_EQ(spans.size(), 1u) << "a gap in a camera whose server stayed";
      EXPECT_GE(spans[0].lastUs - spans[0].firstUs, 20 * kMicros);
    }
    for (size_t n = 0; n < spans.size(); ++n)
      ExpectRunOfSource(camera, spans[n], sources[camera], n + 1 < spans.size());
    // The recordings a viewer asks for show the same stretches.
    tool::Store store(home_.options(), tool::StoreUse::kReading);
    const std::vector<tool::RecordedSpan> shown = tool::FindRecordedSpans(
        store, camera, static_cast<int32_t>(spans.front().firstUs / kMicros),
        static_cast<int32_t>(spans.back().lastUs / kMicros) + 2);
    EXPECT_EQ(shown.size(), spans.size());
  }
}

// A camera whose pictures change size mid-stream (two files of different sizes joined as
// MPEG-TS), beside a good one: it goes on at the new size, its recording whole.
TEST_F(CameraRecordingTest, ACameraWhosePicturesChangeSizeGoesOnBesideAGoodOne) {
  CameraVideoSpec spec;
  spec.seconds = 4;
  const std::string good = MakeSource("good.ts", spec);
  CameraVideoSpec before = spec;
  before.seconds = 2;
  CameraVideoSpec after = spec;
  after.seconds = 10;
  after.width = 640;
  after.height = 360;
  after.pattern = "testsrc2";
  ASSERT_TRUE(dvrtest::MakeCameraVideo(home_.path() + "/before.ts", before));
  ASSERT_TRUE(dvrtest::MakeCameraVideo(home_.path() + "/after.ts", after));
  const std::string joined = home_.path() + "/joined.ts";
  ASSERT_TRUE(dvrtest::RunCommand("cat " + dvrtest::ShellQuoted(home_.path() + "/before.ts") + " " +
                                  dvrtest::ShellQuoted(home_.path() + "/after.ts") + " > " +
                                  dvrtest::ShellQuoted(joined)));
  sources_[joined] = dvrtest::DecodedFrameHashes(joined);
  ASSERT_EQ(sources_[joined].size(), 12u * 25u);
  dvrtest::RtspServer server({{"good", good}}, true, home_.Sub("good"));
  dvrtest::RtspServer changing({{"changing", joined}}, false, home_.Sub("changing"));
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_TRUE(changing.Start()) << changing.Log();

  {
    LiveRecording recording(home_.options());
    recording.Add(0, server.Url("good"));
    recording.Add(1, changing.Url("changing"));
    recording.Start();
    std::this_thread::sleep_for(6s);
    recording.Finish();
    ASSERT_FALSE(recording.failed()) << recording.Notes();
    const tool::CameraHealth health = recording.Health(1);
    EXPECT_EQ(health.width, 640) << recording.Notes();
    EXPECT_EQ(health.height, 360);
    EXPECT_EQ(health.reconnects, 0u) << recording.Notes();
    EXPECT_EQ(recording.Health(0).reconnects, 0u) << recording.Notes();
  }

  ExpectSound(home_.options());
  const std::vector<PlayedFrame> played = Played(home_.options());
  for (int camera = 0; camera < 2; ++camera) {
    SCOPED_TRACE("camera " + std::to_string(camera + 1));
    const std::vector<Span> spans = SpansOf(tooltest::OfCamera(played, camera));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_GE(spans[0].lastUs - spans[0].firstUs, 4 * kMicros);
    ExpectRunOfSource(camera, spans[0], camera == 0 ? good : joined);
  }
}

// A faulty camera recorded beside a good one for a few seconds.
struct FaultCase {
  const char* name;
  dvrtest::CameraFault fault;
  int64_t bytes;  // of the stream's start it sends
  bool connects;  // whether the faulty camera ever gives frames
};

class FaultyCameraTest : public CameraRecordingTest,
                         public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultyCameraTest, LeavesTheGoodCameraWholeAndTheRecordingSound) {
  const FaultCase& c = GetParam();
  CameraVideoSpec spec;
  spec.seconds = 4;
  const std::string good = MakeSource("good.ts", spec);
  const std::string bad = MakeSource("bad.ts", spec);
  dvrtest::RtspServer server({{"good", good}}, true, home_.path());
  ASSERT_TRUE(server.Start()) << server.Log();
  dvrtest::FaultCamera faulty({c.fault, bad, c.bytes, 100000}, home_.path());
  ASSERT_TRUE(faulty.Start()) << faulty.Log();

  {
    LiveRecording recording(home_.options());
    recording.Add(0, server.Url("good"));
    recording.Add(1, faulty.url());
    recording.Start();
    std::this_thread::sleep_for(7s);
    recording.Finish();
    ASSERT_FALSE(recording.failed()) << recording.Notes();
    const tool::CameraHealth health = recording.Health(1);
    EXPECT_FALSE(health.lastError.empty()) << recording.Notes();
    if (c.connects) {
      EXPECT_GE(health.reconnects, 1u) << recording.Notes();
    } else {
      EXPECT_EQ(health.frames, 0u) << recording.Notes();
    }
    EXPECT_EQ(recording.Health(0).reconnects, 0u) << recording.Notes();
  }

  ExpectSound(home_.options());
  const std::vector<PlayedFrame> played = Played(home_.options());
  const std::vector<Span> spans = SpansOf(tooltest::OfCamera(played, 0));
  ASSERT_EQ(spans.size(), 1u) << "a gap in the good camera";
  EXPECT_GE(spans[0].lastUs - spans[0].firstUs, 4 * kMicros);
  ExpectRunOfSource(0, spans[0], good);
  if (!c.connects) {
    EXPECT_TRUE(tooltest::OfCamera(played, 1).empty());
  }
}

// The starts sent are cut mid-packet, past the first key frame.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyCameraTest,
    ::testing::Values(FaultCase{"stall", dvrtest::CameraFault::kStall, -1, false},
                      FaultCase{"pause", dvrtest::CameraFault::kPause, 60100, true},
                      FaultCase{"garbage", dvrtest::CameraFault::kGarbage, 60100, true},
                      FaultCase{"cut", dvrtest::CameraFault::kCut, 60100, true}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

}  // namespace
