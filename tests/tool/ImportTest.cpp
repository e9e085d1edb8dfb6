// dvrstore import: the packets of a file or a stream that ffmpeg makes are recorded one for one,
// with their key flags, image format code and times, and their video decodes to the pictures
// ffmpeg decodes from the source. ffmpeg and ffprobe judge; without them the tests are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppError.h"
#include "tool/OversizedVideo.h"
#include "tool/ProgramRun.h"
#include "tool/RecordingPlayback.h"

namespace {

using namespace tooltest;

// Tests of good input make a source, run the import on it into a fresh StoreHome, then replay the
// store through Played and hold the frames against what ffprobe lists, ffmpeg decodes or the test
// itself encoded. The last test feeds bad input and expects refusals that leave nothing recorded.
// The paths are absolute because StreamServer hands kFfmpeg to execv, which does not search PATH.
constexpr char kFfmpeg[] = "/usr/bin/ffmpeg";
constexpr char kFfprobe[] = "/usr/bin/ffprobe";
// Ten pictures a second fix the counts the tests expect: 2 s give 20 packets, 3 s give 30, and
// with "-g 10" a key frame falls due every second.
constexpr char kPattern[] = "testsrc=size=160x96:rate=10";

bool HaveFfmpeg() { return ::access(kFfmpeg, X_OK) == 0 && ::access(kFfprobe, X_OK) == 0; }

// Runs a shell command; true when it exits 0.
bool Shell(const std::string& command) {
  // The redirection is appended to the text, so it covers the last command only. Callers put paths
  // in single quotes, so a path must not contain one.
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// The exit status is dropped: a command that fails and one that prints nothing both give an empty
// string, so callers must check what they parsed from it.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

struct ProbedPacket {
  double pts = 0;
  bool key = false;
};

// The video packets of a file as ffprobe lists them, in stream order.
std::vector<ProbedPacket> ProbePackets(const std::string& file) {
  std::vector<ProbedPacket> packets;
  // A line comes as time, comma, flags: "0.100000,K__" becomes pts 0.1 and key true.
  const std::string text =
      Output(std::string(kFfprobe) +
             " -v error -select_streams v:0 -show_entries packet=pts_time,flags"
             " -of csv=p=0 '" +
             file + "'");
  size_t at = 0;
  while (at < text.size()) {
    // A last line without a newline is still taken: end is npos, substr runs to the end of the
    // text, and at moves to text.size(), which ends the loop.
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // K is looked for from the comma on, where the flags stand. stod throws on a time that is not
    // a number, which fails the test instead of passing a made-up time on.
    packets.push_back(
        {std::stod(line.substr(0, comma)), line.find('K', comma) != std::string::npos});
  }
  return packets;
}

// ffmpeg's decoding of the file's video: every picture's planes, back to back.
std::string DecodedByFfmpeg(const std::string& file, const std::string& pixelFormat,
                            const std::string& out) {
  // An empty result stands for a failed decode; the caller asserts on it before comparing, so that
  // a failed ffmpeg run is not reported as differing pictures.
  if (!Shell(std::string(kFfmpeg) + " -nostdin -v error -y -i '" + file +
             "' -f rawvideo -pix_fmt " + pixelFormat + " '" + out + "'"))
    return "";
  std::ifstream in(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Planes go out as Y, U, V per picture, the layout of ffmpeg's planar rawvideo. A 160x96 picture
// in 4:2:0 takes 15360 + 2 * 3840 = 23040 bytes, so the comparison holds only for planes without
// row padding.
std::string PlanesOf(const std::vector<dvrtest::Picture>& pictures) {
  std::string out;
  for (const dvrtest::Picture& p : pictures)
    for (const std::vector<uint8_t>* plane : {&p.y, &p.u, &p.v})
      out.append(reinterpret_cast<const char*>(plane->data()), plane->size());
  return out;
}

// What an import recorded, played back through the site's local search.
std::vector<PlayedFrame> Played(const StoreHome& home) {
  tool::Store store(home.options());
  CConstitutionData catalogue(store.env());
  CTotalIndexManager indexes(store.env());
  store.GatherForViewing(&catalogue, &indexes);
  return PlayAll(store.env(), &catalogue, &indexes);
}

// The recorded frames are the packets: as many, in order, with the same key flags and times
// (placed after the first), and the codec's image format code.
void ExpectThePackets(const std::vector<PlayedFrame>& played,
                      const std::vector<ProbedPacket>& packets, uint8_t format, int camera) {
  // A fatal failure here returns from this helper only; the calling test runs on, which is why it
  // checks its own picture count later.
  ASSERT_EQ(played.size(), packets.size());
  for (size_t i = 0; i < played.size(); ++i) {
    EXPECT_EQ(played[i].key, packets[i].key) << "frame " << i;
    EXPECT_EQ(played[i].imageFormat, format) << "frame " << i;
    EXPECT_EQ(played[i].camera, camera) << "frame " << i;
    // Both sides are taken relative to their first frame, since the recording and the container
    // may start from different times. Frame 3 at 10 fps lies 300000 us after frame 0, so 0.3 is
    // compared with the packet's 0.3, within a millisecond.
    const double offset = (played[i].timeUs - played[0].timeUs) / 1e6;
    EXPECT_NEAR(offset, packets[i].pts - packets[0].pts, 0.001) << "frame " << i;
  }
}

// The name becomes part of the gtest name, so it must be unique and hold only letters, digits and
// underscores. The encode text goes into the shell command unquoted, to be split into separate
// options, and the extension lets ffmpeg choose the container where the options name none.
struct SourceCase {
  const char* name;
  const char* encode;  // ffmpeg's output options
  const char* extension;
  uint8_t format;
  // This must be the layout the source is coded in: with another one ffmpeg would convert the
  // pictures, and the byte comparison would fail. MJPEG therefore asks for the full-range
  // yuvj420p.
  const char* pixelFormat;
};

// gtest finds this by argument-dependent lookup and shows the case's name in its messages instead
// of the struct's raw bytes.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class ImportFileTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ImportFileTest, RecordsEveryPacketAsItCame) {
  const SourceCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  if (!dvrtest::CanEncode(c.format)) GTEST_SKIP() << c.name << " cannot be made here";
  StoreHome home;
  const std::string source = home.path() + "/source." + c.extension;
  ASSERT_TRUE(Shell(std::string(kFfmpeg) + " -nostdin -v error -y -f lavfi -i " + kPattern +
                    " -t 2 " + c.encode + " '" + source + "'"))
      << "ffmpeg cannot make " << c.name;
  const std::vector<ProbedPacket> packets = ProbePackets(source);
  // This also catches a failed ffprobe, whose empty list would otherwise match an import that
  // recorded nothing.
  ASSERT_EQ(packets.size(), 20u);

  // The option counts cameras from 1 and the recording from 0, so camera 2 is expected as 1 below.
  const ToolRun run = RunToolCapturing(Args({"import", source, "--camera", "2"}, home.StoreArgs()));
  ASSERT_EQ(run.exitCode, 0) << run.error;
  const std::vector<PlayedFrame> played = Played(home);
  ExpectThePackets(played, packets, c.format, 1);

  // Each key frame carries what a decoder needs, and the sequence decodes to ffmpeg's pictures.
  for (const PlayedFrame& frame : played) {
    if (frame.key) {
      EXPECT_TRUE(dvrtest::DecodeAlone(c.format, frame.video.data(), frame.video.size()));
    }
  }
  const std::vector<dvrtest::Picture> pictures =
      dvrtest::DecodeSequence(c.format, AsEncoded(played));
  ASSERT_EQ(pictures.size(), packets.size());
  const std::string expected = DecodedByFfmpeg(source, c.pixelFormat, home.path() + "/source.yuv");
  ASSERT_FALSE(expected.empty());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, 20 * 23040 = 460800
  // bytes each.
  EXPECT_TRUE(PlanesOf(pictures) == expected) << "the pictures differ from ffmpeg's";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ImportFileTest,
    ::testing::Values(
        SourceCase{"h264_mp4", "-c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p", "mp4", kFormatH264,
                   "yuv420p"},
        SourceCase{"mpeg4_mp4", "-c:v mpeg4 -bf 0 -g 10", "mp4", kFormatMpeg4, "yuv420p"},
        // Annex B as it comes, without the container's parameter sets to convert.
        SourceCase{"h264_ts", "-c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p -f mpegts", "ts",
                   kFormatH264, "yuv420p"},
        SourceCase{"hevc_mkv",
                   "-c:v libx265 -g 10 -pix_fmt yuv420p -x265-params log-level=none:bframes=0",
                   "mkv", kFormatH265, "yuv420p"},
        SourceCase{"mjpeg_mkv", "-c:v mjpeg -pix_fmt yuvj420p", "mkv", kFormatMjpeg, "yuvj420p"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The NAL units of an Annex B frame other than the parameter sets (H.264 types 7 and 8), each
// behind a 4-byte start code.
std::vector<uint8_t> WithoutParameterSets(const std::vector<uint8_t>& frame) {
  std::vector<size_t> starts;
  // Written as i + 3 <= size() because size() - 3 would wrap around for a frame shorter than three
  // bytes.
  for (size_t i = 0; i + 3 <= frame.size(); ++i)
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1) starts.push_back(i + 3);
  std::vector<uint8_t> out;
  for (size_t n = 0; n < starts.size(); ++n) {
    // The next start code may have four bytes, and its extra zero must not stay on this unit. In
    // 00 00 00 01 67 AA 00 00 00 01 65 BB the starts are 4 and 10; the first end is 10 - 3 = 7 and
    // drops to 6, leaving 67 AA. That is type 7 and is left out, while 65 BB, type 5, is kept.
    size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : frame.size();
    while (n + 1 < starts.size() && end > starts[n] && frame[end - 1] == 0) --end;
    const int type = frame[starts[n]] & 0x1F;
    if (type == 7 || type == 8) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), frame.begin() + starts[n], frame.begin() + end);
  }
  return out;
}

// A raw H.264 stream whose parameter sets come only once, in front of the first key frame: the
// later key frames get them in front, so that each decodes alone.
TEST(ImportTest, KeyFramesOfAnAnnexBStreamGetTheParameterSetsSeenBefore) {
  if (!dvrtest::CanEncode(kFormatH264)) GTEST_SKIP() << "no H.264 encoder here";
  const std::vector<dvrtest::EncodedFrame> frames =
      dvrtest::EncodeTestPattern(kFormatH264, 0, 30, 10);
  ASSERT_EQ(frames.size(), 30u);
  StoreHome home;
  const std::string source = home.path() + "/stream.h264";
  {
    std::ofstream out(source, std::ios::binary);
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::vector<uint8_t> bytes =
          i > 0 && frames[i].key ? WithoutParameterSets(frames[i].bytes) : frames[i].bytes;
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
  }
  const ToolRun run = RunToolCapturing(Args({"import", source, "--camera", "1"}, home.StoreArgs()));
  ASSERT_EQ(run.exitCode, 0) << run.error;
  const std::vector<PlayedFrame> played = Played(home);
  ASSERT_EQ(played.size(), frames.size());
  for (size_t i = 0; i < played.size(); ++i) {
    EXPECT_EQ(played[i].key, frames[i].key) << "frame " << i;
    if (i > 0) {
      EXPECT_GT(played[i].timeUs, played[i - 1].timeUs) << "frame " << i;
    }
    if (played[i].key) {
      EXPECT_TRUE(dvrtest::DecodeAlone(kFormatH264, played[i].video.data(), played[i].video.size()))
          << "key frame " << i << " does not decode alone";
    }
  }
  EXPECT_EQ(dvrtest::DecodeSequence(kFormatH264, AsEncoded(played)).size(), frames.size());
}

TEST(ImportTest, DurationStopsAfterThatMuchStreamTime) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  StoreHome home;
  const std::string source = home.path() + "/source.mp4";
  ASSERT_TRUE(Shell(std::string(kFfmpeg) + " -nostdin -v error -y -f lavfi -i " + kPattern +
                    " -t 3 -c:v libx264 -bf 0 -g 10 -pix_fmt yuv420p '" + source + "'"));
  const ToolRun run = RunToolCapturing(
      Args({"import", source, "--camera", "1", "--duration", "1s"}, home.StoreArgs()));
  ASSERT_EQ(run.exitCode, 0) << run.error;
  // The source has 30 packets; those at 0.0 to 0.9 s fall within the first second, and the one at
  // 1.0 s is already out.
  EXPECT_EQ(Played(home).size(), 10u);
}

// The arguments of the program importing `source` as camera 1 into `home`.
std::vector<std::string> ImportArgs(const std::string& source, const StoreHome& home) {
  std::vector<std::string> args = {"import", source, "--camera", "1"};
  for (const std::string& arg : home.StoreArgs()) args.push_back(arg);
  return args;
}

// The import's summary names the audio streams it leaves out.
TEST(ImportTest, AudioBesideTheVideoIsNamedInTheSummary) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    int audioStreams;
    const char* said;  // the summary's line; none for no audio
  };
  const Case cases[] = {
      {0, nullptr}, {1, "audio: 1 stream not kept"}, {2, "audio: 2 streams not kept"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audioStreams);
    StoreHome home;
    const std::string source = home.path() + "/source.mkv";
    std::string inputs = std::string(" -f lavfi -i ") + kPattern;
    std::string maps = " -map 0:v";
    for (int n = 1; n <= c.audioStreams; ++n) {
      inputs += " -f lavfi -i sine=frequency=" + std::to_string(220 * n);
      maps += " -map " + std::to_string(n) + ":a";
    }
    ASSERT_TRUE(Shell(std::string(kFfmpeg) + " -nostdin -v error -y" + inputs + maps +
                      " -t 1 -c:v libx264 -bf 0 -pix_fmt yuv420p -c:a aac '" + source + "'"));
    const ProgramResult run = RunToolOutput(ImportArgs(source, home));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Played(home).size(), 10u);
    if (c.said) {
      EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.output.find("audio"), std::string::npos) << run.output;
    }
  }
}

// Two MPEG-TS segments joined with cat, the second one's clock starting again at 0 or leaping a
// minute ahead: the second goes on one frame after the first, so that every picture is shown
// 100 ms after the one before, and the summary says so.
TEST(ImportTest, ATimestampResetGoesOnAfterTheFrameBefore) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char* what;
    const char* second;  // ffmpeg's options for the second segment
  };
  const Case cases[] = {
      {"a clock starting again", ""},
      {"a clock a minute ahead", "-output_ts_offset 60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreHome home;
    const std::string make = std::string(kFfmpeg) + " -nostdin -v error -y -f lavfi -i " +
                             kPattern + " -t 2 -c:v libx264 -pix_fmt yuv420p -f mpegts ";
    const std::string joined = home.path() + "/joined.ts";
    ASSERT_TRUE(Shell(make + "'" + home.path() + "/a.ts'"));
    ASSERT_TRUE(Shell(make + c.second + " '" + home.path() + "/b.ts'"));
    ASSERT_TRUE(
        Shell("cat '" + home.path() + "/a.ts' '" + home.path() + "/b.ts' > '" + joined + "'"));
    const ProgramResult run = RunToolOutput(ImportArgs(joined, home));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("timestamps: 1 reset"), std::string::npos) << run.output;
    std::vector<int64_t> shown;
    for (const PlayedFrame& frame : Played(home)) shown.push_back(frame.timeUs);
    ASSERT_EQ(shown.size(), 40u);
    std::sort(shown.begin(), shown.end());
    for (size_t n = 1; n < shown.size(); ++n)
      EXPECT_NEAR(shown[n] - shown[n - 1], 100000, 1000) << "picture " << n;
  }
}

// A free TCP port of 127.0.0.1 (free when asked; ffmpeg takes it right after).
int FreePort() {
  // The zeroed address leaves the port at 0, which asks the kernel to pick one; getsockname then
  // reads which it was. A failure at any step returns 0, which the caller asserts against.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// ffmpeg serving one stream over http, ended (killed if need be) with the object.
class StreamServer {
 public:
  StreamServer(const std::string& url, const std::vector<std::string>& output) {
    std::vector<std::string> args = {kFfmpeg, "-nostdin", "-v",     "quiet", "-f",
                                     "lavfi", "-i",       kPattern, "-t",    "3"};
    args.insert(args.end(), output.begin(), output.end());
    // "-listen" is an option of the http output, so it must stand before the URL it applies to.
    args.insert(args.end(), {"-listen", "1", url});
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      // The loop takes references so that the pointers lead into args, which lives until execv; a
      // copy of the string would leave them dangling. The null pointer after them ends the list
      // for execv.
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(kFfmpeg, argv.data());
      ::_exit(127);
    }
  }
  ~StreamServer() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // True once the fork worked, which does not yet mean that ffmpeg runs or listens; the caller has
  // to retry its connection.
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(ImportTest, RecordsAnHttpStream) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int port = FreePort();
  ASSERT_GT(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.ts";
  StoreHome home;
  StreamServer server(
      url, {"-c:v", "libx264", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p", "-f", "mpegts"});
  ASSERT_TRUE(server.started());
  // The server listens once ffmpeg has started; a refused connection records nothing.
  ToolRun run;
  for (int attempt = 0; attempt < 50; ++attempt) {
    run = RunToolCapturing(Args({"import", url, "--camera", "3"}, home.StoreArgs()));
    if (run.exitCode == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(run.exitCode, 0) << run.error;
  const std::vector<PlayedFrame> played = Played(home);
  ASSERT_EQ(played.size(), 30u);
  int keys = 0;
  for (const PlayedFrame& frame : played) {
    EXPECT_EQ(frame.camera, 2);
    EXPECT_EQ(frame.imageFormat, kFormatH264);
    keys += frame.key;
  }
  EXPECT_EQ(keys, 3);
  EXPECT_EQ(dvrtest::DecodeSequence(kFormatH264, AsEncoded(played)).size(), 30u);
}

TEST(ImportTest, BadInputIsNamedOnOneLine) {
  StoreHome home;
  const std::string text = home.path() + "/notes.txt";
  std::ofstream(text) << "not a video\n";
  std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"import", home.path() + "/missing.mp4", "--camera", "1"}, 1},
      {{"import", text, "--camera", "1"}, 1},
      {{"import", text, "--camera", "0"}, 2},
      {{"import", text, "--camera", "33"}, 2},
      {{"import", text}, 2},
      {{"import", text, "--camera", "1", "--duration", "never"}, 2},
  };
  // A stream whose sequence header claims pictures larger than libavcodec decodes.
  const std::string oversized = home.path() + "/oversized.h264";
  if (dvrtest::CanEncode(kFormatH264)) {
    std::ofstream out(oversized, std::ios::binary);
    for (const dvrtest::EncodedFrame& frame : OversizedFrames(20))
      out.write(reinterpret_cast<const char*>(frame.bytes.data()),
                static_cast<std::streamsize>(frame.bytes.size()));
    out.close();
    cases.push_back({{"import", oversized, "--camera", "1"}, 1});
  }
  const std::string ffv1 = home.path() + "/lossless.mkv";
  if (HaveFfmpeg() && Shell(std::string(kFfmpeg) + " -nostdin -v error -y -f lavfi -i " + kPattern +
                            " -t 1 -c:v ffv1 '" + ffv1 + "'"))
    cases.push_back({{"import", ffv1, "--camera", "1"}, 1});
  for (const auto& [args, exitCode] : cases) {
    const ToolRun run = RunToolCapturing(Args(args, home.StoreArgs()));
    EXPECT_EQ(run.exitCode, exitCode) << args[1];
    EXPECT_TRUE(IsOneErrorLine(run.error)) << run.error;
    if (exitCode == 1) {
      EXPECT_NE(run.error.find(args[1]), std::string::npos) << run.error;
    }
  }
  EXPECT_THROW(Played(home), tool::AppError) << "a refused import recorded frames";
}

}  // namespace
