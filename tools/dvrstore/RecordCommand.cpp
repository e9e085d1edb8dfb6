// dvrstore record: a live-like recording of test-pattern cameras through the recorder loop.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "Progress.h"
#include "ToolError.h"
#include "app/BoxLayout.h"
#include "app/RecordLoop.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "app/TestPatternCamera.h"
#include "app/TimeText.h"
#include "platform/Terminal.h"
#include "platform/Text.h"

namespace tool {

namespace {

// The usage message in Record spells this limit out as text, so change both together.
constexpr int kMostFps = 120;
// The side limits are also repeated as text in the message of ParsePictureSize.
constexpr int kLeastSide = 16;
constexpr int kMostSide = 4096;
constexpr int64_t kMicros = 1000000;

// The values set here are the defaults the help shows, because the options are added with
// capture_default_str. An empty duration means recording until stopped, and an empty journal means
// none is written.
struct RecordArgs {
  StoreOptions store;
  int cameras = 4;
  std::string duration;
  int fps = 15;
  std::string size = "640x360";
  std::string codec = "h264";
  LayoutFlags layout;
  bool realtime = false;
  std::string journal;
};

// The pattern must match the whole text, and its five-digit limit keeps std::stoi from
// overflowing: "99999x360" is parsed and then refused by the range check. The conversion relies on
// UsageFail not returning, since the groups are empty without a match.
void ParsePictureSize(const std::string& text, int* width, int* height) {
  static const std::regex kPattern(R"((\d{1,5})x(\d{1,5}))");
  std::smatch m;
  if (!std::regex_match(text, m, kPattern))
    UsageFail("--size: \"" + text + "\" is not a picture size (640x360)");
  *width = std::stoi(m[1].str());
  *height = std::stoi(m[2].str());
  // Both sides must be even, so 641x360 is refused although it lies within the limits.
  if (*width < kLeastSide || *height < kLeastSide || *width > kMostSide || *height > kMostSide ||
      *width % 2 || *height % 2)
    UsageFail("--size: \"" + text + "\" is not an even size between 16x16 and 4096x4096");
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives "-" when no time was measured, which avoids dividing by zero; 300 frames in 2 seconds give
// "150 frames/s".
std::string PerSecond(uint64_t frames, double seconds) {
  return seconds > 0 ? dvr::StrFormat("%.0f frames/s", frames / seconds) : "-";
}

// Checks the camera count, rate, codec, size and duration before the store is opened, so a mistake
// in one of these ends the command without touching the store. It then sets up the recorder and
// cameras, runs the loop and prints the summary.
int Record(const RecordArgs& args) {
  if (args.cameras < 1 || args.cameras > kCameraCount)
    UsageFail("--cameras: " + std::to_string(args.cameras) + " is not between 1 and 32");
  if (args.fps < 1 || args.fps > kMostFps)
    UsageFail("--fps: " + std::to_string(args.fps) + " is not between 1 and 120");
  const uint8_t format = CameraCodecByName(args.codec);
  if (format == kFormatUnknown)
    UsageFail("--codec: \"" + args.codec + "\" is not h264, mpeg4 or mjpeg");
  int width = 0;
  int height = 0;
  ParsePictureSize(args.size, &width, &height);
  const int64_t seconds = args.duration.empty() ? 0 : ParseDuration(args.duration, "--duration");

  Store store(args.store, StoreUse::kRecording, PrintNotice);
  std::string layoutNote;
  const BoxLayout layout = ChooseLayout(store, args.layout, &layoutNote);
  RecorderOptions options;
  options.boxes = layout.boxes;
  options.boxDataSize = layout.boxDataSize;
  options.notice = PrintNotice;
  // Declared before the recorder, which gets only a raw pointer to it as observer: locals are
  // destroyed in reverse order, so the journal outlives the recorder.
  std::unique_ptr<RecorderJournal> journal;
  if (!args.journal.empty()) {
    int error = 0;
    journal = RecorderJournal::Open(store.env(), args.journal, &error);
    if (!journal)
      Fail("--journal: " + args.journal + " cannot be opened (" + std::strerror(error) + ")");
    options.observer = journal.get();
  }
  Recorder recorder(&store, options);
  // The cameras own the sources, while the loop below is given raw pointers, so this vector has to
  // outlive the loop.
  std::vector<std::unique_ptr<TestPatternCamera>> cameras;
  for (int c = 0; c < args.cameras; ++c)
    cameras.push_back(
        std::make_unique<TestPatternCamera>(c, width, height, args.fps, format, store.env()));

  // The layout is kept, and its note printed, only after Start has returned; if Start throws,
  // neither happens.
  recorder.Start();
  store.KeepLayout(layout);
  if (!layoutNote.empty()) PrintNotice(layoutNote);
  // Set up before the loop runs, so that a stop request ends the loop through its stop callback
  // and the code after it still stops the recorder and prints the summary.
  dvr::CatchStopRequests();
  // Counted per camera: 90 seconds at 15 fps are 1350 pictures, and four cameras make a progress
  // total of 5400. Without a duration the total is 0, which makes the progress line a running
  // count with no bar.
  const uint64_t pictures = static_cast<uint64_t>(seconds) * args.fps;  // 0: until stopped
  RecordLoopOptions loopOptions;
  loopOptions.pacing = args.realtime ? Pacing::kRealTime : Pacing::kSourcePace;
  loopOptions.spanUs = seconds * kMicros;
  loopOptions.stop = dvr::StopRequested;
  loopOptions.progress = DrawnProgress("recording", "frames");
  loopOptions.progressTotal = pictures * args.cameras;
  std::vector<FrameSource*> sources;
  for (auto& camera : cameras) sources.push_back(camera.get());
  const Clock::time_point wallStart = Clock::now();
  RecordLoop loop(&recorder, sources, std::move(loopOptions));
  const RecordLoopStats& done = loop.Run();
  // The figures and the current box are read before Stop, so they describe the recorder while it
  // still has its box open.
  const RecorderStats stats = recorder.stats();
  const int32_t box = recorder.currentBoxId();
  recorder.Stop();

  double drawSeconds = 0;
  for (const auto& camera : cameras) drawSeconds += camera->drawSeconds();
  // The source time covers both drawing and encoding, so encoding is what remains: 10 seconds in
  // the sources with 4 of drawing leave 6.
  const double encodeSeconds = done.sourceSeconds - drawSeconds;
  std::printf("recorded %llu frames of %d cameras (%s %dx%d, %d fps)",
              static_cast<unsigned long long>(stats.frames), args.cameras, args.codec.c_str(),
              width, height, args.fps);
  // Without frames there are no times to show. The times are in microseconds and FormatTime takes
  // whole seconds, hence the division.
  if (stats.frames)
    std::printf(" from %s to %s",
                FormatTime(store.env(), static_cast<int32_t>(stats.firstTimeUs / kMicros)).c_str(),
                FormatTime(store.env(), static_cast<int32_t>(stats.lastTimeUs / kMicros)).c_str());
  int boxesHeld = 0;
  // Measured after Stop, and covers what the whole store holds, not only this recording.
  const uint64_t held = store.BoxSpaceUsed(&boxesHeld);
  // The leading newline ends the line begun above, whether or not the time span was added to it. A
  // megabyte here is 1000000 bytes.
  std::printf(
      "\nboxes: %u made, %u reused, writing box %d; %.1f MB of video recorded, the store holds "
      "%.1f MB in %d boxes on %s\n",
      stats.boxesMade, stats.boxesReused, box, stats.bytes / 1e6, held / 1e6, boxesHeld,
      store.DescribeDrives().c_str());
  if (stats.boxesReused || stats.boxesRemoved)
    std::printf("%s\n", ReuseSummary(store.env(), stats).c_str());
  // The three rates divide the same frame count by the time spent in each stage, while the closing
  // figure is the time elapsed since just before the loop was built, so it leaves out opening the
  // store.
  std::printf("speed (one core): drawing %s, encoding %s, storing %s; %.1f s in all\n",
              PerSecond(stats.frames, drawSeconds).c_str(),
              PerSecond(stats.frames, encodeSeconds).c_str(),
              PerSecond(stats.frames, done.storeSeconds).c_str(), SecondsSince(wallStart));
  // Comes last, so the summary is already printed whatever the outcome of this call.
  store.ExpectSettingsKept();
  return kExitOk;
}

}  // namespace

// The arguments are shared with the returned lambda for the same reason as in the ls command:
// parsing fills them after this function has returned. Range checks are left to Record, so the
// parser itself accepts a value such as 50 cameras.
Command AddRecordCommand(CLI::App& app) {
  auto args = std::make_shared<RecordArgs>();
  CLI::App* command = app.add_subcommand(
      "record", "record moving test patterns of several cameras into boxes, reusing the oldest");
  command->add_option("--cameras", args->cameras, "cameras to record (1-32)")
      ->capture_default_str();
  command->add_option("--duration", args->duration,
                      "recording time (90s, 2m, 1h); without it, until Ctrl-C");
  command->add_option("--fps", args->fps, "pictures per second per camera")->capture_default_str();
  command->add_option("--size", args->size, "picture size WIDTHxHEIGHT")->capture_default_str();
  command->add_option("--codec", args->codec, "h264, mpeg4 or mjpeg")->capture_default_str();
  AddLayoutOptions(command, &args->layout);
  command->add_flag("--realtime", args->realtime, "pace the frames at the wall clock");
  command
      ->add_option("--journal", args->journal,
                   "for crash and reliability tests: append to FILE one line per stored fact "
                   "(each frame's digest, completed header writes, new, resumed and reused "
                   "boxes, box list saves), each with one write, so a kill keeps every line "
                   "whose write returned")
      ->option_text("FILE")
      ->group("");  // a test hook: left out of the help
  AddStoreOptions(command, &args->store);
  return {command, [args] { return Record(*args); }};
}

}  // namespace tool
