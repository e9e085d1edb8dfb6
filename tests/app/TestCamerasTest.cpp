// The cameras the recording tests start, checked against Debian's ffmpeg and ffprobe: the RTSP
// server gives each mount's file picture for picture over TCP and UDP, comes back on its port
// after a stop and, looping, plays on past the file's end; the HTTP camera serves its file to one
// client at a time; each faulty camera goes wrong in the way it says and only that way.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/CameraVideo.h"
#include "support/FaultCamera.h"
#include "support/HttpCamera.h"
#include "support/RtspServer.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using dvrtest::CameraVideoSpec;
using dvrtest::DecodedFrameHashes;
using dvrtest::RunCommand;
using dvrtest::ShellQuoted;

// The tests run these two binaries by absolute path, so the check uses the same paths. Python
// starts only once both binaries are found, and it must also be able to load the RTSP server's
// binding.
bool HaveTools() {
  return ::access("/usr/bin/ffmpeg", X_OK) == 0 && ::access("/usr/bin/ffprobe", X_OK) == 0 &&
         RunCommand(
             "/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", "
             "\"1.0\")' 2>/dev/null");
}

// ffprobe's "codec_name,width,height" of a stream's video, read with a bounded timeout.
std::string Probe(const std::string& url, const std::string& options = "") {
  std::string output;
  // ffprobe's errors are merged into the output and the exit status is dropped, so a failed probe
  // returns its error text. The tests rely on this when they search for "refused" or for the
  // absence of "h264". Trailing newlines are cut so that a good answer compares equal to a plain
  // "h264,320,240".
  RunCommand("timeout 20 /usr/bin/ffprobe -v error " + options +
                 " -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 " +
                 ShellQuoted(url) + " 2>&1",
             &output);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

class TestCamerasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so a machine without the tools
    // reports skips and not failures.
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg, ffprobe or GStreamer's RTSP server is missing";
  }
  // A failure is noted with EXPECT because ASSERT needs a void function; the path is returned even
  // then.
  std::string MakeVideo(const std::string& name, const CameraVideoSpec& spec) {
    const std::string path = dir_.path() + "/" + name;
    EXPECT_TRUE(dvrtest::MakeCameraVideo(path, spec)) << path;
    return path;
  }
  // Being a fixture member, the folder outlives the servers and cameras, which are locals of the
  // test bodies and still use files in it.
  dvrtest::TempDir dir_;
};

TEST_F(TestCamerasTest, RtspServerGivesEachMountsPicturesOverTcpAndUdp) {
  CameraVideoSpec small;
  small.seconds = 2;
  // Copied after the length is set, so both files last two seconds and differ only in size and
  // pattern. A swapped mount would show in the probed sizes.
  CameraVideoSpec large = small;
  large.width = 640;
  large.height = 360;
  large.pattern = "testsrc2";
  const std::string first = MakeVideo("first.ts", small);
  const std::string second = MakeVideo("second.ts", large);
  dvrtest::RtspServer server({{"cam1", first}, {"cam2", second}}, false, dir_.path());
  ASSERT_TRUE(server.Start()) << server.Log();

  EXPECT_EQ(Probe(server.Url("cam1"), "-rtsp_transport tcp"), "h264,320,240");
  EXPECT_EQ(Probe(server.Url("cam2"), "-rtsp_transport udp"), "h264,640,360");
  EXPECT_EQ(DecodedFrameHashes(server.Url("cam1"), "-rtsp_transport tcp"),
            DecodedFrameHashes(first));
  // Over UDP the stream's end may lose its last packets to the teardown.
  const std::vector<std::string> overUdp =
      DecodedFrameHashes(server.Url("cam2"), "-rtsp_transport udp");
  const std::vector<std::string> secondHashes = DecodedFrameHashes(second);
  // Up to two pictures may be missing: of 50 in the file, 48 are enough.
  EXPECT_GE(overUdp.size() + 2, secondHashes.size());
  // The run must start at the file's first picture, so a loss is accepted at the end only, not at
  // the start or in the middle.
  EXPECT_EQ(dvrtest::ContiguousRunAt(secondHashes, overUdp), 0);
  // An unknown mount yields error text from Probe, so the check is that no codec is named in it.
  EXPECT_EQ(Probe(server.Url("nothing"), "-rtsp_transport tcp").find("h264"), std::string::npos);
}

TEST_F(TestCamerasTest, RtspServerComesBackOnItsPortAfterAStop) {
  CameraVideoSpec spec;
  spec.seconds = 1;
  const std::string file = MakeVideo("camera.ts", spec);
  dvrtest::RtspServer server({{"cam1", file}}, false, dir_.path());
  ASSERT_TRUE(server.Start()) << server.Log();
  // Kept from the first start, to compare with the port after the restart.
  const int port = server.port();
  EXPECT_EQ(Probe(server.Url("cam1"), "-rtsp_transport tcp"), "h264,320,240");
  server.Stop();
  EXPECT_FALSE(server.running());
  // A refused connection shows that nothing listens on the port any more, which a mere timeout
  // would not.
  EXPECT_NE(Probe(server.Url("cam1"), "-rtsp_transport tcp").find("refused"), std::string::npos);
  ASSERT_TRUE(server.Start()) << server.Log();
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(Probe(server.Url("cam1"), "-rtsp_transport tcp"), "h264,320,240");
}

TEST_F(TestCamerasTest, LoopingRtspMountPlaysOnPastTheFilesEnd) {
  CameraVideoSpec spec;
  spec.seconds = 1;
  const std::string file = MakeVideo("camera.ts", spec);
  const std::vector<std::string> source = DecodedFrameHashes(file);
  ASSERT_EQ(source.size(), 25u);
  dvrtest::RtspServer server({{"cam1", file}}, true, dir_.path());
  ASSERT_TRUE(server.Start()) << server.Log();
  // A looping mount has no end of its own, so the reading is limited to 2.5 seconds.
  const std::vector<std::string> played =
      DecodedFrameHashes(server.Url("cam1"), "-rtsp_transport tcp", 2.5);
  // More than 35 pictures are needed, well beyond the 25 of one pass, so the stream must have gone
  // through the file's end.
  EXPECT_GT(played.size(), source.size() + 10);
  EXPECT_GE(dvrtest::ContiguousRunAt(source, played), 0) << "the loop skipped or repeated";
}

TEST_F(TestCamerasTest, HttpCameraServesItsFileToOneClientAtATime) {
  CameraVideoSpec spec;
  spec.seconds = 1;
  const std::string file = MakeVideo("camera.ts", spec);
  dvrtest::HttpCamera camera(file, false, dir_.path());
  for (int client = 0; client < 2; ++client) {
    // The camera is started again for each client, so the second pass also covers a restart on the
    // same object.
    ASSERT_TRUE(camera.Start()) << camera.Log();
    EXPECT_EQ(DecodedFrameHashes(camera.url(), ""), DecodedFrameHashes(file))
        << "client " << client;
  }
}

// What a client of an HTTP server saw within a wait: the bytes of the answer and whether the
// server closed the connection.
struct Seen {
  size_t bytes = 0;
  bool closed = false;
  bool connected = false;
};

// Without a socket or a connection the result stays at its defaults, so `connected` tells a camera
// that never answered from one that accepted and stayed silent.
Seen GetFor(int port, std::chrono::milliseconds wait) {
  Seen seen;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return seen;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    seen.connected = true;
    const std::string request = "GET /live.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    // The deadline is fixed once and the time left is worked out again before each poll, so a
    // camera that keeps trickling bytes cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char buffer[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // This must come before the poll, because a negative timeout would make poll wait without
      // limit.
      if (left.count() <= 0) break;
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // An end of stream and a read error, such as a reset, both count as closed; running out of
      // time leaves `closed` false.
      if (n <= 0) {
        seen.closed = true;
        break;
      }
      seen.bytes += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return seen;
}

TEST_F(TestCamerasTest, FaultyCamerasGoWrongAsTheySay) {
  CameraVideoSpec spec;
  spec.seconds = 1;
  const std::string file = MakeVideo("camera.ts", spec);
  // The pause and cut cases demand an exact total of 64 + 20100 = 20164 bytes, so a change in the
  // length of the camera's headers must be matched here.
  constexpr size_t kHeader = 64;            // the answer's status line and headers
  // 20100 bytes are 106 whole transport stream packets of 188 bytes and 172 bytes of the next.
  constexpr int64_t kPrefix = 20000 + 100;  // mid-packet
  struct Case {
    const char* name;
    dvrtest::CameraFault fault;
    int64_t bytes;
    // Both bounds are inclusive; equal bounds ask for an exact count, and SIZE_MAX leaves the
    // garbage case without an upper limit.
    size_t leastBytes, mostBytes;
    bool closed;
  };
  const Case cases[] = {
      {"stall", dvrtest::CameraFault::kStall, -1, 0, 0, false},
      {"pause", dvrtest::CameraFault::kPause, kPrefix, kHeader + kPrefix, kHeader + kPrefix, false},
      {"garbage", dvrtest::CameraFault::kGarbage, 0, kHeader + 100000, SIZE_MAX, false},
      {"cut", dvrtest::CameraFault::kCut, kPrefix, kHeader + kPrefix, kHeader + kPrefix, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dvrtest::FaultCamera camera({c.fault, file, c.bytes, 1e6}, dir_.path());
    ASSERT_TRUE(camera.Start()) << camera.Log();
    // Twice: a camera that reconnects meets the same fault.
    for (int client = 0; client < 2; ++client) {
      // Cameras that keep the connection open use up the whole 600 ms; the cut one returns as soon
      // as it closes.
      const Seen seen = GetFor(camera.port(), 600ms);
      EXPECT_TRUE(seen.connected);
      EXPECT_GE(seen.bytes, c.leastBytes);
      EXPECT_LE(seen.bytes, c.mostBytes);
      EXPECT_EQ(seen.closed, c.closed);
    }
  }
}

}  // namespace
