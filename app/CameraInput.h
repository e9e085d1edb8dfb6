// One camera's input: a thread of its own that reads the camera's compressed frames into the
// camera's queue (CameraQueue), so that a stalled, slow or lost camera never holds up another or
// the recorder. The URL is one that libavformat opens (rtsp:// over TCP or UDP, http(s)://, an
// absolute file path) or testpattern://, a test pattern drawn and encoded at real time.
//
// Each frame is timed by ArrivalClock: the wall clock at its arrival, smoothed by the stream's
// own decoding times; times grow strictly, also over a reconnection. A file is read at its
// stream's own pace (a frame is taken once the wall clock has come as far past the opening as the
// frame's stream time), and its end is taken as a camera that went away, so that it plays again
// after the wait.
//
// A lost camera (an open or a read that fails or waits longer than ioTimeout, the stream's end,
// its codec changing) is told to `notice`, marked as a gap on the queue (so that recording
// resumes at its next key frame), and opened again after firstRetry, the wait doubling after
// every failed try up to mostRetry; a connection that gave frames for steadyAfter (or a file
// played to its end) brings the wait back to firstRetry.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ArrivalClock.h"
#include "app/CameraQueue.h"
#include "app/ServeConfig.h"
#include "platform/Env.h"

namespace tool {

struct CameraInputOptions {
  int camera = 0;  // 0-based (ServeCamera::number - 1)
  // rtsp://, http(s)://, an absolute file path, testpattern://, as ServeCamera::url.
  std::string url;
  CameraTransport transport = CameraTransport::kTcp;  // of an rtsp:// URL
  CameraQueueLimits queue;
  std::chrono::milliseconds ioTimeout{5000};   // an open or a read waiting longer loses the camera
  std::chrono::milliseconds firstRetry{1000};  // the wait after a loss, doubling up to mostRetry
  std::chrono::milliseconds mostRetry{30000};
  // A connection that gave frames this long brings the wait after its loss back to firstRetry.
  std::chrono::milliseconds steadyAfter{10000};
  // The test pattern's pictures: those of `record` by default (H.264).
  int patternWidth = 640;
  int patternHeight = 360;
  int patternFps = 15;
  // The store whose time base the test pattern's clock is drawn in; null for the host's.
  dvr::Env* patternTimeBase = nullptr;
  // Told one line per fact: connected, lost (why), reconnected; never the URL's password. Called
  // from the input's thread. Null for none.
  std::function<void(const std::string&)> notice;
};

struct CameraHealth {
  bool connected = false;
  // Wall clock of the last connect or loss (of the first try while never connected); 0 before
  // the first try.
  int64_t sinceUs = 0;
  uint64_t frames = 0;  // read from the camera
  uint64_t bytes = 0;
  double framesPerSecond = 0;  // over the last few seconds connected; 0 when not connected
  double bitsPerSecond = 0;
  uint32_t reconnects = 0;                 // successful connects after the first
  std::chrono::milliseconds retryWait{0};  // while waiting to try again: that wait
  uint64_t framesDropped = 0;              // by the queue (CameraQueueCounts)
  uint64_t groupsDropped = 0;
  size_t queuePackets = 0;
  size_t queueBytes = 0;
  int width = 0;  // of the last key frame
  int height = 0;
  std::string lastError;  // why it was last lost; empty when never
};

class CameraInput {
 public:
  // The span over which framesPerSecond and bitsPerSecond are measured.
  static constexpr std::chrono::seconds kRateWindow{3};

  explicit CameraInput(CameraInputOptions options);
  ~CameraInput();  // Stop
  CameraInput(const CameraInput&) = delete;
  CameraInput& operator=(const CameraInput&) = delete;

  // Starts the thread and returns at once. Once only; nothing after Stop.
  void Start();
  // Interrupts an open, a read or a wait at once, joins the thread and stops the queue (which
  // still gives what it holds). Again does nothing.
  void Stop();

  // The frames read, each with camera = options().camera.
  CameraQueue* queue() { return &queue_; }
  // Thread-safe.
  CameraHealth health() const;
  const CameraInputOptions& options() const { return options_; }

  // The URL with its user and password left out ("rtsp://cam1/stream" for
  // "rtsp://admin:secret@cam1/stream"), as the notices name it.
  static std::string ShownUrl(const std::string& url);

 private:
  using Clock = std::chrono::steady_clock;
  // How one connection ended.
  struct Session {
    bool connected = false;
    bool steady = false;  // it gave frames long enough (or a file to its end)
    std::string why;      // why it was lost; empty when stopped
  };

  void Run();
  // One connection, told in *session as it goes (a failure passes out of it).
  void ReadStream(Session* session);
  // Times and delivers the frames a live stream gave at once when it was opened (its connection
  // begun at `sinceUs`, the last of them read at `endUs`); the frames given.
  uint64_t TimeBurst(std::vector<SourceFrame>* burst, int64_t sinceUs, int64_t endUs,
                     ArrivalClock* clock);
  void DrawPattern(Session* session);
  // Counts `frame` (timed already) and queues it, its time above the frame's before it.
  void Deliver(SourceFrame frame);
  void NoteConnected(int width, int height, const std::string& codec);
  void NoteLost(const Session& session, std::chrono::milliseconds wait);
  // Sleeps until `until` or a stop; false on the stop.
  bool SleepUntil(Clock::time_point until);
  bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }
  void Notice(const std::string& line) const;
  std::string Name() const;

  const CameraInputOptions options_;
  CameraQueue queue_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex sleepMutex_;
  std::condition_variable sleepWake_;

  mutable std::mutex healthMutex_;
  CameraHealth health_;
  bool everConnected_ = false;
  std::deque<std::pair<Clock::time_point, size_t>> recent_;  // arrivals within kRateWindow
  Clock::time_point connectedAt_;
  int64_t lastTimeUs_ = 0;  // the time given to the last frame queued
  std::string lastNoted_;   // the loss last told, so that a repeated failure is told once
};

}  // namespace tool
