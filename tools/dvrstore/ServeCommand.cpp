// dvrstore serve: the recorder as a service. It records the configured cameras into one store and
// answers viewers and stations over HTTPS until SIGTERM or SIGINT; SIGHUP reloads the cameras.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Commands.h"
#include "ToolError.h"
#include "app/BoxLayout.h"
#include "app/Recorder.h"
#include "app/RecorderService.h"
#include "app/ServeConfig.h"
#include "platform/Env.h"
#include "platform/Terminal.h"

namespace tool {

namespace {

struct ServeArgs {
  std::string config;
  bool checkOnly = false;
  std::string journal;
};

// The configuration at `path`; a value at fault fails the command (exit 1) with the file and the
// key named, as any failure of the daemon's work does.
ServeConfig ReadConfig(const std::string& path) {
  try {
    return ReadServeConfig(path);
  } catch (const AppError& e) {
    if (e.cause() == AppError::Cause::kBadValue)
      throw ToolError(kExitFailure, path + ": " + e.what());
    throw;
  }
}

std::string StoreText(const ServeStore& store) {
  std::string text = "store ";
  text += store.home.empty() ? "in the default home" : store.home;
  if (!store.drives.empty()) text += " on drives " + store.drives;
  text += store.layoutGiven
              ? ", " + LayoutText(store.layout)
              : ", with the layout it holds (" + LayoutText(BoxLayout{}) + " when new)";
  return text;
}

std::string CamerasText(const std::vector<ServeCamera>& cameras) {
  std::string text =
      std::to_string(cameras.size()) + (cameras.size() == 1 ? " camera" : " cameras");
  for (size_t i = 0; i < cameras.size(); ++i)
    text += (i ? ", " : " (") + std::to_string(cameras[i].number) + " " + cameras[i].name +
            (i + 1 == cameras.size() ? ")" : "");
  return text;
}

std::string ListenerText(const ServeListener& listener) {
  return "listening on " + listener.address + ":" + std::to_string(listener.port) +
         (listener.Tls() ? " over TLS" : " in plain HTTP");
}

std::string TokensText(const std::vector<ServeToken>& tokens) {
  int viewers = 0, stations = 0, admins = 0;
  for (const ServeToken& token : tokens)
    ++(token.role == TokenRole::kViewer    ? viewers
       : token.role == TokenRole::kStation ? stations
                                           : admins);
  return std::to_string(tokens.size()) + (tokens.size() == 1 ? " token" : " tokens") + " (" +
         std::to_string(viewers) + " viewer, " + std::to_string(stations) + " station, " +
         std::to_string(admins) + " admin)";
}

// One line of what the configuration sets up, for --check-config. No URL (it may hold a
// password) and no digest.
std::string Summary(const std::string& path, const ServeConfig& config) {
  return path + ": sound: " + CamerasText(config.cameras) + "; " + StoreText(config.store) + "; " +
         ListenerText(config.listener) + "; " + TokensText(config.tokens);
}

// How often the command looks for a signal's request and for the recording's end.
constexpr auto kWatchEvery = std::chrono::milliseconds(100);

// The daemon's log: one line per fact on standard error, "serve: " first, whole lines even when
// several threads tell at once.
void LogLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::fprintf(stderr, "serve: %s\n", line.c_str());
  std::fflush(stderr);
}

// Runs the service until a stop is requested or the recording ends on its own; SIGHUP reloads.
// Returns the recording's failure, empty after a requested stop.
std::string RunUntilStopped(RecorderService& service) {
  while (!dvr::StopRequested()) {
    if (service.Failed()) return service.Failure();
    if (dvr::TakeReloadRequest()) service.Reload();
    std::this_thread::sleep_for(kWatchEvery);
  }
  return "";
}

int Serve(const ServeArgs& args) {
  const ServeConfig config = ReadConfig(args.config);
  if (args.checkOnly) {
    std::printf("%s\n", Summary(args.config, config).c_str());
    return kExitOk;
  }
  // Signals are caught before anything starts, so that none comes between.
  dvr::CatchStopRequests();
  dvr::CatchReloadRequests();
  dvr::IgnoreBrokenPipes();

  RecorderServiceOptions options;
  options.config = config;
  options.configPath = args.config;
  options.log = LogLine;
  options.version = DVRSTORE_VERSION;
  std::unique_ptr<dvr::Env> journalEnv;
  std::unique_ptr<RecorderJournal> journal;
  if (!args.journal.empty()) {
    journalEnv = dvr::NewPosixEnv(dvr::DriveMap{});
    int error = 0;
    journal = RecorderJournal::Open(journalEnv.get(), args.journal, &error);
    if (!journal)
      Fail("--journal: " + args.journal + " cannot be opened (" + std::strerror(error) + ")");
    options.observer = journal.get();
  }
  RecorderService service(std::move(options));
  service.Start();
  const std::string failure = RunUntilStopped(service);
  LogLine(failure.empty() ? "stopping" : "stopping: the recording has ended");
  service.Stop();
  if (!failure.empty()) Fail("serve: the recording has ended: " + failure);
  LogLine("stopped");
  return kExitOk;
}

}  // namespace

Command AddServeCommand(CLI::App& app) {
  auto args = std::make_shared<ServeArgs>();
  CLI::App* command = app.add_subcommand(
      "serve", "record the configured cameras and answer viewers and stations over HTTPS");
  command->add_option("--config", args->config, "the configuration (TOML; see etc/)")
      ->option_text("FILE")
      ->required();
  command->add_flag("--check-config", args->checkOnly,
                    "check the configuration, print what it sets up and exit");
  command
      ->add_option("--journal", args->journal,
                   "for crash tests: append to FILE one line per stored fact, as record does")
      ->option_text("FILE")
      ->group("");  // a test hook: left out of the help
  return {command, [args] { return Serve(*args); }};
}

}  // namespace tool
