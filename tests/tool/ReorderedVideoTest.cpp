// Video whose pictures are decoded in another order than they are shown (B-frames, as x264 and
// x265 make by default), imported and read back as an operator would: the exported clip decodes
// to the source's pictures frame for frame and at the source's times, in ffmpeg's default and
// passthrough modes, and a snapshot shows the picture of the moment it names. Debian's ffmpeg and
// ffprobe judge; without them the tests are skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "app/TimeText.h"
#include "support/TempDir.h"
#include "support/TestVideo.h"
#include "tool/ProgramRun.h"

namespace tooltest {
namespace {

constexpr int kFrames = 500;
constexpr int kFps = 25;
constexpr int kWidth = 160;
constexpr int kHeight = 96;

bool HaveFfmpeg() {
  return ::access("/usr/bin/ffmpeg", X_OK) == 0 && ::access("/usr/bin/ffprobe", X_OK) == 0;
}

struct SourceCase {
  const char* name;
  const char* encode;  // ffmpeg's output options: the encoder's defaults, B-frames on
  const char* extension;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

const SourceCase kSources[] = {
    {"x264_mp4", "-c:v libx264 -pix_fmt yuv420p", "mp4"},
    {"x264_ts", "-c:v libx264 -pix_fmt yuv420p -f mpegts", "ts"},
    // Matroska gives the first packets no decoding time.
    {"x264_mkv", "-c:v libx264 -pix_fmt yuv420p", "mkv"},
    {"x265_mp4", "-c:v libx265 -pix_fmt yuv420p -x265-params log-level=none", "mp4"},
};

// The modes in which ffmpeg turns a file's pictures into frames.
const char* const kModes[] = {"", "-fps_mode passthrough"};

// The hash of each decoded picture of a file, in the order ffmpeg gives them in `mode`.
std::vector<std::string> Framemd5(const std::string& file, const std::string& mode) {
  const ProgramResult run =
      RunProgram("ffmpeg -nostdin -v error -i " + Quote(file) + " " + mode + " -f framemd5 - 2>&1");
  std::vector<std::string> hashes;
  for (const std::string& line : Lines(run.output)) {
    if (line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    hashes.push_back(comma == std::string::npos ? line : line.substr(comma + 2));
  }
  return hashes;
}

// The presentation time of each decoded picture, in display order, in seconds.
std::vector<double> PictureTimes(const std::string& file) {
  const ProgramResult run = RunProgram(
      "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time -of "
      "csv=p=0 " +
      Quote(file));
  std::vector<double> times;
  for (const std::string& line : Lines(run.output)) times.push_back(std::stod(line));
  return times;
}

// True when some packet of the file is presented at another time than it is decoded.
bool IsReordered(const std::string& file) {
  const ProgramResult run =
      RunProgram("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts -of csv=p=0 " +
                 Quote(file));
  for (const std::string& line : Lines(run.output)) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos && line.substr(0, comma) != line.substr(comma + 1)) return true;
  }
  return false;
}

// Every picture of a file as ffmpeg decodes it to 4:2:0 (a PNG is converted on the way).
std::vector<dvrtest::Picture> PicturesOf(const std::string& file) {
  const std::string raw = file + ".yuv";
  RunProgram("ffmpeg -nostdin -v error -y -i " + Quote(file) +
             " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + Quote(raw) + " 2>&1");
  const std::vector<uint8_t> bytes = ReadHostFile(raw);
  const size_t luma = size_t{kWidth} * kHeight;
  const size_t chroma = luma / 4;
  std::vector<dvrtest::Picture> pictures;
  for (size_t at = 0; at + luma + 2 * chroma <= bytes.size(); at += luma + 2 * chroma) {
    dvrtest::Picture p;
    p.width = kWidth;
    p.height = kHeight;
    p.y.assign(bytes.begin() + at, bytes.begin() + at + luma);
    p.u.assign(bytes.begin() + at + luma, bytes.begin() + at + luma + chroma);
    p.v.assign(bytes.begin() + at + luma + chroma, bytes.begin() + at + luma + 2 * chroma);
    pictures.push_back(std::move(p));
  }
  return pictures;
}

// "2027-01-03 20:42:50.470" within a line, after `before`: microseconds since 1970 GMT.
int64_t TimeAfter(const std::string& line, const std::string& before) {
  const size_t at = line.find(before);
  if (at == std::string::npos || line.size() < at + before.size() + 23) return -1;
  const std::string text = line.substr(at + before.size(), 23);
  return int64_t{tool::ParseTime(nullptr, text.substr(0, 19), "time")} * 1000000 +
         std::stoi(text.substr(20, 3)) * 1000;
}

class ReorderedVideoTest : public ::testing::TestWithParam<SourceCase> {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    source_ = home_.path() + "/source." + GetParam().extension;
    const ProgramResult made = RunProgram(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(kWidth) + "x" +
        std::to_string(kHeight) + ":rate=" + std::to_string(kFps) + " -frames:v " +
        std::to_string(kFrames) + " " + GetParam().encode + " " + Quote(source_) + " 2>&1");
    if (made.exitCode != 0) GTEST_SKIP() << GetParam().name << " cannot be made: " << made.output;
    ASSERT_TRUE(IsReordered(source_)) << "the encoder made no B-frames";
    const ProgramResult imported =
        RunToolOutput({"import", source_, "--camera", "1", "--home", home_.path()});
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    // "imported 500 frames (...) of <file> as camera 1, <from> to <to>"
    const std::string summary = Lines(imported.output).at(0);
    const size_t comma = summary.rfind(", ");
    ASSERT_TRUE(comma != std::string::npos && summary.size() >= comma + 44) << summary;
    fromSecond_ = tool::ParseTime(nullptr, summary.substr(comma + 2, 19), "from");
    toSecond_ = tool::ParseTime(nullptr, summary.substr(comma + 25, 19), "to");
  }

  // The whole recording as a clip; its first picture's time as the export names it.
  int64_t ExportAll(const std::string& clip) {
    const ProgramResult run =
        RunToolOutput({"export", "--home", home_.path(), "--camera", "1", "--from",
                       tool::FormatTime(nullptr, fromSecond_), "--to",
                       tool::FormatTime(nullptr, toSecond_ + 2), "-o", clip});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return TimeAfter(run.output, "camera 1, ");
  }

  dvrtest::TempDir home_;
  std::string source_;
  int32_t fromSecond_ = 0;
  int32_t toSecond_ = 0;
};

TEST_P(ReorderedVideoTest, TheClipDecodesToTheSourcesPicturesAtTheirTimes) {
  const std::string clip = home_.path() + "/clip.mp4";
  ExportAll(clip);
  for (const char* mode : kModes) {
    SCOPED_TRACE(std::string("ffmpeg ") + (*mode ? mode : "by default"));
    const std::vector<std::string> expected = Framemd5(source_, mode);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
    const std::vector<std::string> got = Framemd5(clip, mode);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t n = 0; n < got.size(); ++n) EXPECT_EQ(got[n], expected[n]) << "frame " << n;
  }
  const std::vector<double> expected = PictureTimes(source_);
  const std::vector<double> got = PictureTimes(clip);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t n = 0; n < got.size(); ++n)
    EXPECT_NEAR(got[n] - got[0], expected[n] - expected[0], 0.001) << "frame " << n;
}

// Snapshots at whole seconds inside groups of pictures: the picture is the source's of the time
// the snapshot prints, and that time is the last picture's at or before the moment asked.
TEST_P(ReorderedVideoTest, ASnapshotShowsThePictureOfTheTimeItNames) {
  const int64_t firstUs = ExportAll(home_.path() + "/clip.mp4");
  ASSERT_GT(firstUs, 0);
  const std::vector<dvrtest::Picture> source = PicturesOf(source_);
  ASSERT_EQ(source.size(), static_cast<size_t>(kFrames));
  for (int32_t second : {fromSecond_ + 3, fromSecond_ + 7, fromSecond_ + 12}) {
    const std::string at = tool::FormatTime(nullptr, second);
    SCOPED_TRACE(at);
    const std::string png = home_.path() + "/at" + std::to_string(second) + ".png";
    const ProgramResult run =
        RunToolOutput({"snapshot", "--home", home_.path(), "--camera", "1", "--at", at, "-o", png});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const int64_t shownUs = TimeAfter(run.output, "camera 1 at ");
    const int64_t atUs = int64_t{second} * 1000000;
    EXPECT_LE(shownUs, atUs) << run.output;
    // The printed time is cut to the millisecond: it may read up to 1 ms below the picture's.
    EXPECT_GT(shownUs, atUs - 1000000 / kFps - 1000) << run.output;
    const long frame = std::lround(double(shownUs - firstUs) * kFps / 1e6);
    ASSERT_GE(frame, 0);
    ASSERT_LT(frame, kFrames);

    const std::vector<dvrtest::Picture> shown = PicturesOf(png);
    ASSERT_EQ(shown.size(), 1u);
    long best = -1;
    double bestPsnr = -1;
    for (size_t n = 0; n < source.size(); ++n) {
      const double psnr = dvrtest::Psnr(shown[0], source[n]);
      if (psnr > bestPsnr) {
        bestPsnr = psnr;
        best = static_cast<long>(n);
      }
    }
    EXPECT_EQ(best, frame) << run.output << " (" << bestPsnr << " dB)";
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ReorderedVideoTest, ::testing::ValuesIn(kSources),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tooltest
