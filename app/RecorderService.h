// The recorder as a service: the recording of the configured cameras (RecorderDaemon) and the API
// over it (the viewer's routes, the site's side of the exchange, events, reload, /healthz and
// /metrics) behind one ApiRouter, answered by the HTTPS server. Started in that order and stopped
// in the other: the server first, so that no answer reads a store being closed, then the
// recording.
//
// The routes and who may use them:
//   GET  /healthz                                   anyone
//   GET  /metrics                                   viewer (and admin)
//   GET  /api/v1/...  (status, calendar, day, the cameras' recordings, snapshots and clips)
//                                                   viewer (and admin)
//   POST /api/v1/events                             admin
//   POST /api/v1/reload                             admin: Reload(), as SIGHUP
//   GET  /site/v1/...                               station
//
// Logged, one line per fact and never a secret: where it listens, the recording's own lines
// (cameras connected, lost, reconnected, boxes reused, a drive full), reloads, the causes of
// answers that failed inside (500), the stop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ApiRouter.h"
#include "app/CameraInput.h"
#include "app/HttpServer.h"
#include "app/Metrics.h"
#include "app/Recorder.h"
#include "app/RecorderDaemon.h"
#include "app/ServeConfig.h"
#include "app/Store.h"

namespace tool {

class SiteApi;
class ViewerApi;

struct RecorderServiceOptions {
  ServeConfig config;
  // The file the configuration came from, read again by Reload; empty: Reload keeps the cameras.
  std::string configPath;
  // Told one line per fact, from any of the service's threads; null for none.
  std::function<void(const std::string&)> log;
  // Told what the recording stores (the crash test's journal); null for none. Not owned.
  RecorderObserver* observer = nullptr;
  // What every camera's input takes besides what the configuration gives (tests: timeouts).
  CameraInputOptions input;
  // Told by status.
  std::string version;
  // The host folder where clips are made for their answers; empty: a fresh one under the
  // system's temporary folder, removed at Stop.
  std::string clipFolder;
};

// What a reload did.
struct ReloadOutcome {
  bool reloaded = false;     // false: the file could not be used, the cameras are kept
  std::string error;         // why not, naming the file and the key at fault
  std::vector<int> cameras;  // the cameras configured after it, by number
};

class RecorderService {
 public:
  explicit RecorderService(RecorderServiceOptions options);
  // Stop; a failure there is logged.
  ~RecorderService();
  RecorderService(const RecorderService&) = delete;
  RecorderService& operator=(const RecorderService&) = delete;

  // Starts the recording, adds the routes and starts the server. Fails with an AppError naming
  // what failed (the store, the listener); what was started by then is stopped first. Once only.
  void Start();

  // The port the server listens on (the one chosen for port 0). Valid after Start.
  int port() const;

  // Reads the configuration's file again and reloads the cameras only (RecorderDaemon::
  // ReloadCameras): the store, the listener and the tokens stay as started, and a change of them
  // is logged as one that takes effect at the next start. A file that no longer reads or parses
  // is logged and changes nothing. Thread-safe; reloads run one at a time.
  ReloadOutcome Reload();

  // True once a failure has ended the recording; Failure() tells it. Thread-safe.
  bool Failed() const;
  std::string Failure() const;

  // Stops the server, then the recording. Again does nothing. A failure of the recording's Stop
  // passes out (AppError) once the server is stopped.
  void Stop();

  // The routes, for tests that ask without a socket. Valid after Start.
  const ApiRouter& router() const { return *router_; }
  RecorderDaemon& daemon() { return *daemon_; }

 private:
  void Log(const std::string& line) const;
  void StartApi();
  void AddOwnRoutes();
  void LogSettingsKeptAsStarted(const ServeConfig& read) const;

  RecorderServiceOptions options_;
  Metrics metrics_;
  std::unique_ptr<RecorderDaemon> daemon_;
  std::unique_ptr<ApiRouter> router_;
  std::string clipFolder_;
  bool ownClipFolder_ = false;
  std::unique_ptr<ViewerApi> viewer_;
  std::unique_ptr<Store> siteStore_;  // the site's exchange reads through a store of its own
  std::unique_ptr<SiteApi> site_;
  std::unique_ptr<HttpServer> server_;
  std::mutex reloadMutex_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace tool
