// The recording engine of a recorder daemon: the store opened for recording, its Recorder, one
// input thread per camera (CameraInput) and the one thread that drives the Recorder, taking the
// cameras' frames (LiveCameras) and, between frames, the work handed to it: events from outside
// and the cameras of a reload. The recorder never waits on a camera and a camera never waits on
// the recorder: a camera whose queue overflows loses its own oldest groups of pictures, counted.
//
// A failure of the recording (a drive gone, a write refused) is logged and ends the recording
// cleanly: the inputs stop, Failed() turns true and `failed` is told; the daemon's owner ends it
// with Stop.
//
// Logged, one line per fact and never a secret: the recording started and stopped, each camera
// connected, lost (why) and reconnected, a box reused (which, and the footage gone with it), a
// drive full and the Recorder's other notices, an event from outside held and then added or
// dropped, the recording's failure. `log` is called from the daemon's threads, several at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/CameraInput.h"
#include "app/LiveCameras.h"
#include "app/Recorder.h"
#include "app/ServeConfig.h"
#include "app/Store.h"

namespace tool {

class Metrics;
class RecordingMetrics;

struct DaemonOptions {
  ServeStore store;
  std::vector<ServeCamera> cameras;
  // Told one line per fact worth knowing, from any of the daemon's threads, some of them holding
  // the daemon's locks: it must not call the daemon. Null for none.
  std::function<void(const std::string&)> log;
  // Told once, from the recording thread, when a failure ends the recording: it may ask the
  // owner to end the daemon, but must not call Stop itself. Null for none.
  std::function<void(const std::string& why)> failed;
  // Told what the recording stores (the crash test's journal); null for none. Not owned.
  RecorderObserver* observer = nullptr;
  // The daemon's metrics, given the recording's figures (RecordingMetrics) from Start on; null
  // for none. Not owned; it must outlive the daemon.
  Metrics* metrics = nullptr;
  // What every camera's input takes besides its camera, URL and transport (which come from
  // `cameras`) and its notice (the log): queue limits, timeouts, the test pattern's pictures.
  CameraInputOptions input;
  // Changes one camera's input options once they are made (tests: one camera's small queue);
  // null for none.
  std::function<void(const ServeCamera&, CameraInputOptions*)> tuneInput;
  // How long AddEvent waits for the recording thread to take an event.
  std::chrono::milliseconds eventWait{2000};
};

// A camera as `status` shows it.
struct CameraStatus {
  int number = 0;  // 1..32
  std::string name;
  CameraHealth health;
};

// What a camera's inputs have counted.
struct CameraCounts {
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint32_t reconnects = 0;
  uint64_t framesDropped = 0;
  uint64_t groupsDropped = 0;
};

// What the recording has done, for status and metrics.
struct DaemonStats {
  RecorderStats recorder;      // since Start
  uint64_t eventsAdded = 0;    // events from outside added to their rings at once
  uint64_t eventsRefused = 0;  // refused by the recorder
  bool recording = false;      // started, not stopped, not failed
  // By camera number: what the inputs that a reload replaced or removed counted, to add to what
  // the camera's input now counts.
  std::map<int, CameraCounts> earlierInputs;
};

class RecorderDaemon {
 public:
  explicit RecorderDaemon(DaemonOptions options);
  // Stop; a failure there is logged.
  ~RecorderDaemon();
  RecorderDaemon(const RecorderDaemon&) = delete;
  RecorderDaemon& operator=(const RecorderDaemon&) = delete;

  // Opens the store for recording, keeps its layout (a store that keeps a layout other than the
  // configuration's fails, naming both: a layout is changed by `record --change-layout`; without
  // one in the configuration the store keeps its own, else the default), starts the Recorder
  // (which resumes the stored write box), the cameras' inputs and the recording thread. Fails as
  // the store and the Recorder's Start fail (AppError). Once only.
  void Start();

  // Start and Stop come from one thread, the daemon's owner's; the rest may come from any.
  //
  // Stops the cameras' inputs, writes the frames their queues still hold, and stops the
  // Recorder: the header, the rings and the box lists durable, the write position kept. Again
  // does nothing. A failure of the Recorder's Stop passes out (AppError) once the rest is done.
  void Stop();

  // The cameras of a new configuration: a camera that is new, or whose URL, name or transport
  // changed, is started afresh; one no longer named is stopped (what its queue holds is given
  // up; once ReloadCameras returns, no frame of it is written any more); the others keep
  // recording untouched. Thread-safe; does nothing once stopped or failed.
  void ReloadCameras(const std::vector<ServeCamera>& cameras);

  // An event from outside: `kind` kIndexKindPreAlarm, kIndexKindSensor or kIndexKindMotion for
  // camera `cameraNumber` (1..32) at `timeUs` (microseconds since 1970 GMT), handed to the
  // recording thread, which adds it to its ring at the camera's frame that shows the moment or
  // holds it until the camera's frames reach it (Recorder::AddOutsideEvent). Returns once the
  // recording thread has taken it, or refused when it does not within options' eventWait or the
  // daemon is not recording. Thread-safe.
  OutsideEventResult AddEvent(int cameraNumber, int32_t kind, int64_t timeUs);

  // Each camera configured now, by number. Thread-safe.
  std::vector<CameraStatus> Cameras() const;
  // Thread-safe.
  DaemonStats Stats() const;

  // True once a failure has ended the recording and has been told (the log and the failed
  // callback); Failure() tells it. Thread-safe.
  bool Failed() const;
  std::string Failure() const;

  // What a reader (a viewer's handler) opens its own Store with, StoreUse::kReading: the
  // recording's home and drives. Valid after Start.
  const StoreOptions& storeOptions() const { return storeOptions_; }
  // The recording's store: its Env and time base for readers' conversions. Valid after Start;
  // readers read through a Store of their own.
  Store* store() const { return store_.get(); }

 private:
  class Observer;
  // A camera's input as it runs, and what it was started from.
  struct Running {
    ServeCamera camera;
    std::unique_ptr<CameraInput> input;
  };
  using Task = std::function<void()>;

  void ChooseLayout(RecorderOptions* options);
  std::unique_ptr<CameraInput> MakeInput(const ServeCamera& camera) const;
  void StartCamera(const ServeCamera& camera);
  void Record();
  void RecordFrames();
  void DrainQueues();
  void Write(const SourceFrame& frame);
  void RunTasks();
  // Runs `task` on the recording thread; false when that thread is not running (not taken).
  bool Post(Task task);
  // Waits (at most options' eventWait) until the recording thread has run what was handed to it
  // before, and so has written any frame it had taken.
  void Sync();
  void EndOnFailure(const std::string& why);
  void StopInputs();
  void NoteReuse(int32_t oldId, int32_t newId);
  void PublishStats();
  void Log(const std::string& line) const;

  DaemonOptions options_;
  StoreOptions storeOptions_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Observer> observer_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<LiveCameras> live_;
  std::thread thread_;
  bool started_ = false;  // Start and Stop come from the owner's thread
  bool stopped_ = false;
  std::atomic<bool> draining_{false};  // Stop asks the recording thread to write what is queued

  mutable std::mutex camerasMutex_;  // cameras_, camerasLive_; held while reloading
  std::map<int, Running> cameras_;   // by number
  bool camerasLive_ = false;         // from Start's cameras to Stop: a reload may change them

  std::mutex tasksMutex_;  // tasks_, taking_
  std::deque<Task> tasks_;
  bool taking_ = false;  // the recording thread runs and takes tasks

  mutable std::mutex statsMutex_;  // stats_, failure_
  DaemonStats stats_;
  std::string failure_;
  std::atomic<bool> failed_{false};  // set as the failure is noted: no more work is taken
  std::atomic<bool> told_{false};    // set once it has been told
  std::vector<std::pair<int32_t, int32_t>> reuses_;  // noted by the observer, logged after a write

  std::unique_ptr<RecordingMetrics> metrics_;  // asks the members above: it goes first
};

}  // namespace tool
