// A small recording for the tests of the listing and checking commands: three cameras of ten
// frames a second for 70 seconds from 2023-11-14 22:14:00 UTC, in three boxes of 700 records on
// drive C:, a Time event at every key frame (one frame in ten), and the box lists saved. The
// host is put in UTC, so that local days and minutes are the UTC ones. Also: running the tool
// in-process with what it prints.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Tool.h"
#include "format/ResultCodes.h"
#include "playback/RemoteSite.h"
#include "support/TempDir.h"
#include "support/ZoneScope.h"
#include "util/ZUtil.h"

namespace listtest {

constexpr int kFramesPerCamera = 700;
constexpr int kRecordsPerBox = 700;
constexpr int kBoxes = 3;

// What one run of the tool printed and answered.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline ToolRun RunCaptured(std::vector<std::string> args) {
  args.insert(args.begin(), "dvrstore");
  ToolRun run;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run.exitCode = tool::RunTool(args);
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

// Packets of `cameras` cameras: small distinct byte strings, a key frame every tenth frame.
inline remotetest::CameraStreams SmallStreams(int cameras, int frames) {
  remotetest::CameraStreams streams(cameras);
  for (int c = 0; c < cameras; ++c)
    for (int n = 0; n < frames; ++n)
      streams[c].push_back(
          {std::vector<uint8_t>(16 + n % 7, static_cast<uint8_t>(c * 31 + n)), n % 10 == 0});
  return streams;
}

class ListSite {
 public:
  ListSite()
      : site_(SmallStreams(remotetest::kCameras, kFramesPerCamera), kRecordsPerBox,
              /*imageFormat=*/3) {
    EXPECT_EQ(site_.catalogue.SaveFileList(), rc::kOk);
  }

  const std::string& home() const { return home_.path(); }
  dvr::Env* env() const { return home_.env(); }
  // The host path of the site's data folder on drive C:.
  std::string folder() const {
    return home_.path() + "/C/ZRV/" + CZUtil::SUIDToString(&remotetest::kSite);
  }
  const remotetest::RemoteSite& site() const { return site_; }

 private:
  dvrtest::ZoneScope zone_{"UTC0"};
  dvrtest::TempHome home_;
  remotetest::RemoteSite site_;
};

}  // namespace listtest
