// The tool's commands together, as an operator chains them: a file imported and exported again
// loses nothing; a recording that outgrows its space keeps a fixed set of sound boxes holding
// the newest times; an export while the recorder runs and reuses boxes plays what it can or
// ends with one clear line. ffmpeg and ffprobe judge what the tool writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/Store.h"
#include "app/TimeText.h"
#include "tool/ProgramRun.h"
#include "tool/RecordingPlayback.h"

namespace {

using namespace tooltest;

bool HaveFfmpeg() { return ::access("/usr/bin/ffmpeg", X_OK) == 0; }

// The first and last frame seconds of the recording in the home.
void SpanOf(const StoreHome& home, int32_t* first, int32_t* last) {
  tool::Store store(home.options());
  store.RecordedSpan(first, last);
}

std::vector<std::string> With(const StoreHome& home, std::vector<std::string> args) {
  for (const std::string& arg : home.StoreArgs()) args.push_back(arg);
  return args;
}

struct LosslessCase {
  const char* name;
  const char* encoder;  // ffmpeg's video options: no B-frames, a key frame every 10 frames
};

void PrintTo(const LosslessCase& c, std::ostream* os) { *os << c.name; }

class ImportExportTest : public ::testing::TestWithParam<LosslessCase> {};

// The pictures of the exported clip are the source's, frame for frame: nothing is re-encoded,
// dropped or added on the way in or out, and a span that starts before the import's first frame
// starts the clip there.
TEST_P(ImportExportTest, AClipOfAnImportedFileDecodesToTheSourcesPictures) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  StoreHome home;
  const std::string source = home.path() + "/source.mp4";
  ASSERT_EQ(RunProgram("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x96:rate=10 -t 4 " +
                       std::string(GetParam().encoder) + " -g 10 -bf 0 " + Quote(source))
                .exitCode,
            0);
  ASSERT_EQ(RunToolProgram(With(home, {"import", source, "--camera", "1"})).exitCode, 0);
  int32_t first = 0, last = 0;
  SpanOf(home, &first, &last);
  const std::string clip = home.path() + "/clip.mp4";
  const ProgramResult exported = RunToolProgram(
      With(home, {"export", "--from", tool::FormatTime(nullptr, first), "--to",
                  tool::FormatTime(nullptr, last + 1), "--camera", "1", "-o", clip}));
  ASSERT_EQ(exported.exitCode, 0) << exported.output;

  const std::vector<std::string> expected = DecodedHashes(source);
  ASSERT_EQ(expected.size(), 40u);
  EXPECT_EQ(DecodedHashes(clip), expected);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ImportExportTest,
                         ::testing::Values(LosslessCase{"h264", "-c:v libx264 -pix_fmt yuv420p"},
                                           LosslessCase{"mpeg4", "-c:v mpeg4 -q:v 4"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The recorder's summary: "... from <first> to <last>".
void RecordedTimes(const std::string& output, std::string* first, std::string* last) {
  std::smatch m;
  static const std::regex kSummary(R"(from (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) to (\S+ \S+))");
  ASSERT_TRUE(std::regex_search(output, m, kSummary)) << output;
  *first = m[1].str();
  *last = m[2].str();
}

TEST(RecordingPastItsSpaceTest, KeepsAFixedSetOfSoundBoxesWithTheNewestTimes) {
  StoreHome home;
  const ProgramResult recorded =
      RunToolOutput(With(home, {"record", "--cameras", "2", "--duration", "60s", "--fps", "5",
                                "--size", "160x96", "--boxes", "3", "--box-size", "64K"}));
  ASSERT_EQ(recorded.exitCode, 0) << recorded.output;
  std::string started, ended;
  RecordedTimes(recorded.output, &started, &ended);

  const ProgramResult listed = RunToolOutput(With(home, {"ls", "--json"}));
  ASSERT_EQ(listed.exitCode, 0);
  const nlohmann::json catalogue = nlohmann::json::parse(listed.output);
  size_t boxes = 0;
  for (const auto& drive : catalogue["drives"]) boxes += drive["boxes"].size();
  EXPECT_EQ(boxes, 3u) << listed.output;

  // Every box left plays from its first second: a reuse took only the reused box's events,
  // also where a newer box shares their minute.
  std::string oldestLeft = "9999";
  for (const auto& drive : catalogue["drives"])
    for (const auto& box : drive["boxes"])
      oldestLeft = std::min(oldestLeft, box["from"].get<std::string>());
  const int32_t left = tool::ParseTime(nullptr, oldestLeft, "oldest box");
  const ProgramResult fromOldestLeft =
      RunToolProgram(With(home, {"export", "--from", tool::FormatTime(nullptr, left + 1), "--to",
                                 tool::FormatTime(nullptr, left + 4), "--camera", "1", "-o",
                                 home.path() + "/oldest-left.mp4"}));
  EXPECT_EQ(fromOldestLeft.exitCode, 0) << fromOldestLeft.output;

  const ProgramResult verified = RunToolProgram(With(home, {"verify"}));
  EXPECT_EQ(verified.exitCode, 0) << verified.output;

  // The first seconds went with the reused boxes; the last ones play whole.
  const int32_t start = tool::ParseTime(nullptr, started, "start");
  const int32_t end = tool::ParseTime(nullptr, ended.substr(0, 19), "end");
  const ProgramResult oldest = RunToolProgram(
      With(home, {"export", "--from", started, "--to", tool::FormatTime(nullptr, start + 5),
                  "--camera", "1", "-o", home.path() + "/oldest.mp4"}));
  EXPECT_EQ(oldest.exitCode, 1) << oldest.output;
  const ProgramResult newest =
      RunToolOutput(With(home, {"export", "--from", tool::FormatTime(nullptr, end - 6), "--to",
                                tool::FormatTime(nullptr, end - 1), "--camera", "2", "-o",
                                home.path() + "/newest.mp4"}));
  ASSERT_EQ(newest.exitCode, 0);
  if (HaveFfmpeg()) {
    EXPECT_GE(DecodedHashes(home.path() + "/newest.mp4").size(), 25u);
  }
}

// A viewer's export runs beside a recorder that reuses a box every second or two: each export
// ends normally, or with one line, and never by a signal; every clip it leaves probes clean.
TEST(TwoProcessesTest, AnExportBesideARecorderThatReusesBoxesEndsCleanly) {
  StoreHome home;
  std::atomic<bool> recording{true};
  ProgramResult recorder;
  std::thread recorderThread([&] {
    recorder = RunToolProgram(
        With(home, {"record", "--cameras", "2", "--duration", "8s", "--fps", "15", "--size",
                    "160x96", "--boxes", "3", "--box-size", "64K", "--realtime"}));
    recording = false;
  });
  int exports = 0, clean = 0;
  while (recording) {
    const int32_t now = static_cast<int32_t>(tool::NowUs(nullptr) / 1000000);
    const std::string clip = home.path() + "/clip" + std::to_string(exports) + ".mp4";
    const ProgramResult run = RunToolProgram(
        With(home, {"export", "--from", tool::FormatTime(nullptr, now - 4), "--to",
                    tool::FormatTime(nullptr, now + 1), "--camera", "1", "-o", clip}));
    ++exports;
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.output;
    if (run.exitCode == 1) {
      EXPECT_EQ(Lines(run.output).size(), 1u) << run.output;
    } else {
      ++clean;
      if (HaveFfmpeg()) {
        EXPECT_EQ(RunProgram("ffprobe -v error " + Quote(clip) + " 2>&1").output, "");
      }
    }
    ::usleep(200 * 1000);
  }
  recorderThread.join();
  EXPECT_EQ(recorder.exitCode, 0) << recorder.output;
  EXPECT_GT(clean, 0) << "no export of " << exports << " found a frame";
  EXPECT_EQ(RunToolProgram(With(home, {"verify"})).exitCode, 0);
}

}  // namespace
