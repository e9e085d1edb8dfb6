/*
 * Records camera frames into a store on one thread while other threads hand it work. Start opens
 * the store, settles the box layout and starts the recorder, the camera inputs and then the
 * recording thread. That thread alternates between queued tasks and frames from live_, so it alone
 * touches the recorder until Stop has joined it. Callers reach it through Post, and AddEvent and
 * Sync build their waiting on that. Cameras, tasks and figures each have a mutex of their own.
 * Stop ends the inputs first, lets the thread write what is queued, and then stops the recorder.
 */
#include "app/RecorderDaemon.h"

#include <exception>
#include <utility>

#include "app/AppError.h"
#include "app/BoxLayout.h"
#include "app/RecordingMetrics.h"
#include "app/TimeText.h"
#include "platform/Text.h"

namespace tool {

namespace {

// How long the recording thread waits for a frame before it looks at the work handed to it.
constexpr std::chrono::milliseconds kTaskPoll{50};
// While draining, a wait this long that brings no frame ends the drain.
constexpr std::chrono::milliseconds kDrainPoll{20};
// Microseconds in a second. Dividing by it drops the fraction: 2500000 gives second 2.
constexpr int64_t kMicros = 1000000;

// The number is not compared, because ReloadCameras has already matched the two cameras by it.
bool SameInput(const ServeCamera& a, const ServeCamera& b) {
  return a.url == b.url && a.name == b.name && a.transport == b.transport;
}

std::string CameraText(const ServeCamera& camera) {
  return dvr::StrFormat("camera %d (%s)", camera.number, camera.name.c_str());
}

}  // namespace

// Passes every step to the daemon's observer and tells the daemon which boxes are reused.
class RecorderDaemon::Observer : public RecorderObserver {
 public:
  // Neither pointer is owned. A null next is allowed, and then the steps go to the daemon alone.
  Observer(RecorderDaemon* daemon, RecorderObserver* next) : daemon_(daemon), next_(next) {}
  void FrameWritten(int32_t boxId, uint32_t index, const tagBOX_FRAMEID& id,
                    uint64_t digest) override {
    if (next_) next_->FrameWritten(boxId, index, id, digest);
  }
  void HeaderWritten(int32_t boxId, uint32_t count) override {
    if (next_) next_->HeaderWritten(boxId, count);
  }
  // The recorder calls this in the middle of its own work, so the daemon only notes the pair here.
  // PublishStats logs it afterwards.
  void Reusing(int32_t oldId, int32_t newId) override {
    if (next_) next_->Reusing(oldId, newId);
    daemon_->NoteReuse(oldId, newId);
  }
  void NewBox(int32_t boxId) override {
    if (next_) next_->NewBox(boxId);
  }
  void Resumed(int32_t boxId, uint32_t count) override {
    if (next_) next_->Resumed(boxId, count);
  }
  void Unresumable(int32_t boxId, int32_t result) override {
    if (next_) next_->Unresumable(boxId, result);
  }
  void Saved(int32_t result) override {
    if (next_) next_->Saved(result);
  }

 private:
  RecorderDaemon* daemon_;
  RecorderObserver* next_;
};

// The store options are copied from options_ and not from the parameter, which has been moved from
// by then.
RecorderDaemon::RecorderDaemon(DaemonOptions options) : options_(std::move(options)) {
  storeOptions_.home = options_.store.home;
  storeOptions_.drives = options_.store.drives;
}

// An exception that left a destructor would end the process, so a failing Stop is logged instead.
RecorderDaemon::~RecorderDaemon() {
  try {
    Stop();
  } catch (const std::exception& error) {
    Log(std::string("the recording could not be stopped cleanly: ") + error.what());
  }
}

void RecorderDaemon::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

// The order matters: the layout must be known before the recorder is made, live_ must exist before
// StartCamera adds to it, and the thread comes last because it uses all of them. started_ is set
// first, so a Start that threw cannot be tried again on the same object.
void RecorderDaemon::Start() {
  if (started_) Fail("the recorder daemon is started already");
  started_ = true;
  store_ = std::make_unique<Store>(storeOptions_, StoreUse::kRecording,
                                   [this](const std::string& line) { Log(line); });
  RecorderOptions options;
  ChooseLayout(&options);
  observer_ = std::make_unique<Observer>(this, options_.observer);
  options.observer = observer_.get();
  options.notice = [this](const std::string& line) { Log(line); };
  recorder_ = std::make_unique<Recorder>(store_.get(), options);
  recorder_->Start();
  // Reached only when the recorder has started, so a start that fails there does not leave its
  // layout in the store.
  store_->KeepLayout(BoxLayout{options.boxes, options.boxDataSize});
  Log(dvr::StrFormat("recording started into %s on %s, writing box %d, %zu camera%s",
                     LayoutText(BoxLayout{recorder_->boxLimit(), options.boxDataSize}).c_str(),
                     store_->DescribeDrives().c_str(), recorder_->currentBoxId(),
                     options_.cameras.size(), options_.cameras.size() == 1 ? "" : "s"));
  live_ = std::make_unique<LiveCameras>();
  {
    std::lock_guard<std::mutex> lock(camerasMutex_);
    for (const ServeCamera& camera : options_.cameras) StartCamera(camera);
    camerasLive_ = true;
  }
  // Gives Stats its first figures before the metrics can ask for them and before the recording
  // thread takes over the recorder.
  PublishStats();
  if (options_.metrics)
    metrics_ = std::make_unique<RecordingMetrics>(
        options_.metrics, [this] { return Stats(); }, [this] { return Cameras(); });
  {
    // Set before the thread exists. Set afterwards, it could overwrite the false that Record
    // leaves when it ends early, and Post would then take tasks that nobody runs.
    std::lock_guard<std::mutex> lock(tasksMutex_);
    taking_ = true;
  }
  thread_ = std::thread([this] { Record(); });
}

// The store's own layout is kept; the configuration's is taken for a store without one.
void RecorderDaemon::ChooseLayout(RecorderOptions* options) {
  // Three sources in order: the layout the store keeps, then one given in the configuration, then
  // one inferred from the store. If none of these applies, the value already in
  // options_.store.layout stays. A given layout that differs from the kept one is an error and
  // does not replace it.
  BoxLayout layout = options_.store.layout;
  BoxLayout kept;
  if (store_->StoredLayout(&kept)) {
    if (options_.store.layoutGiven && !(kept == layout))
      FailValue("store: the store keeps " + LayoutText(kept) + ", not the " + LayoutText(layout) +
                " of the configuration (dvrstore record --change-layout changes it)");
    layout = kept;
  } else if (!options_.store.layoutGiven) {
    BoxLayout found;
    if (InferLayout(*store_, &found)) layout = found;
  }
  options->boxes = layout.boxes;
  options->boxDataSize = layout.boxDataSize;
}

// Starts from the shared input options and fills in what belongs to this camera. Cameras are
// numbered from 1 here and from 0 in the input, so camera 5 becomes index 4. tuneInput runs last
// and can therefore change anything set before it.
std::unique_ptr<CameraInput> RecorderDaemon::MakeInput(const ServeCamera& camera) const {
  CameraInputOptions input = options_.input;
  input.camera = camera.number - 1;
  input.url = camera.url;
  input.transport = camera.transport;
  if (!input.patternTimeBase) input.patternTimeBase = store_->env();
  input.notice = [this](const std::string& line) { Log(line); };
  if (options_.tuneInput) options_.tuneInput(camera, &input);
  return std::make_unique<CameraInput>(std::move(input));
}

// Called with camerasMutex_ held.
void RecorderDaemon::StartCamera(const ServeCamera& camera) {
  // The number must not be in cameras_ yet, since the assignment below would destroy an older
  // input without the live_->Remove that has to come first. live_ gets a raw pointer, which stays
  // good when the unique_ptr moves into the map.
  Running running{camera, MakeInput(camera)};
  running.input->Start();
  live_->Add(running.input.get());
  cameras_[camera.number] = std::move(running);
}

// Body of the recording thread. Whatever a frame or task throws ends the recording through
// EndOnFailure, and no drain follows. On either path the thread then closes the task queue.
void RecorderDaemon::Record() {
  try {
    live_->Start(recorder_->FirstTimeUs());
    RecordFrames();
    DrainQueues();
  } catch (const std::exception& error) {
    EndOnFailure(error.what());
  }
  std::deque<Task> left;
  {
    // Clearing taking_ and emptying the queue under one lock means that a task is either refused
    // by Post or run below, so no waiter is left without an answer.
    std::lock_guard<std::mutex> lock(tasksMutex_);
    taking_ = false;
    left.swap(tasks_);
  }
  for (Task& task : left) task();  // each answers that the recording has ended
}

// Tasks go first in each pass, so a steady flow of frames cannot hold them up: a new task waits
// for at most one poll of 50 ms and one write before its queue is looked at again.
void RecorderDaemon::RecordFrames() {
  SourceFrame frame;
  while (!draining_.load()) {
    RunTasks();
    if (live_->NextWithin(&frame, kTaskPoll) == LiveCameras::Take::kFrame) Write(frame);
  }
}

// The inputs are stopped: their queues give what they hold, then nothing more comes.
void RecorderDaemon::DrainQueues() {
  SourceFrame frame;
  while (live_->NextWithin(&frame, kDrainPoll) == LiveCameras::Take::kFrame) Write(frame);
  // Runs what was posted while the last frames were being written.
  RunTasks();
}

void RecorderDaemon::Write(const SourceFrame& frame) {
  const FrameToRecord record = RecordOf(frame);
  recorder_->Write(record, frame.motion);
  PublishStats();
}

// Copies the recorder's figures to where other threads may read them. It must run where the
// recorder is not in use elsewhere: on the recording thread, in Start before that thread exists,
// or in Stop after the join.
void RecorderDaemon::PublishStats() {
  std::vector<std::pair<int32_t, int32_t>> reuses;
  {
    std::lock_guard<std::mutex> lock(statsMutex_);
    stats_.recorder = recorder_->stats();
    stats_.recording = recorder_->recording() && !failed_.load();
    reuses.swap(reuses_);
  }
  // The lines are written after statsMutex_ is released, so a slow log does not hold up Stats. A
  // keptFrom of 0 names no time, and the part about lost footage is left out.
  for (const auto& [oldId, newId] : reuses) {
    std::string line = dvr::StrFormat("box %d is reused as box %d", oldId, newId);
    const int32_t keptFrom = recorder_->stats().keptFrom;
    if (keptFrom > 0)
      line += ": footage before " + FormatTime(store_->env(), keptFrom) + " is gone";
    Log(line);
  }
}

void RecorderDaemon::NoteReuse(int32_t oldId, int32_t newId) {
  std::lock_guard<std::mutex> lock(statsMutex_);
  reuses_.emplace_back(oldId, newId);
}

// Runs tasks in the order they were posted until the queue is empty, including those added
// meanwhile. The lock is dropped before each task, so Post never waits for one to finish.
void RecorderDaemon::RunTasks() {
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(tasksMutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

bool RecorderDaemon::Post(Task task) {
  std::lock_guard<std::mutex> lock(tasksMutex_);
  if (!taking_) return false;
  tasks_.push_back(std::move(task));
  return true;
}

// Only the first failure is kept and told. failed_ is set before StopInputs takes camerasMutex_: a
// reload holding that mutex finishes and its new inputs are stopped too, while a later one sees
// failed_ and does nothing.
void RecorderDaemon::EndOnFailure(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(statsMutex_);
    if (failed_.load()) return;
    failure_ = why;
    failed_.store(true);
    stats_.recording = false;
  }
  Log("the recording has failed: " + why);
  StopInputs();
  if (options_.failed) options_.failed(why);
  // Set last, so Failed() turns true only after the log line and the callback are done.
  told_.store(true);
}

// An input can be stopped twice, by a failure and later by Stop.
void RecorderDaemon::StopInputs() {
  std::lock_guard<std::mutex> lock(camerasMutex_);
  for (auto& [number, running] : cameras_) running.input->Stop();
}

// Reloads are shut out first, so no input can be added after StopInputs. The inputs stop before
// draining_ is set, which leaves the thread a finite amount to write.
void RecorderDaemon::Stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  {
    std::lock_guard<std::mutex> lock(camerasMutex_);
    camerasLive_ = false;
  }
  StopInputs();
  draining_.store(true);
  // From here on the owner's thread has the recorder to itself.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(camerasMutex_);
    // live_ lets go of each input before clear() destroys it.
    for (auto& [number, running] : cameras_) live_->Remove(number - 1);
    cameras_.clear();
  }
  live_.reset();
  if (!recorder_ || !recorder_->recording()) return;
  const RecorderStats done = recorder_->stats();
  try {
    recorder_->Stop();
  } catch (const std::exception& error) {
    PublishStats();
    Log(std::string("the recording could not be stopped cleanly: ") + error.what());
    if (!failed_.load()) throw;  // a failed recording has told its failure already
    return;
  }
  PublishStats();
  // Megabytes are millions of bytes here: 2500000 bytes print as 2.5 MB.
  Log(dvr::StrFormat(
      "recording stopped: %llu frames, %.1f MB of video written since the start; "
      "box %d kept as the write position",
      static_cast<unsigned long long>(done.frames), done.bytes / 1e6, recorder_->currentBoxId()));
}

// Takes out the cameras that are gone or changed, starts the missing ones, then settles the old
// inputs outside the lock. A changed camera goes through both steps.
void RecorderDaemon::ReloadCameras(const std::vector<ServeCamera>& cameras) {
  std::map<int, const ServeCamera*> wanted;
  // Points into the caller's vector, which outlives the map. If a number occurs twice, the later
  // entry wins.
  for (const ServeCamera& camera : cameras) wanted[camera.number] = &camera;
  std::vector<std::unique_ptr<CameraInput>> gone;
  {
    std::lock_guard<std::mutex> lock(camerasMutex_);
    if (!camerasLive_ || failed_.load()) return;
    for (auto at = cameras_.begin(); at != cameras_.end();) {
      const auto want = wanted.find(at->first);
      if (want != wanted.end() && SameInput(*want->second, at->second.camera)) {
        ++at;
        continue;
      }
      Log(CameraText(at->second.camera) +
          (want == wanted.end() ? " is no longer recorded" : " is started afresh"));
      live_->Remove(at->first - 1);
      gone.push_back(std::move(at->second.input));
      at = cameras_.erase(at);
    }
    for (const auto& [number, camera] : wanted) {
      if (cameras_.count(number)) continue;
      Log(CameraText(*camera) + " is recorded from now on");
      StartCamera(*camera);
    }
  }
  // The recording thread may still hold a frame taken from a removed input, and Sync waits for
  // that write, up to eventWait. camerasMutex_ must be free by now, because that thread needs it
  // in StopInputs if the write fails.
  if (!gone.empty()) Sync();
  for (std::unique_ptr<CameraInput>& input : gone) {
    // Stopped before its health is read, so the counts are final. They add up over reloads: inputs
    // that had 100 and 40 frames leave 140 under the camera's number.
    input->Stop();
    const CameraHealth health = input->health();
    std::lock_guard<std::mutex> lock(statsMutex_);
    CameraCounts& counts = stats_.earlierInputs[input->options().camera + 1];
    counts.frames += health.frames;
    counts.bytes += health.bytes;
    counts.reconnects += health.reconnects;
    counts.framesDropped += health.framesDropped;
    counts.groupsDropped += health.groupsDropped;
  }
}

void RecorderDaemon::Sync() {
  struct Barrier {
    std::mutex mutex;
    std::condition_variable done;
    bool passed = false;
  };
  // Shared with the task, because the wait below can time out and the task then runs after this
  // function has returned.
  auto barrier = std::make_shared<Barrier>();
  const bool posted = Post([barrier] {
    std::lock_guard<std::mutex> lock(barrier->mutex);
    barrier->passed = true;
    barrier->done.notify_all();
  });
  // Not taken means that the recording thread is past its last frame, so there is nothing to wait
  // for.
  if (!posted) return;
  std::unique_lock<std::mutex> lock(barrier->mutex);
  barrier->done.wait_for(lock, options_.eventWait, [&] { return barrier->passed; });
}

// Posts the event and waits for the answer. There are three ways out: the task finished in time,
// it had not started and is abandoned, or it had started and is waited for without a limit. With
// the default of 2000 ms, a task begun at 1990 ms is still waited for to its end.
OutsideEventResult RecorderDaemon::AddEvent(int cameraNumber, int32_t kind, int64_t timeUs) {
  // The waiter and the recording thread share it: a task that starts after the waiter gave up
  // does nothing, so what the caller is told is what happened.
  struct Handoff {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
    bool abandoned = false;
    OutsideEventResult result;
  };
  OutsideEventResult refused;
  if (cameraNumber < 1 || cameraNumber > kCameraCount) {
    refused.reason = "camera " + std::to_string(cameraNumber) + " is not between 1 and 32";
    return refused;
  }
  auto handoff = std::make_shared<Handoff>();
  const bool posted = Post([this, handoff, cameraNumber, kind, timeUs] {
    {
      std::lock_guard<std::mutex> lock(handoff->mutex);
      if (handoff->abandoned) return;
      handoff->started = true;
    }
    OutsideEventResult result;
    if (!recorder_->recording() || failed_.load()) {
      result.reason = "the recording has ended";
    } else {
      // Caught here so that the waiter gets an answer. The failure still ends the recording, as
      // one from a frame would.
      try {
        result = recorder_->AddOutsideEvent(cameraNumber - 1, kind, timeUs);
      } catch (const std::exception& error) {
        result.reason = "the event could not be written";
        EndOnFailure(error.what());
      }
    }
    {
      // A held event is counted in neither figure.
      std::lock_guard<std::mutex> lock(statsMutex_);
      if (result.outcome == OutsideEventResult::Outcome::kAdded) ++stats_.eventsAdded;
      if (result.outcome == OutsideEventResult::Outcome::kRefused) ++stats_.eventsRefused;
    }
    std::lock_guard<std::mutex> lock(handoff->mutex);
    handoff->result = std::move(result);
    handoff->finished = true;
    handoff->done.notify_all();
  });
  if (!posted) {
    refused.reason = "the daemon is not recording";
    return refused;
  }
  std::unique_lock<std::mutex> lock(handoff->mutex);
  if (!handoff->done.wait_for(lock, options_.eventWait, [&] { return handoff->finished; })) {
    if (!handoff->started) {
      // Set under the same mutex as started, so the task cannot begin between the check and this
      // line.
      handoff->abandoned = true;
      refused.reason = "the recording thread did not take the event in time";
      return refused;
    }
    // Taken: one ring write is all that is left.
    handoff->done.wait(lock, [&] { return handoff->finished; });
  }
  OutsideEventResult result = handoff->result;
  if (result.outcome == OutsideEventResult::Outcome::kHeld)
    Log(dvr::StrFormat("the %s event of camera %d at %s waits for the camera's frames",
                       OutsideEventKindName(kind), cameraNumber,
                       FormatTime(store_->env(), static_cast<int32_t>(timeUs / kMicros)).c_str()));
  return result;
}

// Waits while a reload holds camerasMutex_, so the list shows the cameras before or after its
// changes, not a mixture.
std::vector<CameraStatus> RecorderDaemon::Cameras() const {
  std::lock_guard<std::mutex> lock(camerasMutex_);
  std::vector<CameraStatus> out;
  for (const auto& [number, running] : cameras_)
    out.push_back(CameraStatus{number, running.camera.name, running.input->health()});
  return out;
}

DaemonStats RecorderDaemon::Stats() const {
  std::lock_guard<std::mutex> lock(statsMutex_);
  return stats_;
}

// Reads told_ and not failed_, which is set earlier, while the failure is still being told.
bool RecorderDaemon::Failed() const { return told_.load(); }

std::string RecorderDaemon::Failure() const {
  std::lock_guard<std::mutex> lock(statsMutex_);
  return failure_;
}

}  // namespace tool
