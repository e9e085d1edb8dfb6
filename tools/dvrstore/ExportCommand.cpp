/*
 * Writes one camera's frames between two local times to a clip file or to standard output.
 * AddExportCommand binds the command line to a shared ExportOptions, and the run it returns hands
 * them to RunExport. That checks the options, opens the store, turns the times into stored
 * microseconds and picks a playback of the site's recording or of a center's copies. ClipExport
 * draws on that playback, and its writer's figures make the closing summary. The store must
 * outlive the playback and the playback the clip, which the order of the local variables ensures.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "Progress.h"
#include "ToolError.h"
#include "app/CameraPlayback.h"
#include "app/ClipExport.h"
#include "app/Mp4Writer.h"
#include "app/OutputFile.h"
#include "app/RecordedFrame.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "platform/Terminal.h"

namespace tool {

namespace {

struct ExportOptions {
  StoreOptions store;
  std::string from;
  std::string to;
  int camera = 0;
  std::string output;
  bool force = false;
  std::string center;
};

// Takes the camera counted from 0 and shows it as it was typed, from 1.
std::string CameraText(int camera) { return "camera " + std::to_string(camera + 1); }

int RunExport(const ExportOptions& options) {
  const int64_t from = ParseLocalTime(options.from, "--from");
  const int64_t to = ParseLocalTime(options.to, "--to");
  // Equal times are refused too: frames at --to are left out, so the span would be empty.
  if (to <= from) UsageFail("--to " + options.to + " is not after --from " + options.from);
  if (options.camera < 1 || options.camera > kCameraCount)
    UsageFail("--camera " + std::to_string(options.camera) + ": cameras count from 1 to 32");
  if (options.output.empty()) UsageFail("-o: the clip needs a file name");
  // The result is dropped: the call stands here so that an output name it refuses ends the command
  // before the store is opened.
  ClipContainerFor(options.output);
  Store store(options.store, StoreUse::kReading, PrintNotice);
  // Widened to 64 bits before the multiplication: 1700000000 seconds become 1700000000000000
  // microseconds, far beyond 32 bits.
  const int64_t fromUs = int64_t{ToStoredTime(store.env(), from, options.from, "--from")} * 1000000;
  const int64_t toUs = int64_t{ToStoredTime(store.env(), to, options.to, "--to")} * 1000000;
  const int camera = options.camera - 1;
  std::unique_ptr<CameraPlayback> playback =
      options.center.empty() ? CameraPlayback::OfSite(&store, camera)
                             : CameraPlayback::OfCenter(store.env(), options.center, camera);
  dvr::CatchStopRequests();
  ClipExport clip(playback.get(), fromUs, toUs, options.output, options.force);
  clip.progress = DrawnProgress("export", "s");
  clip.stopRequested = dvr::StopRequested;
  clip.notice = PrintNotice;
  clip.Run();
  // Read after Run, when the frame count and times are final. The start shown can lie before
  // --from, as the clip begins at a key frame.
  const Mp4Writer& writer = clip.writer();
  // The clip itself may be what goes to standard output.
  std::FILE* summary = options.output == OutputFile::kStandardOutput ? stderr : stdout;
  std::fprintf(summary, "%s: %lld frames of %s, %s to %s (%.3f s), %s %dx%d\n",
               options.output.c_str(), static_cast<long long>(writer.frames()),
               CameraText(camera).c_str(), FormatTimeUs(store.env(), writer.firstUs()).c_str(),
               FormatTimeUs(store.env(), writer.endUs()).c_str(),
               static_cast<double>(writer.endUs() - writer.firstUs()) / 1e6,
               FormatName(clip.imageFormat()).c_str(), writer.width(), writer.height());
  return kExitOk;
}

}  // namespace

Command AddExportCommand(CLI::App& app) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* command = app.add_subcommand("export", "a clip of one camera (mp4, mkv, mov, ts, ...)");
  AddStoreOptions(command, &options->store);
  command
      ->add_option("--from", options->from,
                   "the clip's start (it begins at the key frame at or before it)")
      ->required();
  command->add_option("--to", options->to, "the clip's end (frames before it)")->required();
  command->add_option("--camera", options->camera, "the camera, from 1")->required();
  command
      ->add_option("-o,--output", options->output,
                   "the clip to write, in the container its extension names (mp4, mkv, mov, "
                   "ts, ...); - for mp4 on standard output")
      ->required();
  command->add_flag("--force", options->force, "replace the output file when it exists");
  command->add_option("--center", options->center,
                      "play a center's copies in this folder instead of the recording");
  return {command, [options] { return RunExport(*options); }};
}

}  // namespace tool
