// The frame sources behind the one interface: the test-pattern camera and the libavformat source
// give their camera's frames from the first time they are started at, with their format and
// picture size, and answer their end or their stop, again when asked again. ffmpeg makes the
// file; without it the file source's cases are skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/FrameSource.h"
#include "app/RecordedFrame.h"
#include "app/TestPatternCamera.h"
#include "app/VideoSource.h"
#include "support/TempDir.h"

namespace {

constexpr char kFfmpeg[] = "/usr/bin/ffmpeg";
constexpr int64_t kFirstUs = 1'800'000'000'000'000;  // 2027-01-15 08:00:00 GMT
constexpr int kFps = 10;
constexpr int kFrames = 20;

using Step = tool::FrameSource::Step;

// Every frame a source gives until it answers otherwise, and that answer.
struct Given {
  std::vector<tool::SourceFrame> frames;
  Step last = Step::kFrame;
};

Given Drain(tool::FrameSource* source, size_t most = 1000) {
  Given given;
  tool::SourceFrame frame;
  while (given.frames.size() < most) {
    given.last = source->Next(&frame);
    if (given.last != Step::kFrame) break;
    given.frames.push_back(frame);
  }
  return given;
}

// The frames are camera `camera`'s at kFps from kFirstUs, a key frame every `gop`.
void ExpectFrames(const std::vector<tool::SourceFrame>& frames, int camera, uint8_t format,
                  int gop) {
  for (size_t n = 0; n < frames.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const tool::SourceFrame& frame = frames[n];
    EXPECT_EQ(frame.camera, camera);
    EXPECT_EQ(frame.timeUs, kFirstUs + static_cast<int64_t>(n) * 1'000'000 / kFps);
    EXPECT_EQ(frame.presentationOffsetUs, 0);
    EXPECT_EQ(frame.key, n % gop == 0);
    EXPECT_EQ(frame.imageFormat, format);
    EXPECT_EQ(frame.width, 160);
    EXPECT_EQ(frame.height, 96);
    EXPECT_FALSE(frame.video.empty());
  }
}

TEST(FrameSourceTest, TheTestPatternCameraGivesItsPicturesFromItsStart) {
  tool::TestPatternCamera camera(3, 160, 96, kFps, kFormatH264, nullptr);
  camera.Start(kFirstUs);
  const Given given = Drain(&camera, kFrames);
  ASSERT_EQ(given.frames.size(), static_cast<size_t>(kFrames));  // it has no end
  ExpectFrames(given.frames, 3, kFormatH264, kFps);
}

// An H.264 file of kFrames frames at kFps, a key frame every 5, made by ffmpeg in `dir`; empty
// when ffmpeg cannot make it.
std::string MakeFile(const dvrtest::TempDir& dir) {
  const std::string file = dir.path() + "/source.mp4";
  const std::string command =
      std::string(kFfmpeg) + " -nostdin -v error -y -f lavfi -i testsrc=size=160x96:rate=10 " +
      "-frames:v 20 -c:v libx264 -bf 0 -g 5 -pix_fmt yuv420p '" + file + "' 2>/dev/null";
  return std::system(command.c_str()) == 0 ? file : "";
}

TEST(FrameSourceTest, TheFileSourceGivesItsPacketsFromItsStartAndThenItsEnd) {
  if (::access(kFfmpeg, X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
  dvrtest::TempDir dir;
  const std::string file = MakeFile(dir);
  ASSERT_FALSE(file.empty());
  tool::VideoSource source(file, 6);
  source.Start(kFirstUs);
  const Given given = Drain(&source);
  EXPECT_EQ(given.last, Step::kEnd);
  ASSERT_EQ(given.frames.size(), static_cast<size_t>(kFrames));
  ExpectFrames(given.frames, 6, kFormatH264, 5);
  tool::SourceFrame frame;
  EXPECT_EQ(source.Next(&frame), Step::kEnd);
}

TEST(FrameSourceTest, TheFileSourceAnswersItsStop) {
  if (::access(kFfmpeg, X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
  dvrtest::TempDir dir;
  const std::string file = MakeFile(dir);
  ASSERT_FALSE(file.empty());
  size_t taken = 0;
  tool::VideoSource source(file, 0, [&taken] { return taken >= 3; });
  source.Start(kFirstUs);
  tool::SourceFrame frame;
  for (; taken < 3; ++taken) ASSERT_EQ(source.Next(&frame), Step::kFrame);
  EXPECT_EQ(source.Next(&frame), Step::kStopped);
  EXPECT_EQ(source.Next(&frame), Step::kStopped);
}

}  // namespace
