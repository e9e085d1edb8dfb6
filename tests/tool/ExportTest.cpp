// dvrstore export, judged by Debian's ffprobe and ffmpeg: the clip probes clean, holds the frames
// of the span from the key frame before it, its pictures are the recorded ones and its packets
// the recorded bytes; from the recording itself and from a center's copies.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Tool.h"
#include "ToolError.h"
#include "app/ClipExport.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "playback/RCCenterRemoteSearch.h"
#include "playback/RCSiteRemoteSearch.h"
#include "support/TempDir.h"
#include "tool/OversizedVideo.h"
#include "tool/ProgramRun.h"
#include "tool/ToolRecording.h"

namespace tooltest {
namespace {

using Reader = CBoxManagerReader;

struct CodecCase {
  int imageFormat;
  const char* probeName;  // ffprobe's codec_name
  const char* rawFormat;  // ffmpeg's demuxer of the elementary stream
};

const CodecCase kCodecs[] = {
    {kFormatH264, "h264", "h264"},
    {kFormatMpeg4, "mpeg4", "m4v"},
    {kFormatMjpeg, "mjpeg", "mjpeg"},
    {kFormatH265, "hevc", "hevc"},
};

// Two cameras, 4 s at 10 fps, a key frame every 1.5 s, boxes of 25 records: a clip from second 2
// to second 3 starts at the key frame of 1.5 s (frame 15; MJPEG at frame 20, every frame being a
// key frame), crosses a box and ends at frame 29.
RecordingPlan PlanFor(int imageFormat) {
  RecordingPlan plan;
  plan.cameras = 2;
  plan.seconds = 4;
  plan.fps = 10;
  plan.gop = 15;
  plan.framesPerBox = 25;
  plan.imageFormat = imageFormat;
  return plan;
}
constexpr int kCamera = 1;  // 0-based: "--camera 2"
constexpr int kFromFrame = 20;
constexpr int kEndFrame = 30;

std::string Md5Hex(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// A recorded frame as mp4 stores it: H.264 and H.265 NAL units each behind a four-byte length
// instead of a start code; other codecs unchanged.
std::vector<uint8_t> Mp4Form(int imageFormat, const std::vector<uint8_t>& bytes) {
  if (imageFormat != kFormatH264 && imageFormat != kFormatH265) return bytes;
  std::vector<size_t> starts;  // where each unit's bytes begin
  std::vector<size_t> codes;   // where its start code begins
  for (size_t i = 0; i + 3 <= bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      codes.push_back(i > 0 && bytes[i - 1] == 0 ? i - 1 : i);
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<uint8_t> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? codes[k + 1] : bytes.size();
    const uint32_t length = static_cast<uint32_t>(end - starts[k]);
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), bytes.begin() + starts[k], bytes.begin() + end);
  }
  return out;
}

// The stream entries ffprobe gives for the clip's video, after counting its frames.
std::map<std::string, std::string> ProbeStream(const std::string& clip) {
  const ProgramResult probe = RunProgram(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=codec_name,width,height,nb_read_frames,duration -of default=nw=1 " +
      Quote(clip) + " 2>&1");
  std::map<std::string, std::string> values;
  for (const std::string& line : Lines(probe.output)) {
    const size_t equals = line.find('=');
    values[equals == std::string::npos ? line : line.substr(0, equals)] =
        equals == std::string::npos ? "" : line.substr(equals + 1);
  }
  return values;
}

// The MD5 of each packet of the clip, and whether it is a key frame.
std::vector<std::pair<std::string, bool>> ProbePackets(const std::string& clip) {
  const ProgramResult probe = RunProgram(
      "ffprobe -v error -select_streams v:0 -show_packets -show_data_hash MD5 "
      "-show_entries packet=flags,data_hash " +
      Quote(clip));
  std::vector<std::pair<std::string, bool>> packets;
  for (const std::string& line : Lines(probe.output)) {
    if (line == "[PACKET]") packets.emplace_back();
    if (packets.empty()) continue;
    if (line.rfind("flags=", 0) == 0) packets.back().second = line.size() > 6 && line[6] == 'K';
    if (line.rfind("data_hash=MD5:", 0) == 0) packets.back().first = line.substr(14);
  }
  return packets;
}

void PrintTo(const CodecCase& codec, std::ostream* out) { *out << codec.probeName; }

class ExportTest : public ::testing::TestWithParam<CodecCase> {
 protected:
  void SetUp() override {
    if (!dvrtest::CanEncode(GetParam().imageFormat))
      GTEST_SKIP() << GetParam().probeName << " cannot be encoded here";
    recording_ = std::make_unique<ToolRecording>(PlanFor(GetParam().imageFormat));
  }

  // The camera's last key frame at or before the clip's start.
  int FirstFrame() const {
    int n = kFromFrame;
    while (n > 0 && !recording_->Frames(kCamera)[n].key) --n;
    return n;
  }

  std::string Clip(const std::string& name) const { return home_.path() + "/" + name; }

  int Export(const std::string& clip, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {
        "dvrstore", "export",
        "--home",   home_.path(),
        "--camera", "2",
        "--from",   tool::FormatTime(nullptr, recording_->SecondOf(kFromFrame)),
        "--to",     tool::FormatTime(nullptr, recording_->SecondOf(kEndFrame)),
        "-o",       clip};
    args.insert(args.end(), more.begin(), more.end());
    return tool::RunTool(args);
  }

  // The recorded frames of the clip's span as one elementary stream, and what ffmpeg decodes
  // of it.
  std::vector<std::string> RecordedHashes() const {
    std::vector<uint8_t> raw;
    for (int n = FirstFrame(); n < kEndFrame; ++n) {
      const std::vector<uint8_t>& bytes = recording_->Frames(kCamera)[n].bytes;
      raw.insert(raw.end(), bytes.begin(), bytes.end());
    }
    const std::string path = home_.path() + "/recorded.raw";
    WriteHostFile(path, raw);
    return DecodedHashes(path, GetParam().rawFormat);
  }

  void ExpectTheRecordedSpan(const std::string& clip) {
    const CodecCase& codec = GetParam();
    const ProgramResult check = RunProgram("ffmpeg -v error -i " + Quote(clip) + " -f null - 2>&1");
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.output, "") << "the clip does not decode clean";

    std::map<std::string, std::string> stream = ProbeStream(clip);
    EXPECT_EQ(stream["codec_name"], codec.probeName);
    EXPECT_EQ(stream["width"], std::to_string(dvrtest::kTestVideoWidth));
    EXPECT_EQ(stream["height"], std::to_string(dvrtest::kTestVideoHeight));
    EXPECT_EQ(stream["nb_read_frames"], std::to_string(kEndFrame - FirstFrame()));
    EXPECT_NEAR(std::stod(stream["duration"].empty() ? "0" : stream["duration"]),
                (kEndFrame - FirstFrame()) / 10.0, 0.002);

    const std::vector<std::string> recorded = RecordedHashes();
    ASSERT_EQ(recorded.size(), static_cast<size_t>(kEndFrame - FirstFrame()));
    EXPECT_EQ(DecodedHashes(clip), recorded) << "the clip's pictures are not the recorded ones";

    const auto packets = ProbePackets(clip);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kEndFrame - FirstFrame()));
    for (int n = FirstFrame(); n < kEndFrame; ++n) {
      const dvrtest::EncodedFrame& frame = recording_->Frames(kCamera)[n];
      const std::vector<uint8_t> stored = Mp4Form(codec.imageFormat, frame.bytes);
      EXPECT_EQ(packets[n - FirstFrame()].first, Md5Hex(stored.data(), stored.size()))
          << "packet of frame " << n << " is not the recorded bytes";
      EXPECT_EQ(packets[n - FirstFrame()].second, frame.key) << "key flag of frame " << n;
    }
  }

  dvrtest::TempHome home_;
  std::unique_ptr<ToolRecording> recording_;
};

TEST_P(ExportTest, TheClipHoldsTheRecordedFramesFromTheKeyFrameBeforeTheStart) {
  const std::string clip = Clip("clip.mp4");
  ASSERT_EQ(Export(clip), 0);
  ExpectTheRecordedSpan(clip);
}

// A center that copied every box, record by record and frame by frame, plays the same clip.
TEST_P(ExportTest, ACentersCopiesGiveTheSameClip) {
  const std::string center = home_.Sub("center");
  {
    CConstitutionData catalogue;
    CTotalIndexManager indexes;
    GUID site = kToolSite;
    ASSERT_EQ(catalogue.GatheringInformation(&site, "", "", "", &indexes, 0, nullptr, nullptr),
              rc::kOk);
    CRCSiteRemoteSearch siteSearch;
    siteSearch.Create(&catalogue, &indexes);
    CRCCenterRemoteSearch centerSearch;
    centerSearch.Create(center);
    centerSearch.SetCameraSelect(-1);
    for (int32_t id = 1; id <= recording_->boxes(); ++id) {
      const tagIDENTIFY box{id};
      tagBOX_FILE_INDEXHDR header;
      ASSERT_EQ(siteSearch.GetBoxHeader(&box, &header), rc::kOk);
      ASSERT_EQ(centerSearch.AddBox(&header), rc::kOk);
      std::vector<tagBOX_INDEX> records(kSubBlockRecords);
      for (int32_t sub = 0; int64_t{sub} * kSubBlockRecords < header.lItemCount; ++sub) {
        int32_t count = kSubBlockRecords;
        ASSERT_EQ(siteSearch.GetIndexBlock(&box, sub, records.data(), &count), rc::kOk);
        ASSERT_EQ(centerSearch.AddIndex(&box, sub, records.data(), count), rc::kOk);
      }
      ASSERT_EQ(centerSearch.MoveFrame(CReadController::kMoveLoadGivenBox | Reader::kMoveForward |
                                           Reader::kMoveFromFirst | Reader::kMoveTestStart,
                                       0, nullptr, 0, &box, 0, nullptr, nullptr, nullptr),
                rc::kOk);
      for (uint32_t item = 1; item <= static_cast<uint32_t>(header.lItemCount); ++item) {
        CZFrame* raw = nullptr;
        ASSERT_EQ(siteSearch.GetFrame(&box, item, &raw), rc::kOk);
        std::unique_ptr<CZFrame> frame(raw);
        ASSERT_EQ(centerSearch.WriteFrame(frame.get()), rc::kOk);
      }
    }
  }
  const std::string clip = Clip("center.mp4");
  ASSERT_EQ(Export(clip, {"--center", center}), 0);
  ExpectTheRecordedSpan(clip);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ExportTest, ::testing::ValuesIn(kCodecs),
                         [](const auto& testCase) {
                           return std::string(testCase.param.probeName);
                         });

// Frames of an older recorder carry no timing record: each is placed within its second by its
// count there.
TEST(ExportTimingTest, FramesWithoutTimingAreSpreadOverTheirSecond) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
  dvrtest::TempHome home;
  RecordingPlan plan;
  plan.seconds = 3;
  plan.fps = 5;
  plan.gop = 5;
  plan.timing = false;
  ToolRecording recording(plan);
  const std::string clip = home.path() + "/clip.mp4";
  ASSERT_EQ(tool::RunTool({"dvrstore", "export", "--home", home.path(), "--camera", "1", "--from",
                           tool::FormatTime(nullptr, recording.SecondOf(0)), "--to",
                           tool::FormatTime(nullptr, recording.SecondOf(15)), "-o", clip}),
            0);
  const ProgramResult probe =
      RunProgram("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
                 Quote(clip));
  const std::vector<std::string> times = Lines(probe.output);
  ASSERT_EQ(times.size(), 15u);
  for (size_t n = 0; n < times.size(); ++n) EXPECT_NEAR(std::stod(times[n]), n * 0.2, 1e-4) << n;
  EXPECT_NEAR(std::stod(ProbeStream(clip)["duration"]), 3.0, 0.002);
}

// A recorder that reuses the box being exported: the export finds it out, and goes on with the
// next key frame when the span goes on, or ends with a clip of what it played. One camera at 2 fps
// for two minutes, a key frame every 2 s; box 1 holds the first minute, box 2 the second.
class ExportReuseTest : public ::testing::Test {
 protected:
  static constexpr int kFps = 2;
  static constexpr int kReusedAfter = 50;  // frames played when the recorder reuses box 1

  void SetUp() override {
    if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
    RecordingPlan plan;
    plan.seconds = 120;
    plan.fps = kFps;
    plan.gop = 4;
    plan.framesPerBox = 120;
    recording_ = std::make_unique<ToolRecording>(plan);
    ASSERT_EQ(recording_->boxes(), 2);
  }

  // What the recorder does when it reuses box 1: its events go, it is renumbered above the
  // newest box and made anew under that id, and the box lists are saved.
  void ReuseTheFirstBox() {
    CConstitutionData catalogue;
    CTotalIndexManager indexes;
    GUID site = kToolSite;
    ASSERT_EQ(catalogue.GatheringInformation(&site, "", "", "", &indexes,
                                             CConstitutionData::kModeRecording, nullptr, nullptr),
              rc::kOk);
    // Each removal drops the events up to the first of the minute given.
    tagTimeIndex entry;
    for (int guard = 0; guard < 100; ++guard) {
      if (indexes.Search(recording_->SecondOf(119), &entry, 0, 0) != rc::kOk || entry.lBoxID != 1)
        break;
      indexes.RemoveIndex(2, recording_->SecondOf(119));
    }
    ASSERT_EQ(catalogue.ChangeBoxID(1, 3), rc::kOk);
    const tagIDENTIFY first{1};
    const std::string base = ToolRecording::DataFolder() + "\\" + CZUtil::BoxIDToString(&first);
    ASSERT_TRUE(dvr::Env::Default()->DeleteFile(base + ".bix"));
    ASSERT_TRUE(dvr::Env::Default()->DeleteFile(base + ".box"));
    tagBOX_FILE_INDEXHDR ih;
    tagBOX_FILE_FRAMEHDR fh;
    ASSERT_EQ(CBoxManagerBase::CreateBox(base, kToolSite, 3,
                                         kBoxIndexHeaderSize + kBoxIndexRecordSize * 120, 1u << 20,
                                         &ih, &fh),
              rc::kOk);
    ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
  }

  // Exports frames [0, endFrame) while the recorder reuses box 1 after kReusedAfter frames.
  void ExportDuringReuse(int endFrame, const std::string& clip) {
    tool::Store store(tool::StoreOptions{home_.path(), ""});
    std::unique_ptr<tool::CameraPlayback> playback = tool::CameraPlayback::OfSite(&store, 0);
    tool::ClipExport exporter(playback.get(), recording_->TimeUs(0), recording_->TimeUs(endFrame),
                              clip);
    exporter.afterFrame = [&](int64_t frames) {
      if (frames != kReusedAfter) return;
      ReuseTheFirstBox();
      playback->Refresh();  // as the export does at least once a second
    };
    std::vector<std::string> notices;
    exporter.notice = [&](const std::string& line) { notices.push_back(line); };
    exporter.Run();
    EXPECT_EQ(exporter.gaps(), 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("the recorder reused a box being exported; the clip skips from ", 0),
              0u)
        << notices[0];
  }

  // What ffmpeg decodes of the recorded frames [first, end) followed by those of [first2, end2).
  std::vector<std::string> RecordedHashes(std::vector<std::pair<int, int>> runs) {
    std::vector<uint8_t> raw;
    for (auto [first, end] : runs)
      for (int n = first; n < end; ++n)
        raw.insert(raw.end(), recording_->Frames(0)[n].bytes.begin(),
                   recording_->Frames(0)[n].bytes.end());
    const std::string path = home_.path() + "/recorded.h264";
    WriteHostFile(path, raw);
    return DecodedHashes(path, "h264");
  }

  dvrtest::TempHome home_;
  std::unique_ptr<ToolRecording> recording_;
};

TEST_F(ExportReuseTest, TheClipGoesOnWithTheNextKeyFrameAfterTheReusedBox) {
  const std::string clip = home_.path() + "/clip.mp4";
  ASSERT_NO_FATAL_FAILURE(ExportDuringReuse(240, clip));
  // Frames 0 to 49 were played from box 1; box 2 begins with the key frame 120.
  const std::vector<std::string> expected = RecordedHashes({{0, kReusedAfter}, {120, 240}});
  ASSERT_EQ(expected.size(), static_cast<size_t>(kReusedAfter + 120));
  EXPECT_EQ(DecodedHashes(clip), expected);
  EXPECT_EQ(ProbeStream(clip)["nb_read_frames"], std::to_string(kReusedAfter + 120));
}

TEST_F(ExportReuseTest, WithNothingAfterTheReusedBoxTheClipKeepsWhatItPlayed) {
  const std::string clip = home_.path() + "/clip.mp4";
  try {
    ExportDuringReuse(100, clip);
    FAIL() << "the export did not report the reused box";
  } catch (const tool::AppError& e) {
    EXPECT_EQ(tool::ExitCodeFor(e), tool::kExitFailure);
    const std::string message = e.what();
    EXPECT_NE(message.find("reused"), std::string::npos) << message;
    EXPECT_NE(message.find(clip + " keeps " + std::to_string(kReusedAfter) + " frames"),
              std::string::npos)
        << message;
  }
  const ProgramResult check = RunProgram("ffmpeg -v error -i " + Quote(clip) + " -f null - 2>&1");
  EXPECT_EQ(check.output, "") << "the clip kept is not sound";
  EXPECT_EQ(DecodedHashes(clip), RecordedHashes({{0, kReusedAfter}}));
}

// A bad value or a failure of the work ends the program with one line naming what is at fault.
TEST(ExportFailureTest, BadValuesGiveOneLineNamingTheValue) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
  dvrtest::TempHome home;
  RecordingPlan plan;
  plan.seconds = 3;
  ToolRecording recording(plan);
  const std::string start = tool::FormatTime(nullptr, recording.SecondOf(0));
  const std::string end = tool::FormatTime(nullptr, recording.SecondOf(30));
  const std::string clip = home.path() + "/clip.mp4";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // replace or add to the sound command line
    int exitCode;
    std::string named;  // what the line names
  };
  const Case cases[] = {
      {"camera 0", {"--camera", "0"}, 2, "--camera 0"},
      {"a camera not recorded", {"--camera", "5"}, 1, "camera 5 has no recorded frame"},
      {"a time that does not parse", {"--from", "yesterday"}, 2, "yesterday"},
      {"an end before the start",
       {"--to", tool::FormatTime(nullptr, recording.SecondOf(0) - 5)},
       2,
       "--to"},
      {"a span before the recording",
       {"--from", tool::FormatTime(nullptr, recording.SecondOf(0) - 3600), "--to",
        tool::FormatTime(nullptr, recording.SecondOf(0) - 3000)},
       1,
       "lies before the recording"},
      {"a span after the recording",
       {"--from", tool::FormatTime(nullptr, recording.SecondOf(0) + 60), "--to",
        tool::FormatTime(nullptr, recording.SecondOf(0) + 70)},
       1,
       "has no frame from"},
      {"an output that cannot be written",
       {"-o", home.path() + "/missing/clip.mp4"},
       1,
       home.path() + "/missing/clip.mp4"},
      {"a missing drive",
       {"--drives", "C=" + home.path() + "/nodrive"},
       1,
       home.path() + "/nodrive"},
      {"a missing center folder",
       {"--center", home.path() + "/nocenter"},
       1,
       home.path() + "/nocenter"},
      {"an unknown option", {"--speed", "2"}, 2, "--speed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"export", "--home", home.path(), "--camera", "1", "--from",
                                     start,    "--to",   end,         "-o",       clip};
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
  EXPECT_FALSE(std::filesystem::exists(clip)) << "a failed export left a clip";
  // The sound command line works and says what it wrote.
  const ProgramResult run = RunToolOutput(
      {"export", "--home", home.path(), "--camera", "1", "--from", start, "--to", end, "-o", clip});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(clip));
  EXPECT_EQ(run.output, clip + ": 30 frames of camera 1, " + start + ".000 to " + end +
                            ".000 (3.000 s), h264 320x240\n");
}

// A recording whose frames libavcodec refuses (a header claiming 16384x16384 pictures): the
// export fails with one line of its own, the libraries' complaints kept off the terminal.
TEST(ExportFailureTest, FramesTheCodecRefusesGiveOneLine) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
  dvrtest::TempDir dir;
  tool::StoreOptions options;
  options.home = dir.path();
  int32_t second = 0;
  {
    tool::Store store(options);
    tool::Recorder recorder(&store, tool::RecorderOptions{});
    recorder.Start();
    const int64_t startUs = recorder.FirstTimeUs();
    second = static_cast<int32_t>(startUs / 1000000);
    const std::vector<dvrtest::EncodedFrame> frames = OversizedFrames(20);
    for (size_t n = 0; n < frames.size(); ++n) {
      tool::FrameToRecord frame;
      frame.timeUs = startUs + static_cast<int64_t>(n) * 100000;
      frame.key = frames[n].key;
      frame.imageFormat = kFormatH264;
      frame.video = frames[n].bytes.data();
      frame.videoSize = static_cast<uint32_t>(frames[n].bytes.size());
      ASSERT_TRUE(recorder.Write(frame));
    }
    recorder.Stop();
  }
  const std::string clip = dir.path() + "/clip.mp4";
  const ProgramResult run = RunToolProgram({"export", "--home", dir.path(), "--camera", "1",
                                            "--from", tool::FormatTime(nullptr, second), "--to",
                                            tool::FormatTime(nullptr, second + 3), "-o", clip});
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(lines.size(), 1u) << run.output;
  EXPECT_EQ(lines[0].rfind("dvrstore: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("does not decode"), std::string::npos) << lines[0];
  EXPECT_FALSE(std::filesystem::exists(clip)) << "a failed export left a clip";
}

// A span that lies in a pause of the recording is reported with the pause itself, between the
// last frame before it and the first after it.
TEST(ExportFailureTest, ASpanInAPauseNamesThePause) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
  dvrtest::TempHome home;
  RecordingPlan plan;
  plan.seconds = 4;
  plan.pauseAt = 20;  // two seconds, a minute of nothing, two seconds
  plan.pauseSeconds = 60;
  ToolRecording recording(plan);
  const int32_t inPause = recording.SecondOf(19) + 10;
  const ProgramResult run =
      RunToolProgram({"export", "--home", home.path(), "--camera", "1", "--from",
                      tool::FormatTime(nullptr, inPause), "--to",
                      tool::FormatTime(nullptr, inPause + 10), "-o", home.path() + "/clip.mp4"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output,
            "dvrstore: camera 1 has no frame from " + tool::FormatTime(nullptr, inPause) + " to " +
                tool::FormatTime(nullptr, inPause + 10) + ": its recording pauses from " +
                tool::FormatTimeUs(nullptr, recording.TimeUs(19)) + " to " +
                tool::FormatTimeUs(nullptr, recording.TimeUs(20)) + "\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/clip.mp4"));
}

// On a terminal, the progress bar of a span longer than the recording in it counts the recording:
// it ends full.
TEST(ExportProgressTest, TheBarCountsTheRecordingInTheSpan) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "H.264 cannot be encoded here";
  if (RunProgram("command -v script >/dev/null").exitCode != 0)
    GTEST_SKIP() << "script(1) is not here to give the program a terminal";
  dvrtest::TempHome home;
  RecordingPlan plan;
  plan.seconds = 4;
  ToolRecording recording(plan);
  std::string command = Quote(DVRSTORE_TOOL_PATH);
  for (const std::string& arg :
       {std::string("export"), std::string("--home"), home.path(), std::string("--camera"),
        std::string("1"), std::string("--from"), tool::FormatTime(nullptr, recording.SecondOf(0)),
        std::string("--to"), tool::FormatTime(nullptr, recording.SecondOf(0) + 600),
        std::string("-o"), home.path() + "/clip.mp4"})
    command += " " + Quote(arg);
  const ProgramResult run = RunProgram("script -qec " + Quote(command) + " /dev/null");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const size_t last = run.output.rfind("\rexport [");
  ASSERT_NE(last, std::string::npos) << run.output;
  const std::string bar = run.output.substr(last, run.output.find('\x1b', last) - last);
  EXPECT_NE(bar.find("] 100% 4/4 s"), std::string::npos) << bar;
}

}  // namespace
}  // namespace tooltest
