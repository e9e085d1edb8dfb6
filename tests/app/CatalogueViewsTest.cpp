// The catalogue's views of a small recording (support/RecordedSite.h: three cameras of ten frames
// a second for 70 seconds from 2023-11-14 22:14:00 UTC, three boxes of 700 records): the box
// summaries and their total, a day's frames per camera and local minute, and the days of a month
// that hold recordings, read in zones where that local day and minute differ.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/Calendar.h"
#include "app/CatalogueSummary.h"
#include "app/DayCounts.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "support/RecordedSite.h"
#include "support/ZoneScope.h"

namespace {

using dvrtest::RecordedSite;
using remotetest::kCameras;
using remotetest::kT0;

// The GMT second of the last frame of box `id`, whose records hold the cameras' frames in turn.
int32_t LastTimeOfBox(int id) {
  const int lastRecord = id * dvrtest::kRecordsPerBox - 1;
  return kT0 + lastRecord / kCameras / remotetest::kFramesPerSecond;
}

TEST(CatalogueViewsTest, EachBoxIsSummarizedAndTheTotalSpansTheReadableOnes) {
  RecordedSite site;
  // The catalogue still lists the last box, whose index is gone.
  ASSERT_EQ(::unlink(site.Box(3, "bix").c_str()), 0);
  tool::Store store({site.home(), ""}, tool::StoreUse::kReading);
  const std::vector<tool::BoxSummary> boxes = tool::SummarizeCatalogue(store);
  ASSERT_EQ(boxes.size(), 3u);
  for (int id = 1; id <= 2; ++id) {
    SCOPED_TRACE(id);
    const tool::BoxSummary& box = boxes[id - 1];
    EXPECT_EQ(box.info.lBoxID, id);
    EXPECT_EQ(box.problem, "");
    EXPECT_EQ(box.records, dvrtest::kRecordsPerBox);
    EXPECT_EQ(box.lastTime, LastTimeOfBox(id));
    EXPECT_EQ(tool::CamerasOf(box.header.dwCameraMask), (std::vector<int>{1, 2, 3}));
  }
  EXPECT_EQ(boxes[0].firstTime, kT0);
  EXPECT_EQ(boxes[2].problem, "index file missing");
  EXPECT_EQ(boxes[2].records, 0);

  const tool::CatalogueTotal total = tool::TotalOf(boxes);
  EXPECT_EQ(total.records, 2 * dvrtest::kRecordsPerBox);
  EXPECT_EQ(total.firstTime, kT0);
  EXPECT_EQ(total.lastTime, LastTimeOfBox(2));
  EXPECT_EQ(total.bytes, boxes[0].indexBytes + boxes[0].dataBytes + boxes[1].indexBytes +
                             boxes[1].dataBytes + boxes[2].dataBytes);
  EXPECT_TRUE(total.HasSpan());
  EXPECT_FALSE(tool::TotalOf({}).HasSpan());
}

TEST(CatalogueViewsTest, CamerasOfAMaskCountFromOne) {
  EXPECT_EQ(tool::CamerasOf(0), std::vector<int>{});
  EXPECT_EQ(tool::CamerasOf(0x80000005u), (std::vector<int>{1, 3, 32}));
}

// The recording's first second as the local clock of each zone reads it: a store that keeps no
// clock description was recorded in the reader's zone, whose standard offset its GMT seconds
// leave out.
struct Zone {
  const char* tz;
  const char* day;  // the local day of the recording
  int minute;       // the local minute of its first frame
  int monthDay;     // that day of November 2023
};
const Zone kZones[] = {
    {"UTC0", "2023-11-14", 22 * 60 + 14, 14},
    {"IST-5:30", "2023-11-15", 9 * 60 + 14, 15},
    {"EST5EDT,M3.2.0,M11.1.0", "2023-11-14", 12 * 60 + 14, 14},
};

TEST(CatalogueViewsTest, ADayCountsEachCamerasFramesInTheLocalMinutesTheyFallIn) {
  RecordedSite site;
  for (const Zone& zone : kZones) {
    SCOPED_TRACE(zone.tz);
    dvrtest::ZoneScope scope(zone.tz);
    tool::Store store({site.home(), ""}, tool::StoreUse::kReading);
    const tool::DayBounds day =
        tool::LocalDayBounds(store.env(), tool::ParseLocalDay(zone.day, "day"), zone.day, "day");
    ASSERT_EQ(day.end - day.start, 24 * 3600);
    const tool::DayCounts counts = tool::CountDay(store, day.start, day.end);
    // 60 seconds of ten frames in the first minute, the last 10 seconds in the next.
    for (int m = 0; m < 24 * 60; ++m) {
      const int64_t expected = m == zone.minute ? 600 : m == zone.minute + 1 ? 100 : 0;
      for (int c = 0; c < kCameraCount; ++c)
        ASSERT_EQ(counts.minutes[m][c], c < kCameras ? expected : 0)
            << "minute " << m << " camera " << c;
    }
    for (int c = 0; c < kCameraCount; ++c)
      EXPECT_EQ(counts.perCamera[c], c < kCameras ? dvrtest::kFramesPerCamera : 0) << c;

    // The day before holds none of it.
    const tool::DayCounts before = tool::CountDay(store, day.start - 24 * 3600, day.start);
    for (int c = 0; c < kCameraCount; ++c) EXPECT_EQ(before.perCamera[c], 0) << c;
  }
}

TEST(CatalogueViewsTest, ACountKeepsTheFramesWithinItsBoundsAndOneCameraWhenAsked) {
  RecordedSite site;
  tool::Store store({site.home(), ""}, tool::StoreUse::kReading);
  // From the 30th second of the first minute to the 45th of the next.
  tool::DayCounts counts = tool::CountDay(store, kT0 + 30, kT0 + 105);
  const int minute = 22 * 60 + 14;
  for (int c = 0; c < kCameras; ++c) {
    EXPECT_EQ(counts.minutes[minute][c], 300);
    EXPECT_EQ(counts.minutes[minute + 1][c], 100);
    EXPECT_EQ(counts.perCamera[c], 400);
  }
  tool::KeepOnlyCamera(&counts, 2);
  EXPECT_EQ(counts.perCamera[0], 0);
  EXPECT_EQ(counts.perCamera[1], 400);
  EXPECT_EQ(counts.perCamera[2], 0);
  EXPECT_EQ(counts.minutes[minute][0], 0);
  EXPECT_EQ(counts.minutes[minute][1], 300);
  EXPECT_EQ(counts.minutes[minute + 1][2], 0);
}

TEST(CatalogueViewsTest, ALocalDayLastsFromItsMidnightToTheNextOne) {
  const struct {
    const char* tz;
    const char* day;
    const char* nextDay;
    int64_t seconds;
  } cases[] = {
      {"UTC0", "2023-11-14", "2023-11-15", 24 * 3600},
      {"IST-5:30", "2023-11-14", "2023-11-15", 24 * 3600},
      {"EST5EDT,M3.2.0,M11.1.0", "2023-03-12", "2023-03-13", 23 * 3600},  // an hour skipped
      {"EST5EDT,M3.2.0,M11.1.0", "2023-11-05", "2023-11-06", 25 * 3600},  // an hour repeated
  };
  dvrtest::TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.day);
    dvrtest::ZoneScope scope(c.tz);
    tool::Store store({home.path(), ""}, tool::StoreUse::kRecording);
    const tool::DayBounds day =
        tool::LocalDayBounds(store.env(), tool::ParseLocalDay(c.day, "day"), c.day, "day");
    EXPECT_EQ(tool::FormatTime(store.env(), day.start), std::string(c.day) + " 00:00:00");
    EXPECT_EQ(tool::FormatTime(store.env(), day.end), std::string(c.nextDay) + " 00:00:00");
    EXPECT_EQ(int64_t{day.end} - day.start, c.seconds);
  }
}

TEST(CatalogueViewsTest, TheCalendarTellsTheLocalDaysOfTheMonthsThatHoldRecordings) {
  RecordedSite site;
  for (const Zone& zone : kZones) {
    SCOPED_TRACE(zone.tz);
    dvrtest::ZoneScope scope(zone.tz);
    tool::Store store({site.home(), ""}, tool::StoreUse::kReading);
    const std::vector<tool::RecordedMonth> months = tool::RecordedMonths(store);
    ASSERT_EQ(months.size(), 1u);
    EXPECT_EQ(months[0].year, 2023);
    EXPECT_EQ(months[0].month, 11);
    EXPECT_EQ(months[0].Days(), std::vector<int>{zone.monthDay});

    const tool::RecordedMonth november = tool::RecordedDaysOf(store, 2023, 11);
    EXPECT_EQ(november.Days(), std::vector<int>{zone.monthDay});
    const tool::RecordedMonth october = tool::RecordedDaysOf(store, 2023, 10);
    EXPECT_EQ(october.year, 2023);
    EXPECT_EQ(october.month, 10);
    EXPECT_EQ(october.dayFlags, 0);
  }
}

}  // namespace
