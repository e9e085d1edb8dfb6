#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "eventindex/IndexFileBuilder.h"
#include "eventindex/IndexManager.h"
#include "format/ResultCodes.h"
#include "platform/FaultInjectionEnv.h"
#include "support/TempDir.h"
#include "support/ZoneScope.h"
#include "util/ZUtil.h"

namespace {

namespace fs = std::filesystem;
using dvrtest::IndexFileImage;
using dvrtest::SlotPos;

using dvrtest::ZoneScope;

// Sets the time base's correction for the scope.
class CorrectionScope {
 public:
  explicit CorrectionScope(int32_t correction) { CZUtil::m_lZRVGMTDiffTime = correction; }
  ~CorrectionScope() { CZUtil::m_lZRVGMTDiffTime = 0; }
};

const char kCet[] = "CET-1CEST,M3.5.0,M10.5.0/3";
const std::vector<std::string> kZones = {"<+02>-2", "<-05>5", "<+0530>-5:30", kCet};

// The GMT time of a local calendar reading.
int32_t Gmt(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  CTime local(year, month, day, hour, minute, second, -1);
  return CZUtil::GetLocalTimeToGMTTime(&local);
}

// The local calendar reading of a GMT time.
struct tm LocalOf(int32_t gmt) {
  struct tm fields;
  std::memset(&fields, 0, sizeof(fields));
  CTime(static_cast<time_t>(CZUtil::GetGMTTimeToLocalTime(gmt, 0))).GetLocalTm(&fields);
  return fields;
}

// The first and the last second of a local month, as the total index manager asks for it.
struct MonthRange {
  int32_t from;
  int32_t to;
};
MonthRange Month(int year, int month) {
  CTime first(year, month, 1, 0, 0, 0, -1);
  CTime next =
      month == 12 ? CTime(year + 1, 1, 1, 0, 0, 0, -1) : CTime(year, month + 1, 1, 0, 0, 0, -1);
  CTime last = next - 1;
  return {CZUtil::GetLocalTimeToGMTTime(&first), CZUtil::GetLocalTimeToGMTTime(&last)};
}

int DayBits(std::initializer_list<int> days) {
  unsigned bits = 0;
  for (int d : days) bits |= 1u << (d - 1);
  return static_cast<int>(bits);
}

// The day bits a month should show for the given entry times.
int ExpectedDayBits(const std::vector<int32_t>& times, int year, int month) {
  unsigned bits = 0;
  for (int32_t t : times) {
    struct tm local = LocalOf(t);
    if (local.tm_year + 1900 == year && local.tm_mon + 1 == month)
      bits |= 1u << (local.tm_mday - 1);
  }
  return static_cast<int>(bits);
}

tagTimeIndex Entry(int32_t time, uint8_t camera = 0, uint8_t value = 1) {
  return dvrtest::MakeEntry(time, 1, camera, value);
}

// A manager that reaches the protected calendar helpers.
class CalendarManager : public dvrtest::ProbedIndexManager {
 public:
  using CIndexManager::_IndexBinSchMonthInDate;
  using CIndexManager::SetMonthInDayFlag;
  using ProbedIndexManager::ProbedIndexManager;
};

// An Env whose files read as nothing at the chosen offsets, as a file that lost those bytes
// after it was opened.
class HoleEnv : public dvr::EnvWrapper {
 public:
  HoleEnv() : EnvWrapper(dvr::Env::Default()) {}
  std::set<int64_t> holes;

  std::unique_ptr<dvr::File> OpenFile(const std::string& path, const dvr::OpenMode& mode,
                                      int* error) override {
    std::unique_ptr<dvr::File> file = EnvWrapper::OpenFile(path, mode, error);
    if (!file) return nullptr;
    return std::make_unique<HoleFile>(std::move(file), this);
  }

 private:
  class HoleFile : public dvr::FileWrapper {
   public:
    HoleFile(std::unique_ptr<dvr::File> file, HoleEnv* env)
        : FileWrapper(std::move(file)), env_(env) {}
    size_t Read(void* buffer, size_t n) override {
      if (env_->holes.count(Tell())) return 0;
      return FileWrapper::Read(buffer, n);
    }

   private:
    HoleEnv* env_;
  };
};

class IndexManagerCalendarTest : public ::testing::Test {
 protected:
  std::string Logical(const std::string& name) const { return "C:\\" + name; }
  std::string Host(const std::string& name) const { return home_.path() + "/C/" + name; }

  // A manager over a fresh ring of `slots` slots (kind Motion) holding `times` added in order;
  // more times than the ring holds wrap it.
  std::unique_ptr<CalendarManager> Ring(uint32_t slots, const std::vector<tagTimeIndex>& entries,
                                        dvr::Env* env = nullptr) {
    const int length = static_cast<int>(kIndexHeaderSize + kIndexEntrySize * slots);
    EXPECT_EQ(CIndexManager::Create(Logical(""), dvrtest::kIndexSite, 0, length, length), rc::kOk);
    auto manager = std::make_unique<CalendarManager>(env);
    EXPECT_EQ(manager->SetIndexFileName(Logical("Motion.inx")), rc::kOk);
    for (const tagTimeIndex& e : entries) EXPECT_EQ(manager->AddIndex(e), rc::kOk);
    return manager;
  }
  std::unique_ptr<CalendarManager> Ring(uint32_t slots, const std::vector<int32_t>& times,
                                        dvr::Env* env = nullptr) {
    std::vector<tagTimeIndex> entries;
    for (int32_t t : times) entries.push_back(Entry(t));
    return Ring(slots, entries, env);
  }
  // A manager over a byte-exact image.
  std::unique_ptr<CalendarManager> Install(const IndexFileImage& image, dvr::Env* env = nullptr) {
    image.Save(Host("Motion.inx"));
    auto manager = std::make_unique<CalendarManager>(env);
    EXPECT_EQ(manager->SetIndexFileName(Logical("Motion.inx")), rc::kOk);
    return manager;
  }

  dvrtest::TempHome home_;
};

std::unique_ptr<tagONEDAY_INFODATA> NewDay() { return std::make_unique<tagONEDAY_INFODATA>(); }

int64_t Total(const tagONEDAY_INFODATA& day) {
  int64_t sum = 0;
  for (const auto& hour : day.nCount)
    for (const auto& minute : hour)
      for (int32_t c : minute) sum += c;
  return sum;
}

// --- GetMonthData -------------------------------------------------------------------------------

TEST_F(IndexManagerCalendarTest, MonthDataGivesTheOldestAndNewestTimes) {
  ZoneScope zone("<+02>-2");
  const int32_t t0 = Gmt(2010, 5, 2);
  struct Case {
    const char* name;
    uint32_t slots;
    int added;  // entries t0, t0 + 60, ...
    int32_t oldest;
    int32_t newest;
  };
  const std::vector<Case> cases = {
      {"one entry", 5, 1, t0, t0},
      {"unwrapped", 5, 3, t0, t0 + 120},
      {"full", 5, 4, t0, t0 + 180},
      // Seven adds into four usable slots: the ring has wrapped, its newest just before end.
      {"wrapped", 5, 7, t0 + 180, t0 + 360},
      // Nine adds bring the oldest back to the first slot, ten put the end at the ring end.
      {"restarted at the first slot", 5, 9, t0 + 300, t0 + 480},
      {"end at the ring end", 5, 10, t0 + 360, t0 + 540},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> times;
    for (int i = 0; i < c.added; ++i) times.push_back(t0 + 60 * i);
    dvr::FaultInjectionEnv env;
    auto manager = Ring(c.slots, times, &env);
    env.ResetCounters();
    int32_t oldest = -1;
    int32_t newest = -1;
    ASSERT_EQ(manager->GetMonthData(&oldest, &newest), rc::kOk);
    EXPECT_EQ(oldest, c.oldest);
    EXPECT_EQ(newest, c.newest);
    // The header and two entries.
    EXPECT_EQ(env.counters().bytesRead, 44 + 2 * 48);
  }
}

TEST_F(IndexManagerCalendarTest, MonthDataFailures) {
  auto manager = Ring(5, std::vector<int32_t>{});
  int32_t oldest = -1;
  int32_t newest = -1;
  EXPECT_EQ(manager->GetMonthData(&oldest, &newest), rc::kNoMonthRange);
  EXPECT_EQ(oldest, 0);
  EXPECT_EQ(newest, 0);
  EXPECT_EQ(manager->GetMonthData(nullptr, &newest), rc::kBadArgument);
  EXPECT_EQ(manager->GetMonthData(&oldest, nullptr), rc::kBadArgument);

  ASSERT_EQ(manager->AddIndex(Entry(1000)), rc::kOk);
  fs::remove(Host("Motion.inx"));
  oldest = newest = -1;
  EXPECT_EQ(manager->GetMonthData(&oldest, &newest), rc::kFileOpenFailed);
  EXPECT_EQ(oldest, 0);
  EXPECT_EQ(newest, 0);
}

// --- SetMonthInDayFlag -----------------------------------------------------------------------

TEST_F(IndexManagerCalendarTest, DayFlagOfOneEntry) {
  struct Case {
    const char* tz;
    int32_t reference;
    int32_t entry;
    int result;
    int bits;  // the flags after, from 0
  };
  std::vector<Case> cases;
  {
    ZoneScope zone("UTC");
    const int32_t march5 = Gmt(2010, 3, 5);
    cases = {
        {"UTC", Gmt(2010, 3, 20), march5, 5, DayBits({5})},
        {"UTC", Gmt(2010, 4, 1), march5, -1, 0},
        {"UTC", Gmt(2010, 2, 28), march5, -2, 0},
        {"UTC", Gmt(2011, 1, 1), Gmt(2010, 12, 31), -1, 0},
        {"UTC", Gmt(2009, 12, 31), Gmt(2010, 1, 1), -2, 0},
        // A later month of an earlier year still lies before.
        {"UTC", Gmt(2011, 2, 1), Gmt(2010, 12, 31), -1, 0},
        {"UTC", Gmt(2010, 3, 1), Gmt(2010, 3, 31, 23, 59, 59), 31, DayBits({31})},
        {"UTC", Gmt(2010, 3, 1), 0, 0, 0},
        {"UTC", Gmt(2010, 3, 1), -60, 0, 0},
        {"UTC", -1, march5, 0, 0},
    };
  }
  // An entry late on 31 May on a host west of UTC (already 1 June in UTC) belongs to May; east
  // of UTC an entry early on 1 June (still 31 May in UTC) belongs to June.
  {
    ZoneScope zone("<-05>5");
    cases.push_back({"<-05>5", Gmt(2010, 5, 1, 0), Gmt(2010, 5, 31, 22), 31, DayBits({31})});
    cases.push_back({"<-05>5", Gmt(2010, 6, 1, 0), Gmt(2010, 5, 31, 22), -1, 0});
  }
  {
    ZoneScope zone("<+0530>-5:30");
    cases.push_back({"<+0530>-5:30", Gmt(2010, 6, 1, 0), Gmt(2010, 6, 1, 1, 30), 1, DayBits({1})});
    cases.push_back({"<+0530>-5:30", Gmt(2010, 5, 1, 0), Gmt(2010, 6, 1, 1, 30), -2, 0});
  }
  CalendarManager manager;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.entry));
    ZoneScope zone(c.tz);
    int flags = 0;
    EXPECT_EQ(manager.SetMonthInDayFlag(&flags, c.reference, c.entry), c.result);
    EXPECT_EQ(flags, c.bits);
    // Bits are only ever added.
    int kept = DayBits({2, 30});
    manager.SetMonthInDayFlag(&kept, c.reference, c.entry);
    EXPECT_EQ(kept, DayBits({2, 30}) | c.bits);
  }
}

// --- GetMonthInDate ----------------------------------------------------------------------------

TEST_F(IndexManagerCalendarTest, DaysOfAMonthInEveryZone) {
  for (const std::string& tz : kZones) {
    ZoneScope zone(tz);
    // Entries up to the last second of April, from the first second of May, to the last of May
    // and from the first of June.
    const std::vector<int32_t> times = {
        Gmt(2010, 4, 28, 10),         Gmt(2010, 4, 30, 23, 59, 59), Gmt(2010, 5, 2, 0, 0, 0),
        Gmt(2010, 5, 2, 12),          Gmt(2010, 5, 2, 18),          Gmt(2010, 5, 3, 8),
        Gmt(2010, 5, 20, 23, 59, 59), Gmt(2010, 6, 1, 0, 0, 0),     Gmt(2010, 6, 3, 9)};
    struct Case {
      int year, month, bits;
    };
    const Case months[] = {{2010, 4, DayBits({28, 30})},
                           {2010, 5, DayBits({2, 3, 20})},
                           {2010, 6, DayBits({1, 3})},
                           {2010, 7, 0},
                           {2010, 3, 0}};
    // The same entries in a ring that never wrapped and in one that wrapped, with the wrap
    // falling at several places.
    for (uint32_t extra : {0u, 2u, 5u, 8u}) {
      SCOPED_TRACE(tz + " wrap " + std::to_string(extra));
      std::vector<int32_t> added;
      for (uint32_t i = 0; i < extra; ++i) added.push_back(Gmt(2010, 3, 1, 1, static_cast<int>(i)));
      added.insert(added.end(), times.begin(), times.end());
      const uint32_t slots = extra == 0 ? 32 : static_cast<uint32_t>(times.size()) + 1;
      auto manager = Ring(slots, added);
      ASSERT_EQ(manager->GetIndexCount(), times.size());
      for (const Case& m : months) {
        SCOPED_TRACE(m.month);
        MonthRange range = Month(m.year, m.month);
        int flags = 0;
        EXPECT_EQ(manager->GetMonthInDate(range.from, range.to, &flags), rc::kOk);
        EXPECT_EQ(flags, m.bits);
      }
    }
  }
}

TEST_F(IndexManagerCalendarTest, EntriesOnlyInNeighbouringMonthsSetNoBit) {
  ZoneScope zone(kCet);
  auto manager = Ring(16, {Gmt(2010, 4, 3), Gmt(2010, 4, 28), Gmt(2010, 6, 2), Gmt(2010, 6, 30)});
  MonthRange may = Month(2010, 5);
  int flags = DayBits({7});  // the caller's bits stay
  EXPECT_EQ(manager->GetMonthInDate(may.from, may.to, &flags), rc::kOk);
  EXPECT_EQ(flags, DayBits({7}));
}

TEST_F(IndexManagerCalendarTest, LateEntryWestOfUtcBelongsToItsLocalMonth) {
  std::vector<int32_t> times;
  {
    ZoneScope zone("<-05>5");
    times = {Gmt(2010, 5, 31, 22, 30), Gmt(2010, 5, 31, 23, 59, 59)};  // 1 June in UTC
    auto manager = Ring(8, times);
    MonthRange may = Month(2010, 5);
    MonthRange june = Month(2010, 6);
    int mayFlags = 0;
    int juneFlags = 0;
    EXPECT_EQ(manager->GetMonthInDate(may.from, may.to, &mayFlags), rc::kOk);
    EXPECT_EQ(manager->GetMonthInDate(june.from, june.to, &juneFlags), rc::kOk);
    EXPECT_EQ(mayFlags, DayBits({31}));
    EXPECT_EQ(juneFlags, 0);
  }
  // The same instants on a host east of UTC lie on 1 June.
  ZoneScope zone("<+02>-2");
  std::vector<int32_t> shifted;
  for (int32_t t : times) shifted.push_back(t - 18000 - 7200);  // the same instants
  auto manager = Ring(8, shifted);
  MonthRange june = Month(2010, 6);
  int juneFlags = 0;
  EXPECT_EQ(manager->GetMonthInDate(june.from, june.to, &juneFlags), rc::kOk);
  EXPECT_EQ(juneFlags, DayBits({1}));
}

// A range shorter than a month marks the day of the first entry from its start and of the last
// entry up to its end when they lie in the month, and the days with entries from the first
// entry's day of month to the last entry's, whichever month each lies in: a last entry in an
// earlier month does not end the search. In a ring that never wrapped no other day is marked; in
// a wrapped one the search of the older run may also mark other days of the month that hold
// entries, never a day without one.
TEST_F(IndexManagerCalendarTest, DaysOfAPartOfAMonth) {
  struct Range {
    int fromDay, toDay;
    std::vector<int> days;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> entries;  // (month, day) in 2010, at noon
    std::vector<Range> ranges;
  };
  const std::vector<Case> cases = {
      {"one entry in May",
       {{4, 28}, {5, 3}, {6, 2}},
       {// Nothing from the start on: the last entry before it still counts.
        {15, 31, {3}},
        {4, 10, {3}},
        // The entry inside, at either end or alone.
        {1, 14, {3}},
        {3, 3, {3}},
        {1, 2, {3}}}},
      {"entries before, inside and after",
       {{4, 28}, {5, 3}, {5, 12}, {5, 15}, {5, 18}, {5, 25}, {6, 2}},
       {{10, 20, {12, 15, 18}},
        {13, 17, {15}},
        {19, 31, {25}},
        // The first entry from the start on lies on 2 June: the days from the 2nd are searched.
        {26, 31, {3, 12, 15, 18, 25}},
        // No entry inside: the neighbours on both sides.
        {19, 24, {18, 25}},
        // The last entry up to the end lies on 28 April: the days up to the 28th are searched.
        {1, 2, {3, 12, 15, 18, 25}}}},
      {"the last entry up to the end in the month before",
       {{4, 25}, {5, 20}, {5, 22}},
       {{1, 10, {20, 22}}, {1, 19, {20, 22}}, {21, 31, {22}}}},
      {"the last entry up to the end early in the month before",
       {{4, 5}, {5, 20}, {5, 22}},
       // The first day (20) lies after the last (5): only the first entry is marked.
       {{1, 10, {20}}}},
      {"no entry in May", {{4, 28}, {6, 2}}, {{15, 31, {}}, {1, 14, {}}}},
  };
  for (const std::string& tz : kZones) {
    ZoneScope zone(tz);
    for (const Case& c : cases) {
      std::vector<int32_t> times;
      unsigned mayDays = 0;
      for (auto [month, day] : c.entries) {
        times.push_back(Gmt(2010, month, day));
        if (month == 5) mayDays |= 1u << (day - 1);
      }
      // The ring unwrapped, and wrapped by older entries at several places.
      for (uint32_t extra : {0u, 1u, 3u, 6u}) {
        std::vector<int32_t> added;
        for (uint32_t i = 0; i < extra; ++i)
          added.push_back(Gmt(2010, 3, 1, 1, static_cast<int>(i)));
        added.insert(added.end(), times.begin(), times.end());
        const uint32_t slots = extra == 0 ? 32 : static_cast<uint32_t>(times.size()) + 1;
        auto manager = Ring(slots, added);
        for (const Range& range : c.ranges) {
          SCOPED_TRACE(tz + " " + c.name + " wrap " + std::to_string(extra) + " May " +
                       std::to_string(range.fromDay) + "-" + std::to_string(range.toDay));
          int flags = 0;
          EXPECT_EQ(manager->GetMonthInDate(Gmt(2010, 5, range.fromDay, 0),
                                            Gmt(2010, 5, range.toDay, 23, 59, 59), &flags),
                    rc::kOk);
          unsigned expected = 0;
          for (int day : range.days) expected |= 1u << (day - 1);
          const unsigned marked = static_cast<unsigned>(flags);
          if (extra == 0) {
            EXPECT_EQ(marked, expected);
          } else {
            EXPECT_EQ(marked & expected, expected);
            EXPECT_EQ(marked & ~mayDays, 0u);
          }
        }
      }
    }
  }
}

// Many entries on scattered days: every bisection must find every day, also across a change to
// summer time and with the ring wrapped at various places.
TEST_F(IndexManagerCalendarTest, ScatteredDaysAreAllFound) {
  for (const char* tz : {kCet, "<-05>5"}) {
    ZoneScope zone(tz);
    std::vector<int32_t> times;
    uint32_t seed = 12345;
    for (int month = 3; month <= 6; ++month) {
      for (int day = 1; day <= 31; ++day) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 3 == 0) continue;  // about a third of the days stay empty
        const int count = 1 + static_cast<int>((seed >> 8) % 7);
        for (int i = 0; i < count; ++i) {
          int32_t t = Gmt(2010, month, day, (i * 5) % 24, i, 0);
          if (LocalOf(t).tm_mon + 1 == month && (times.empty() || t > times.back()))
            times.push_back(t);
        }
      }
    }
    for (uint32_t spare : {1u, 7u, 40u}) {
      SCOPED_TRACE(std::string(tz) + " spare " + std::to_string(spare));
      // Fewer slots than entries wrap the ring; only the newest entries remain.
      const uint32_t slots = spare == 40 ? static_cast<uint32_t>(times.size()) + spare
                                         : static_cast<uint32_t>(times.size()) / 2 + spare;
      auto manager = Ring(slots, times);
      const size_t kept = std::min<size_t>(times.size(), slots - 1);
      std::vector<int32_t> present(times.end() - static_cast<std::ptrdiff_t>(kept), times.end());
      for (int month = 3; month <= 6; ++month) {
        SCOPED_TRACE(month);
        MonthRange range = Month(2010, month);
        int flags = 0;
        EXPECT_EQ(manager->GetMonthInDate(range.from, range.to, &flags), rc::kOk);
        EXPECT_EQ(flags, ExpectedDayBits(present, 2010, month));
      }
    }
  }
}

// With a correction that is not a whole minute, the month's first and last second fall inside
// a minute that also holds entries of the neighbouring months; the days between still count.
TEST_F(IndexManagerCalendarTest, NeighbouringEntryInTheBoundaryMinuteKeepsTheMonthsDays) {
  ZoneScope zone("<+02>-2");
  CorrectionScope correction(30);
  const std::vector<int32_t> times = {Gmt(2010, 4, 30, 23, 59, 50), Gmt(2010, 5, 5),
                                      Gmt(2010, 5, 20), Gmt(2010, 6, 1, 0, 0, 15)};
  MonthRange may = Month(2010, 5);
  ASSERT_EQ(may.from / 60, times[0] / 60);  // the same minute
  ASSERT_EQ(may.to / 60, times[3] / 60);
  auto manager = Ring(8, times);
  struct Case {
    int month, bits;
  };
  for (Case c : {Case{4, DayBits({30})}, Case{5, DayBits({5, 20})}, Case{6, DayBits({1})}}) {
    SCOPED_TRACE(c.month);
    MonthRange range = Month(2010, c.month);
    int flags = 0;
    EXPECT_EQ(manager->GetMonthInDate(range.from, range.to, &flags), rc::kOk);
    EXPECT_EQ(flags, c.bits);
  }
}

// The day bisection probes the slot ceil(n / 2) above low and moves the cursor there by relative
// seeks, from high or from low, marking each probed entry's day on its way.
TEST_F(IndexManagerCalendarTest, DayBisectionProbesByRelativeMoves) {
  ZoneScope zone("UTC");
  // One entry a day, 1 to 30 April.
  std::vector<int32_t> times;
  for (int day = 1; day <= 30; ++day) times.push_back(Gmt(2010, 4, day));
  dvr::FaultInjectionEnv env;
  auto manager = Ring(32, times, &env);
  const int low = static_cast<int>(SlotPos(0));
  const int high = static_cast<int>(SlotPos(30));
  const int32_t from = Month(2010, 4).from;
  struct Case {
    int day;
    int bits;  // the days of the probes on the way, the first at slot 15 (day 16)
  };
  for (Case c : {Case{16, DayBits({16})}, Case{8, DayBits({16, 9, 5, 8})},
                 Case{1, DayBits({16, 9, 5, 3, 2, 1})}, Case{30, DayBits({16, 24, 28, 30})}}) {
    for (int cursor : {high, low}) {
      SCOPED_TRACE(std::to_string(c.day) + (cursor == high ? " from high" : " from low"));
      ASSERT_TRUE(manager->WithOpenFile([&] {
        manager->MoveCursorTo(cursor);
        env.ResetCounters();
        int flags = 0;
        EXPECT_EQ(manager->_IndexBinSchMonthInDate(low, high, cursor, from, c.day, &flags), 1);
        EXPECT_EQ(flags, c.bits);
        EXPECT_EQ(env.counters().absoluteSeeks.load(), 0);
        EXPECT_GT(env.counters().relativeSeeks.load(), 0);
      }));
    }
  }
}

TEST_F(IndexManagerCalendarTest, MonthInDateFailures) {
  ZoneScope zone("UTC");
  auto manager = Ring(8, std::vector<int32_t>{});
  MonthRange may = Month(2010, 5);
  int flags = DayBits({4});
  EXPECT_EQ(manager->GetMonthInDate(-1, may.to, &flags), rc::kBadArgument);
  EXPECT_EQ(manager->GetMonthInDate(may.from, -1, &flags), rc::kBadArgument);
  EXPECT_EQ(manager->GetMonthInDate(may.from, may.to, nullptr), rc::kBadArgument);
  // An empty ring finds nothing and reports success.
  EXPECT_EQ(manager->GetMonthInDate(may.from, may.to, &flags), rc::kOk);
  EXPECT_EQ(flags, DayBits({4}));
  fs::remove(Host("Motion.inx"));
  EXPECT_EQ(manager->GetMonthInDate(may.from, may.to, &flags), rc::kFileOpenFailed);
  EXPECT_EQ(flags, DayBits({4}));
}

// --- GetNiceSavedDayData -----------------------------------------------------------------------

TEST_F(IndexManagerCalendarTest, DayCountsAddCameraValuesByLocalMinute) {
  for (const std::string& tz : kZones) {
    SCOPED_TRACE(tz);
    ZoneScope zone(tz);
    const int32_t dayStart = Gmt(2010, 5, 2, 0);
    auto manager = Ring(
        16, {Entry(Gmt(2010, 5, 1, 23, 59, 59), 2, 9), Entry(Gmt(2010, 5, 2, 13, 5, 10), 2, 1),
             Entry(Gmt(2010, 5, 2, 13, 5, 40), 2, 1), Entry(Gmt(2010, 5, 2, 13, 6, 0), 31, 255),
             Entry(Gmt(2010, 5, 3, 0, 0, 0), 2, 9)});
    auto day = NewDay();
    day->lReserved = 0x5A5A5A5A;
    EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindMotion, *day), rc::kOk);
    EXPECT_EQ(day->nCount[13][5][32 + 2], 2);
    EXPECT_EQ(day->nCount[13][6][32 + 31], 255);
    EXPECT_EQ(Total(*day), 257);
    EXPECT_EQ(day->lReserved, 0x5A5A5A5A);
    // Counts add to what the structure holds.
    EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindMotion, *day), rc::kOk);
    EXPECT_EQ(day->nCount[13][5][34], 4);
  }
}

TEST_F(IndexManagerCalendarTest, EachKindCountsInItsOwnBlock) {
  ZoneScope zone("<+02>-2");
  tagTimeIndex e = Entry(Gmt(2010, 5, 2, 7, 30));
  for (int camera = 0; camera < kCameraCount; ++camera)
    e.abyCamera[camera] = static_cast<uint8_t>(camera + 1);
  auto manager = Ring(8, {e, Entry(Gmt(2010, 5, 4))});
  struct Case {
    int32_t kind;
    int block;
  };
  for (Case c : {Case{kIndexKindTime, 0}, Case{kIndexKindMotion, 32}, Case{kIndexKindPreAlarm, 64},
                 Case{kIndexKindSensor, 96}}) {
    SCOPED_TRACE(c.kind);
    auto day = NewDay();
    EXPECT_EQ(manager->GetNiceSavedDayData(Gmt(2010, 5, 2, 0), c.kind, *day), rc::kOk);
    for (int camera = 0; camera < kCameraCount; ++camera)
      EXPECT_EQ(day->nCount[7][30][c.block + camera], camera + 1) << camera;
    EXPECT_EQ(Total(*day), 32 * 33 / 2);
  }
}

TEST_F(IndexManagerCalendarTest, DayEndsAfterItsLastSecond) {
  ZoneScope zone("<-05>5");
  const int32_t dayStart = Gmt(2010, 5, 2, 0);
  struct Case {
    const char* name;
    std::vector<int32_t> times;
    int32_t result;
    int64_t total;
  };
  const std::vector<Case> cases = {
      {"first and last second", {dayStart, dayStart + 86399, dayStart + 86400}, rc::kOk, 2},
      {"the next day's first second ends the walk",
       {dayStart + 86400, dayStart + 90000},
       rc::kOk,
       0},
      // The newest entry lies inside the day: the day may still grow.
      {"newest inside", {dayStart - 7200, dayStart + 60, dayStart + 86399}, rc::kDayStatsEnd, 2},
      {"only one entry, inside", {dayStart + 5}, rc::kDayStatsEnd, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = Ring(8, c.times);
    auto day = NewDay();
    EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindMotion, *day), c.result);
    EXPECT_EQ(Total(*day), c.total);
  }
  auto manager = Ring(8, {dayStart, dayStart + 86399, dayStart + 86400});
  auto day = NewDay();
  ASSERT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindMotion, *day), rc::kOk);
  EXPECT_EQ(day->nCount[0][0][32], 1);
  EXPECT_EQ(day->nCount[23][59][32], 1);

  // A start that is not a local midnight still counts the 86400 seconds from there on.
  const int32_t noon = Gmt(2010, 5, 2, 12);
  manager = Ring(8, {noon + 3600, noon + 86399, noon + 86400});
  day = NewDay();
  ASSERT_EQ(manager->GetNiceSavedDayData(noon, kIndexKindMotion, *day), rc::kOk);
  EXPECT_EQ(day->nCount[13][0][32], 1);
  EXPECT_EQ(day->nCount[11][59][32], 1);
  EXPECT_EQ(Total(*day), 2);
}

// With a correction that is not a whole minute the day's first minute also holds entries of the
// day before; they are not counted.
TEST_F(IndexManagerCalendarTest, EntryBeforeTheFirstSecondOfTheDayIsNotCounted) {
  ZoneScope zone("UTC");
  CorrectionScope correction(30);
  const int32_t dayStart = Gmt(2010, 5, 2, 0);
  ASSERT_NE(dayStart % 60, 0);
  struct Case {
    const char* name;
    std::vector<int32_t> times;
    int32_t result;
    int64_t total;
  };
  const std::vector<Case> cases = {
      {"before, then inside", {dayStart - 10, dayStart + 20, dayStart + 90000}, rc::kOk, 1},
      // Only the skipped entry: the walk ends without counting anything.
      {"only before", {dayStart - 10}, rc::kOk, 0},
      {"before, newest inside", {dayStart - 10, dayStart + 20}, rc::kDayStatsEnd, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = Ring(8, c.times);
    auto day = NewDay();
    EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindTime, *day), c.result);
    EXPECT_EQ(Total(*day), c.total);
    EXPECT_EQ(day->nCount[23][59][0], 0);
  }
}

TEST_F(IndexManagerCalendarTest, DayCountsOutcomes) {
  ZoneScope zone("<+02>-2");
  const int32_t dayStart = Gmt(2010, 5, 2, 0);
  struct Case {
    const char* name;
    std::vector<int32_t> times;
    int32_t dayStart;
    int32_t kind;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"every entry before the day", {dayStart - 86400, dayStart - 60}, dayStart, 3, 2},
      {"empty ring", {}, dayStart, 3, 3},
      {"day start 0", {dayStart}, 0, 3, rc::kBadArgument},
      {"negative day start", {dayStart}, -86400, 3, rc::kBadArgument},
      // A bad kind is found when the first entry of the day is to be counted.
      {"bad kind, entry in the day",
       {dayStart + 60, dayStart + 90000},
       dayStart,
       4,
       rc::kDayStatsEnd},
      {"negative kind, entry in the day", {dayStart + 60}, dayStart, -1, rc::kDayStatsEnd},
      {"bad kind, nothing in the day", {dayStart + 90000}, dayStart, 4, rc::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = Ring(8, c.times);
    auto day = NewDay();
    EXPECT_EQ(manager->GetNiceSavedDayData(c.dayStart, c.kind, *day), c.result);
    EXPECT_EQ(Total(*day), 0);
  }
  auto manager = Ring(8, std::vector<int32_t>{dayStart});
  fs::remove(Host("Motion.inx"));
  auto day = NewDay();
  EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, 0, *day), rc::kFileOpenFailed);
}

TEST_F(IndexManagerCalendarTest, DayCountsPassOnAFailedReadOfTheSearch) {
  ZoneScope zone("UTC");
  const int32_t dayStart = Gmt(2010, 5, 2, 0);
  // 20 entries of the day before, then 10 of the day, then 5 of the day after: 35 entries in
  // slots 0 to 34, the first probe of the bisection at slot 18.
  std::vector<int32_t> times;
  for (int i = 0; i < 20; ++i) times.push_back(dayStart - 86400 + 600 * i);
  for (int i = 0; i < 10; ++i) times.push_back(dayStart + 600 * i);
  for (int i = 0; i < 5; ++i) times.push_back(dayStart + 86400 + 600 * i);
  IndexFileImage image(40);
  for (uint32_t i = 0; i < times.size(); ++i) image.SetEntry(i, Entry(times[i], 0, 1));
  image.SetPositions(SlotPos(0), SlotPos(static_cast<uint32_t>(times.size())));

  HoleEnv env;
  auto manager = Install(image, &env);
  auto day = NewDay();
  env.holes = {SlotPos(18)};
  EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindTime, *day), 4);
  EXPECT_EQ(Total(*day), 0);

  // A slot that only the walk reads, after the search: the file no longer holds its ring.
  env.holes = {SlotPos(28)};
  EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindTime, *day), rc::kFileOpenFailed);

  env.holes.clear();
  day = NewDay();
  EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindTime, *day), rc::kOk);
  EXPECT_EQ(Total(*day), 10);
}

TEST_F(IndexManagerCalendarTest, DayCountsWalkAWrappedRingInOrder) {
  ZoneScope zone(kCet);
  const int32_t dayStart = Gmt(2010, 5, 2, 0);
  // Eight slots hold seven entries; twelve adds wrap the ring so that the day's entries lie on
  // both sides of the ring end.
  std::vector<tagTimeIndex> entries;
  for (int i = 0; i < 5; ++i) entries.push_back(Entry(dayStart - 3600 * (5 - i), 1, 7));
  for (int i = 0; i < 7; ++i)
    entries.push_back(Entry(dayStart + 3600 * i, 1, static_cast<uint8_t>(i + 1)));
  auto manager = Ring(8, entries);
  const uint32_t start = manager->GetIndexHeader()->dwStartPos;
  const uint32_t end = manager->GetIndexHeader()->dwEndPos;
  ASSERT_GT(start, end);
  auto day = NewDay();
  EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindTime, *day), rc::kDayStatsEnd);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(day->nCount[i][0][1], i + 1) << i;
  EXPECT_EQ(Total(*day), 28);
}

TEST_F(IndexManagerCalendarTest, DayCountsStopAtTheFreeSlotsOfAWrappedRing) {
  ZoneScope zone("UTC");
  const int32_t dayStart = Gmt(2010, 5, 2, 0);
  // Six slots; the older run in slots 3 to 5, the newer one in slots 0 and 1, slot 2 free but
  // holding an old entry whose time lies inside the day.
  IndexFileImage image(6);
  const int32_t times[] = {dayStart + 60, dayStart + 120, dayStart + 180, dayStart + 240,
                           dayStart + 300};
  const uint32_t slots[] = {3, 4, 5, 0, 1};
  for (int i = 0; i < 5; ++i) image.SetEntry(slots[i], Entry(times[i], 0, 1));
  image.SetEntry(2, Entry(dayStart + 600, 0, 100));
  image.SetPositions(SlotPos(3), SlotPos(2));
  auto manager = Install(image);
  auto day = NewDay();
  EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindTime, *day), rc::kDayStatsEnd);
  EXPECT_EQ(Total(*day), 5);
  EXPECT_EQ(day->nCount[0][10][0], 0);
}

// A day on which the clock changes for daylight saving counts its own hours: 23 on the spring
// day, 25 on the autumn day (the repeated hour adds into one).
TEST_F(IndexManagerCalendarTest, DaylightSavingDaysCountTheirOwnHours) {
  ZoneScope zone(kCet);
  struct Case {
    const char* name;
    int day;  // of 2010
    int month;
    int32_t result;
    std::vector<std::pair<int, int>> counted;  // hour, minute with count 1
  };
  // Entries at 01:30, in autumn also at the first 02:30, at 23:30, and at 00:30 of the next
  // day.
  const std::vector<Case> cases = {
      {"spring", 28, 3, rc::kOk, {{1, 30}, {23, 30}}},
      {"autumn", 31, 10, rc::kOk, {{1, 30}, {2, 30}, {23, 30}}},
      {"plain", 2, 5, rc::kOk, {{1, 30}, {23, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t dayStart = Gmt(2010, c.month, c.day, 0);
    std::vector<int32_t> times = {dayStart + 5400};              // 01:30
    if (c.month == 10) times.push_back(dayStart + 5400 + 3600);  // 02:30 summer time
    times.push_back(Gmt(2010, c.month, c.day, 23, 30));
    times.push_back(Gmt(2010, c.month, c.day + 1, 0, 30));
    auto manager = Ring(8, times);
    auto day = NewDay();
    EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindTime, *day), c.result);
    for (auto [hour, minute] : c.counted) EXPECT_EQ(day->nCount[hour][minute][0], 1) << hour;
    EXPECT_EQ(Total(*day), static_cast<int64_t>(c.counted.size()));
    EXPECT_EQ(day->nCount[0][30][0], 0);  // the next day's first hour is not this day's
  }
}

TEST_F(IndexManagerCalendarTest, CountersWrapInsteadOfOverflowing) {
  ZoneScope zone("UTC");
  const int32_t dayStart = Gmt(2010, 5, 2, 0);
  auto manager = Ring(8, {Entry(dayStart + 60, 3, 200), Entry(dayStart + 90000)});
  auto day = NewDay();
  day->nCount[0][1][3] = INT32_MAX - 99;
  EXPECT_EQ(manager->GetNiceSavedDayData(dayStart, kIndexKindTime, *day), rc::kOk);
  EXPECT_EQ(day->nCount[0][1][3], INT32_MIN + 100);
}

}  // namespace
