// A small recording for the tests of the listings and the checks of the files: three cameras of
// ten frames a second for 70 seconds from 2023-11-14 22:14:00 UTC, in three boxes of 700 records
// on drive C:, a Time event at every key frame (one frame in ten), and the box lists saved. The
// host is put in UTC, so that local days and minutes are the UTC ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format/ResultCodes.h"
#include "playback/RemoteSite.h"
#include "support/TempDir.h"
#include "support/ZoneScope.h"
#include "util/ZUtil.h"

namespace dvrtest {

constexpr int kFramesPerCamera = 700;
constexpr int kRecordsPerBox = 700;
constexpr int kBoxes = 3;

// Packets of `cameras` cameras: small distinct byte strings, a key frame every tenth frame.
inline remotetest::CameraStreams SmallStreams(int cameras, int frames) {
  remotetest::CameraStreams streams(cameras);
  for (int c = 0; c < cameras; ++c)
    for (int n = 0; n < frames; ++n)
      streams[c].push_back(
          {std::vector<uint8_t>(16 + n % 7, static_cast<uint8_t>(c * 31 + n)), n % 10 == 0});
  return streams;
}

class RecordedSite {
 public:
  RecordedSite()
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
  // The host path of the file of box `id` with `extension` ("bix" or "box").
  std::string Box(int id, const char* extension) const {
    char name[16];
    std::snprintf(name, sizeof(name), "%08d.%s", id, extension);
    return folder() + "/" + name;
  }
  // The host path of a file of the data folder.
  std::string File(const char* name) const { return folder() + "/" + name; }
  const remotetest::RemoteSite& site() const { return site_; }

 private:
  ZoneScope zone_{"UTC0"};
  TempHome home_;
  remotetest::RemoteSite site_;
};

}  // namespace dvrtest
