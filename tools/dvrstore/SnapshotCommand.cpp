/*
 * Writes the picture one camera showed at a given moment to a PNG or JPEG file or to standard
 * output, then tells on one line what was found. The arguments are checked and the output is
 * opened before the store, so a bad request fails without touching the recording. The time typed
 * becomes stored seconds and then microseconds, a playback of the one camera finds the picture,
 * and the picture goes to the output. Cameras count from 1 for the operator and from 0 inside.
 */
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "ToolError.h"
#include "app/CameraPlayback.h"
#include "app/OutputFile.h"
#include "app/Picture.h"
#include "app/PictureAt.h"
#include "app/Store.h"
#include "app/TimeText.h"

namespace tool {

namespace {

struct SnapshotOptions {
  StoreOptions store;
  std::string at;
  // The 0 lies outside the accepted range, which starts at 1.
  int camera = 0;
  std::string output;
  bool force = false;
};

// Takes the inside number: 0 gives "camera 1".
std::string CameraText(int camera) { return "camera " + std::to_string(camera + 1); }

int RunSnapshot(const SnapshotOptions& options) {
  const int64_t at = ParseLocalTime(options.at, "--at");
  if (options.camera < 1 || options.camera > kCameraCount)
    UsageFail("--camera " + std::to_string(options.camera) + ": cameras count from 1 to 32");
  if (options.output.empty()) UsageFail("-o: the snapshot needs a file name");
  // The result is not used; the call comes before the output and the store are opened.
  PictureCodecFor(options.output);
  OutputFile output(options.output, options.force);
  Store store(options.store, StoreUse::kReading, PrintNotice);
  // The braces widen the seconds to 64 bits before the multiplication; in 32 bits the product
  // would overflow from 2148 seconds on.
  const int64_t atUs = int64_t{ToStoredTime(store.env(), at, options.at, "--at")} * 1000000;
  const int camera = options.camera - 1;
  std::unique_ptr<CameraPlayback> playback = CameraPlayback::OfSite(&store, camera);
  const FoundPicture found = FindPictureAt(playback.get(), atUs, options.at);
  WritePicture(*found.picture, &output);
  // keyUs is told only for a picture that is not a key frame itself, where decoding had to start
  // earlier.
  const std::string how =
      found.key ? "a key frame"
                : "decoded from its key frame at " + FormatTimeUs(playback->env(), found.keyUs);
  // The picture itself may be what goes to standard output.
  std::fprintf(output.isStandardOutput() ? stderr : stdout, "%s: %s at %s, %dx%d, %s\n",
               options.output.c_str(), CameraText(camera).c_str(),
               FormatTimeUs(playback->env(), found.presentationUs).c_str(), found.picture->width,
               found.picture->height, how.c_str());
  return kExitOk;
}

}  // namespace

// The lambda shares ownership of the options, whose fields CLI11 fills by reference while parsing.
Command AddSnapshotCommand(CLI::App& app) {
  auto options = std::make_shared<SnapshotOptions>();
  CLI::App* command = app.add_subcommand("snapshot", "the picture at a moment, as PNG or JPEG");
  AddStoreOptions(command, &options->store);
  command->add_option("--at", options->at, "the moment (the last frame at or before it)")
      ->required();
  command->add_option("--camera", options->camera, "the camera, from 1")->required();
  command
      ->add_option("-o,--output", options->output,
                   "the picture to write, PNG or JPEG by its extension (.png, .jpg); - for PNG on "
                   "standard output")
      ->required();
  command->add_flag("--force", options->force, "replace the output file when it exists");
  return {command, [options] { return RunSnapshot(*options); }};
}

}  // namespace tool
