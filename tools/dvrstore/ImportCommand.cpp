// dvrstore import: records the compressed packets of a video file or stream as one camera's
// frames, without re-encoding.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <memory>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "Progress.h"
#include "ToolError.h"
#include "app/BoxLayout.h"
#include "app/RecordLoop.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "app/VideoSource.h"
#include "platform/Terminal.h"

namespace tool {

namespace {

constexpr int64_t kMicros = 1000000;

struct ImportArgs {
  StoreOptions store;
  std::string input;
  int camera = 0;
  std::string duration;
  LayoutFlags layout;
};

int Import(const ImportArgs& args) {
  if (args.camera < 1 || args.camera > kCameraCount)
    UsageFail("--camera: " + std::to_string(args.camera) + " is not between 1 and 32");
  // 0 stands for no --duration; "2m" gives 120 * 1000000 = 120000000 microseconds.
  const int64_t limitUs =
      args.duration.empty() ? 0 : ParseDuration(args.duration, "--duration") * kMicros;

  // Set up before the store and the source are opened, since the source is handed StopRequested as
  // soon as it is made.
  dvr::CatchStopRequests();
  Store store(args.store, StoreUse::kRecording, PrintNotice);
  std::string layoutNote;
  const BoxLayout layout = ChooseLayout(store, args.layout, &layoutNote);
  RecorderOptions options;
  options.boxes = layout.boxes;
  options.boxDataSize = layout.boxDataSize;
  options.notice = PrintNotice;
  // The typed camera counts from 1 and the source's from 0, so camera 5 is passed as 4. An input
  // that throws here ends the import before the recorder is started.
  VideoSource source(args.input, args.camera - 1, dvr::StopRequested);
  Recorder recorder(&store, options);
  recorder.Start();
  // Kept only once Start has returned: a start that throws leaves the store's layout as it was,
  // and the note about it unprinted.
  store.KeepLayout(layout);
  if (!layoutNote.empty()) PrintNotice(layoutNote);
  RecordLoopOptions loopOptions;
  loopOptions.spanUs = limitUs;
  loopOptions.stop = dvr::StopRequested;
  loopOptions.progress = DrawnProgress("importing", "s");
  loopOptions.progressUnit = ProgressUnit::kSeconds;
  // Progress runs towards the --duration limit when there is one, else towards the source's own
  // length. Rounding up keeps the last part of a second inside the total: 12.3 seconds count as
  // 13.
  const double total = limitUs ? limitUs / double(kMicros) : source.durationSeconds();
  loopOptions.progressTotal = static_cast<uint64_t>(std::ceil(total));
  // The loop gets plain pointers to the recorder and the source, which are declared before it and
  // so outlive it. loopOptions is moved from and must not be used below.
  RecordLoop loop(&recorder, {&source}, std::move(loopOptions));
  const uint64_t skipped = loop.Run().leftOut;
  // A copy, so the summary below can use the figures after the recorder has stopped.
  const RecorderStats stats = recorder.stats();
  recorder.Stop();

  std::printf("imported %llu frames (%s %dx%d) of %s as camera %d",
              static_cast<unsigned long long>(stats.frames),
              FormatName(source.imageFormat()).c_str(), source.width(), source.height(),
              args.input.c_str(), args.camera);
  // Without a frame there is no first or last time to show. The division drops the fraction of a
  // second.
  if (stats.frames)
    std::printf(", %s to %s",
                FormatTime(store.env(), static_cast<int32_t>(stats.firstTimeUs / kMicros)).c_str(),
                FormatTime(store.env(), static_cast<int32_t>(stats.lastTimeUs / kMicros)).c_str());
  std::printf("\n");
  if (stats.boxesReused || stats.boxesRemoved)
    std::printf("%s\n", ReuseSummary(store.env(), stats).c_str());
  if (skipped)
    std::printf("%llu dependent frames before the first key frame were left out\n",
                static_cast<unsigned long long>(skipped));
  if (source.audioStreams() > 0)
    std::printf("audio: %d stream%s not kept (the recorder keeps video only)\n",
                source.audioStreams(), source.audioStreams() == 1 ? "" : "s");
  if (source.timestampResets() > 0)
    std::printf("timestamps: %d reset%s, each taken as going on after the frame before\n",
                source.timestampResets(), source.timestampResets() == 1 ? "" : "s");
  // Comes last, so the summary of what was imported is printed even if this call throws.
  store.ExpectSettingsKept();
  return kExitOk;
}

}  // namespace

Command AddImportCommand(CLI::App& app) {
  auto args = std::make_shared<ImportArgs>();
  CLI::App* command =
      app.add_subcommand("import", "record the packets of a video file or stream as a camera");
  command->add_option("input", args->input, "a file (mp4, mkv, ts) or an rtsp:// or http:// URL")
      ->required();
  command->add_option("--camera", args->camera, "the camera to record it as (1-32)")->required();
  command->add_option("--duration", args->duration, "stop after this much stream time (2m)");
  AddLayoutOptions(command, &args->layout);
  AddStoreOptions(command, &args->store);
  // The lambda shares ownership of args, which the parser fills after this function has returned.
  return {command, [args] { return Import(*args); }};
}

}  // namespace tool
