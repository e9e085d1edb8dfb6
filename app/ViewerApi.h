// The viewer's routes of the daemon's HTTP API, as handlers from an ApiRequest to an ApiAnswer over
// the store that the daemon records: status, the calendar, a day's counts and events, a camera's
// recorded stretches, a snapshot, a clip, and events from outside. Each request reads through a
// store of its own opened for reading (StorePool), with its own catalogue, rings and controllers,
// never the recorder's objects, so that no request waits on the recorder or holds it up; a box the
// recorder reuses while it is read is passed over as the tool passes over it.
//
// Times come in as ISO 8601 with their zone ("2027-01-04T10:15:00+01:00", "...Z", also with a
// fraction of a second, and "+" given unescaped in a query, which arrives as a space) or in the
// local forms the tool takes ("2027-01-04 10:15:00"); they go out in the shape of the tool's JSON:
// local text, Unix seconds, and ISO 8601 with the offset ("fromIso").
//
// A bad parameter answers 400 with ErrorAnswer naming it (month, date, from, to, at, camera,
// format, and body, kind, time of an event); a camera outside 1 to 32 is 400, a camera without
// recording (there, or at all) 404. Any other failure is thrown for the router to answer. Every
// handler is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/ApiMessage.h"
#include "app/CameraInput.h"
#include "app/ClipCache.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "app/StorePool.h"

namespace tool {

class ApiRouter;

// A camera's state as status shows it: number, name, connected, since (ISO 8601, null before its
// first try), frames, bytes, framesPerSecond, bitsPerSecond, reconnects, framesDropped,
// groupsDropped, queuePackets, queueBytes, width, height and lastError (null when never lost),
// its times in the time base of the store of `env`. For the cameraStatus of ViewerOptions.
nlohmann::json CameraJson(dvr::Env* env, int number, const std::string& name,
                          const CameraHealth& health);

struct ViewerOptions {
  StoreOptions store;   // the store the daemon records, opened here for reading only
  std::string version;  // told by status
  // Each camera's state for status: a JSON array with an object per camera (number, name,
  // connected, since, frames, frames per second, bit rate, reconnects, dropped frames), as the
  // daemon's cameras tell it. Called from request threads: thread-safe and quick. Null: [].
  std::function<nlohmann::json()> cameraStatus;
  // Hands an event from outside to the recorder: camera number 1 to 32, its ring's kind
  // (kIndexKindPreAlarm, kIndexKindSensor, kIndexKindMotion), its time in microseconds of the
  // store's GMT time base (as the recorder's frame times); gives what became of it once the
  // recorder has added, held or refused it (a bounded wait: RecorderDaemon::AddEvent). Called
  // from request threads. Null: events answer 503 (nothing records).
  std::function<OutsideEventResult(int cameraNumber, int32_t kind, int64_t timeUs)> addEvent;
  // The host folder where clips are made, an absolute path; clip files left there are removed.
  // The constructor fails naming it when it is no folder.
  std::string clipFolder;
  ClipCacheLimits clips;
  int64_t mostClipUs = 30 * 60 * 1000000ll;  // a longer clip span answers 400
  // How far before and after now an event's time may lie.
  int64_t eventPastUs = 3600 * 1000000ll;
  int64_t eventAheadUs = 60 * 1000000ll;
  size_t idleStores = 4;
  // Told, as one line, what a store opened for reading notices (a damaged clock description).
  std::function<void(const std::string& line)> notice;
};

class ViewerApi {
 public:
  explicit ViewerApi(ViewerOptions options);
  ViewerApi(const ViewerApi&) = delete;
  ViewerApi& operator=(const ViewerApi&) = delete;

  // GET /api/v1/status: version, uptime, drives (size, used), boxes, the oldest and newest
  // recorded time, and each camera's state.
  ApiAnswer Status(const ApiRequest& request);
  // GET /api/v1/calendar?month=YYYY-MM: the days of that month that hold recordings; without a
  // month, every month that holds some.
  ApiAnswer Calendar(const ApiRequest& request);
  // GET /api/v1/day?date=YYYY-MM-DD[&camera=N]: the frames per camera and local minute, and the
  // events (pre-alarm, sensor, motion) per camera and minute.
  ApiAnswer Day(const ApiRequest& request);
  // GET /api/v1/cameras/{camera}/recordings?from=&to=: the camera's continuous stretches in the
  // window (at most a day of 25 hours), so that a gap shows.
  ApiAnswer Recordings(const ApiRequest& request);
  // GET /api/v1/cameras/{camera}/snapshot?at=[&format=png|jpeg]: the picture shown at the moment.
  ApiAnswer Snapshot(const ApiRequest& request);
  // GET /api/v1/cameras/{camera}/clip.mp4?from=&to=: an mp4 of the frames shown in the span, its
  // index in front, without re-encoding; a large answer, whose byte ranges the server answers.
  ApiAnswer Clip(const ApiRequest& request);
  // POST /api/v1/events with {"camera": N, "kind": "sensor" | "pre-alarm" | "motion", "time":
  // "..."} (time left out: now): 201 with what was added and the frame it points at, 202 when
  // the recorder holds it until the camera's frames reach its moment, 422 with the reason when
  // the recorder refuses it, 503 when nothing records.
  ApiAnswer PostEvent(const ApiRequest& request);

  // The clips kept for their byte ranges.
  const ClipCache& clips() const { return clips_; }

 private:
  ViewerOptions options_;
  StorePool stores_;
  ClipCache clips_;
  std::chrono::steady_clock::time_point started_;
};

// Adds the viewer's routes to `router`, each answered by `api` (which outlives the router's use):
// the views (status, calendar, day, recordings, snapshot, clip.mp4) for the view class, snapshot
// and clip.mp4 as heavy work, and POST /api/v1/events for the admin class.
void AddViewerRoutes(ApiRouter* router, ViewerApi* api);

}  // namespace tool
