/*
 * Runs a recorder daemon together with the HTTP interface to it. Start brings up the recording
 * first and then the interface, which reads footage through stores of its own and reaches the
 * daemon through callbacks. If the interface cannot start, the recording is stopped again. Reload
 * reads the configuration file anew and passes on only its cameras. Stop goes the other way round,
 * ending the server before the recording its handlers use.
 */
#include "app/RecorderService.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "app/AppError.h"
#include "app/SiteApi.h"
#include "app/ViewerApi.h"

namespace tool {

namespace {

using nlohmann::json;

// A fresh folder under the system's temporary folder for the clips of this run.
std::string FreshClipFolder() {
  namespace fs = std::filesystem;
  // create_directory returns false for a folder that exists already, so a name in use is passed
  // over and a new number is drawn, up to 100 times.
  std::random_device random;
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        fs::temp_directory_path() / ("dvrstore-serve-clips-" + std::to_string(random()));
    if (fs::create_directory(path, error)) return path.string();
  }
  Fail("no folder for clips can be made under " + fs::temp_directory_path().string());
}

// Numbers 1 and 3 give "1, 3", and an empty list gives "none".
std::string NumbersText(const std::vector<int>& numbers) {
  std::string text;
  for (int number : numbers) text += (text.empty() ? "" : ", ") + std::to_string(number);
  return text.empty() ? "none" : text;
}

std::vector<int> NumbersOf(const std::vector<ServeCamera>& cameras) {
  std::vector<int> numbers;
  for (const ServeCamera& camera : cameras) numbers.push_back(camera.number);
  return numbers;
}

bool SameListener(const ServeListener& a, const ServeListener& b) {
  return a.address == b.address && a.port == b.port && a.certificateFile == b.certificateFile &&
         a.keyFile == b.keyFile && a.allowPlainHttp == b.allowPlainHttp;
}

// Compares position by position, so the same tokens in another order count as a change.
bool SameTokens(const std::vector<ServeToken>& a, const std::vector<ServeToken>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].sha256 != b[i].sha256 || a[i].role != b[i].role)
      return false;
  return true;
}

// The layouts are compared only if both configurations give one. Without one, the value in layout
// is not a setting and a difference in it means nothing.
bool SameStore(const ServeStore& a, const ServeStore& b) {
  return a.home == b.home && a.drives == b.drives && a.layoutGiven == b.layoutGiven &&
         (!a.layoutGiven || a.layout == b.layout);
}

}  // namespace

RecorderService::RecorderService(RecorderServiceOptions options) : options_(std::move(options)) {}

// Stop can pass on the daemon's exception, which must not leave a destructor.
RecorderService::~RecorderService() {
  try {
    Stop();
  } catch (const std::exception& e) {
    Log(std::string("stopping: ") + e.what());
  }
}

void RecorderService::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

// A second call does nothing. The daemon's failed callback is left unset, so a failure of the
// recording shows through Failed() and the health route.
void RecorderService::Start() {
  if (started_) return;
  started_ = true;
  DaemonOptions daemon;
  daemon.store = options_.config.store;
  daemon.cameras = options_.config.cameras;
  daemon.log = options_.log;
  daemon.observer = options_.observer;
  // The daemon keeps this pointer, so metrics_ has to outlive it.
  daemon.metrics = &metrics_;
  daemon.input = options_.input;
  daemon_ = std::make_unique<RecorderDaemon>(std::move(daemon));
  daemon_->Start();
  // The recording is running already, so a failure from here on has to stop it. The inner try
  // keeps an error of that Stop from replacing the first one, which is what the caller gets.
  try {
    StartApi();
  } catch (...) {
    try {
      Stop();
    } catch (const std::exception& e) {
      Log(std::string("stopping: ") + e.what());
    }
    throw;
  }
  const ServeListener& listener = options_.config.listener;
  Log("listening on " + std::string(listener.Tls() ? "https://" : "http://") + listener.address +
      ":" + std::to_string(server_->port()));
}

// Needs a started daemon, whose storeOptions the viewer and the site's store take. The server
// starts last, when the router has all its routes and a first request can be answered.
void RecorderService::StartApi() {
  clipFolder_ = options_.clipFolder;
  if (clipFolder_.empty()) {
    clipFolder_ = FreshClipFolder();
    // Marks the folder as this service's own. Stop deletes such a folder and leaves one named in
    // the options alone.
    ownClipFolder_ = true;
  }
  ViewerOptions viewer;
  viewer.store = daemon_->storeOptions();
  viewer.version = options_.version;
  // This callback and the next use daemon_ whenever a request calls them, so the daemon must exist
  // as long as the server answers.
  viewer.cameraStatus = [this] {
    json cameras = json::array();
    for (const CameraStatus& camera : daemon_->Cameras())
      cameras.push_back(
          CameraJson(daemon_->store()->env(), camera.number, camera.name, camera.health));
    return cameras;
  };
  viewer.addEvent = [this](int cameraNumber, int32_t kind, int64_t timeUs) {
    return daemon_->AddEvent(cameraNumber, kind, timeUs);
  };
  viewer.clipFolder = clipFolder_;
  viewer.notice = options_.log;
  viewer_ = std::make_unique<ViewerApi>(std::move(viewer));
  siteStore_ = std::make_unique<Store>(daemon_->storeOptions(), StoreUse::kReading, options_.log);
  site_ = std::make_unique<SiteApi>(siteStore_->env(), GatheringOf(siteStore_.get()));

  router_ = std::make_unique<ApiRouter>(options_.config.tokens, DaemonLimits(), &metrics_);
  router_->SetLog([this](const std::string& line) { Log(line); });
  AddOwnRoutes();
  AddViewerRoutes(router_.get(), viewer_.get());
  AddSiteRoutes(router_.get(), site_.get());
  HttpServerOptions server;
  server.listener = options_.config.listener;
  server_ = std::make_unique<HttpServer>(server, router_.get());
  server_->Start();
}

// The health route has no route class, while metrics needs kView and reload kAdmin. A recording
// that has ended makes health answer 503 although the server itself still runs. A reload that
// fails answers 422 with the reason.
void RecorderService::AddOwnRoutes() {
  router_->Add("GET", "/healthz", std::nullopt, [this](const ApiRequest&) {
    if (daemon_->Failed()) return ErrorAnswer(503, "", "the recording has ended: " + Failure());
    return JsonAnswer(R"({"status":"ok"})");
  });
  router_->Add("GET", "/metrics", RouteClass::kView, [this](const ApiRequest&) {
    ApiAnswer answer;
    answer.contentType = Metrics::ContentType();
    answer.body = metrics_.Text();
    return answer;
  });
  router_->Add("POST", "/api/v1/reload", RouteClass::kAdmin, [this](const ApiRequest&) {
    const ReloadOutcome outcome = Reload();
    if (!outcome.reloaded) return ErrorAnswer(422, "", outcome.error);
    return JsonAnswer(nlohmann::json{{"reloaded", true}, {"cameras", outcome.cameras}}.dump());
  });
}

// 0 until the server has been made.
int RecorderService::port() const { return server_ ? server_->port() : 0; }

// Compares with the settings of the start, because Reload replaces only the cameras in
// options_.config. A changed listener is therefore reported at each reload until the service is
// started again.
void RecorderService::LogSettingsKeptAsStarted(const ServeConfig& read) const {
  std::vector<std::string> kept;
  if (!SameStore(read.store, options_.config.store)) kept.push_back("store");
  if (!SameListener(read.listener, options_.config.listener)) kept.push_back("listener");
  if (!SameTokens(read.tokens, options_.config.tokens)) kept.push_back("tokens");
  if (kept.empty()) return;
  std::string names;
  for (const std::string& name : kept) names += (names.empty() ? "" : ", ") + name;
  Log("reload: a reload changes the cameras only; the changes of " + names +
      " take effect at the next start");
}

// One reload at a time, since each reads and replaces options_.config.cameras. The file is read in
// full before the daemon is touched, so a file that fails to read leaves the running cameras as
// they are.
ReloadOutcome RecorderService::Reload() {
  std::lock_guard<std::mutex> lock(reloadMutex_);
  ReloadOutcome outcome;
  if (options_.configPath.empty()) {
    outcome.error = "no configuration file to read again";
  } else {
    try {
      const ServeConfig read = ReadServeConfig(options_.configPath);
      LogSettingsKeptAsStarted(read);
      daemon_->ReloadCameras(read.cameras);
      // Stored only after the daemon has taken the cameras. On an AppError the outcome below lists
      // the earlier ones.
      options_.config.cameras = read.cameras;
      outcome.reloaded = true;
    } catch (const AppError& e) {
      outcome.error = options_.configPath + ": " + e.what();
    }
  }
  outcome.cameras = NumbersOf(options_.config.cameras);
  if (outcome.reloaded)
    Log("reload: cameras " + NumbersText(outcome.cameras));
  else
    Log("reload: " + outcome.error + "; the running cameras are kept");
  return outcome;
}

// Before Start there is no daemon, which counts as not failed, with an empty reason.
bool RecorderService::Failed() const { return daemon_ && daemon_->Failed(); }

std::string RecorderService::Failure() const { return daemon_ ? daemon_->Failure() : ""; }

// Also cleans up after a start that got only part of the way, hence the checks for null. The
// server goes first, so no handler is using the viewer or the daemon when they end.
void RecorderService::Stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  if (server_) server_->Stop();
  if (ownClipFolder_) {
    viewer_.reset();  // its clips go with it
    // A folder that cannot be deleted must not keep the daemon from being stopped, so the error is
    // dropped.
    std::error_code ignored;
    std::filesystem::remove_all(clipFolder_, ignored);
  }
  if (daemon_) daemon_->Stop();
}

}  // namespace tool
