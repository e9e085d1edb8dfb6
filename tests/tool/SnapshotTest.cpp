// dvrstore snapshot: the PNG of a camera at a moment is the recorded picture of the frame shown
// then, a key frame decoded as it is and a dependent frame decoded from its key frame on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Tool.h"
#include "app/TimeText.h"
#include "support/TempDir.h"
#include "support/TestVideo.h"
#include "tool/ProgramRun.h"
#include "tool/ToolRecording.h"

namespace tooltest {
namespace {

// Two cameras of 3 s at 10 fps with a key frame every 6 frames and boxes of 16 records: whole
// second 0 shows frame 0 (a key frame), second 1 frame 10 (dependent on frame 6, which lies in the
// box before), second 2 frame 20 (dependent on frame 18 of the same box).
RecordingPlan ThreeSecondPlan(int cameras = 2) {
  RecordingPlan plan;
  plan.cameras = cameras;
  plan.seconds = 3;
  plan.fps = 10;
  plan.gop = 6;
  plan.framesPerBox = 16;
  return plan;
}

// The PNG at `path` as a 4:2:0 picture, converted by ffmpeg.
std::optional<dvrtest::Picture> ReadPng(const std::string& path, int width, int height) {
  const std::string yuv = path + ".yuv";
  const ProgramResult convert = RunProgram("ffmpeg -v error -y -i " + Quote(path) +
                                           " -f rawvideo -pix_fmt yuv420p " + Quote(yuv) + " 2>&1");
  if (convert.exitCode != 0) return std::nullopt;
  const std::vector<uint8_t> bytes = ReadHostFile(yuv);
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  if (bytes.size() != luma + 2 * chroma) return std::nullopt;
  dvrtest::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.y.assign(bytes.begin(), bytes.begin() + luma);
  picture.u.assign(bytes.begin() + luma, bytes.begin() + luma + chroma);
  picture.v.assign(bytes.begin() + luma + chroma, bytes.end());
  return picture;
}

struct CodecCase {
  int imageFormat;
  const char* name;
};

void PrintTo(const CodecCase& codec, std::ostream* out) { *out << codec.name; }

class SnapshotTest : public ::testing::TestWithParam<CodecCase> {
 protected:
  void SetUp() override {
    if (!dvrtest::CanEncode(GetParam().imageFormat))
      GTEST_SKIP() << GetParam().name << " cannot be encoded here";
    RecordingPlan plan = ThreeSecondPlan();
    plan.imageFormat = GetParam().imageFormat;
    recording_ = std::make_unique<ToolRecording>(plan);
  }

  int Snapshot(const std::string& at, int camera, const std::string& output) {
    return tool::RunTool({"dvrstore", "snapshot", "--home", home_.path(), "--at", at, "--camera",
                          std::to_string(camera), "-o", output});
  }

  dvrtest::TempHome home_;
  std::unique_ptr<ToolRecording> recording_;
};

TEST_P(SnapshotTest, ThePictureIsTheRecordedFrameShownAtThatMoment) {
  struct Case {
    const char* what;
    int frame;       // the frame shown at the moment
    double minPsnr;  // the PNG's RGB, turned back into 4:2:0, loses a little
  };
  const Case cases[] = {
      {"a key frame", 0, 40.0},
      {"a dependent frame whose key frame lies in the box before", 10, 30.0},
      {"a dependent frame", 20, 30.0},
  };
  constexpr int kCamera = 1;
  const std::vector<dvrtest::EncodedFrame>& frames = recording_->Frames(kCamera);
  const std::vector<dvrtest::Picture> decoded =
      dvrtest::DecodeSequence(GetParam().imageFormat, frames);
  ASSERT_EQ(decoded.size(), frames.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(frames[c.frame].key, c.frame == 0);
    ASSERT_EQ(recording_->TimeUs(c.frame) % 1000000, 0);
    const std::string png = home_.path() + "/frame" + std::to_string(c.frame) + ".png";
    const int32_t second = recording_->SecondOf(c.frame);
    ASSERT_EQ(Snapshot(tool::FormatTime(nullptr, second), kCamera + 1, png), 0);
    const ProgramResult probe = RunProgram(
        "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + Quote(png));
    EXPECT_EQ(probe.output, "png,320,240\n");
    std::optional<dvrtest::Picture> picture =
        ReadPng(png, dvrtest::kTestVideoWidth, dvrtest::kTestVideoHeight);
    ASSERT_TRUE(picture);
    const double psnr = dvrtest::Psnr(*picture, decoded[c.frame]);
    std::printf("snapshot of frame %d: %.1f dB (next frame %.1f dB)\n", c.frame, psnr,
                dvrtest::Psnr(*picture, decoded[c.frame + 1]));
    EXPECT_GE(psnr, c.minPsnr);
    // The pattern moves from frame to frame: the picture is this frame's, not a neighbour's.
    if (c.frame > 0) {
      EXPECT_GT(psnr, dvrtest::Psnr(*picture, decoded[c.frame - 1]) + 3);
    }
    EXPECT_GT(psnr, dvrtest::Psnr(*picture, decoded[c.frame + 1]) + 3);
  }
}

TEST_P(SnapshotTest, BadValuesGiveOneLineNamingTheValue) {
  const int32_t start = recording_->SecondOf(0);
  const std::string png = home_.path() + "/frame.png";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // replace or add to the sound command line
    int exitCode;
    std::string named;
  };
  const Case cases[] = {
      {"a moment before the recording",
       {"--at", tool::FormatTime(nullptr, start - 60)},
       1,
       "lies before the recording of camera 1"},
      {"a moment after the recording",
       {"--at", tool::FormatTime(nullptr, start + 60)},
       1,
       "lies after the recording of camera 1"},
      {"a camera not recorded", {"--camera", "3"}, 1, "camera 3 has no recorded frame"},
      {"camera 0", {"--camera", "0"}, 2, "--camera 0"},
      {"a moment that does not parse", {"--at", "noon"}, 2, "noon"},
      {"an output that cannot be written",
       {"-o", home_.path() + "/missing/frame.png"},
       1,
       home_.path() + "/missing/frame.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"snapshot",
                                     "--home",
                                     home_.path(),
                                     "--camera",
                                     "1",
                                     "--at",
                                     tool::FormatTime(nullptr, start + 1),
                                     "-o",
                                     png};
    for (size_t i = 0; i + 1 < c.args.size(); i += 2) {
      auto found = std::find(args.begin(), args.end(), c.args[i]);
      if (found != args.end()) {
        *(found + 1) = c.args[i + 1];
      } else {
        args.push_back(c.args[i]);
        args.push_back(c.args[i + 1]);
      }
    }
    const ProgramResult run = RunToolProgram(args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(lines[0].rfind("dvrstore: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
  }
  EXPECT_FALSE(std::filesystem::exists(png));
}

const CodecCase kCodecs[] = {
    {kFormatH264, "h264"},
    {kFormatMpeg4, "mpeg4"},
};

INSTANTIATE_TEST_SUITE_P(Codecs, SnapshotTest, ::testing::ValuesIn(kCodecs),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace tooltest
