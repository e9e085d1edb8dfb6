// `dvrstore demo`: the main job from end to end on a fresh home: a recording of four cameras,
// the catalogue, the calendar and a day, a snapshot, a clip, a copy to a center folder and a
// clip played from that copy. Each step is the command an operator would type, run in-process.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "Tool.h"
#include "ToolError.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "platform/Text.h"

namespace tool {

namespace {

struct DemoOptions {
  std::string home;
  std::string duration = "2m";
  int cameras = 4;
};

// A fresh folder for the demo: the one named, which must be empty or missing, else a new one
// under the system's temporary folder.
std::string FreshHome(const std::string& named) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!named.empty()) {
    if (fs::exists(named, error) && !fs::is_empty(named, error))
      UsageFail("--home " + named + " is not empty: the demo starts from a fresh home");
    fs::create_directories(named, error);
    if (error) Fail("--home " + named + " cannot be made: " + error.message());
    return fs::absolute(named).string();
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
    const fs::path path = fs::temp_directory_path() /
                          dvr::StrFormat("dvrstore-demo-%llx", static_cast<long long>(stamp));
    if (fs::create_directory(path, error)) return path.string();
  }
  Fail("no fresh folder for the demo could be made under " + fs::temp_directory_path().string());
}

// Runs one command as `dvrstore <args>` would, after showing it; fails the demo when it fails.
void Step(const std::string& title, std::vector<std::string> args) {
  std::string shown = "dvrstore";
  for (const std::string& arg : args)
    shown += " " + (arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"");
  std::printf("\n== %s\n$ %s\n", title.c_str(), shown.c_str());
  std::fflush(stdout);
  args.insert(args.begin(), "dvrstore");
  const int code = RunTool(args);
  std::fflush(stdout);
  if (code != kExitOk) Fail("the demo stopped at: " + shown);
}

int RunDemo(const DemoOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  const std::string home = FreshHome(options.home);
  const std::string out = home + "/exports";
  std::filesystem::create_directories(out);
  std::printf("dvrstore demo in %s\n", home.c_str());

  // Four boxes of 2 MiB hold less than two minutes of four cameras: the recorder reuses its
  // oldest box before it is done, as it does for ever on a full disk.
  Step("Recording " + std::to_string(options.cameras) + " cameras for " + options.duration +
           " of recording time (as fast as the machine encodes) into 4 boxes of 2 MiB",
       {"record", "--home", home, "--cameras", std::to_string(options.cameras), "--duration",
        options.duration, "--fps", "15", "--size", "640x360", "--codec", "h264", "--boxes", "4",
        "--box-size", "2M"});
  // The times the steps name, in the recording's time base.
  std::string firstText, firstLaterText, middleText, middleLaterText;
  {
    Store store(StoreOptions{home, ""}, StoreUse::kReading, PrintNotice);
    int32_t first = 0, last = 0;
    store.RecordedSpan(&first, &last);
    const int32_t middle = first + (last - first) / 2;
    firstText = FormatTime(store.env(), first);
    firstLaterText = FormatTime(store.env(), first + 30);
    middleText = FormatTime(store.env(), middle);
    middleLaterText = FormatTime(store.env(), middle + 30);
  }
  const std::string day = firstText.substr(0, 10);
  const std::string month = day.substr(0, 7);

  Step("The catalogue: every box on every drive", {"ls", "--home", home});
  Step("The calendar of recorded days", {"calendar", "--home", home, "--month", month});
  Step("The day, minute by minute", {"day", "--home", home, day});
  const std::string snapshot = out + "/camera1.png";
  Step("A snapshot of camera 1 in the middle of the recording",
       {"snapshot", "--home", home, "--at", middleText, "--camera", "1", "-o", snapshot});
  const std::string clip = out + "/camera1.mp4";
  Step("A clip of camera 1: 30 seconds from the middle",
       {"export", "--home", home, "--from", middleText, "--to", middleLaterText, "--camera", "1",
        "-o", clip});
  Step("Checking every box, ring and box list", {"verify", "--home", home});
  const std::string center = home + "/center";
  Step("Copying the recording to a monitoring station's folder",
       {"replicate", "--home", home, "--center", center});
  Step("Copying again: nothing is missing, nothing is fetched",
       {"replicate", "--home", home, "--center", center});
  const std::string centerClip = out + "/center-camera2.mp4";
  Step("A clip of camera 2 played from the station's copies",
       {"export", "--home", home, "--center", center, "--from", firstText, "--to", firstLaterText,
        "--camera", "2", "-o", centerClip});

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("\n== Done in %.1f s. What the demo made:\n", seconds);
  std::printf("  recording   %s/C (boxes and event rings), settings %s/settings.db\n", home.c_str(),
              home.c_str());
  std::printf("  snapshot    %s\n", snapshot.c_str());
  std::printf("  clip        %s\n", clip.c_str());
  std::printf("  center      %s (copies), clip from it: %s\n", center.c_str(), centerClip.c_str());
  std::printf("Open them with:  ffplay %s   (or any player; xdg-open %s for the picture)\n",
              clip.c_str(), snapshot.c_str());
  std::printf("Look further:    dvrstore ls --home %s   dvrstore day --home %s %s\n", home.c_str(),
              home.c_str(), day.c_str());
  return kExitOk;
}

}  // namespace

Command AddDemoCommand(CLI::App& app) {
  auto options = std::make_shared<DemoOptions>();
  CLI::App* command = app.add_subcommand(
      "demo", "record, list, snapshot, export and replicate on a fresh home, end to end");
  command
      ->add_option("--home", options->home,
                   "an empty or missing folder for the demo; default a new temporary one")
      ->group(kStoreOptionsGroup);
  command->add_option("--duration", options->duration, "recording time (default 2m)");
  command->add_option("--cameras", options->cameras, "cameras (default 4)")
      ->check(CLI::Range(1, 16));
  return {command, [options] { return RunDemo(*options); }};
}

}  // namespace tool
