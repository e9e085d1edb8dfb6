// What export and snapshot do with the file -o names, run as an operator would and judged by
// ffprobe and ffmpeg: the container or picture format its extension names (or a clear refusal),
// standard output for "-", an existing file kept unless --force, and a clip or picture that
// only takes the name once whole, so that a kill or a full disk leaves the previous file as it
// was and nothing beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/TimeText.h"
#include "support/TempDir.h"
#include "support/TestVideo.h"
#include "support/ZoneScope.h"
#include "tool/ProgramRun.h"
#include "tool/ToolRecording.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// Builds the command as text without running it, for the tests that put a pipe, a redirection or a
// size limit around the tool. Each word passes through Quote, as the text goes to a shell.
std::string ToolLine(const std::vector<std::string>& args) {
  std::string line = Quote(DVRSTORE_TOOL_PATH);
  for (const std::string& arg : args) line += " " + Quote(arg);
  return line;
}

// ffprobe's value of one entry ("format=format_name", "stream=codec_name") of a file.
std::string Probe(const std::string& path, const std::string& entry) {
  const ProgramResult run = RunProgram("ffprobe -v error -show_entries " + entry +
                                       " -of default=noprint_wrappers=1:nokey=1 " + Quote(path));
  // Takes the first value when there are several. No output gives an empty string, which then
  // fails the caller's comparison.
  return Lines(run.output).empty() ? "" : Lines(run.output)[0];
}

// A directory iterator has no fixed order, so the names are sorted to compare with a list. A
// leftover temporary file would show up here too.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadHostString(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadHostFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Stands for a file that was there before the command. No clip or picture has these 8 bytes, so
// finding them again proves that the file was left alone.
const std::vector<uint8_t> kPrevious = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};

// One camera's recording in a home of its own, and the folder the outputs go to.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
    if (::access("/usr/bin/ffprobe", X_OK) != 0) GTEST_SKIP() << "no ffprobe";
    RecordingPlan plan;
    plan.seconds = 3;
    plan.imageFormat = kFormatMjpeg;  // large frames: the clip grows past a few KiB
    recording_ = std::make_unique<ToolRecording>(plan);
    out_ = home_.path() + "/out";
    fs::create_directories(out_);
  }

  // export of frames [0, 20) into `output`, with more arguments.
  std::vector<std::string> Export(const std::string& output,
                                  std::vector<std::string> more = {}) const {
    // The end is exclusive: frames 0 to 19 go into the clip. The home must stay at index 2, where
    // a test replaces it to export from another recording.
    std::vector<std::string> args = {"export",
                                     "--home",
                                     home_.path(),
                                     "--from",
                                     tool::FormatTime(nullptr, recording_->SecondOf(0)),
                                     "--to",
                                     tool::FormatTime(nullptr, recording_->SecondOf(20)),
                                     "--camera",
                                     "1",
                                     "-o",
                                     output};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::vector<std::string> Snapshot(const std::string& output,
                                    std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"snapshot",
                                     "--home",
                                     home_.path(),
                                     "--at",
                                     tool::FormatTime(nullptr, recording_->SecondOf(15)),
                                     "--camera",
                                     "1",
                                     "-o",
                                     output};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // What ffmpeg decodes of the recorded frames [0, 20).
  std::vector<std::string> RecordedHashes() const {
    // The JPEG bytes of the 20 frames laid end to end are a raw MJPEG stream. Decoding it in the
    // same way as a clip makes the two lists of hashes comparable picture by picture.
    std::vector<uint8_t> raw;
    for (int n = 0; n < 20; ++n)
      raw.insert(raw.end(), recording_->Frames(0)[n].bytes.begin(),
                 recording_->Frames(0)[n].bytes.end());
    // Written beside out_, not in it, so that it does not count as an output.
    const std::string path = home_.path() + "/recorded.mjpeg";
    WriteHostFile(path, raw);
    return DecodedHashes(path, "mjpeg");
  }

  // Members are built in this order and destroyed in reverse, so the zone is fixed before any time
  // is formatted and the home outlives the recording.
  dvrtest::ZoneScope zone_{"UTC0"};
  dvrtest::TempHome home_;
  std::unique_ptr<ToolRecording> recording_;
  std::string out_;
};

TEST_F(OutputFileTest, AClipIsWrittenInTheContainerItsExtensionNames) {
  struct Case {
    const char* name;
    const char* formatName;  // ffprobe's
  };
  // ffprobe names the reader, not the file type: mp4 and mov share one, so they give the same
  // text. clip.MKV shows that the case of the extension does not matter.
  const Case cases[] = {
      {"clip.mp4", "mov,mp4,m4a,3gp,3g2,mj2"}, {"clip.MKV", "matroska,webm"},
      {"clip.mov", "mov,mp4,m4a,3gp,3g2,mj2"}, {"clip.avi", "avi"},
      {"clip", "mov,mp4,m4a,3gp,3g2,mj2"},  // no extension: mp4, as before
  };
  const std::vector<std::string> recorded = RecordedHashes();
  // Without this, two empty lists of hashes would pass as equal below.
  ASSERT_EQ(recorded.size(), 20u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = out_ + "/" + c.name;
    const ProgramResult run = RunToolProgram(Export(clip));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Probe(clip, "format=format_name"), c.formatName);
    EXPECT_EQ(DecodedHashes(clip), recorded);
  }
  // H.264 goes into MPEG-TS, which cannot hold MJPEG.
  RecordingPlan plan;
  plan.seconds = 3;
  // Made before the recording, which is given no path; the export below looks for the recording in
  // this home.
  dvrtest::TempHome h264Home;
  ToolRecording h264(plan);
  const std::string ts = out_ + "/clip.ts";
  std::vector<std::string> args = Export(ts);
  args[2] = h264Home.path();
  const ProgramResult run = RunToolProgram(args);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(Probe(ts, "format=format_name"), "mpegts");
  EXPECT_EQ(DecodedHashes(ts).size(), 20u);
}

TEST_F(OutputFileTest, APictureIsPngOrJpegByItsExtension) {
  struct Case {
    const char* name;
    const char* codec;  // ffprobe's
  };
  // Case does not matter, and a name without an extension gets a PNG. ffprobe calls the codec of a
  // JPEG file mjpeg.
  for (const Case& c : {Case{"shot.png", "png"}, Case{"shot.jpg", "mjpeg"},
                        Case{"shot.JPEG", "mjpeg"}, Case{"shot", "png"}}) {
    SCOPED_TRACE(c.name);
    const std::string shot = out_ + "/" + c.name;
    const ProgramResult run = RunToolProgram(Snapshot(shot));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Probe(shot, "stream=codec_name"), c.codec);
    EXPECT_EQ(Probe(shot, "stream=width"), std::to_string(dvrtest::kTestVideoWidth));
  }
}

TEST_F(OutputFileTest, ADashWritesTheFileToStandardOutputAndTheSummaryToStandardError) {
  const std::vector<std::string> recorded = RecordedHashes();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* codec;
  };
  const Case cases[] = {{"export", Export("-"), "mjpeg"}, {"snapshot", Snapshot("-"), "png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string piped = out_ + "/piped";
    const std::string summary = out_ + "/summary";
    // Through a pipe, which cannot seek.
    const ProgramResult run = RunProgram("cd " + Quote(out_) + " && " + ToolLine(c.args) + " 2>" +
                                         Quote(summary) + " | cat > " + Quote(piped));
    // The shell answers with the code of cat, the last command of the pipe; how the tool fared
    // shows in the summary and the piped file.
    EXPECT_EQ(run.exitCode, 0);
    // The command runs inside out_, so a "-" taken as a plain file name would have made a file
    // there.
    EXPECT_FALSE(fs::exists(out_ + "/-"));
    const std::vector<std::string> said = Lines(ReadHostString(summary));
    ASSERT_EQ(said.size(), 1u);
    // The summary begins with the output's name, here the dash. Being in a file of its own, it
    // cannot mix with the bytes of the clip.
    EXPECT_EQ(said[0].rfind("-: ", 0), 0u) << said[0];
    EXPECT_EQ(Probe(piped, "stream=codec_name"), c.codec);
    if (std::string(c.what) == "export") {
      EXPECT_EQ(Probe(piped, "format=format_name"), "mov,mp4,m4a,3gp,3g2,mj2");
      EXPECT_EQ(DecodedHashes(piped), recorded);
    }
  }
}

TEST_F(OutputFileTest, NamesWithoutAFormatAreRefusedAndNothingIsMade) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string named;
  };
  // A name whose extension does not suit the command is bad usage and answers 2. For clip.ts the
  // name is fine and only the recorded MJPEG does not fit, and a folder is found only on disk, so
  // these answer 1. A folder is refused even with --force.
  const Case cases[] = {
      {Export(out_ + "/clip.jpg"), 2, out_ + "/clip.jpg"},
      {Export(out_ + "/clip.wav"), 2, out_ + "/clip.wav"},
      {Export(out_ + "/clip.foo"), 2, out_ + "/clip.foo"},
      {Export(out_ + "/clip.ts"), 1, "mjpeg video cannot go into a mpegts clip"},
      {Snapshot(out_ + "/shot.gif"), 2, out_ + "/shot.gif"},
      {Snapshot(out_ + "/shot.mp4"), 2, out_ + "/shot.mp4"},
      {Export(out_, {"--force"}), 1, out_ + " is a folder"},
      {Snapshot(out_, {"--force"}), 1, out_ + " is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const ProgramResult run = RunToolProgram(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_EQ(Lines(run.output).size(), 1u) << run.output;
    EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
    EXPECT_EQ(FilesIn(out_), std::vector<std::string>{});
  }
}

TEST_F(OutputFileTest, AnExistingFileIsKeptUnlessForced) {
  for (const bool isExport : {true, false}) {
    SCOPED_TRACE(isExport ? "export" : "snapshot");
    const std::string path = out_ + (isExport ? "/clip.mp4" : "/shot.png");
    WriteHostFile(path, kPrevious);
    const auto command = [&](std::vector<std::string> more) {
      return isExport ? Export(path, more) : Snapshot(path, more);
    };
    const ProgramResult refused = RunToolProgram(command({}));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(Lines(refused.output).size(), 1u) << refused.output;
    EXPECT_NE(refused.output.find(path + " exists already; --force replaces it"), std::string::npos)
        << refused.output;
    EXPECT_EQ(ReadHostFile(path), kPrevious);

    const ProgramResult forced = RunToolProgram(command({"--force"}));
    EXPECT_EQ(forced.exitCode, 0) << forced.output;
    EXPECT_EQ(Probe(path, "stream=codec_name"), isExport ? "mjpeg" : "png");
    EXPECT_EQ(FilesIn(out_), std::vector<std::string>{fs::path(path).filename().string()});
    // Cleared for the next round, whose FilesIn must find its own file alone.
    fs::remove(path);
  }
}

// The file size limit stands in for both: past it a write kills the program (SIGXFSZ), or, with
// that signal ignored, fails as on a full disk (EFBIG).
TEST_F(OutputFileTest, AKillOrAFullDiskLeavesThePreviousFileAndNothingBesideIt) {
  const std::string path = out_ + "/clip.mp4";
  ASSERT_EQ(RunToolProgram(Export(path)).exitCode, 0);
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
  const uintmax_t whole = fs::file_size(path);
  // Below the clip, above what the settings' log index takes (32 KiB).
  const uintmax_t limit = whole / 2;
  // A clip of 100000 bytes gives a limit of 50000, above 40960, and passes; one of 80000 gives
  // 40000 and stops the test, as the limit might then strike the log index and not the clip.
  ASSERT_GT(limit, 40u * 1024) << "the clip is too small to be cut: " << whole << " bytes";
  struct Case {
    const char* what;
    // Put in front of the command. Empty leaves the default action, which ends the process; trap
    // with an empty string ignores the signal, and an ignored signal stays ignored in the programs
    // the shell starts.
    const char* signal;  // the shell's disposition of SIGXFSZ
    bool killed;
  };
  for (const Case& c : {Case{"a kill", "", true}, Case{"a full disk", "trap '' XFSZ; ", false}}) {
    SCOPED_TRACE(c.what);
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(existing ? "over a file" : "a new name");
      if (existing)
        WriteHostFile(path, kPrevious);
      else
        fs::remove(path);
      const ProgramResult run =
          RunProgram(std::string(c.signal) + "prlimit --fsize=" + std::to_string(limit) + " " +
                     ToolLine(Export(path, {"--force"})) + " 2>&1");
      if (c.killed) {
        // A shell reports a command ended by a signal as 128 plus its number: on x86 Linux SIGXFSZ
        // is 25, which gives 153.
        EXPECT_EQ(run.exitCode, 128 + SIGXFSZ) << run.output;
      } else {
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(Lines(run.output).size(), 1u) << run.output;
        EXPECT_NE(run.output.find("cannot write " + path + ": File too large"), std::string::npos)
            << run.output;
      }
      if (existing) {
        // Even --force must not touch the old file before the new one is whole.
        EXPECT_EQ(ReadHostFile(path), kPrevious);
        EXPECT_EQ(FilesIn(out_), std::vector<std::string>{"clip.mp4"});
      } else {
        EXPECT_EQ(FilesIn(out_), std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
}  // namespace tooltest
