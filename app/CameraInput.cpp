#include "app/CameraInput.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/AppError.h"
#include "app/ArrivalClock.h"
#include "app/RecordedFrame.h"
#include "app/TestPatternCamera.h"
#include "app/VideoSource.h"
#include "platform/Text.h"

namespace tool {

namespace {

constexpr char kTestPattern[] = "testpattern://";
// At most this many arrivals are kept for the rates (a camera past 1000 frames a second is
// measured over a shorter span).
constexpr size_t kMostRecentArrivals = 3000;
// A read of a live stream quicker than this gave a frame it held already (read while it was
// probed); at most kMostBurstFrames such frames are held to be timed together.
constexpr auto kBurstRead = std::chrono::milliseconds(3);
constexpr size_t kMostBurstFrames = 256;
// A test pattern that falls further behind the wall clock than this skips the pictures it
// missed.
constexpr int64_t kMostPatternLagUs = 1'000'000;
// The rates are not measured over less than this.
constexpr double kShortestRateSeconds = 0.2;

int64_t WallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A failure's text without the name it begins with, which the notices give already.
std::string WithoutName(const std::string& what, const std::string& name) {
  const std::string prefix = name + ": ";
  return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
}

std::string Seconds(std::chrono::milliseconds wait) {
  return dvr::StrFormat("%g s", std::chrono::duration<double>(wait).count());
}

}  // namespace

std::string CameraInput::ShownUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t hostStart = scheme + 3;
  const size_t authorityEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
  const size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at == std::string::npos || at < hostStart) return url;
  return url.substr(0, hostStart) + url.substr(at + 1);
}

CameraInput::CameraInput(CameraInputOptions options)
    : options_(std::move(options)), queue_(options_.queue) {}

CameraInput::~CameraInput() { Stop(); }

void CameraInput::Start() {
  if (thread_.joinable() || Stopping()) return;
  thread_ = std::thread([this] { Run(); });
}

void CameraInput::Stop() {
  {
    std::lock_guard<std::mutex> lock(sleepMutex_);
    stopping_.store(true);
  }
  sleepWake_.notify_all();
  if (thread_.joinable()) thread_.join();
  queue_.Stop();
}

CameraHealth CameraInput::health() const {
  CameraHealth health;
  {
    std::lock_guard<std::mutex> lock(healthMutex_);
    health = health_;
    // Over the window, or the time connected when shorter.
    const Clock::time_point now = Clock::now();
    const Clock::time_point since = std::max(now - kRateWindow, connectedAt_);
    size_t frames = 0;
    size_t bytes = 0;
    for (const auto& [arrival, size] : recent_) {
      if (arrival < since) continue;
      ++frames;
      bytes += size;
    }
    const double seconds = std::chrono::duration<double>(now - since).count();
    if (health.connected && seconds >= kShortestRateSeconds) {
      health.framesPerSecond = frames / seconds;
      health.bitsPerSecond = 8.0 * static_cast<double>(bytes) / seconds;
    }
  }
  const CameraQueueCounts counts = queue_.counts();
  health.framesDropped = counts.framesDropped;
  health.groupsDropped = counts.groupsDropped;
  health.queuePackets = counts.packets;
  health.queueBytes = counts.bytes;
  return health;
}

void CameraInput::Run() {
  std::chrono::milliseconds wait = options_.firstRetry;
  while (!Stopping()) {
    Session session;
    try {
      if (options_.url == kTestPattern)
        DrawPattern(&session);
      else
        ReadStream(&session);
    } catch (const std::exception& e) {
      session.why = WithoutName(e.what(), ShownUrl(options_.url));
    }
    if (Stopping()) break;
    queue_.MarkGap();
    if (session.steady) wait = options_.firstRetry;
    NoteLost(session, wait);
    const bool slept = SleepUntil(Clock::now() + wait);
    {
      std::lock_guard<std::mutex> lock(healthMutex_);
      health_.retryWait = std::chrono::milliseconds(0);
    }
    if (!slept) break;
    wait = std::min(wait * 2, options_.mostRetry);
  }
  std::lock_guard<std::mutex> lock(healthMutex_);
  health_.connected = false;
}

void CameraInput::ReadStream(Session* session) {
  VideoSourceOptions sourceOptions;
  sourceOptions.stopRequested = [this] { return Stopping(); };
  sourceOptions.ioTimeout = options_.ioTimeout;
  sourceOptions.rtspTransport = options_.transport;
  sourceOptions.shownName = ShownUrl(options_.url);
  const int64_t connectingUs = WallClockUs();
  VideoSource source(options_.url, options_.camera, sourceOptions);
  session->connected = true;
  NoteConnected(source.width(), source.height(), FormatName(source.imageFormat()));
  source.Start(0);
  const bool paced = !options_.url.empty() && options_.url.front() == '/';
  const Clock::time_point opened = Clock::now();
  ArrivalClock clock;
  uint64_t frames = 0;
  // A live stream's first frames, read while it was probed, come out at once: they are held
  // until a read waits for the stream, then timed back from the last of them (see TimeBurst).
  std::vector<SourceFrame> burst;
  bool bursting = !paced;
  int64_t burstEndUs = 0;
  for (;;) {
    SourceFrame frame;
    const Clock::time_point asked = Clock::now();
    FrameSource::Step step;
    try {
      step = source.Next(&frame);
    } catch (...) {
      frames += TimeBurst(&burst, connectingUs, burstEndUs, &clock);  // what came before stays
      throw;
    }
    if (step == FrameSource::Step::kStopped) return;
    if (bursting && (step == FrameSource::Step::kEnd || Clock::now() - asked >= kBurstRead ||
                     burst.size() >= kMostBurstFrames)) {
      bursting = false;
      frames += TimeBurst(&burst, connectingUs, burstEndUs, &clock);
    }
    if (step == FrameSource::Step::kEnd) {
      session->steady |= paced && frames > 0;
      session->why = "the stream ended";
      return;
    }
    if (bursting) {
      burstEndUs = WallClockUs();
      burst.push_back(std::move(frame));
      continue;
    }
    if (paced && !SleepUntil(opened + std::chrono::microseconds(frame.timeUs))) return;
    const FrameTime time = clock.TimeOf(WallClockUs(), frame.timeUs, frame.presentationOffsetUs);
    frame.timeUs = time.timeUs;
    frame.presentationOffsetUs = time.presentationOffsetUs;
    Deliver(std::move(frame));
    ++frames;
    session->steady |= Clock::now() - opened >= options_.steadyAfter;
  }
}

// Each frame of the burst arrived as long before its last one (at `endUs`) as the stream's steps
// say, but not before the connection began (`sinceUs`): the clock then keeps the stream's pace
// through the burst rather than bunching it at the end of the probe.
uint64_t CameraInput::TimeBurst(std::vector<SourceFrame>* burst, int64_t sinceUs, int64_t endUs,
                                ArrivalClock* clock) {
  if (burst->empty()) return 0;
  const int64_t lastStreamUs = burst->back().timeUs;
  for (SourceFrame& frame : *burst) {
    const int64_t beforeUs =
        std::clamp<int64_t>(lastStreamUs - frame.timeUs, 0, std::max<int64_t>(endUs - sinceUs, 0));
    const FrameTime time =
        clock->TimeOf(endUs - beforeUs, frame.timeUs, frame.presentationOffsetUs);
    frame.timeUs = time.timeUs;
    frame.presentationOffsetUs = time.presentationOffsetUs;
    Deliver(std::move(frame));
  }
  const uint64_t given = burst->size();
  burst->clear();
  return given;
}

void CameraInput::DrawPattern(Session* session) {
  TestPatternCamera pattern(options_.camera, options_.patternWidth, options_.patternHeight,
                            options_.patternFps, kFormatH264, options_.patternTimeBase);
  session->connected = true;
  NoteConnected(options_.patternWidth, options_.patternHeight, FormatName(kFormatH264));
  pattern.Start(WallClockUs());
  const Clock::time_point opened = Clock::now();
  for (;;) {
    SourceFrame frame;
    pattern.Next(&frame);
    const int64_t aheadUs = frame.timeUs - WallClockUs();
    // A machine that fell behind goes on from now; the late picture is given all the same, as
    // the pictures after it depend on it.
    if (aheadUs < -kMostPatternLagUs) pattern.Start(WallClockUs());
    if (aheadUs > 0 && !SleepUntil(Clock::now() + std::chrono::microseconds(aheadUs))) return;
    if (Stopping()) return;
    Deliver(std::move(frame));
    session->steady |= Clock::now() - opened >= options_.steadyAfter;
  }
}

void CameraInput::Deliver(SourceFrame frame) {
  frame.camera = options_.camera;
  {
    std::lock_guard<std::mutex> lock(healthMutex_);
    if (lastTimeUs_ != 0) frame.timeUs = std::max(frame.timeUs, lastTimeUs_ + 1);
    lastTimeUs_ = frame.timeUs;
    ++health_.frames;
    health_.bytes += frame.video.size();
    if (frame.key) {
      health_.width = frame.width;
      health_.height = frame.height;
    }
    const Clock::time_point now = Clock::now();
    recent_.emplace_back(now, frame.video.size());
    while (!recent_.empty() &&
           (recent_.size() > kMostRecentArrivals || recent_.front().first < now - kRateWindow))
      recent_.pop_front();
  }
  queue_.Push(std::move(frame));
}

void CameraInput::NoteConnected(int width, int height, const std::string& codec) {
  bool again = false;
  {
    std::lock_guard<std::mutex> lock(healthMutex_);
    again = everConnected_;
    if (again) ++health_.reconnects;
    everConnected_ = true;
    health_.connected = true;
    health_.sinceUs = WallClockUs();
    connectedAt_ = Clock::now();
  }
  lastNoted_.clear();
  Notice(dvr::StrFormat("%s %s (%s %dx%d)", Name().c_str(), again ? "reconnected" : "connected",
                        codec.c_str(), width, height));
}

void CameraInput::NoteLost(const Session& session, std::chrono::milliseconds wait) {
  {
    std::lock_guard<std::mutex> lock(healthMutex_);
    // Lost since the loss (or the first try), not since the latest try.
    if (health_.connected || health_.sinceUs == 0) health_.sinceUs = WallClockUs();
    health_.connected = false;
    health_.lastError = session.why;
    health_.retryWait = wait;
    recent_.clear();
  }
  if (!session.connected && session.why == lastNoted_) return;  // told already
  lastNoted_ = session.why;
  Notice(dvr::StrFormat("%s %s: %s; trying again in %s", Name().c_str(),
                        session.connected ? "lost" : "cannot be reached", session.why.c_str(),
                        Seconds(wait).c_str()));
}

bool CameraInput::SleepUntil(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(sleepMutex_);
  return !sleepWake_.wait_until(lock, until, [this] { return Stopping(); });
}

void CameraInput::Notice(const std::string& line) const {
  if (options_.notice) options_.notice(line);
}

std::string CameraInput::Name() const {
  return dvr::StrFormat("camera %d (%s)", options_.camera + 1, ShownUrl(options_.url).c_str());
}

}  // namespace tool
