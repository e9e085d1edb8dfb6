/*
 * Tests how CSaveDateManager turns the time entries of several index files into a table of months,
 * each with one bit per local day that has an entry. The fixture maps two drives to temporary
 * folders, creates empty index files there and registers them with a total index manager. Entries
 * go in through that manager; the save date manager is then attached to it with Create, filled by
 * LoadSaveDate and compared record by record. The zone must be set before entries are added,
 * because their local readings are converted to GMT under it. The month arithmetic is tested
 * directly, without files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "eventindex/IndexManager.h"
#include "eventindex/SaveDateManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "platform/Time.h"
#include "support/TempDir.h"
#include "support/ZoneScope.h"
#include "util/ZUtil.h"

namespace {

namespace fs = std::filesystem;

constexpr GUID kSite = {
    0x1B2C3D4E, 0x5F60, 0x7182, {0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9, 0x0A}};
constexpr int kRingLength = 44 + 48 * 32;  // 31 entries, more than any test adds
constexpr char kCet[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// POSIX zone strings count hours west of Greenwich, so "<+02>-2" is two hours ahead of UTC and
// "<-05>5" five behind. The set covers both sides, a half-hour offset and a zone with daylight
// time.
const std::vector<std::string> kZones = {"<+02>-2", "<-05>5", "<+0530>-5:30", kCet};

using dvrtest::ZoneScope;

// A Time entry at a local calendar reading, on one drive.
struct LocalEntry {
  char drive;
  int year, month, day, hour, minute;
};

// A month of the table as a test expects it.
struct Month {
  int year, month;
  // Bit 0 stands for day 1. A month inside the span without entries is still expected, with 0
  // here.
  int32_t dayFlags;
};

// Day(1) is 1 and Day(31) is 1 << 30, so even the longest month stays clear of the sign bit.
int32_t Day(int day) { return int32_t{1} << (day - 1); }

// Reaches the protected month helpers.
class ProbeSaveDate : public CSaveDateManager {
 public:
  using CSaveDateManager::_CalculMonthCount;
  using CSaveDateManager::_GetNextYearMonth;
  // Sets the span by hand, so that _CalculMonthCount can be given spans that entries would not
  // produce.
  void SetSpan(tagSAVE_YEARMONTH first, tagSAVE_YEARMONTH last) {
    m_firstMonth = first;
    m_lastMonth = last;
  }
};

tagSAVE_YEARMONTH YM(int year, int month) {
  return tagSAVE_YEARMONTH{static_cast<int16_t>(year), static_cast<uint8_t>(month), 0};
}

// Two fixed drives C: and D:, each with the index files of one site's data folder, registered
// with a total index manager.
class SaveDateManagerTest : public ::testing::Test {
 protected:
  SaveDateManagerTest() : home_("C=" + drives_.Sub("C") + ";D=" + drives_.Sub("D")) {}

  // Ends in a backslash because MakeIndexes appends the index file names directly to it.
  static std::string Folder(char drive) {
    return std::string(1, drive) + ":\\ZRV\\" + CZUtil::SUIDToString(&kSite) + "\\";
  }

  // Fresh empty index files on both drives, registered with total.
  void MakeIndexes(CTotalIndexManager& total) {
    total.Destroy();
    for (char drive : {'C', 'D'}) {
      // The same folder as Folder(drive), but as a host path, since std::filesystem does not know
      // the mapped drive letters.
      const std::string host = drives_.path() + "/" + std::string(1, drive) + "/ZRV";
      // The drives live as long as the fixture, so entries of an earlier case in the same test
      // would otherwise still be in the files.
      fs::remove_all(host);
      fs::create_directories(host + "/" + CZUtil::SUIDToString(&kSite));
      ASSERT_EQ(rc::kOk, CIndexManager::Create(Folder(drive), kSite, 1, kRingLength, kRingLength));
      for (int kind = 0; kind < kIndexKindCount; ++kind)
        ASSERT_EQ(rc::kOk, total.AddIndexFile(Folder(drive) + kIndexFileNames[kind], kind));
    }
  }

  // Adds Time entries (oldest first per drive) through the total index manager.
  static void Add(CTotalIndexManager& total, const std::vector<LocalEntry>& entries) {
    for (const LocalEntry& e : entries) {
      // The -1 leaves it to the zone rules whether daylight time applies at this reading. At +02,
      // 12:00 on 5 March is stored as 10:00 GMT.
      CTime local(e.year, e.month, e.day, e.hour, e.minute, 0, -1);
      tagTimeIndex entry{};
      entry.lBoxID = 3;
      entry.frameID.lTime = CZUtil::GetLocalTimeToGMTTime(&local);
      entry.dwItemNo = 1;
      ASSERT_EQ(rc::kOk, total.AddIndex(std::string(1, e.drive) + ":\\", &entry, kIndexKindTime));
    }
  }

  // An empty table must have a null data pointer as well as a count of zero. The count is asserted
  // first, so the loop cannot run past the records.
  static void ExpectTable(const CSaveDateManager& manager, const std::vector<Month>& expected) {
    ASSERT_EQ(static_cast<int>(expected.size()), manager.GetMonthCount());
    const tagSAVE_YEARMONTH_DATE* data = manager.GetMonthData();
    if (expected.empty()) {
      EXPECT_EQ(nullptr, data);
      return;
    }
    ASSERT_NE(nullptr, data);
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i));
      EXPECT_EQ(expected[i].year, data[i].yearMonth.wYear);
      EXPECT_EQ(expected[i].month, data[i].yearMonth.byMonth);
      EXPECT_EQ(0, data[i].yearMonth.byReserved);
      EXPECT_EQ(expected[i].dayFlags, data[i].nDayFlags);
    }
  }

  // Must stay declared before home_: members are constructed in declaration order, and home_ is
  // built from the folders made here.
  dvrtest::TempDir drives_;
  dvrtest::TempHome home_;
};

// --- The table --------------------------------------------------------------------------------

TEST_F(SaveDateManagerTest, TableHoldsEveryMonthOfTheSpanWithItsOwnDays) {
  struct Case {
    const char* name;
    std::vector<LocalEntry> entries;
    std::vector<Month> expected;
  };
  // The November case gets its first month from both drives and its last from D alone, and January
  // 2010 must appear with no days: four records from four entries. The February cases put entries
  // on either side of the month's end, where a wrong month length would show.
  const std::vector<Case> cases = {
      {"no entries", {}, {}},
      {"one month",
       {{'C', 2010, 3, 5, 12, 0}, {'C', 2010, 3, 20, 8, 30}},
       {{2010, 3, Day(5) | Day(20)}}},
      {"November to February over two drives",
       {{'C', 2009, 11, 15, 10, 0},
        {'C', 2009, 12, 31, 23, 59},
        {'D', 2009, 11, 30, 0, 0},
        {'D', 2010, 2, 3, 6, 0}},
       {{2009, 11, Day(15) | Day(30)}, {2009, 12, Day(31)}, {2010, 1, 0}, {2010, 2, Day(3)}}},
      {"the last days of a common February",
       {{'C', 2011, 1, 31, 23, 59}, {'C', 2011, 2, 28, 23, 59}, {'C', 2011, 3, 1, 0, 0}},
       {{2011, 1, Day(31)}, {2011, 2, Day(28)}, {2011, 3, Day(1)}}},
      {"the last days of a leap February",
       {{'D', 2012, 2, 1, 0, 0},
        {'D', 2012, 2, 28, 12, 0},
        {'D', 2012, 2, 29, 23, 59},
        {'D', 2012, 3, 1, 0, 0}},
       {{2012, 2, Day(1) | Day(28) | Day(29)}, {2012, 3, Day(1)}}},
  };
  // The expected tables are the same in each zone because entries are given and read back as local
  // time. At -05, 23:59 on 31 December is already 04:59 GMT on 1 January, so days taken from GMT
  // would fail here.
  for (const std::string& tz : kZones) {
    ZoneScope zone(tz);
    for (const Case& c : cases) {
      SCOPED_TRACE(tz + ": " + c.name);
      CTotalIndexManager total;
      MakeIndexes(total);
      Add(total, c.entries);
      CSaveDateManager manager;
      EXPECT_EQ(rc::kOk, manager.Create(&total));
      EXPECT_EQ(rc::kOk, manager.LoadSaveDate());
      ExpectTable(manager, c.expected);
    }
  }
}

// 31 October 2010 lasts 25 hours in this zone, so 23:30 comes 24.5 hours after its midnight;
// counting days as 24 hours would put it on 1 November. The entry at 00:10 on 1 March is 23:10 GMT
// on 28 February, which checks the start of the span.
TEST_F(SaveDateManagerTest, DaysFollowTheLocalCalendarAcrossDaylightChanges) {
  ZoneScope zone(kCet);
  CTotalIndexManager total;
  MakeIndexes(total);
  // Summer time begins on 28 March 2010 and ends on 31 October 2010.
  Add(total, {{'C', 2010, 3, 1, 0, 10},
              {'C', 2010, 3, 31, 23, 50},
              {'C', 2010, 10, 31, 23, 30},
              {'C', 2010, 11, 1, 0, 30}});
  CSaveDateManager manager;
  manager.Create(&total);
  ASSERT_EQ(rc::kOk, manager.LoadSaveDate());
  ExpectTable(manager, {{2010, 3, Day(1) | Day(31)},
                        {2010, 4, 0},
                        {2010, 5, 0},
                        {2010, 6, 0},
                        {2010, 7, 0},
                        {2010, 8, 0},
                        {2010, 9, 0},
                        {2010, 10, Day(31)},
                        {2010, 11, Day(1)}});
}

// --- Lifecycle --------------------------------------------------------------------------------

TEST_F(SaveDateManagerTest, EachLoadRebuildsTheTableFromTheCurrentFiles) {
  ZoneScope zone("<-05>5");
  CTotalIndexManager total;
  MakeIndexes(total);
  Add(total, {{'C', 2010, 1, 31, 23, 30}});
  CSaveDateManager manager;
  manager.Create(&total);
  ASSERT_EQ(rc::kOk, manager.LoadSaveDate());
  ExpectTable(manager, {{2010, 1, Day(31)}});

  // Half an hour after the first entry and on the other drive, yet in a new local month. In GMT
  // both entries fall on 1 February, so only local days give two records.
  Add(total, {{'D', 2010, 2, 1, 0, 0}});
  ASSERT_EQ(rc::kOk, manager.LoadSaveDate());
  ExpectTable(manager, {{2010, 1, Day(31)}, {2010, 2, Day(1)}});

  // Clearing empties the table but does not detach the total index manager, so the next load needs
  // no new Create.
  EXPECT_EQ(rc::kOk, manager.ClearSaveDateInfo());
  ExpectTable(manager, {});
  ASSERT_EQ(rc::kOk, manager.LoadSaveDate());  // the index set is kept
  EXPECT_EQ(2, manager.GetMonthCount());
}

TEST_F(SaveDateManagerTest, LoadWithoutAnIndexSetAnswers1005AndLeavesNoTable) {
  ZoneScope zone("<+02>-2");
  CSaveDateManager never;
  EXPECT_EQ(rc::kMissingRecord, never.LoadSaveDate());
  ExpectTable(never, {});

  CTotalIndexManager total;
  MakeIndexes(total);
  Add(total, {{'C', 2010, 5, 1, 9, 0}});
  CSaveDateManager manager;
  manager.Create(&total);
  ASSERT_EQ(rc::kOk, manager.LoadSaveDate());
  EXPECT_EQ(1, manager.GetMonthCount());
  // Passing null succeeds and detaches the index set. The load after it fails, and the one-month
  // table of the earlier load must be gone by then.
  EXPECT_EQ(rc::kOk, manager.Create(nullptr));
  EXPECT_EQ(rc::kMissingRecord, manager.LoadSaveDate());
  ExpectTable(manager, {});
}

// --- Month arithmetic ---------------------------------------------------------------------------

TEST(SaveDateMonthTest, NextMonthAdvancesOnlyBeforeTheLimit) {
  struct Case {
    const char* name;
    // The month is advanced in place when it lies before the limit, with result 1; otherwise it
    // stays as it was and the result is 0.
    tagSAVE_YEARMONTH limit, month;
    int expectedResult;
    tagSAVE_YEARMONTH expectedMonth;
  };
  // In the case of a limit in January 2011 and a month of June 2010, comparing months alone would
  // stop too early, so the year has to decide first.
  const std::vector<Case> cases = {
      {"within a year", YM(2010, 5), YM(2010, 3), 1, YM(2010, 4)},
      {"December to January", YM(2010, 2), YM(2009, 12), 1, YM(2010, 1)},
      {"limit in a later year, earlier month", YM(2011, 1), YM(2010, 6), 1, YM(2010, 7)},
      {"at the limit", YM(2010, 2), YM(2010, 2), 0, YM(2010, 2)},
      {"after the limit, same year", YM(2010, 2), YM(2010, 3), 0, YM(2010, 3)},
      {"after the limit, later year", YM(2009, 12), YM(2010, 1), 0, YM(2010, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeSaveDate probe;
    // A copy, because the call writes through the pointer and the case itself is const.
    tagSAVE_YEARMONTH month = c.month;
    EXPECT_EQ(c.expectedResult, probe._GetNextYearMonth(&c.limit, &month));
    EXPECT_EQ(c.expectedMonth.wYear, month.wYear);
    EXPECT_EQ(c.expectedMonth.byMonth, month.byMonth);
  }
  // A null limit or a null month answers 0, the same as having no next month.
  ProbeSaveDate probe;
  tagSAVE_YEARMONTH month = YM(2010, 1);
  EXPECT_EQ(0, probe._GetNextYearMonth(nullptr, &month));
  EXPECT_EQ(0, probe._GetNextYearMonth(&month, nullptr));
}

TEST(SaveDateMonthTest, MonthCountIsZeroForSpansNoIndexCanHold) {
  struct Case {
    const char* name;
    tagSAVE_YEARMONTH first, last;
    int expected;
  };
  // Both ends count: November 2009 to February 2010 is 12 + (2 - 11) + 1 = 4. Plain arithmetic
  // would also give plausible counts for bad months, such as 13 for January to month 13 of 2010,
  // so each end has to be checked on its own. The last span is well formed but would need 29000 *
  // 12 + 1 = 348001 records, and it must answer 0 too.
  const std::vector<Case> cases = {
      {"November to February", YM(2009, 11), YM(2010, 2), 4},
      {"one month", YM(2010, 7), YM(2010, 7), 1},
      {"unset", YM(0, 0), YM(0, 0), 0},
      {"first unset", YM(0, 0), YM(2010, 2), 0},
      {"last before first", YM(2010, 2), YM(2009, 11), 0},
      {"month 13", YM(2010, 1), YM(2010, 13), 0},
      {"month 0 of a year", YM(2010, 0), YM(2010, 2), 0},
      {"year 0 with a month", YM(0, 5), YM(2010, 2), 0},
      {"longer than any index", YM(1000, 1), YM(30000, 1), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeSaveDate probe;
    probe.SetSpan(c.first, c.last);
    EXPECT_EQ(c.expected, probe._CalculMonthCount());
  }
}

}  // namespace
