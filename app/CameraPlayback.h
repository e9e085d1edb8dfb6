// One camera's frames in time order, as a player reads them: from the recorder's own boxes
// through the site's local search, or from a center's copies through the center's local search.
// Export and snapshot read through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "outside/ZFrame.h"
#include "playback/RCCenterLocalSearch.h"
#include "playback/RCSiteLocalSearch.h"

namespace tool {

class Store;

using FramePtr = std::unique_ptr<CZFrame>;

// The time a frame is placed at when seeking and cutting, in microseconds since 1970 GMT: its
// timing record, else the start of its second.
int64_t FrameTimeUs(const CZFrame& frame);

// Microseconds since 1970 GMT, in the time base of the store of `env` (see TimeText.h), as local
// time with milliseconds ("2026-12-23 10:00:00.250").
std::string FormatTimeUs(dvr::Env* env, int64_t us);

class CameraPlayback {
 public:
  // What a move answered, in the terms a command reports.
  enum class Move {
    kFrame,    // a frame was given
    kNone,     // no frame that way: the recording ends (or starts) there
    kReused,   // the recorder has reused the box being read (2707); a new Seek may go on
    kStopped,  // a stop was requested
    kFailed,   // the library refused; result() says why
  };

  // Plays `camera` (0-based) of the store's recording: the catalogue and the event rings are
  // gathered as a viewer does (failing when there is no recording).
  static std::unique_ptr<CameraPlayback> OfSite(Store* store, int camera);
  // Plays `camera` of the copies in the center folder `folder` (a host path), read through `env`
  // (not owned). Fails when the folder is missing or holds no copy.
  static std::unique_ptr<CameraPlayback> OfCenter(dvr::Env* env, const std::string& folder,
                                                  int camera);

  virtual ~CameraPlayback() = default;

  // Makes the camera's last key frame at or before timeUs current and gives it.
  Move SeekKeyFrame(int64_t timeUs, FramePtr* frame);
  // Makes the camera's first key frame after timeUs current and gives it.
  Move SeekKeyFrameAfter(int64_t timeUs, FramePtr* frame);
  // The camera's next frame after the current one.
  Move Next(FramePtr* frame);
  // The camera's first and last frame (each through its own search; the current frame is lost).
  Move First(FramePtr* frame);
  Move Last(FramePtr* frame);

  // The times of the camera's first and last frame (FrameTimeUs); false when it has none.
  bool Span(int64_t* firstUs, int64_t* lastUs);
  // Whether recording older than the oldest box kept is gone: the recorder reused its boxes, or
  // their files were lost (site only).
  virtual bool EarlierRecordingGone() { return false; }

  // The box id of the current frame; -1 when none is open.
  int32_t CurrentBoxId();
  // Takes in what a recorder has changed since the gathering (site only): the catalogue and the
  // rings are gathered again, so that a box reused since is found out by the next move.
  virtual void Refresh() {}
  // The frame of item `itemNumber` of box `boxId` made whole: a dependent frame rebuilt as one
  // key frame from its camera's key frame and the frames after it (site only; the center's
  // copies answer 1004). The library's result code; *frame is null on a failure.
  virtual int32_t RebuildKeyFrame(int32_t boxId, uint32_t itemNumber, FramePtr* frame);
  // The library result code of the last move that did not give a frame.
  int32_t result() const { return result_; }
  int camera() const { return camera_; }
  // The Env of the boxes played, whose GMT correction their times take.
  dvr::Env* env() const { return env_; }

 protected:
  CameraPlayback(dvr::Env* env, CReadController* controller, int camera, int32_t searchFlags,
                 int32_t endCode, int32_t startCode);
  virtual int32_t MoveFrame(int32_t flags, int32_t gmtTime, CZFrame** frame) = 0;

 private:
  Move Classify(int32_t result);
  Move Step(int32_t flags, int32_t gmtTime, FramePtr* frame);

  dvr::Env* env_;
  CReadController* controller_;
  int camera_;
  int32_t searchFlags_;  // the flags a first-frame search needs besides kMoveSearchFirst
  int32_t endCode_;      // what a forward move answers past the last box
  int32_t startCode_;    // and a backward one past the first
  int32_t result_ = 0;
};

}  // namespace tool
