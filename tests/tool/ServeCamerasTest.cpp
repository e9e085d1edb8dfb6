// dvrstore serve recording real cameras: four RTSP streams from GStreamer's RTSP server and one
// HTTP stream from ffmpeg, served from files the test made, recorded together into one store;
// each camera's clip fetched over HTTPS decodes to a contiguous run of its own source's frames.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/CameraVideo.h"
#include "support/HttpCamera.h"
#include "support/RtspServer.h"
#include "support/TempDir.h"
#include "tool/ProgramRun.h"
#include "tool/ServeRun.h"

namespace tooltest {
namespace {

using namespace std::chrono_literals;

std::string CameraToml(int number, const std::string& url) {
  return "[[cameras]]\nnumber = " + std::to_string(number) + "\nurl = \"" + url + "\"\n\n";
}

TEST(ServeCamerasTest, FourRtspCamerasAndAnHttpCameraAreRecordedAsTheySentTheirFrames) {
  dvrtest::TempDir media;
  const char* patterns[] = {"testsrc", "testsrc2", "testsrc", "testsrc2", "testsrc"};
  std::vector<std::string> files;
  for (int n = 0; n < 5; ++n) {
    dvrtest::CameraVideoSpec spec;
    spec.seconds = 4;
    spec.pattern = patterns[n];
    spec.width = 320 + 16 * n;  // each camera's pictures its own
    files.push_back(media.path() + "/camera" + std::to_string(n + 1) + ".ts");
    ASSERT_TRUE(dvrtest::MakeCameraVideo(files.back(), spec)) << files.back();
  }
  std::vector<dvrtest::RtspMount> mounts;
  for (int n = 0; n < 4; ++n) mounts.push_back({"cam" + std::to_string(n + 1), files[n]});
  dvrtest::RtspServer rtsp(mounts, /*loop=*/true, media.path());
  ASSERT_TRUE(rtsp.Start()) << rtsp.Log();
  dvrtest::HttpCamera http(files[4], /*loop=*/true, media.path());
  ASSERT_TRUE(http.Start()) << http.Log();

  std::string cameras;
  for (int n = 0; n < 4; ++n) cameras += CameraToml(n + 1, rtsp.Url(mounts[n].name));
  cameras += CameraToml(5, http.url());
  ServeFixture serve(cameras);
  ASSERT_TRUE(serve.Start()) << serve.Log();
  for (int n = 1; n <= 5; ++n)
    ASSERT_TRUE(
        serve.process().WaitForLog("serve: camera " + std::to_string(n) + " .*connected", 30s))
        << serve.Log();
  std::this_thread::sleep_for(5s);

  const std::string from = UtcAgo(4), to = UtcAgo(1);
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE("camera " + std::to_string(n));
    const CurlAnswer clip =
        serve.Get("/api/v1/cameras/" + std::to_string(n) + "/clip.mp4?from=" + from + "&to=" + to,
                  serve.tokens().viewer);
    ASSERT_EQ(clip.status, 200) << clip.body;
    const std::string path = serve.folder() + "/clip" + std::to_string(n) + ".mp4";
    WriteTextFile(path, clip.body);
    const std::vector<std::string> recorded = dvrtest::DecodedFrameHashes(path);
    const std::vector<std::string> sent = dvrtest::DecodedFrameHashes(files[n - 1]);
    // Three seconds or so at 25 frames a second, from a key frame on.
    EXPECT_GE(recorded.size(), 50u);
    EXPECT_GE(dvrtest::ContiguousRunAt(sent, recorded), 0)
        << recorded.size() << " frames that are no run of the " << sent.size() << " sent";
  }

  serve.process().Signal(SIGTERM);
  const std::optional<int> code = serve.process().WaitForExit(60s);
  ASSERT_TRUE(code.has_value()) << "serve did not stop\n" << serve.Log();
  EXPECT_EQ(*code, 0) << serve.Log();
  const ProgramResult verify = RunToolProgram({"verify", "--home", serve.home()});
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
}

}  // namespace
}  // namespace tooltest
