// dvrstore export and snapshot over a store whose oldest box has lost its files while the event
// rings and the box lists still name it: the commands pass over what is gone and play what is
// kept, and a time that only the lost box held is said to lie before the recording still kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/CameraPlayback.h"
#include "app/TimeText.h"
#include "platform/Env.h"
#include "support/TempDir.h"
#include "tool/ProgramRun.h"
#include "tool/ToolRecording.h"

namespace tooltest {
namespace {

// One camera of 8 s at 10 fps with a key frame a second, boxes of 25 records: box 1 holds frames
// 0 to 24 (key frames 0, 10 and 20), box 2 frames 25 to 49 (key frames 30 and 40), and so on.
RecordingPlan EightSecondPlan() {
  RecordingPlan plan;
  plan.seconds = 8;
  plan.fps = 10;
  plan.gop = 10;
  plan.framesPerBox = 25;
  return plan;
}

struct LostFiles {
  const char* name;
  std::vector<const char*> extensions;  // of the first box's files removed
};

void PrintTo(const LostFiles& lost, std::ostream* out) { *out << lost.name; }

class MissingBoxTest : public ::testing::TestWithParam<LostFiles> {
 protected:
  void SetUp() override {
    if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
    recording_ = std::make_unique<ToolRecording>(EightSecondPlan());
    ASSERT_GE(recording_->boxes(), 3);
    const std::string base = ToolRecording::DataFolder() + "\\00000001";
    for (const char* extension : GetParam().extensions)
      ASSERT_TRUE(dvr::Env::Default()->DeleteFile(base + extension));
  }

  ProgramResult Run(std::vector<std::string> args, bool output) {
    args.insert(args.end(), {"--home", home_.path(), "--camera", "1"});
    return output ? RunToolOutput(args) : RunToolProgram(args);
  }

  dvrtest::TempHome home_;
  std::unique_ptr<ToolRecording> recording_;
};

TEST_P(MissingBoxTest, AnExportFromTheStartBeginsWithTheFirstKeyFrameKept) {
  const std::string clip = home_.path() + "/clip.mp4";
  const std::vector<std::string> args = {"export",
                                         "--from",
                                         tool::FormatTime(nullptr, recording_->SecondOf(0)),
                                         "--to",
                                         tool::FormatTime(nullptr, recording_->SecondOf(40)),
                                         "-o",
                                         clip};
  const ProgramResult run = Run(args, true);
  ASSERT_EQ(run.exitCode, 0) << Run(args, false).output;
  // Frames 30 to 39: box 2 begins with the dependent frames 25 to 29.
  EXPECT_EQ(run.output, clip + ": 10 frames of camera 1, " +
                            tool::FormatTimeUs(nullptr, recording_->TimeUs(30)) + " to " +
                            tool::FormatTimeUs(nullptr, recording_->TimeUs(40)) +
                            " (1.000 s), h264 " + std::to_string(dvrtest::kTestVideoWidth) + "x" +
                            std::to_string(dvrtest::kTestVideoHeight) + "\n");
  if (::access("/usr/bin/ffprobe", X_OK) == 0) {
    EXPECT_EQ(RunProgram("ffprobe -v error " + Quote(clip) + " 2>&1").output, "");
  }
}

TEST_P(MissingBoxTest, TimesOfTheLostBoxLieBeforeTheRecordingKept) {
  const std::string kept = tool::FormatTimeUs(nullptr, recording_->TimeUs(25)) + " to " +
                           tool::FormatTimeUs(nullptr, recording_->TimeUs(79));
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"export", "--from", tool::FormatTime(nullptr, recording_->SecondOf(0)), "--to",
        tool::FormatTime(nullptr, recording_->SecondOf(20)), "-o", home_.path() + "/clip.mp4"},
       "dvrstore: --from " + tool::FormatTime(nullptr, recording_->SecondOf(0)) +
           " lies before the oldest recording still kept: camera 1's recording now spans " + kept},
      {{"snapshot", "--at", tool::FormatTime(nullptr, recording_->SecondOf(10)), "-o",
        home_.path() + "/at.png"},
       "dvrstore: --at " + tool::FormatTime(nullptr, recording_->SecondOf(10)) +
           " lies before the oldest recording still kept: camera 1's recording now spans " + kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ProgramResult run = Run(c.args, false);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, c.line + "\n");
  }
}

TEST_P(MissingBoxTest, ASnapshotInTheFirstBoxKeptShowsItsFrame) {
  const std::string picture = home_.path() + "/at.png";
  const ProgramResult run =
      Run({"snapshot", "--at", tool::FormatTime(nullptr, recording_->SecondOf(30)), "-o", picture},
          true);
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, picture + ": camera 1 at " +
                            tool::FormatTimeUs(nullptr, recording_->TimeUs(30)) + ", " +
                            std::to_string(dvrtest::kTestVideoWidth) + "x" +
                            std::to_string(dvrtest::kTestVideoHeight) + ", a key frame\n");
}

INSTANTIATE_TEST_SUITE_P(LostFiles, MissingBoxTest,
                         ::testing::Values(LostFiles{"both_files", {".bix", ".box"}},
                                           LostFiles{"the_frame_file", {".box"}},
                                           LostFiles{"the_index_file", {".bix"}}),
                         [](const ::testing::TestParamInfo<LostFiles>& testCase) {
                           return std::string(testCase.param.name);
                         });

}  // namespace
}  // namespace tooltest
