// A camera's input thread with real parts: files and streams that ffmpeg makes and serves in the
// test, a listener that accepts and never answers, a port where nothing listens. Frames come at
// the stream's pace with times near the wall clock, strictly growing; a camera that goes away is
// told, marked as a gap and reconnected, resuming at a key frame; a stalled or unreachable camera
// is lost within its timeout while another beside it goes on; a key frame after a change of
// picture size carries the new size; Stop interrupts a wait at once. Without ffmpeg the cases
// that need it are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/ArrivalClock.h"
#include "app/CameraInput.h"
#include "app/LiveCameras.h"
#include "app/RecordedFrame.h"
#include "app/VideoSource.h"
#include "support/RtspServer.h"
#include "support/TempDir.h"
#include "tool/ProgramRun.h"

namespace {

using namespace std::chrono_literals;
using tool::CameraHealth;
using tool::CameraInput;
using tool::CameraInputOptions;
using tool::LiveCameras;
using tool::SourceFrame;
using Take = LiveCameras::Take;
using Clock = std::chrono::steady_clock;

constexpr char kFfmpeg[] = "/usr/bin/ffmpeg";
constexpr int kFps = 10;
constexpr int64_t kFrameUs = 1'000'000 / kFps;

bool HaveFfmpeg() { return ::access(kFfmpeg, X_OK) == 0; }

int64_t WallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Waits (bounded) until `done` holds; its last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds most) {
  const Clock::time_point until = Clock::now() + most;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// An H.264 test stream of `seconds` at kFps, a key frame every 5, made by ffmpeg; empty when it
// cannot be made. `container` by the file's extension.
std::string MakeVideo(const std::string& path, const std::string& size, int seconds) {
  const std::string command = std::string(kFfmpeg) +
                              " -nostdin -v error -y -f lavfi -i testsrc=size=" + size +
                              ":rate=" + std::to_string(kFps) + " -t " + std::to_string(seconds) +
                              " -c:v libx264 -bf 0 -g 5 -pix_fmt yuv420p '" + path + "'";
  return std::system(command.c_str()) == 0 ? path : "";
}

// The packets of a file as the recorder keeps them, in decoding order.
std::vector<SourceFrame> PacketsOf(const std::string& path) {
  tool::VideoSource source(path, 0);
  source.Start(0);
  std::vector<SourceFrame> frames;
  SourceFrame frame;
  while (frames.size() < 10000 && source.Next(&frame) == tool::FrameSource::Step::kFrame)
    frames.push_back(frame);
  return frames;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// ffmpeg serving a file at its own pace over HTTP to one client, killed with the object.
class HttpCamera {
 public:
  HttpCamera(const std::string& file, int port) {
    std::vector<std::string> args = {
        kFfmpeg,  "-nostdin",
        "-v",     "quiet",
        "-re",    "-i",
        file,     "-c",
        "copy",   "-f",
        "mpegts", "-listen",
        "1",      "http://127.0.0.1:" + std::to_string(port) + "/live.ts"};
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(kFfmpeg, argv.data());
      ::_exit(127);
    }
  }
  ~HttpCamera() { Kill(); }
  HttpCamera(const HttpCamera&) = delete;
  HttpCamera& operator=(const HttpCamera&) = delete;

  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A camera on 127.0.0.1 that answers each connection as its script says: the bytes sent to the
// n-th connection (0-based; the last answer for those after), after which the connection is
// closed, or held open without another byte when the camera stalls. It notes when each came.
class ScriptedCamera {
 public:
  enum class After { kClose, kStall };

  ScriptedCamera(std::vector<std::string> answers, After after)
      : answers_(std::move(answers)), after_(after) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Accept(); });
  }
  // A camera that accepts and never sends a byte.
  static std::unique_ptr<ScriptedCamera> Stalled() {
    return std::make_unique<ScriptedCamera>(std::vector<std::string>{""}, After::kStall);
  }
  ~ScriptedCamera() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    if (fd_ >= 0) ::close(fd_);
  }
  ScriptedCamera(const ScriptedCamera&) = delete;
  ScriptedCamera& operator=(const ScriptedCamera&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live.ts"; }
  std::vector<Clock::time_point> accepts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepts_;
  }
  size_t accepted() const { return accepts().size(); }

 private:
  void Accept() {
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(fd_, nullptr, nullptr);
      if (fd < 0) continue;
      size_t n = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        n = accepts_.size();
        accepts_.push_back(Clock::now());
      }
      const std::string& answer = answers_[std::min(n, answers_.size() - 1)];
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t done = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (done <= 0) break;
        sent += static_cast<size_t>(done);
      }
      if (after_ == After::kStall)
        held_.push_back(fd);
      else
        ::close(fd);
    }
  }

  const std::vector<std::string> answers_;
  const After after_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::vector<int> held_;  // the accepting thread's until it is joined
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> accepts_;
};

// An HTTP answer carrying bytes [from, to) of an MPEG-TS stream.
std::string TsAnswer(const std::vector<uint8_t>& ts, size_t from, size_t to) {
  return "HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\n\r\n" +
         std::string(ts.begin() + static_cast<ptrdiff_t>(from),
                     ts.begin() + static_cast<ptrdiff_t>(to));
}

// The notices of an input, kept for the test to read.
class Notices {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool Has(const std::string& text) const {
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : lines()) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

CameraInputOptions QuickOptions(int camera, const std::string& url) {
  CameraInputOptions options;
  options.camera = camera;
  options.url = url;
  options.ioTimeout = 1000ms;
  options.firstRetry = 100ms;
  options.mostRetry = 400ms;
  return options;
}

// A frame as taken from the live cameras, and the wall clock when it was taken.
struct Taken {
  SourceFrame frame;
  int64_t takenUs = 0;
};

// Takes frames until `enough` holds of what was taken (each wait bounded by `most`).
std::vector<Taken> TakeUntil(LiveCameras* cameras,
                             const std::function<bool(const std::vector<Taken>&)>& enough,
                             std::chrono::milliseconds most = 10s) {
  std::vector<Taken> taken;
  while (!enough(taken)) {
    Taken next;
    if (cameras->NextWithin(&next.frame, most) != Take::kFrame) break;
    next.takenUs = WallClockUs();
    taken.push_back(std::move(next));
  }
  return taken;
}

std::vector<SourceFrame> OfCamera(const std::vector<Taken>& taken, int camera) {
  std::vector<SourceFrame> frames;
  for (const Taken& t : taken)
    if (t.frame.camera == camera) frames.push_back(t.frame);
  return frames;
}

size_t CountOf(const std::vector<Taken>& taken, int camera) {
  return OfCamera(taken, camera).size();
}

TEST(CameraInputTest, ShownUrlsLeaveOutThePassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rtsp://admin:secret@cam1:554/stream", "rtsp://cam1:554/stream"},
      {"http://user@10.0.0.2/live.ts", "http://10.0.0.2/live.ts"},
      {"rtsp://a:b@c@host/x?y=@z", "rtsp://host/x?y=@z"},
      {"rtsp://cam1/stream?at=a@b", "rtsp://cam1/stream?at=a@b"},
      {"http://host", "http://host"},
      {"http://u:secret@host?token=a@b", "http://host?token=a@b"},
      {"http://u:secret@host#a@b", "http://host#a@b"},
      {"/srv/video/cam.ts", "/srv/video/cam.ts"},
      {"testpattern://", "testpattern://"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(CameraInput::ShownUrl(url), shown) << url;
}

// Two file cameras at their stream's pace: each camera's frames are its file's packets in
// decoding order, byte for byte, one stream step apart (smoothed by at most a tenth of it) and
// near the wall clock when taken.
TEST(CameraInputTest, FileCamerasGiveTheirPacketsAtTheStreamsPace) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  dvrtest::TempDir dir;
  const std::string a = MakeVideo(dir.path() + "/a.mp4", "160x96", 3);
  const std::string b = MakeVideo(dir.path() + "/b.ts", "192x112", 3);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const std::vector<SourceFrame> packetsA = PacketsOf(a);
  const std::vector<SourceFrame> packetsB = PacketsOf(b);
  constexpr size_t kTaken = 15;
  ASSERT_GE(packetsA.size(), kTaken);
  ASSERT_GE(packetsB.size(), kTaken);

  Notices notices;
  CameraInputOptions optionsA = QuickOptions(0, a);
  optionsA.notice = notices.sink();
  CameraInput inputA(optionsA);
  CameraInput inputB(QuickOptions(4, b));
  LiveCameras cameras;
  cameras.Add(&inputA);
  cameras.Add(&inputB);
  cameras.Start(0);
  inputA.Start();
  inputB.Start();
  const std::vector<Taken> taken = TakeUntil(&cameras, [](const std::vector<Taken>& t) {
    return CountOf(t, 0) >= kTaken && CountOf(t, 4) >= kTaken;
  });
  const CameraHealth health = inputA.health();
  inputA.Stop();
  inputB.Stop();

  for (const auto& [camera, packets] : {std::pair{0, &packetsA}, std::pair{4, &packetsB}}) {
    SCOPED_TRACE("camera " + std::to_string(camera));
    const std::vector<SourceFrame> frames = OfCamera(taken, camera);
    ASSERT_GE(frames.size(), kTaken);
    for (size_t n = 0; n < kTaken; ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      EXPECT_EQ(frames[n].video, (*packets)[n].video);
      EXPECT_EQ(frames[n].key, (*packets)[n].key);
      EXPECT_EQ(frames[n].width, (*packets)[n].width);
      EXPECT_EQ(frames[n].imageFormat, kFormatH264);
      if (n == 0) continue;
      const int64_t stepUs = frames[n].timeUs - frames[n - 1].timeUs;
      EXPECT_GE(stepUs, kFrameUs - kFrameUs / 10);
      EXPECT_LE(stepUs, kFrameUs + kFrameUs / 10);
    }
  }
  for (const Taken& t : taken) {
    EXPECT_LE(t.frame.timeUs, t.takenUs + tool::ArrivalClock::kMostLeadUs);
    EXPECT_GE(t.frame.timeUs, t.takenUs - tool::ArrivalClock::kMostLagUs);
  }
  EXPECT_TRUE(health.connected);
  EXPECT_GE(health.frames, kTaken);
  EXPECT_GT(health.bytes, 0u);
  EXPECT_GE(health.framesPerSecond, kFps / 2);  // the file's pace, loosely
  EXPECT_LE(health.framesPerSecond, kFps * 3 / 2);
  EXPECT_GT(health.bitsPerSecond, 0);
  EXPECT_EQ(health.width, 160);
  EXPECT_EQ(health.height, 96);
  EXPECT_EQ(health.reconnects, 0u);
  EXPECT_TRUE(health.lastError.empty()) << health.lastError;
  EXPECT_TRUE(notices.Has("camera 1 (" + a + ") connected (h264 160x96)")) << notices.All();
}

// A file's end is a camera gone away: told, and the file opened again after the wait, its
// packets given again from its first key frame, times still growing.
TEST(CameraInputTest, AFileCameraPlaysAgainAfterItsEnd) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  dvrtest::TempDir dir;
  const std::string file = MakeVideo(dir.path() + "/short.ts", "160x96", 1);
  ASSERT_FALSE(file.empty());
  const std::vector<SourceFrame> packets = PacketsOf(file);
  ASSERT_EQ(packets.size(), static_cast<size_t>(kFps));
  Notices notices;
  CameraInputOptions options = QuickOptions(2, file);
  options.notice = notices.sink();
  CameraInput input(options);
  LiveCameras cameras;
  cameras.Add(&input);
  cameras.Start(0);
  input.Start();
  const std::vector<Taken> taken = TakeUntil(
      &cameras, [&](const std::vector<Taken>& t) { return t.size() >= 2 * packets.size() + 1; });
  const CameraHealth health = input.health();
  input.Stop();
  ASSERT_EQ(taken.size(), 2 * packets.size() + 1);
  for (size_t n = 0; n < taken.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    EXPECT_EQ(taken[n].frame.video, packets[n % packets.size()].video);
    if (n > 0) {
      EXPECT_GT(taken[n].frame.timeUs, taken[n - 1].frame.timeUs);
    }
  }
  EXPECT_GE(health.reconnects, 2u);
  // A file played to its end is a sound camera: the wait stays the first one.
  int losses = 0;
  for (const std::string& line : notices.lines()) {
    if (line.find(" lost: ") == std::string::npos) continue;
    ++losses;
    EXPECT_NE(line.find("lost: the stream ended; trying again in 0.1 s"), std::string::npos)
        << line;
  }
  EXPECT_GE(losses, 2) << notices.All();
  EXPECT_TRUE(notices.Has("reconnected")) << notices.All();
}

// An HTTP camera whose server is killed is lost; a second server on the same port brings it
// back once, at a key frame, with nothing of the first after it.
TEST(CameraInputTest, AnHttpCameraLostIsReconnectedAtAKeyFrame) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  dvrtest::TempDir dir;
  const std::string first = MakeVideo(dir.path() + "/first.ts", "160x96", 20);
  const std::string second = MakeVideo(dir.path() + "/second.ts", "192x112", 20);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const int port = FreePort();
  ASSERT_GT(port, 0);
  Notices notices;
  CameraInputOptions options =
      QuickOptions(1, "http://127.0.0.1:" + std::to_string(port) + "/live.ts");
  options.ioTimeout = 3000ms;
  options.notice = notices.sink();
  CameraInput input(options);
  LiveCameras cameras;
  cameras.Add(&input);
  cameras.Start(0);
  auto server = std::make_unique<HttpCamera>(first, port);
  input.Start();
  std::vector<Taken> taken = TakeUntil(
      &cameras, [](const std::vector<Taken>& t) { return t.size() >= 12; }, 15s);
  ASSERT_GE(taken.size(), 12u) << notices.All();
  server->Kill();
  ASSERT_TRUE(WaitFor([&] { return !input.health().connected; }, 10s)) << notices.All();
  server = std::make_unique<HttpCamera>(second, port);
  const std::vector<Taken> after = TakeUntil(
      &cameras,
      [](const std::vector<Taken>& t) { return t.size() >= 3 && t.back().frame.width == 192; },
      15s);
  const CameraHealth health = input.health();
  input.Stop();
  server.reset();
  taken.insert(taken.end(), after.begin(), after.end());
  size_t change = 0;
  while (change < taken.size() && taken[change].frame.width == 160) ++change;
  ASSERT_LT(change, taken.size()) << notices.All();
  EXPECT_TRUE(taken[change].frame.key);
  EXPECT_EQ(taken[change].frame.height, 112);
  for (size_t n = change; n < taken.size(); ++n) EXPECT_EQ(taken[n].frame.width, 192);
  for (size_t n = 1; n < taken.size(); ++n)
    EXPECT_GT(taken[n].frame.timeUs, taken[n - 1].frame.timeUs);
  EXPECT_EQ(health.reconnects, 1u);
  EXPECT_TRUE(health.connected);
  EXPECT_EQ(health.width, 192);
  EXPECT_TRUE(notices.Has("lost: ")) << notices.All();
  EXPECT_TRUE(notices.Has("reconnected (h264 192x112)")) << notices.All();
}

// A camera that accepts and never answers and one that cannot be reached are lost within the
// timeout, told without the URL's password, while a file camera beside them keeps giving frames.
TEST(CameraInputTest, StalledAndUnreachableCamerasHoldUpNoOther) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  dvrtest::TempDir dir;
  const std::string file = MakeVideo(dir.path() + "/good.ts", "160x96", 3);
  ASSERT_FALSE(file.empty());
  const std::unique_ptr<ScriptedCamera> stall = ScriptedCamera::Stalled();
  ASSERT_GT(stall->port(), 0);
  const int closedPort = FreePort();
  ASSERT_GT(closedPort, 0);
  Notices notices;
  CameraInputOptions stalled = QuickOptions(0, stall->url());
  stalled.ioTimeout = 500ms;
  stalled.notice = notices.sink();
  CameraInputOptions unreachable =
      QuickOptions(1, "rtsp://admin:secret@127.0.0.1:" + std::to_string(closedPort) + "/stream");
  unreachable.notice = notices.sink();
  CameraInputOptions missing = QuickOptions(3, dir.path() + "/missing.ts");
  missing.notice = notices.sink();
  CameraInput stalledInput(stalled);
  CameraInput unreachableInput(unreachable);
  CameraInput missingInput(missing);
  CameraInput good(QuickOptions(2, file));
  LiveCameras cameras;
  for (CameraInput* input : {&stalledInput, &unreachableInput, &missingInput, &good}) {
    cameras.Add(input);
    input->Start();
  }
  cameras.Start(0);
  const std::vector<Taken> taken =
      TakeUntil(&cameras, [](const std::vector<Taken>& t) { return t.size() >= 15; });
  ASSERT_TRUE(WaitFor([&] { return stall->accepted() >= 2; }, 10s)) << notices.All();
  const CameraHealth stalledHealth = stalledInput.health();
  const CameraHealth unreachableHealth = unreachableInput.health();
  const CameraHealth missingHealth = missingInput.health();
  for (CameraInput* input : {&stalledInput, &unreachableInput, &missingInput, &good}) input->Stop();

  ASSERT_EQ(taken.size(), 15u);
  for (const Taken& t : taken) EXPECT_EQ(t.frame.camera, 2);
  EXPECT_FALSE(stalledHealth.connected);
  EXPECT_NE(stalledHealth.lastError.find("nothing came for 0.5 s"), std::string::npos)
      << stalledHealth.lastError;
  EXPECT_FALSE(unreachableHealth.connected);
  EXPECT_FALSE(unreachableHealth.lastError.empty());
  EXPECT_FALSE(missingHealth.lastError.empty());
  EXPECT_EQ(stalledHealth.frames + unreachableHealth.frames + missingHealth.frames, 0u);
  EXPECT_TRUE(notices.Has("camera 1 (" + stall->url() + ") cannot be reached: ")) << notices.All();
  EXPECT_TRUE(notices.Has("camera 2 (rtsp://127.0.0.1:" + std::to_string(closedPort) +
                          "/stream) cannot be reached: "))
      << notices.All();
  EXPECT_EQ(notices.All().find("secret"), std::string::npos) << notices.All();
  EXPECT_EQ(unreachableHealth.lastError.find("secret"), std::string::npos);
}

// A camera that refuses every stream (it closes each connection at once) is tried again after a
// wait that doubles from the first one up to the longest.
TEST(CameraInputTest, TheWaitBeforeEachTryDoublesUpToTheLongest) {
  ScriptedCamera camera({""}, ScriptedCamera::After::kClose);
  ASSERT_GT(camera.port(), 0);
  CameraInputOptions options = QuickOptions(0, camera.url());
  options.firstRetry = 100ms;
  options.mostRetry = 400ms;
  CameraInput input(options);
  input.Start();
  ASSERT_TRUE(WaitFor([&] { return input.health().sinceUs != 0; }, 10s));
  const int64_t lostSinceUs = input.health().sinceUs;
  std::set<int64_t> waitsSeen;  // milliseconds, as the health tells them
  ASSERT_TRUE(WaitFor(
      [&] {
        waitsSeen.insert(input.health().retryWait.count());
        return camera.accepts().size() >= 6;
      },
      20s));
  input.Stop();
  const std::vector<Clock::time_point> tries = camera.accepts();
  const std::vector<std::chrono::milliseconds> waits = {100ms, 200ms, 400ms, 400ms, 400ms};
  for (size_t n = 0; n < waits.size(); ++n)
    EXPECT_GE(tries[n + 1] - tries[n], waits[n]) << "before try " << n + 2;
  waitsSeen.erase(0);  // while trying
  EXPECT_EQ(waitsSeen, (std::set<int64_t>{100, 200, 400}));
  EXPECT_FALSE(input.health().lastError.empty());
  EXPECT_EQ(input.health().sinceUs, lostSinceUs);  // lost since the first try, not the latest
  EXPECT_EQ(input.health().reconnects, 0u);
}

// A queue that nobody takes from drops whole groups of pictures, and the camera's health says so.
TEST(CameraInputTest, AFullQueueDropsWholeGroupsAndTheHealthCountsThem) {
  CameraInputOptions options = QuickOptions(3, "testpattern://");
  options.patternWidth = 64;
  options.patternHeight = 48;
  options.patternFps = 20;
  options.queue.packets = 25;  // a group of 20 and a few
  CameraInput input(options);
  input.Start();
  ASSERT_TRUE(WaitFor([&] { return input.health().groupsDropped >= 2; }, 20s));
  const CameraHealth health = input.health();
  EXPECT_GE(health.framesDropped, 2u * options.patternFps - 25);
  EXPECT_LE(health.queuePackets, 25u);
  EXPECT_GT(health.queueBytes, 0u);
  SourceFrame frame;
  ASSERT_EQ(input.queue()->Pop(&frame, 0ms), tool::CameraQueue::Wait::kFrame);
  EXPECT_TRUE(frame.key);  // what is left begins at a key frame
  input.Stop();
}

bool HaveRtspServer() {
  return HaveFfmpeg() &&
         std::system(
             "/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' "
             "2>/dev/null") == 0;
}

// An RTSP camera (GStreamer's server) read over either transport gives its stream's pictures from
// a key frame on, of the stream's size, at the stream's pace from the first frame on.
TEST(CameraInputTest, AnRtspCameraIsReadOverTcpAndOverUdp) {
  if (!HaveRtspServer()) GTEST_SKIP() << "ffmpeg or GStreamer's RTSP server is not installed";
  dvrtest::TempDir dir;
  const std::string file = MakeVideo(dir.path() + "/cam.ts", "160x96", 3);
  ASSERT_FALSE(file.empty());
  dvrtest::RtspServer server({{"cam", file}}, true, dir.path());
  ASSERT_TRUE(server.Start()) << server.Log();
  for (const tool::CameraTransport transport :
       {tool::CameraTransport::kTcp, tool::CameraTransport::kUdp}) {
    const bool udp = transport == tool::CameraTransport::kUdp;
    SCOPED_TRACE(udp ? "udp" : "tcp");
    Notices notices;
    CameraInputOptions options = QuickOptions(udp ? 1 : 0, server.Url("cam"));
    options.transport = transport;
    options.ioTimeout = 5000ms;
    options.notice = notices.sink();
    CameraInput input(options);
    LiveCameras cameras;
    cameras.Add(&input);
    cameras.Start(0);
    input.Start();
    const std::vector<Taken> taken =
        TakeUntil(&cameras, [](const std::vector<Taken>& t) { return t.size() >= 12; });
    const CameraHealth health = input.health();
    input.Stop();
    ASSERT_EQ(taken.size(), 12u) << notices.All() << server.Log();
    EXPECT_TRUE(taken[0].frame.key);
    int keys = 0;
    for (size_t n = 0; n < taken.size(); ++n) {
      keys += taken[n].frame.key;
      EXPECT_EQ(taken[n].frame.camera, udp ? 1 : 0);
      EXPECT_EQ(taken[n].frame.width, 160);
      EXPECT_EQ(taken[n].frame.height, 96);
      if (n > 0) {
        // The frames read while the stream was probed keep the stream's pace: none bunched.
        EXPECT_GT(taken[n].frame.timeUs - taken[n - 1].frame.timeUs, 1'000'000 / kFps / 3)
            << "frame " << n;
      }
    }
    EXPECT_GE(keys, 2);  // a key frame every 5
    EXPECT_TRUE(health.connected) << notices.All();
    EXPECT_TRUE(notices.Has(") connected (h264 160x96)")) << notices.All();
  }
}

// A camera that comes back in the middle of a group of pictures resumes at its next key frame:
// the dependent frames before it are left out.
TEST(CameraInputTest, ACameraBackInTheMiddleOfAGroupResumesAtItsNextKeyFrame) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  dvrtest::TempDir dir;
  const std::string file = MakeVideo(dir.path() + "/stream.ts", "160x96", 4);
  ASSERT_FALSE(file.empty());
  const std::vector<SourceFrame> packets = PacketsOf(file);
  const std::vector<uint8_t> bytes = tooltest::ReadHostFile(file);
  // The whole stream, then (a transport packet's start) from past its middle on.
  const size_t middle = bytes.size() * 3 / 5 / 188 * 188;
  ScriptedCamera camera({TsAnswer(bytes, 0, bytes.size()), TsAnswer(bytes, middle, bytes.size())},
                        ScriptedCamera::After::kClose);
  ASSERT_GT(camera.port(), 0);
  CameraInput input(QuickOptions(0, camera.url()));
  LiveCameras cameras;
  cameras.Add(&input);
  cameras.Start(0);
  input.Start();
  const std::vector<Taken> taken = TakeUntil(
      &cameras, [&](const std::vector<Taken>& t) { return t.size() >= packets.size() + 3; });
  const tool::CameraQueueCounts counts = input.queue()->counts();
  input.Stop();
  ASSERT_EQ(taken.size(), packets.size() + 3);
  for (size_t n = 0; n < packets.size(); ++n) EXPECT_EQ(taken[n].frame.video, packets[n].video);
  const SourceFrame& resumed = taken[packets.size()].frame;
  EXPECT_TRUE(resumed.key);
  size_t at = 0;  // where it is in the stream
  while (at < packets.size() && packets[at].video != resumed.video) ++at;
  ASSERT_LT(at, packets.size());
  EXPECT_GT(at, packets.size() / 2);
  EXPECT_GT(counts.framesBeforeKey, 0u)  // it did come back in the middle of a group
      << "resumed at frame " << at;
}

// A camera that stops sending in the middle of its stream is lost within the timeout, after the
// frames it sent.
TEST(CameraInputTest, ACameraThatStallsMidStreamIsLostAfterItsFrames) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  dvrtest::TempDir dir;
  const std::string file = MakeVideo(dir.path() + "/stream.ts", "160x96", 4);
  ASSERT_FALSE(file.empty());
  const std::vector<uint8_t> bytes = tooltest::ReadHostFile(file);
  ASSERT_GT(bytes.size(), 2000u);
  // The first half of the stream, cut in the middle of a transport packet.
  ScriptedCamera stall({TsAnswer(bytes, 0, bytes.size() / 2 + 77)}, ScriptedCamera::After::kStall);
  ASSERT_GT(stall.port(), 0);
  Notices notices;
  CameraInputOptions options = QuickOptions(0, stall.url());
  options.ioTimeout = 700ms;
  options.notice = notices.sink();
  CameraInput input(options);
  input.Start();
  ASSERT_TRUE(WaitFor([&] { return !input.health().lastError.empty(); }, 15s)) << notices.All();
  const CameraHealth health = input.health();
  input.Stop();
  EXPECT_GT(health.frames, 5u);
  EXPECT_NE(health.lastError.find("nothing came for 0.7 s"), std::string::npos) << health.lastError;
  EXPECT_TRUE(notices.Has(") lost: ")) << notices.All();
}

// Stop ends an open that would wait far longer: the interrupt reaches libavformat.
TEST(CameraInputTest, StopInterruptsAnOpenAtOnce) {
  const std::unique_ptr<ScriptedCamera> stall = ScriptedCamera::Stalled();
  ASSERT_GT(stall->port(), 0);
  CameraInputOptions options = QuickOptions(0, stall->url());
  options.ioTimeout = 120'000ms;
  CameraInput input(options);
  input.Start();
  ASSERT_TRUE(WaitFor([&] { return stall->accepted() >= 1; }, 10s));
  std::future<void> stopped = std::async(std::launch::async, [&] { input.Stop(); });
  ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready) << "Stop did not interrupt the open";
  SourceFrame frame;
  EXPECT_EQ(input.queue()->Pop(&frame, 0ms), tool::CameraQueue::Wait::kStopped);
  EXPECT_EQ(input.health().frames, 0u);
}

// Two streams of different picture sizes joined in one file: the key frames after the join
// carry the new size, and the dependent frames that of their key frame.
TEST(CameraInputTest, AKeyFrameAfterAChangeOfSizeCarriesTheNewSize) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  dvrtest::TempDir dir;
  const std::string small = MakeVideo(dir.path() + "/small.ts", "160x96", 1);
  const std::string large = MakeVideo(dir.path() + "/large.ts", "320x176", 1);
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  const std::string joined = dir.path() + "/joined.ts";
  ASSERT_EQ(std::system(("cat '" + small + "' '" + large + "' > '" + joined + "'").c_str()), 0);
  CameraInput input(QuickOptions(0, joined));
  LiveCameras cameras;
  cameras.Add(&input);
  cameras.Start(0);
  input.Start();
  const std::vector<Taken> taken =
      TakeUntil(&cameras, [](const std::vector<Taken>& t) { return t.size() >= 2u * kFps; });
  const CameraHealth health = input.health();
  input.Stop();
  ASSERT_EQ(taken.size(), 2u * kFps);
  for (size_t n = 0; n < taken.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const SourceFrame& frame = taken[n].frame;
    EXPECT_EQ(frame.key, n % 5 == 0);
    EXPECT_EQ(frame.width, n < kFps ? 160 : 320);
    EXPECT_EQ(frame.height, n < kFps ? 96 : 176);
  }
  EXPECT_EQ(health.width, 320);
  EXPECT_EQ(health.height, 176);
}

// testpattern:// draws its pictures at real time in the input's own thread: a key frame every
// second of pictures, one picture each 1/fps s of the wall clock.
TEST(CameraInputTest, TheTestPatternIsDrawnAtRealTime) {
  Notices notices;
  CameraInputOptions options = QuickOptions(5, "testpattern://");
  options.patternWidth = 160;
  options.patternHeight = 96;
  options.patternFps = kFps;
  options.notice = notices.sink();
  CameraInput input(options);
  LiveCameras cameras;
  cameras.Add(&input);
  cameras.Start(0);
  input.Start();
  const std::vector<Taken> taken =
      TakeUntil(&cameras, [](const std::vector<Taken>& t) { return t.size() >= kFps + 2u; });
  const CameraHealth health = input.health();
  input.Stop();
  ASSERT_EQ(taken.size(), kFps + 2u);
  for (size_t n = 0; n < taken.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const SourceFrame& frame = taken[n].frame;
    EXPECT_EQ(frame.camera, 5);
    EXPECT_EQ(frame.key, n % kFps == 0);
    EXPECT_EQ(frame.imageFormat, kFormatH264);
    EXPECT_EQ(frame.width, 160);
    EXPECT_EQ(frame.height, 96);
    EXPECT_LE(frame.timeUs, taken[n].takenUs);
    EXPECT_GE(frame.timeUs, taken[n].takenUs - tool::ArrivalClock::kMostLagUs);
    if (n > 0) {
      EXPECT_EQ(frame.timeUs - taken[n - 1].frame.timeUs, kFrameUs);
    }
  }
  EXPECT_TRUE(health.connected);
  EXPECT_TRUE(notices.Has("camera 6 (testpattern://) connected (h264 160x96)")) << notices.All();
}

}  // namespace
