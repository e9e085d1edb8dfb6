// The recorder loop: records camera frames into a fixed number of boxes of a planned size (a
// full box is extended to it) spread over the recording drives, reusing the oldest box when every
// box is full, so that a recording can run for ever in a fixed space. It keeps what a viewer relies
// on: a Time event for every key frame, a Motion event for every key frame that shows motion
// (each event counting its camera for the day statistics), the header count on disk at most one
// second of frame time behind, the box and the event rings made durable (synced) at most a second
// of wall-clock time after a header write, at every box change and at Stop, the box lists saved
// at every box change and at Stop, and the write position kept in the settings so that the next
// start resumes the same box.
//
// Events from outside the recording (an alarm panel, home automation: a pre-alarm, a sensor or
// motion) go into the ring of their kind pointing at the camera's key frame that shows their
// moment (RecentKeyFrames, over the frames written since Start), counting the camera as the Time
// and Motion events do. A ring keeps time order, so an event whose frame lies before the newest
// event of its ring is refused.
//
// A reuse drops the reused box's events from its drive's rings, and only those (with any left
// behind by boxes given up earlier); a newer box's events in the same minute stay.
//
// Frame times only grow: a recording started after an earlier one begins above its newest frame
// and its newest event, also when the earlier one was killed before its last header write
// (FirstTimeUs), and within a camera a frame decoded earlier than the one before it takes that
// one's decoding time (its presentation moving with it). A camera's frames past the
// kMostFramesInSecond-th of a second take the next second in their identity, so that identities
// stay unique and ascending, and a frame timed in a second before the newest record's (live
// cameras come in the order their frames arrive, a camera's time a little behind another's) takes
// that record's second, so that the records of a box stay in time order over all cameras; their
// timing records keep their own times.
//
// The space is checked at Start: the boxes planned must fit the drives (what their file systems
// have free plus what the store's boxes take already), else the recording keeps as many as fit,
// and refuses to start when fewer than two do. A drive that fills up all the same (another
// program's files, a smaller file system than measured) ends the box being written where it
// stands and reuses the oldest box of that drive, whose space is freed first: the recording goes
// on in the boxes it has, and the operator is told.
//
// One thread drives a Recorder. While it records it holds the drives' recorder lock: a second
// recorder on the same drives is refused at Start. Failures throw AppError naming the
// call, the file or the value at fault; a file error names the file on the host as well as the
// library's path.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/DriveRoom.h"
#include "app/FrameSource.h"
#include "app/RecentKeyFrames.h"
#include "app/RecordedFrame.h"
#include "app/RingRebuild.h"
#include "app/Store.h"
#include "box/BoxManagerWriter.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/TimeIndex.h"
#include "platform/Env.h"
#include "platform/FileException.h"

namespace tool {

// What a recording tells an observer, for crash and reliability tests: each call is made once the
// step it names has returned, so a test that kills the recorder learns what the drives hold for
// certain. Calls come from the thread that drives the Recorder; an exception thrown by one passes
// out of the Recorder call that made it.
class RecorderObserver {
 public:
  virtual ~RecorderObserver() = default;
  // A frame was written into box `boxId` as record `index` (0-based); `digest` is the
  // PayloadDigest of its payload as stored. The next completed header write of the box counts it.
  virtual void FrameWritten(int32_t boxId, uint32_t index, const tagBOX_FRAMEID& id,
                            uint64_t digest) = 0;
  // A header write storing the count `count` of box `boxId` has completed.
  virtual void HeaderWritten(int32_t boxId, uint32_t count) = 0;
  // The oldest box `oldId` is about to be reused as `newId`: its frames are given up from here on.
  virtual void Reusing(int32_t oldId, int32_t newId) = 0;
  // Box `boxId` is open for recording, empty, and catalogued as the write position.
  virtual void NewBox(int32_t boxId) = 0;
  // The stored write box `boxId` is resumed with `count` records; later frames take the records
  // from `count` on.
  virtual void Resumed(int32_t boxId, uint32_t count) = 0;
  // The stored write box `boxId` could not be resumed: `result` is its load's result, -1 when its
  // header names another box. A new box follows.
  virtual void Unresumable(int32_t boxId, int32_t result) = 0;
  // A save of the box lists answered `result`.
  virtual void Saved(int32_t result) = 0;
};

// The 64-bit FNV-1a digest of `size` bytes (offset basis 0xcbf29ce484222325, prime
// 0x100000001b3).
uint64_t PayloadDigest(const uint8_t* data, size_t size);

// An observer that appends one text line per call to a file, each line with one write, so that a
// SIGKILL keeps every line whose write returned:
//   frame <boxid> <index> <gmt second> <camera> <count in second> <digest, 16 hex digits>
//   counted <boxid> <count>     reuse <oldid> <newid>       new <boxid>
//   resumed <boxid> <count>     unresumable <boxid> <rc>    saved <rc>
// A write that fails throws CFileException.
class RecorderJournal : public RecorderObserver {
 public:
  // Opens (creating it when missing) the file at `path` through `env` for appending; null when it
  // cannot be opened, with the open's errno in *error.
  static std::unique_ptr<RecorderJournal> Open(dvr::Env* env, const std::string& path, int* error);

  void FrameWritten(int32_t boxId, uint32_t index, const tagBOX_FRAMEID& id,
                    uint64_t digest) override;
  void HeaderWritten(int32_t boxId, uint32_t count) override;
  void Reusing(int32_t oldId, int32_t newId) override;
  void NewBox(int32_t boxId) override;
  void Resumed(int32_t boxId, uint32_t count) override;
  void Unresumable(int32_t boxId, int32_t result) override;
  void Saved(int32_t result) override;

 private:
  explicit RecorderJournal(std::unique_ptr<dvr::File> file) : file_(std::move(file)) {}
  void Line(const std::string& text);

  std::unique_ptr<dvr::File> file_;
};

struct RecorderOptions {
  // Boxes made over the recording drives before the oldest is reused; at least 2.
  uint32_t boxes = 16;
  // The planned size of a box's frame data file (its header included), below 4 GiB.
  uint64_t boxDataSize = 64ull << 20;
  // The records a box's index file holds; 0 takes one per 2 KiB of boxDataSize (at least 256).
  uint32_t recordsPerBox = 0;
  // The length in bytes (a 44-byte header, 48-byte entries) of each of the four event index
  // rings of a data folder made new: a key frame of each camera adds a Time event every second.
  int eventRingLength = kDefaultRingLength;
  // Told what the recording stores; null for none (then nothing is digested). Not owned; it must
  // outlive the recorder.
  RecorderObserver* observer = nullptr;
  // Told, one line each, what the operator should know: that the drives hold fewer boxes than
  // planned, that a drive is full and which box is reused for it, that an event index ring that
  // could not be read was rebuilt and where the damaged file was kept. Null for none.
  std::function<void(const std::string&)> notice;

  // Steps stored at moments of the caller's choosing, besides the recorder's own, for tests that
  // kill a recording at random moments and want the stored steps to fall anywhere. Null (the
  // default) for none: the header is written every second of frame time and the box lists are
  // saved at every box change and at Stop.
  //
  // Asked at Start and after every header write: the frames after which the next header write
  // comes at the latest (0 for no such bound). The one a second of frame time brings stays.
  std::function<uint32_t()> framesToNextHeader;
  // Asked after every frame written: true saves the box lists there.
  std::function<bool()> saveListsNow;
};

// What a recording has done since Start.
struct RecorderStats {
  uint64_t frames = 0;        // frames written
  uint64_t bytes = 0;         // video bytes written
  uint32_t boxesMade = 0;     // new boxes made
  uint32_t boxesReused = 0;   // old boxes emptied and renumbered
  uint32_t boxChanges = 0;    // boxes opened after the first (made or reused)
  uint32_t boxesRemoved = 0;  // old boxes removed to keep fewer
  uint32_t fullDisks = 0;     // boxes ended early by a full drive
  uint64_t headerWrites = 0;  // completed header writes of the box being written
  uint64_t syncs = 0;         // the box and the rings made durable
  int32_t keptFrom = 0;       // after a reuse, the first frame time of the oldest box left
  int64_t firstTimeUs = 0;    // time of the first frame written; 0 before it
  int64_t lastTimeUs = 0;     // time of the newest frame written
};

// What became of an event from outside.
struct OutsideEventResult {
  enum class Outcome {
    kAdded,    // in the ring of its kind, naming the frame below
    kHeld,     // its moment lies just ahead of the camera's newest frame: it is added (or dropped,
               // told to the notice) once the camera's frames reach it
    kRefused,  // `reason` says why
  };
  Outcome outcome = Outcome::kRefused;
  std::string reason;
  int32_t boxId = 0;  // the frame's box, its identity, its record and its time, when added
  tagBOX_FRAMEID frame{};
  uint32_t itemNo = 0;
  int64_t frameTimeUs = 0;
};

// "pre-alarm", "sensor", "motion" for the kinds an event from outside may take; null for another.
const char* OutsideEventKindName(int32_t kind);

// "reused 3 old boxes: footage before 2027-01-03 20:10:05 is gone", the time in the time base of
// the store of `env`.
std::string ReuseSummary(dvr::Env* env, const RecorderStats& stats);

// The frame a source gave, as the recorder takes it; its video stays with `frame`. Fails for a
// frame larger than a record may hold.
FrameToRecord RecordOf(const SourceFrame& frame);

class Recorder {
 public:
  // Checks the options (a bad value for one out of range). The store must outlive the recorder.
  Recorder(Store* store, RecorderOptions options);
  // Stop, when recording; a failure there is swallowed (call Stop to see it).
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Takes the recorder lock, checks that the boxes fit the drives, prepares each recording
  // drive's data folder (an event index ring that is missing or cannot be read is rebuilt from
  // the folder's boxes; a sound one is never made anew), gathers the catalogue in recording mode
  // and resumes the stored write box (its events from its counted records on are dropped), else
  // opens the next box. Fails when another recorder holds a drive, when there is no fixed drive,
  // when the drives hold fewer than two boxes of the planned size (with the remedy
  // kSmallerBoxSize, as a full drive without another box to reuse later), or when the library
  // refuses a step.
  void Start();

  // Writes one frame, changing box first when the current one has no room for it. Frames come in
  // decoding order. The recorder fills in the frame's second and count in it and, for a
  // dependent frame, the key frame it depends on (the caller's values are not used). `motion` marks
  // a frame of a moving picture. False, and nothing is written, for a dependent frame of a camera
  // that has had no key frame since Start (it could not be decoded). Fails for a camera outside 0
  // to 31 and for a frame that would not fit even into an empty box.
  bool Write(const FrameToRecord& frame, bool motion = false);

  // Adds an event of `kind` (kIndexKindPreAlarm, kIndexKindSensor or kIndexKindMotion) from
  // outside for `camera` (0-based) at `timeUs` to its ring, pointing at the camera's key frame at
  // or just before the moment (the latest whose group of pictures reaches to within
  // kEventNearUs of it), else at its key frame at most kEventNearUs after it (the camera's
  // recording resumed just then). A moment ahead of the camera's newest frame by at most
  // kEventAheadUs is held until the camera's frames reach it (at most kMostHeldEvents at once;
  // one the recording passes by kEventAheadUs without the camera reaching it is dropped).
  // Refused, with the reason, for a bad kind or camera, when not recording, when the camera
  // recorded nothing that near the moment since Start (or not within RecentKeyFrames' bounds),
  // and when the frame lies before the newest event of its ring. Fails only when the ring cannot
  // be written.
  OutsideEventResult AddOutsideEvent(int camera, int32_t kind, int64_t timeUs);
  static constexpr int64_t kEventNearUs = 2000000;
  static constexpr int64_t kEventAheadUs = 10000000;
  static constexpr size_t kMostHeldEvents = 64;

  // Writes the header, saves the box lists, closes the box and releases the lock. Nothing
  // happens when not recording. Events still held are dropped, told to the notice.
  void Stop();

  bool recording() const { return recording_; }
  // The earliest time the next frame may take: above every frame recorded on the drives before
  // Start and every event of their rings (the second after the newest one), and not before now.
  // Valid after Start.
  int64_t FirstTimeUs() const { return firstTimeUs_; }
  // The box being written (0 before Start).
  int32_t currentBoxId() const { return boxId_; }
  // The boxes this recording keeps: those planned, or fewer when the drives hold fewer. Valid
  // after Start.
  uint32_t boxLimit() const { return boxLimit_; }
  const RecorderStats& stats() const { return stats_; }

 private:
  struct CameraState {
    bool haveKey = false;
    tagBOX_FRAMEID key{};
    int64_t lastTimeUs = 0;
    int32_t second = 0;
    uint32_t inSecond = 0;
  };

  void StartRecording();
  void PlanSpace();
  uint64_t BoxesTheDrivesHold(std::string* rooms);
  char DriveWithRoom(char from);
  void Notice(const std::string& text);
  std::string HostPath(const std::string& path) const;
  [[noreturn]] void FailOnFile(const CFileException& error) const;
  void PrepareDataFolders();
  bool IsSoundRing(const std::string& path, int kind);
  bool ListsAreCurrent();
  void Gather();
  bool ResumeStoredWriteBox();
  void DropStaleEvents();
  int64_t NewestRecordedTimeUs();
  int64_t NewestEventTimeUs();
  bool WriteFrame(const FrameToRecord& in, bool motion);
  void ChangeBox();
  void OpenNextBox();
  void OpenNextBoxMakingRoom();
  int32_t NextBoxId();
  void BecomeWriteBox(int32_t id, char drive);
  void EndBoxOnFullDisk(const CFileException& error);
  bool OldestBoxOn(char drive, tagBOX_INFORMATION* oldest);
  std::string ReuseOldestBox(int32_t newId, char* drive);
  std::string ReuseBox(const tagBOX_INFORMATION& box, int32_t newId);
  void RemoveOldestBox();
  void RemoveBox(const tagBOX_INFORMATION& oldest);
  void NoteOldestKept();
  void DropEventsOf(char drive, int32_t boxId);
  std::string AddNewBox(int32_t newId, char drive);
  char NextDrive();
  void WriteHeader();
  void AskForNextHeader();
  void MakeDurable();
  void SaveBoxLists();
  void AddEvent(int32_t boxId, char drive, const tagBOX_FRAMEID& id, uint32_t itemNo, int32_t kind);
  OutsideEventResult AddShownEvent(int camera, int32_t kind, int64_t timeUs);
  void SettleHeldEvents(int camera, int64_t timeUs);
  void DropHeldEvents(const std::string& why);
  std::string EventText(int camera, int32_t kind, int64_t timeUs) const;
  void AddEventMakingRoom(const tagBOX_FRAMEID& id, uint32_t itemNo, int32_t kind);
  uint32_t IndexFileSize() const;
  std::string DataFolderOf(char drive) const;

  Store* store_;
  RecorderOptions options_;
  GUID site_{};
  std::vector<char> drives_;
  std::vector<std::unique_ptr<dvr::FileLock>> locks_;
  std::unique_ptr<CConstitutionData> catalogue_;
  std::unique_ptr<CTotalIndexManager> indexes_;
  std::unique_ptr<CBoxManagerWriter> writer_;
  bool recording_ = false;
  uint32_t boxLimit_ = 0;  // the boxes kept: options_.boxes, or fewer when the drives hold fewer
  DrivesRoom room_;        // what the recording drives hold, as last measured
  bool listsUnsaved_ = false;  // a full drive kept the box lists from being saved

  int32_t boxId_ = 0;  // the box being written; 0 before the first
  char drive_ = 0;     // its drive
  uint32_t count_ = 0;
  int64_t headerTimeUs_ = 0;        // frame time at the last header write
  uint32_t framesSinceHeader_ = 0;  // frames written since the last one
  uint32_t framesToHeader_ = 0;     // the bound framesToNextHeader gave; 0 for none
  std::chrono::steady_clock::time_point lastDurable_{};  // the last MakeDurable
  int64_t firstTimeUs_ = 0;
  std::vector<CameraState> cameras_;
  int32_t newestSecond_ = 0;  // frameID.lTime of the newest record written since Start
  RecorderStats stats_;

  // An event from outside waiting for its camera's frames to reach its moment.
  struct HeldEvent {
    int camera = 0;
    int32_t kind = 0;
    int64_t timeUs = 0;
  };
  // The newest event added to a ring since Start: the next one may not lie before it.
  struct RingNewest {
    int32_t second = INT32_MIN;
    int32_t boxId = 0;
  };
  RecentKeyFrames keyFrames_;
  std::vector<HeldEvent> held_;
  std::map<char, std::array<RingNewest, kIndexKindCount>> ringNewest_;
};

}  // namespace tool
