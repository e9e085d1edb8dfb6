// dvrstore serve: the recorder as a service. It records the configured cameras into one store and
// answers viewers and stations over HTTPS until SIGTERM or SIGINT; SIGHUP reloads the cameras.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "Commands.h"
#include "ToolError.h"
#include "app/BoxLayout.h"
#include "app/ServeConfig.h"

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

int Serve(const ServeArgs& args) {
  const ServeConfig config = ReadConfig(args.config);
  if (args.checkOnly) {
    std::printf("%s\n", Summary(args.config, config).c_str());
    return kExitOk;
  }
  Fail("serve: the recording daemon is not part of this build yet (--check-config works)");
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
