// A deterministic bad-input sweep over event index files: rings made by the manager itself are
// cut short, given header positions anywhere (off the slots, beyond the ring, at its end),
// damaged entry by entry and bit-flipped. Every operation of the manager, and the search of the
// total index manager, must answer one of its result codes and throw nothing; a file that is
// refused stays byte for byte as it was, and a file that is changed stays a sound ring of the
// same length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "eventindex/IndexManager.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"
#include "platform/Time.h"
#include "support/HostBytes.h"
#include "support/TempDir.h"
#include "support/ZoneScope.h"
#include "util/ZUtil.h"

namespace {

using dvrtest::Bytes;
using dvrtest::Put;
using dvrtest::ReadHost;
using dvrtest::WriteHost;
using Codes = std::set<int32_t>;

constexpr GUID kSite = {0x1DE11DE1, 0x0102, 0x0304, {5, 6, 7, 8, 9, 10, 11, 12}};
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr uint32_t kSlots = 12;
constexpr uint32_t kStartPosOffset = offsetof(tagTIMEEVENTINDEXHEADER, dwStartPos);
constexpr uint32_t kEndPosOffset = offsetof(tagTIMEEVENTINDEXHEADER, dwEndPos);

constexpr uint32_t SlotPos(uint32_t k) { return kIndexFirstSlot + kIndexEntrySize * k; }

// The GMT time of a local calendar reading.
int32_t Gmt(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  CTime local(year, month, day, hour, minute, second, -1);
  return CZUtil::GetLocalTimeToGMTTime(&local);
}

// A ring as the manager made it: `entries` events five minutes apart from 23:00 of the day,
// in a file of kSlots slots and `tail` unused bytes.
struct RingPlan {
  const char* name;
  int entries;
  uint32_t tail;
};
constexpr RingPlan kRings[] = {
    {"empty ring", 0, 0},
    {"ring of five", 5, 0},
    {"wrapped ring", 20, 0},
    {"wrapped ring with a tail", 16, 20},
};

// One damaged copy of a ring.
struct Corruption {
  std::string what;
  std::function<void(Bytes*)> apply;
};

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::vector<Corruption> MakeCorruptions(const Bytes& pristine, std::mt19937* rng) {
  std::vector<Corruption> out;
  auto random = [rng](uint64_t below) {
    return below == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, below - 1)(*rng);
  };
  const int64_t length = static_cast<int64_t>(pristine.size());
  const uint32_t ringEnd = SlotPos(kSlots);

  // Cuts: to nothing, inside the header, on and inside slots, at the ring end and at random.
  auto cut = [&](int64_t to) {
    if (to < 0 || to >= length) return;
    out.push_back({"cut to " + std::to_string(to), [to](Bytes* f) { f->resize(to); }});
  };
  for (int64_t to : {0, 1, 43, 44, 45, 92, 139, 140}) cut(to);
  for (int i = 0; i < 4; ++i) {
    const uint32_t k = 1 + static_cast<uint32_t>(random(kSlots));
    cut(SlotPos(k));
    cut(SlotPos(k) - 1 - static_cast<int64_t>(random(kIndexEntrySize - 1)));
  }
  cut(ringEnd - 1);
  cut(ringEnd);
  cut(length - 1);
  for (int i = 0; i < 3; ++i) cut(static_cast<int64_t>(random(length)));

  // Grown files: the ring end moves out over bytes that were never slots.
  for (uint64_t grow : {uint64_t{1}, uint64_t{kIndexEntrySize}, 3 * kIndexEntrySize + random(47)})
    out.push_back({"grown by " + std::to_string(grow), [grow](Bytes* f) {
                     for (uint64_t i = 0; i < grow; ++i) f->push_back(static_cast<uint8_t>(i * 37));
                   }});

  // Header positions: on and off the slots, at and beyond the ring end, the file's end, extremes.
  const uint64_t positions[] = {0,
                                1,
                                43,
                                44,
                                45,
                                SlotPos(1),
                                SlotPos(5),
                                SlotPos(5) + 1 + random(47),
                                SlotPos(kSlots - 1),
                                ringEnd,
                                ringEnd + 1,
                                ringEnd + kIndexEntrySize,
                                static_cast<uint64_t>(length),
                                0x7FFFFFFF,
                                0x80000000,
                                0xFFFFFFFF,
                                random(uint64_t{1} << 32),
                                random(length)};
  auto positionsTo = [&](const char* which, bool start, bool end, uint64_t value) {
    out.push_back({std::string(which) + " = " + Hex(value), [=](Bytes* f) {
                     if (start) Put(f, kStartPosOffset, value, 4);
                     if (end) Put(f, kEndPosOffset, value, 4);
                   }});
  };
  for (uint64_t value : positions) {
    const bool start = random(2);
    positionsTo(start ? "dwStartPos" : "dwEndPos", start, !start, value);
  }
  for (uint64_t value :
       {uint64_t{44}, uint64_t{ringEnd}, uint64_t{SlotPos(3) + 7}, uint64_t{0xFFFFFFFF}})
    positionsTo("dwStartPos and dwEndPos", true, true, value);
  for (int i = 0; i < 6; ++i) {
    const uint64_t start = SlotPos(static_cast<uint32_t>(random(kSlots + 2)));
    const uint64_t end = SlotPos(static_cast<uint32_t>(random(kSlots + 2)));
    out.push_back({"positions " + Hex(start) + ", " + Hex(end), [=](Bytes* f) {
                     Put(f, kStartPosOffset, start, 4);
                     Put(f, kEndPosOffset, end, 4);
                   }});
  }

  // The header fields that are never read, and entry fields of chosen and random slots.
  const uint64_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (uint32_t offset : {0u, 24u, 28u}) {
    const uint64_t value = extremes[random(std::size(extremes))];
    out.push_back({"header offset " + std::to_string(offset) + " = " + Hex(value),
                   [=](Bytes* f) { Put(f, offset, value, 4); }});
  }
  const uint64_t times[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFC4};
  for (uint32_t slot : {0u, 1u, 5u, kSlots - 1, static_cast<uint32_t>(random(kSlots))}) {
    const int64_t at = SlotPos(slot);
    for (int i = 0; i < 2; ++i) {
      const uint64_t time = i == 0 ? times[random(std::size(times))] : random(uint64_t{1} << 32);
      out.push_back({"slot " + std::to_string(slot) + " lTime = " + Hex(time),
                     [=](Bytes* f) { Put(f, at + 4, time, 4); }});
    }
    out.push_back({"slot " + std::to_string(slot) + " cameras all 0xFF", [=](Bytes* f) {
                     for (int c = 0; c < kCameraCount; ++c) Put(f, at + 16 + c, 0xFF, 1);
                   }});
    const uint32_t other = static_cast<uint32_t>(random(kSlots));
    out.push_back({"slots " + std::to_string(slot) + " and " + std::to_string(other) + " swapped",
                   [=](Bytes* f) {
                     const int64_t there = SlotPos(other);
                     for (uint32_t b = 0; b < kIndexEntrySize; ++b) {
                       if (at + b < static_cast<int64_t>(f->size()) &&
                           there + b < static_cast<int64_t>(f->size()))
                         std::swap((*f)[at + b], (*f)[there + b]);
                     }
                   }});
  }

  // Bit flips and runs of random bytes anywhere.
  for (int flips : {1, 1, 2, 4, 16, 64}) {
    std::vector<uint64_t> bits;
    for (int i = 0; i < flips; ++i) bits.push_back(random(pristine.size() * 8));
    out.push_back({std::to_string(flips) + " bit flips", [bits](Bytes* f) {
                     for (uint64_t bit : bits) (*f)[bit / 8] ^= static_cast<uint8_t>(1 << bit % 8);
                   }});
  }
  for (int i = 0; i < 3; ++i) {
    const size_t at = random(pristine.size());
    Bytes garbage(1 + random(std::min<size_t>(pristine.size() - at, 120)));
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(random(256));
    out.push_back(
        {std::to_string(garbage.size()) + " random bytes at " + std::to_string(at),
         [at, garbage](Bytes* f) { std::copy(garbage.begin(), garbage.end(), f->begin() + at); }});
  }
  return out;
}

// True when one of the whole slots of the file holds `entry`.
bool HoldsEntry(const Bytes& file, const tagTimeIndex& entry) {
  for (uint64_t at = kIndexFirstSlot; at + kIndexEntrySize <= file.size(); at += kIndexEntrySize) {
    if (std::memcmp(file.data() + at, &entry, sizeof entry) == 0) return true;
  }
  return false;
}

class IndexCorruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.Sub("C/idx");
    home_.Sub("C/sound");
    day_ = Gmt(2021, 3, 10);
    // The sound ring beside the damaged one: eight events spread over the same two days.
    ASSERT_EQ(CIndexManager::Create("C:\\sound\\", kSite, 1, kRingLength, kRingLength), rc::kOk);
    CIndexManager sound;
    ASSERT_EQ(sound.SetIndexFileName(kSoundPath), rc::kOk);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(sound.AddIndex(Event(day_ + 3600 * 6 * i, i)), rc::kOk);
    CTotalIndexManager soundOnly;
    soundOnly.AddIndexFile(kSoundPath, kIndexKindTime);
    for (int32_t time : {0, EventTime(3), day_ + 86400 * 3}) {
      for (int direction : {0, 1}) {
        tagTimeIndex found{};
        const bool any = soundOnly.Search(time, &found, direction, kIndexKindTime) == rc::kOk;
        soundSearches_.push_back({time, direction, any});
      }
    }
  }

  // A search of the total index manager and whether the sound ring alone answers it.
  struct SoundSearch {
    int32_t time;
    int direction;
    bool found;
  };
  std::vector<SoundSearch> soundSearches_;

  // Event i of a ring: box 100 + i, camera i mod 4 counting i + 1.
  static tagTimeIndex Event(int32_t time, int i) {
    tagTimeIndex e{};
    e.lBoxID = 100 + i;
    e.frameID.lTime = time;
    e.frameID.byCamera = static_cast<uint8_t>(i % 4);
    e.dwItemNo = static_cast<uint32_t>(i + 1);
    e.abyCamera[i % 4] = static_cast<uint8_t>(i + 1);
    return e;
  }
  int32_t EventTime(int i) const { return day_ + 23 * 3600 + 300 * i; }

  // Makes the ring of `plan` with the manager and gives its bytes.
  Bytes MakeRing(const RingPlan& plan) {
    const int length = static_cast<int>(SlotPos(kSlots) + plan.tail);
    EXPECT_EQ(CIndexManager::Create("C:\\idx\\", kSite, 77, length, length), rc::kOk);
    CIndexManager manager;
    EXPECT_EQ(manager.SetIndexFileName(kPath), rc::kOk);
    for (int i = 0; i < plan.entries; ++i) EXPECT_EQ(manager.AddIndex(Event(EventTime(i), i)), 0);
    return ReadHost(Host());
  }

  std::string Host() const { return home_.path() + "/C/idx/Time.inx"; }

  // Runs every operation over the file as it lies on disk; `named` was given the file's path
  // before it was damaged.
  void Sweep(const std::string& what, int variant, CIndexManager* named, CTotalIndexManager* total);

  static constexpr const char* kPath = "C:\\idx\\Time.inx";
  static constexpr const char* kSoundPath = "C:\\sound\\Time.inx";
  static constexpr int kRingLength = static_cast<int>(44 + 48 * 9);

  dvrtest::TempHome home_;
  dvrtest::ZoneScope zone_{"<+02>-2"};
  int32_t day_ = 0;  // the GMT time of local midnight, 10 March 2021
  // The day statistics the managers add to; the counters may wrap, so they are never cleared.
  std::unique_ptr<tagONEDAY_INFODATA> data_ = std::make_unique<tagONEDAY_INFODATA>();

 private:
  void Expect(int32_t result, const Codes& allowed, const char* call) {
    EXPECT_TRUE(allowed.count(result)) << call << " answered " << result;
  }
  // Runs the operations of one manager; a change it makes must leave a sound ring.
  void Operate(CIndexManager* manager, int variant);
  // True when a fresh manager accepts the file.
  bool Sound() {
    CIndexManager fresh;
    return fresh.SetIndexFileName(kPath) == rc::kOk;
  }
};

void IndexCorruptionTest::Operate(CIndexManager* manager, int variant) {
  const Codes item = {rc::kOk, rc::kFileOpenFailed, rc::kNoEventEntry};
  const int32_t middle = EventTime(8);
  Bytes before = ReadHost(Host());

  EXPECT_LT(manager->GetIndexCount(), kSlots + 4);  // a grown file holds three slots more
  tagTimeIndex entry{};
  int32_t result = -1;
  for (int32_t time : {0, EventTime(0), middle + 59, kMax}) {
    for (int direction : {0, 1}) {
      EXPECT_NO_THROW(result = manager->GetIndexItem(time, &entry, direction));
      Expect(result, item, "GetIndexItem");
      if (result == rc::kOk) {
        EXPECT_TRUE(HoldsEntry(before, entry)) << "an entry from nowhere";
      }
    }
  }
  EXPECT_NO_THROW(result = manager->GetIndexItem(-1, &entry, 0));
  EXPECT_EQ(result, rc::kBadArgument);

  int32_t oldest = -1, newest = -1;
  EXPECT_NO_THROW(result = manager->GetMonthData(&oldest, &newest));
  Expect(result, {rc::kOk, rc::kFileOpenFailed, rc::kNoMonthRange}, "GetMonthData");
  if (result != rc::kOk) {
    EXPECT_EQ(oldest, 0);
    EXPECT_EQ(newest, 0);
  }
  int dayFlags = 0;
  EXPECT_NO_THROW(
      result = manager->GetMonthInDate(Gmt(2021, 3, 1), Gmt(2021, 3, 31, 23, 59, 59), &dayFlags));
  Expect(result, {rc::kOk, rc::kFileOpenFailed}, "GetMonthInDate");
  EXPECT_EQ(static_cast<unsigned>(dayFlags) >> 31, 0u) << "a day beyond the 31st";
  const int32_t kinds[] = {kIndexKindTime, kIndexKindPreAlarm, kIndexKindSensor, kIndexKindMotion,
                           7};
  EXPECT_NO_THROW(result = manager->GetNiceSavedDayData(day_ + 86400 * (variant % 2),
                                                        kinds[variant % std::size(kinds)], *data_));
  Expect(result, {rc::kOk, rc::kFileOpenFailed, rc::kDayStatsEnd, 2, 3, 4}, "GetNiceSavedDayData");
  EXPECT_TRUE(ReadHost(Host()) == before) << "a query changed the file";

  // A change is made to a sound ring only, and keeps it sound and as long as it was.
  auto change = [&](const char* call, const std::function<int32_t()>& operation,
                    const Codes& allowed) {
    EXPECT_NO_THROW(result = operation());
    Expect(result, allowed, call);
    const Bytes after = ReadHost(Host());
    if (result != rc::kOk) {
      EXPECT_TRUE(after == before) << call << " refused, yet changed the file";
    } else {
      EXPECT_EQ(after.size(), before.size()) << call;
      EXPECT_TRUE(Sound()) << call << " left a ring that is no longer sound";
      EXPECT_LT(manager->GetIndexCount(), kSlots + 4) << call;
    }
    before = after;
  };
  change("AddIndex", [&] { return manager->AddIndex(Event(EventTime(21), 21)); },
         {rc::kOk, rc::kFileOpenFailed});
  change("RemoveIndex", [&] { return manager->RemoveIndex(middle); },
         {rc::kOk, rc::kFileOpenFailed, rc::kNoEventEntry});
}

void IndexCorruptionTest::Sweep(const std::string& what, int variant, CIndexManager* named,
                                CTotalIndexManager* total) {
  SCOPED_TRACE(what);
  const Bytes damaged = ReadHost(Host());

  // The total index manager, registered before the damage (even cases) or after it (odd ones):
  // its search still finds the events of the sound ring.
  auto search = [&](CTotalIndexManager* indexes) {
    for (const SoundSearch& expected : soundSearches_) {
      tagTimeIndex found{};
      int32_t result = -1;
      EXPECT_NO_THROW(
          result = indexes->Search(expected.time, &found, expected.direction, kIndexKindTime));
      Expect(result, {rc::kOk, rc::kNotFound}, "Search");
      if (expected.found) {
        EXPECT_EQ(result, rc::kOk) << "the sound ring's event was lost at " << expected.time;
      }
    }
  };
  if (variant % 2 == 0) {
    search(total);
  } else {
    CTotalIndexManager after;
    after.AddIndexFile(kPath, kIndexKindTime);
    after.AddIndexFile(kSoundPath, kIndexKindTime);
    search(&after);
  }
  EXPECT_TRUE(ReadHost(Host()) == damaged) << "a search changed the file";

  {
    SCOPED_TRACE("named before the damage");
    Operate(named, variant);
  }
  WriteHost(Host(), damaged);
  {
    SCOPED_TRACE("named after the damage");
    CIndexManager manager;
    int32_t result = -1;
    EXPECT_NO_THROW(result = manager.SetIndexFileName(kPath));
    Expect(result, {rc::kOk, rc::kFileOpenFailed}, "SetIndexFileName");
    if (result != rc::kOk) {
      EXPECT_EQ(manager.GetIndexCount(), 0u);
    }
    EXPECT_TRUE(ReadHost(Host()) == damaged) << "naming the file changed it";
    Operate(&manager, variant + 1);
  }
}

TEST_F(IndexCorruptionTest, DamagedRingsGiveResultCodes) {
  std::mt19937 rng(20240612);
  int cases = 0;
  for (const RingPlan& plan : kRings) {
    SCOPED_TRACE(plan.name);
    const Bytes pristine = MakeRing(plan);
    for (const Corruption& c : MakeCorruptions(pristine, &rng)) {
      WriteHost(Host(), pristine);
      CIndexManager named;
      ASSERT_EQ(named.SetIndexFileName(kPath), rc::kOk);
      CTotalIndexManager total;
      total.AddIndexFile(kPath, kIndexKindTime);
      total.AddIndexFile(kSoundPath, kIndexKindTime);

      Bytes damaged = pristine;
      c.apply(&damaged);
      WriteHost(Host(), damaged);
      Sweep(c.what, cases++, &named, &total);
      if (HasFailure()) return;  // the first broken case is the one to read
    }
  }
  EXPECT_GT(cases, 300);
}

}  // namespace
