// Two stores whose recorders began them in different zones, open side by side in one process:
// each store's times convert to the instants its own recorder meant, through its own Env (the
// process's default Env traps every use), and the process's correction is left alone.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/RecordedFrame.h"
#include "app/Recorder.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ImageFormat.h"
#include "format/TimeIndex.h"
#include "platform/Text.h"
#include "support/TempDir.h"
#include "support/TrapEnv.h"
#include "support/ZoneScope.h"
#include "util/ZUtil.h"

namespace {

constexpr char kKolkata[] = "IST-5:30";
constexpr char kNewYork[] = "EST5EDT,M3.2.0,M11.1.0";
constexpr int32_t kKolkataOffset = 19800;
constexpr int32_t kNewYorkOffset = -18000;
constexpr int kFrames = 10;

// A recorder in zone `tz` begins the store in `home` and records a second of one camera.
void RecordIn(const char* tz, const std::string& home) {
  dvrtest::ZoneScope zone(tz);
  tool::Store store({home, ""});
  tool::RecorderOptions options;
  options.boxes = 2;
  options.boxDataSize = 1 << 20;
  tool::Recorder recorder(&store, options);
  recorder.Start();
  const std::vector<uint8_t> video(24, 7);
  for (int n = 0; n < kFrames; ++n) {
    tool::FrameToRecord frame;
    frame.timeUs = recorder.FirstTimeUs() + n * 100000;
    frame.key = n % 5 == 0;
    frame.imageFormat = kFormatH264;
    frame.video = video.data();
    frame.videoSize = static_cast<uint32_t>(video.size());
    ASSERT_TRUE(recorder.Write(frame));
  }
  recorder.Stop();
}

// How UTC's wall clock reads an instant, as FormatTime shows it.
std::string UtcText(int64_t instant) {
  const time_t t = static_cast<time_t>(instant);
  struct tm fields {};
  gmtime_r(&t, &fields);
  return dvr::StrFormat("%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                        fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
}

int UtcDayOfMonth(int64_t instant) {
  const time_t t = static_cast<time_t>(instant);
  struct tm fields {};
  gmtime_r(&t, &fields);
  return fields.tm_mday;
}

TEST(StoreTimeBaseTest, StoresOfRecordersInOtherZonesEachKeepTheirTimeBaseSideBySide) {
  dvrtest::ScopedTrapEnv trap;  // each store works through its own Env only
  dvrtest::TempDir kolkataHome;
  dvrtest::TempDir newYorkHome;
  const int64_t before = ::time(nullptr);
  RecordIn(kKolkata, kolkataHome.path());
  RecordIn(kNewYork, newYorkHome.path());
  const int64_t after = ::time(nullptr) + 1;

  dvrtest::ZoneScope reader("UTC0");
  const int32_t processCorrection = CZUtil::m_lZRVGMTDiffTime;
  {
    tool::Store kolkata({kolkataHome.path(), ""}, tool::StoreUse::kReading);
    tool::Store newYork({newYorkHome.path(), ""}, tool::StoreUse::kReading);
    EXPECT_EQ(CZUtil::m_lZRVGMTDiffTime, processCorrection);
    const struct {
      const char* name;
      tool::Store* store;
      int32_t offset;
    } cases[] = {{"Kolkata", &kolkata, kKolkataOffset}, {"New York", &newYork, kNewYorkOffset}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(c.store->RecorderOffset(), c.offset);
      EXPECT_EQ(c.store->env()->GmtCorrection(), -c.offset);
      int32_t first = 0;
      int32_t last = 0;
      c.store->RecordedSpan(&first, &last);
      // The store keeps its recorder's GMT seconds, the instant less the recorder's offset; read
      // through the store's Env they name the instant.
      const int64_t instant = tool::UnixTime(c.store->env(), first);
      EXPECT_GE(instant, before);
      EXPECT_LE(instant, after);
      EXPECT_EQ(int64_t{first}, instant - c.offset);
      EXPECT_EQ(tool::FormatTime(c.store->env(), first), UtcText(instant));
      EXPECT_EQ(tool::ToStoredTime(c.store->env(), instant, UtcText(instant), "at"), first);
      EXPECT_EQ(CZUtil::GetGMTTimeToLocalTime(c.store->env(), first), instant);

      // The library's calendar of the store's rings takes the same time base.
      CConstitutionData catalogue(c.store->env());
      CTotalIndexManager indexes(c.store->env());
      c.store->GatherForViewing(&catalogue, &indexes);
      int dayFlags = 0;
      ASSERT_EQ(indexes.SearchMonthInDate(first, kIndexKindTime, &dayFlags), 0);
      EXPECT_NE(dayFlags & (1 << (UtcDayOfMonth(instant) - 1)), 0) << dayFlags;
    }
  }
  EXPECT_EQ(CZUtil::m_lZRVGMTDiffTime, processCorrection);
}

}  // namespace
