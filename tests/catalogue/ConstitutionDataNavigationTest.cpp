// Navigation of the catalogue: positions, lookups by box id, the recorder's changes, the write
// position in the settings and the counts. Most cases fill the list directly; the cases that
// touch box files gather a real folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "box/BoxManagerBase.h"
#include "catalogue/ConstitutionData.h"
#include "format/ResultCodes.h"
#include "platform/Env.h"
#include "platform/SettingsStore.h"
#include "support/TempDir.h"
#include "util/ZUtil.h"

namespace {

// The folder fixture writes this site id into each box header and passes the same id when it
// gathers, so the two must stay equal.
constexpr GUID kSite = {0x0BADCAFE, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};
constexpr char kFolder[] = "C:\\boxes";

// Builds a zeroed record with the given id. A null name gives the id padded to eight digits, so 20
// becomes "00000020"; an empty string is not null and stays an empty name, which CountsAndSizes
// relies on to make unused boxes.
tagBOX_INFORMATION Info(int32_t id, const char* name = nullptr, const char* folder = kFolder) {
  tagBOX_INFORMATION record{};
  std::snprintf(record.szPath, sizeof record.szPath, "%s", folder);
  if (name)
    std::snprintf(record.szName, sizeof record.szName, "%s", name);
  else
    std::snprintf(record.szName, sizeof record.szName, "%08d", id);
  record.lBoxID = id;
  return record;
}

// Reaches the protected lookups and lets a test set the list up directly.
class Catalogue : public CConstitutionData {
 public:
  using CConstitutionData::CConstitutionData;
  using CConstitutionData::iFind;
  using CConstitutionData::iFindNeer;

  // Replaces the list with one record per id, sorted, because the lookups by id halve a sorted
  // list. The ten spare places keep a single AddBox from having to enlarge the list; a test that
  // needs a full list uses FillRecords instead.
  void Fill(const std::vector<int32_t>& ids, int32_t mode = kModeRecording) {
    m_pList = std::make_unique<CZRVList>();
    m_pList->Create(static_cast<int32_t>(ids.size()) + 10);
    for (int32_t id : ids) {
      tagBOX_INFORMATION record = Info(id);
      m_pList->Add(&record);
    }
    m_pList->SortList();
    m_lMode = mode;
  }
  // Takes the records in the given order without sorting, and creates the list with exactly as
  // many places as there are records. Tests use this for lists that are out of order or already
  // full.
  void FillRecords(const std::vector<tagBOX_INFORMATION>& records) {
    m_pList = std::make_unique<CZRVList>();
    m_pList->Create(static_cast<int32_t>(records.size()));
    for (const tagBOX_INFORMATION& record : records) m_pList->Add(&record);
    m_lMode = kModeRecording;
  }
  void SetMode(int32_t mode) { m_lMode = mode; }
  // The number of places in the list, not the number of records in use, which is GetCount.
  int32_t Capacity() const { return m_pList->GetSize(); }
  // Reads the ids in list order, so a comparison also checks the sorting. It goes straight to
  // m_pList, so a Fill or a gathering must come first.
  std::vector<int32_t> Ids() const {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < m_pList->GetCount(); ++i) ids.push_back(m_pList->Get(i)->lBoxID);
    return ids;
  }
};

// Reads the settings store directly, so that tests compare what the catalogue really stored and
// not what it reports about itself.
std::string Setting(const char* name) {
  return CZUtil::GetRegValueString(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name);
}
void SetSetting(const char* name, const std::string& text) {
  CZUtil::SetRegValue(HKEY_LOCAL_MACHINE, dvr::kCatalogueSettingsKey, name, text);
}

class NavigationTest : public ::testing::Test {
 protected:
  // Declared before the catalogue, so it is constructed first and destroyed last; the catalogue
  // never outlives the settings store it works with.
  dvrtest::TempHome home_;
  Catalogue catalogue_;
};

// --- Catalogue states without records --------------------------------------------------------

struct StateCase {
  const char* name;
  // Each call makes its own arguments, so the same case can run against several catalogues one
  // after the other.
  std::function<int32_t(Catalogue&)> call;
  int32_t withoutList;   // never gathered, or cleared
  int32_t withoutBoxes;  // gathered, no box found
};

// The table is built on the first call and kept for the rest of the run. The cases run in sequence
// on the same three catalogues, so none of them may add a record; AddBox has its own test for that
// reason.
const std::vector<StateCase>& StateCases() {
  static const std::vector<StateCase> cases = {
      {"GetFirstItemPos",
       [](Catalogue& c) {
         POSITION p = 0;
         return c.GetFirstItemPos(&p);
       },
       rc::kNotReady, rc::kNoBox},
      {"GetLastItemPos",
       [](Catalogue& c) {
         POSITION p = 0;
         return c.GetLastItemPos(&p);
       },
       rc::kNotReady, rc::kNoBox},
      {"GetNextItemPos",
       [](Catalogue& c) {
         POSITION p = 0;
         return c.GetNextItemPos(&p);
       },
       rc::kNotReady, rc::kNoBox},
      {"GetPrevItemPos",
       [](Catalogue& c) {
         POSITION p = 0;
         return c.GetPrevItemPos(&p);
       },
       rc::kNotReady, rc::kNoBox},
      {"GetPositionItem",
       [](Catalogue& c) {
         // Position 0 is already past the end of an empty list, yet the answer is kNoBox and not
         // kPositionRange: the check for an empty list comes before the range check.
         POSITION p = 0;
         tagBOX_INFORMATION r;
         return c.GetPositionItem(&p, &r);
       },
       rc::kNotReady, rc::kNoBox},
      {"Find",
       [](Catalogue& c) {
         tagBOX_INFORMATION r;
         return c.Find(1, &r, nullptr);
       },
       rc::kNotReady, rc::kNoBox},
      {"FindNeer",
       [](Catalogue& c) {
         tagBOX_INFORMATION r;
         return c.FindNeer(1, &r, 1, nullptr);
       },
       rc::kNotReady, rc::kNoBox},
      {"GetMaxBoxID",
       [](Catalogue& c) {
         int32_t id;
         return c.GetMaxBoxID(&id);
       },
       rc::kNotReady, rc::kNoBox},
      {"GetMinBoxID",
       [](Catalogue& c) {
         int32_t id;
         return c.GetMinBoxID(&id);
       },
       rc::kNotReady, rc::kNoBox},
      {"ChangeBoxID", [](Catalogue& c) { return c.ChangeBoxID(1, 2); }, rc::kNotReady, rc::kNoBox},
      {"SetItem",
       [](Catalogue& c) {
         // Unlike the stepping calls, SetItem has no separate answer for an empty list. Position 0
         // is not below a count of 0, so it is refused like any other position out of range;
         // RemoveItem does the same with kNotFound.
         POSITION p = 0;
         tagBOX_INFORMATION r = Info(1);
         return c.SetItem(&p, &r);
       },
       rc::kNotReady, rc::kBadArgument},
      {"RemoveItem",
       [](Catalogue& c) {
         POSITION p = 0;
         return c.RemoveItem(&p, 0);
       },
       rc::kNotReady, rc::kNotFound},
      {"SetCurrentWriteFilePos",
       [](Catalogue& c) {
         POSITION p = 0;
         return c.SetCurrentWriteFilePos(&p);
       },
       rc::kNotReady, rc::kBadArgument},
      {"GetFirstWriteFilePos",
       [](Catalogue& c) {
         POSITION p = 0;
         int approximate = 0;
         return c.GetFirstWriteFilePos(&p, &approximate);
       },
       rc::kNotFound, rc::kNotFound},
      {"IsFileWrite",
       [](Catalogue& c) {
         tagIDENTIFY box{5};
         // The 7 shows that the flag is set to 0 even when the call fails, so a caller that
         // ignores the result reads "not written". The check inside must be an EXPECT, since an
         // ASSERT cannot be used in a function that returns a value.
         int written = 7;
         int32_t result = c.IsFileWrite(&box, &written);
         EXPECT_EQ(written, 0);
         return result;
       },
       rc::kNotReady, rc::kNoBox},
      {"GetTotalCnt",
       [](Catalogue& c) {
         // An empty list is a valid answer for the counts: once gathered they give kOk and zero,
         // and only a missing list is an error.
         uint32_t n;
         return c.GetTotalCnt(&n);
       },
       rc::kNotReady, rc::kOk},
      {"GetUnusedCnt",
       [](Catalogue& c) {
         uint32_t n;
         return c.GetUnusedCnt(&n);
       },
       rc::kNotReady, rc::kOk},
      {"GetTotalUnusedSize",
       [](Catalogue& c) {
         uint32_t a, b;
         return c.GetTotalUnusedSize(&a, &b);
       },
       rc::kNotReady, rc::kOk},
      {"SortItem", [](Catalogue& c) { return c.SortItem(); }, rc::kNotReady, rc::kOk},
      {"GetPath",
       [](Catalogue& c) {
         // The path, the site id and the drives do not depend on the list, so these last three
         // cases expect kOk even before a gathering and after a clear.
         std::string s;
         return c.GetPath(&s);
       },
       rc::kOk, rc::kOk},
      {"GetSUID",
       [](Catalogue& c) {
         GUID g;
         return c.GetSUID(&g);
       },
       rc::kOk, rc::kOk},
      {"GetUsedDrives",
       [](Catalogue& c) {
         std::string s;
         return c.GetUsedDrives(&s);
       },
       rc::kOk, rc::kOk},
  };
  return cases;
}

TEST_F(NavigationTest, EveryOperationAnswersTheStateOfAnEmptyCatalogue) {
  // A write position is stored on purpose, so that the kNotFound expected from
  // GetFirstWriteFilePos comes from the missing records and not from a missing setting.
  SetSetting(dvr::kCurrentWriteBoxValue, "20");
  Catalogue cleared;
  cleared.Fill({10, 20, 30});
  // Clearing must bring a filled catalogue back to the answers of one that was never gathered,
  // which is why both are compared with withoutList below.
  cleared.ClearInformation();
  Catalogue gathered;  // a drive walk that found no box
  GUID site = kSite;
  // Stops the test if the gathering ends differently, since the withoutBoxes column only holds for
  // a list that exists and is empty.
  ASSERT_EQ(gathered.GatheringInformation(&site, "", "", "", nullptr, 1, nullptr, nullptr),
            rc::kNoBox);

  for (const StateCase& c : StateCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(catalogue_), c.withoutList);
    EXPECT_EQ(c.call(cleared), c.withoutList);
    EXPECT_EQ(c.call(gathered), c.withoutBoxes);
  }
  // Starts at 99 so that the zero below can only come from the call.
  uint32_t count = 99;
  ASSERT_EQ(gathered.GetTotalCnt(&count), rc::kOk);
  EXPECT_EQ(count, 0u);
}

TEST_F(NavigationTest, AnEmptyGatheredCatalogueTakesNewBoxes) {
  GUID site = kSite;
  ASSERT_EQ(catalogue_.GatheringInformation(&site, "", "", "", nullptr, 1, nullptr, nullptr),
            rc::kNoBox);
  tagBOX_INFORMATION record = Info(7);
  ASSERT_EQ(catalogue_.AddBox(&record), rc::kOk);
  // Starts beyond the only record. GetFirstItemPos ignores the incoming value and overwrites it,
  // so a caller need not set it up.
  POSITION pos = 5;
  ASSERT_EQ(catalogue_.GetFirstItemPos(&pos), rc::kOk);
  EXPECT_EQ(pos, 0);
  tagBOX_INFORMATION out{};
  ASSERT_EQ(catalogue_.GetPositionItem(&pos, &out), rc::kOk);
  EXPECT_EQ(out.lBoxID, 7);
}

// --- Stepping ----------------------------------------------------------------------------------

struct StepCase {
  const char* name;
  // A pointer to member, so one loop can drive all four stepping methods, which share this
  // signature.
  int32_t (CConstitutionData::*step)(POSITION*);
  POSITION start;
  int32_t result;
  POSITION end;
};

TEST_F(NavigationTest, SteppingFollowsTheCountAndKeepsThePositionOnFailure) {
  catalogue_.Fill({10, 20, 30});
  const POSITION huge = (static_cast<POSITION>(1) << 32) + 1;  // must not wrap to position 1
  // With three records the last index is 2. Stepping on from 2 gives kNoNext, the normal end of a
  // walk, while starting from 3 or -1 gives kPositionRange, a position that names no record. In
  // each failing case the end equals the start.
  const StepCase cases[] = {
      {"first", &CConstitutionData::GetFirstItemPos, 2, rc::kOk, 0},
      {"last", &CConstitutionData::GetLastItemPos, 0, rc::kOk, 2},
      {"next from 0", &CConstitutionData::GetNextItemPos, 0, rc::kOk, 1},
      {"next from last", &CConstitutionData::GetNextItemPos, 2, rc::kNoNext, 2},
      {"next from count", &CConstitutionData::GetNextItemPos, 3, rc::kPositionRange, 3},
      {"next from -1", &CConstitutionData::GetNextItemPos, -1, rc::kPositionRange, -1},
      {"next from huge", &CConstitutionData::GetNextItemPos, huge, rc::kPositionRange, huge},
      {"prev from 2", &CConstitutionData::GetPrevItemPos, 2, rc::kOk, 1},
      {"prev from 0", &CConstitutionData::GetPrevItemPos, 0, rc::kNoPrevious, 0},
      {"prev from count", &CConstitutionData::GetPrevItemPos, 3, rc::kPositionRange, 3},
      {"prev from -1", &CConstitutionData::GetPrevItemPos, -1, rc::kPositionRange, -1},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    POSITION pos = c.start;
    // The parentheses around the member access are required, because a function call binds more
    // tightly than the .* operator.
    EXPECT_EQ((catalogue_.*c.step)(&pos), c.result);
    EXPECT_EQ(pos, c.end);
  }
  EXPECT_EQ(catalogue_.GetNextItemPos(nullptr), rc::kBadArgument);
}

TEST_F(NavigationTest, GetPositionItemCopiesTheRecordAtAValidPosition) {
  // The ids go in unsorted and Fill sorts them, so position 0 holds 10, position 1 holds 20 and
  // position 2 holds 30, which is the 10 * (pos + 1) checked below.
  catalogue_.Fill({30, 10, 20});
  for (POSITION pos = 0; pos < 3; ++pos) {
    tagBOX_INFORMATION out{};
    ASSERT_EQ(catalogue_.GetPositionItem(&pos, &out), rc::kOk);
    EXPECT_EQ(out.lBoxID, 10 * (pos + 1));
    EXPECT_STREQ(out.szPath, kFolder);
  }
  tagBOX_INFORMATION untouched = Info(99);
  // The last value is 2 to the power 32, whose low 32 bits are all zero. Cut down to 32 bits it
  // would become position 0 and wrongly succeed, so the range check has to use the full width.
  for (POSITION pos : {POSITION{3}, POSITION{-1}, (static_cast<POSITION>(1) << 32)}) {
    EXPECT_EQ(catalogue_.GetPositionItem(&pos, &untouched), rc::kPositionRange);
    EXPECT_EQ(untouched.lBoxID, 99);
  }
  POSITION pos = 0;
  EXPECT_EQ(catalogue_.GetPositionItem(&pos, nullptr), rc::kBadArgument);
}

// --- Lookups by box id -------------------------------------------------------------------------

TEST_F(NavigationTest, FindNeerAnswersTheIndexProbedLast) {
  catalogue_.Fill({10, 20, 30});
  struct Case {
    int32_t id;
    int direction;
    int index;
  };
  const Case cases[] = {
      {25, 1, -1},  // probes 20, then 30: the last index with a direction
      {15, 1, 0},   // probes 20, then 10: the record below the id
      {25, 0, 2},   // probes 20, then 30
      {5, 0, -1},   // ends on index 0 without a direction
      {20, 1, 1},  {20, 0, 1},  {10, 0, 0}, {30, 1, 2},  // exact matches
      {35, 0, 2},  {35, 1, -1}, {5, 1, 0},  {15, 0, -1},
      {0, -3, 0},  // any non-zero direction counts as forward
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " direction " << c.direction);
    EXPECT_EQ(catalogue_.iFindNeer(c.id, c.direction), c.index);
    tagBOX_INFORMATION out{};
    // The -7 is no valid position, so finding it again after a miss proves that FindNeer leaves
    // the caller's position alone.
    POSITION pos = -7;
    int32_t result = catalogue_.FindNeer(c.id, &out, c.direction, &pos);
    if (c.index < 0) {
      EXPECT_EQ(result, rc::kNotFound);
      EXPECT_EQ(pos, -7);
    } else {
      EXPECT_EQ(result, rc::kOk);
      EXPECT_EQ(pos, c.index);
      EXPECT_EQ(out.lBoxID, 10 * (c.index + 1));
    }
  }
  // A null record gives kNoRecordThere here, whereas Find answers kMissingRecord for the same
  // mistake. The null position is allowed in both.
  EXPECT_EQ(catalogue_.FindNeer(20, nullptr, 1, nullptr), rc::kNoRecordThere);

  Catalogue single;
  single.Fill({10});
  EXPECT_EQ(single.iFindNeer(10, 1), 0);
  EXPECT_EQ(single.iFindNeer(11, 1), -1);  // index 0 is also the last index
  // With one record, index 0 is both ends of the list, so a miss without a direction fails here
  // just as the miss with a direction does above.
  EXPECT_EQ(single.iFindNeer(9, 0), -1);
}

TEST_F(NavigationTest, FindGivesTheRecordAndItsPosition) {
  std::vector<int32_t> ids;
  // Gives the 51 odd ids from 1 to 101, so each id plus one is a miss: the even numbers fall into
  // the gaps and 102 lies above the last record. Every index of the list is thus searched for
  // once.
  for (int32_t id = 1; id <= 101; id += 2) ids.push_back(id);
  catalogue_.Fill(ids);
  for (size_t i = 0; i < ids.size(); ++i) {
    tagBOX_INFORMATION out{};
    POSITION pos = -1;
    ASSERT_EQ(catalogue_.Find(ids[i], &out, &pos), rc::kOk);
    EXPECT_EQ(pos, static_cast<POSITION>(i));
    EXPECT_EQ(out.lBoxID, ids[i]);
    EXPECT_EQ(catalogue_.Find(ids[i] + 1, &out, &pos), rc::kNotFound);
    EXPECT_EQ(catalogue_.iFind(ids[i] + 1), -1);
  }
  tagBOX_INFORMATION out{};
  EXPECT_EQ(catalogue_.Find(1, &out, nullptr), rc::kOk);
  EXPECT_EQ(catalogue_.Find(1, nullptr, nullptr), rc::kMissingRecord);
  EXPECT_EQ(catalogue_.Find(0, nullptr, nullptr), rc::kNotFound);  // the id is checked first
}

// --- Changes -----------------------------------------------------------------------------------

TEST_F(NavigationTest, AddBoxKeepsTheListSortedAndRefusesDuplicates) {
  catalogue_.Fill({10, 20, 30});
  tagBOX_INFORMATION record = Info(25);
  ASSERT_EQ(catalogue_.AddBox(&record), rc::kOk);
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{10, 20, 25, 30}));

  // The different name shows which record survives: after the refusal, id 20 must still carry the
  // name it had before.
  tagBOX_INFORMATION duplicate = Info(20, "other");
  EXPECT_EQ(catalogue_.AddBox(&duplicate), rc::kDuplicateBoxId);
  tagBOX_INFORMATION out{};
  ASSERT_EQ(catalogue_.Find(20, &out, nullptr), rc::kOk);
  EXPECT_STREQ(out.szName, "00000020");
  EXPECT_EQ(catalogue_.Ids().size(), 4u);
  EXPECT_EQ(catalogue_.AddBox(nullptr), rc::kMissingRecord);
}

TEST_F(NavigationTest, AddBoxIntoAFullListRaisesTheCapacityBy200) {
  catalogue_.FillRecords({Info(1), Info(2)});  // capacity 2, full
  ASSERT_EQ(catalogue_.Capacity(), 2);
  // Id 0 sorts before both existing records, so the result 0, 1, 2 shows that they survive the
  // enlargement and that the new one is moved to its place.
  tagBOX_INFORMATION record = Info(0);
  ASSERT_EQ(catalogue_.AddBox(&record), rc::kOk);
  EXPECT_EQ(catalogue_.Capacity(), 202);
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(NavigationTest, SetItemReplacesAndResorts) {
  catalogue_.Fill({10, 20, 30});
  POSITION pos = 0;
  tagBOX_INFORMATION record = Info(40, "renamed");
  ASSERT_EQ(catalogue_.SetItem(&pos, &record), rc::kOk);
  // The replaced record moved from index 0 to index 2, so position 0 now means box 20. A position
  // kept from before a change may name another record afterwards.
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{20, 30, 40}));
  tagBOX_INFORMATION out{};
  ASSERT_EQ(catalogue_.Find(40, &out, nullptr), rc::kOk);
  EXPECT_STREQ(out.szName, "renamed");

  // Box ids are not checked: a duplicate is taken.
  pos = 0;
  // Position 0 holds box 20 at this point, and overwriting it with a second 30 gives 30, 30, 40.
  // Unlike AddBox, SetItem leaves the ids' uniqueness to its caller.
  tagBOX_INFORMATION duplicate = Info(30);
  EXPECT_EQ(catalogue_.SetItem(&pos, &duplicate), rc::kOk);
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{30, 30, 40}));

  for (POSITION bad : {POSITION{-1}, POSITION{3}, (static_cast<POSITION>(1) << 32)})
    EXPECT_EQ(catalogue_.SetItem(&bad, &record), rc::kBadArgument);
  pos = 0;
  EXPECT_EQ(catalogue_.SetItem(&pos, nullptr), rc::kMissingRecord);
  // Neither the bad positions nor the null record may have changed anything.
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{30, 30, 40}));
}

TEST_F(NavigationTest, ChangeBoxIDRenumbersAndKeepsTheName) {
  catalogue_.Fill({10, 20, 30});
  ASSERT_EQ(catalogue_.ChangeBoxID(10, 40), rc::kOk);
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{20, 30, 40}));
  tagBOX_INFORMATION out{};
  ASSERT_EQ(catalogue_.Find(40, &out, nullptr), rc::kOk);
  // Only the id changes. The name still reads 10 while the id is 40, so a box's name must not be
  // worked out from its id.
  EXPECT_STREQ(out.szName, "00000010");
  EXPECT_EQ(catalogue_.ChangeBoxID(10, 50), rc::kNotFound);
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{20, 30, 40}));
}

TEST_F(NavigationTest, SortItemOnlyOnTheRecordingSide) {
  // FillRecords keeps this order, so the list is really unsorted when the two SortItem calls are
  // compared. The refused call has to leave it as it is.
  catalogue_.FillRecords({Info(30), Info(10), Info(20)});
  catalogue_.SetMode(2);
  EXPECT_EQ(catalogue_.SortItem(), rc::kNotReady);
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{30, 10, 20}));
  catalogue_.SetMode(CConstitutionData::kModeRecording);
  EXPECT_EQ(catalogue_.SortItem(), rc::kOk);
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{10, 20, 30}));
}

// --- Changes after a save ------------------------------------------------------------------

// A change to a saved catalogue must make the next drive walk scan, should no save follow.
TEST_F(NavigationTest, AChangeAfterASaveMarksTheSavedListsOutdated) {
  struct Case {
    const char* name;
    std::vector<int32_t> ids;  // the list, in this order
    std::function<int32_t(Catalogue&)> change;
    int32_t result;
    // Whether the call must turn the setting from "NO" to "YES". Refused calls, and a sort that
    // finds nothing to move, must leave the saved lists valid.
    bool marks;
  };
  auto add = [](int32_t id) {
    // The id is captured by value, because the returned function runs long after the parameter of
    // the outer one is gone.
    return [id](Catalogue& c) {
      tagBOX_INFORMATION record = Info(id);
      return c.AddBox(&record);
    };
  };
  auto set = [](POSITION pos) {
    return [pos](Catalogue& c) {
      // The captured position is const inside this function, so a local copy provides an address
      // the call may write to.
      POSITION at = pos;
      tagBOX_INFORMATION record = Info(5);
      return c.SetItem(&at, &record);
    };
  };
  auto remove = [](POSITION pos) {
    return [pos](Catalogue& c) {
      POSITION at = pos;
      return c.RemoveItem(&at, 0);
    };
  };
  auto renumber = [](int32_t from) {
    return [from](Catalogue& c) { return c.ChangeBoxID(from, 40); };
  };
  auto sort = [](Catalogue& c) { return c.SortItem(); };
  const std::vector<int32_t> sorted = {10, 20, 30};
  const Case cases[] = {
      {"AddBox", sorted, add(40), rc::kOk, true},
      {"AddBox of a catalogued id", sorted, add(20), rc::kDuplicateBoxId, false},
      {"SetItem", sorted, set(0), rc::kOk, true},
      {"SetItem beyond the count", sorted, set(3), rc::kBadArgument, false},
      {"ChangeBoxID", sorted, renumber(10), rc::kOk, true},
      {"ChangeBoxID of an absent id", sorted, renumber(11), rc::kNotFound, false},
      {"RemoveItem", sorted, remove(1), rc::kOk, true},
      {"RemoveItem beyond the count", sorted, remove(3), rc::kNotFound, false},
      {"SortItem of a list out of order", {30, 10, 20}, sort, rc::kOk, true},
      {"SortItem of a sorted list", sorted, sort, rc::kOk, false},
  };
  // The records name this folder as their path, so it has to exist before the saves below.
  ASSERT_TRUE(dvr::Env::Default()->CreateDirectory(kFolder));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The catalogue is new for each case but the settings store is shared. The save puts the flag
    // back to "NO", and the check after it makes sure that no "YES" is left from the case before.
    Catalogue catalogue;
    std::vector<tagBOX_INFORMATION> records;
    for (int32_t id : c.ids) records.push_back(Info(id));
    // FillRecords and not Fill, since sorting here would turn the out-of-order case into the
    // sorted one.
    catalogue.FillRecords(records);
    ASSERT_EQ(catalogue.SaveFileList(), rc::kOk);
    ASSERT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");
    EXPECT_EQ(c.change(catalogue), c.result);
    EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), c.marks ? "YES" : "NO");
  }
}

TEST_F(NavigationTest, OnlyTheFirstChangeAfterASaveWritesTheFlag) {
  ASSERT_TRUE(dvr::Env::Default()->CreateDirectory(kFolder));
  catalogue_.Fill({10, 20, 30});
  ASSERT_EQ(catalogue_.SaveFileList(), rc::kOk);
  tagBOX_INFORMATION added = Info(40);
  ASSERT_EQ(catalogue_.AddBox(&added), rc::kOk);
  ASSERT_EQ(Setting(dvr::kUpdateBoxListValue), "YES");

  // The later changes rely on that mark and write nothing more (a value put back behind the
  // catalogue's back stays).
  SetSetting(dvr::kUpdateBoxListValue, "NO");
  ASSERT_EQ(catalogue_.ChangeBoxID(40, 50), rc::kOk);
  POSITION pos = 0;
  // This removes box 10 at the front. Box 50 has to stay, because it is renumbered again after the
  // next save.
  ASSERT_EQ(catalogue_.RemoveItem(&pos, 0), rc::kOk);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "NO");

  // A new save makes the next change mark the lists again.
  ASSERT_EQ(catalogue_.SaveFileList(), rc::kOk);
  ASSERT_EQ(catalogue_.ChangeBoxID(50, 60), rc::kOk);
  EXPECT_EQ(Setting(dvr::kUpdateBoxListValue), "YES");
}

// --- Box ids and overwrite check -------------------------------------------------------------

TEST_F(NavigationTest, LowestAndHighestIdsAndTheOverwriteCheck) {
  catalogue_.Fill({150, 100, 120});
  int32_t id = 0;
  ASSERT_EQ(catalogue_.GetMaxBoxID(&id), rc::kOk);
  EXPECT_EQ(id, 150);
  ASSERT_EQ(catalogue_.GetMinBoxID(&id), rc::kOk);
  EXPECT_EQ(id, 100);
  EXPECT_EQ(catalogue_.GetMinBoxID(nullptr), rc::kBadArgument);

  // A box counts as overwritten only when its id is below the lowest one in the list, here 100: 99
  // and -5 give 1, while 100 and 150 give 0. An id above the highest, such as 1000, also gives 0.
  const struct {
    int32_t boxId;
    int written;
  } cases[] = {{99, 1}, {100, 0}, {150, 0}, {-5, 1}, {1000, 0}};
  for (const auto& c : cases) {
    tagIDENTIFY box{c.boxId};
    int written = -1;
    EXPECT_EQ(catalogue_.IsFileWrite(&box, &written), rc::kOk);
    EXPECT_EQ(written, c.written) << c.boxId;
  }
  int written = 0;
  EXPECT_EQ(catalogue_.IsFileWrite(nullptr, &written), rc::kBadArgument);
}

// --- The write position ------------------------------------------------------------------------

TEST_F(NavigationTest, SetCurrentWriteFilePosStoresTheBoxAndTheLowestId) {
  catalogue_.Fill({10, 20, 30});
  // The setting holds the box id as decimal text, not the index: position 2 is stored as "30". The
  // lowest id is written along with it.
  POSITION pos = 2;
  ASSERT_EQ(catalogue_.SetCurrentWriteFilePos(&pos), rc::kOk);
  EXPECT_EQ(Setting(dvr::kCurrentWriteBoxValue), "30");
  EXPECT_EQ(Setting(dvr::kMinBoxIDValue), "10");

  for (POSITION bad : {POSITION{3}, POSITION{-1}}) {
    EXPECT_EQ(catalogue_.SetCurrentWriteFilePos(&bad), rc::kBadArgument);
  }
  EXPECT_EQ(catalogue_.SetCurrentWriteFilePos(nullptr), rc::kBadArgument);
  EXPECT_EQ(Setting(dvr::kCurrentWriteBoxValue), "30");
}

TEST_F(NavigationTest, GetFirstWriteFilePosFindsTheStoredBoxOrItsNeighbour) {
  catalogue_.Fill({10, 20, 30});
  struct Case {
    const char* stored;  // null: the value is missing
    int32_t result;
    POSITION pos;
    int approximate;
  };
  // Only a positive number is looked up. "5" lands on index 0 as an approximate match, but "0" and
  // "-10" are refused, although FindNeer would take 0 to index 0 as well. "25" fails because the
  // forward search stops on the last index. In each failing case both outputs keep their -9.
  const Case cases[] = {
      {nullptr, rc::kNotFound, -9, -9},
      {"20", rc::kOk, 1, 0},
      {"25", rc::kNotFound, -9, -9},
      {"15", rc::kOk, 0, 1},
      {"0", rc::kNotFound, -9, -9},
      {"-10", rc::kNotFound, -9, -9},
      {"x", rc::kNotFound, -9, -9},
      {"30", rc::kOk, 2, 0},
      {"5", rc::kOk, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    dvrtest::TempHome home;  // a fresh settings store for each case
    // The catalogue was filled once before the loop, so these cases also show that the stored
    // value is read at the time of the call and not kept in memory.
    if (c.stored) SetSetting(dvr::kCurrentWriteBoxValue, c.stored);
    POSITION pos = -9;
    int approximate = -9;
    EXPECT_EQ(catalogue_.GetFirstWriteFilePos(&pos, &approximate), c.result);
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(approximate, c.approximate);
  }
  int approximate = 0;
  EXPECT_EQ(catalogue_.GetFirstWriteFilePos(nullptr, &approximate), rc::kBadArgument);
}

// --- Counts ------------------------------------------------------------------------------------

TEST_F(NavigationTest, CountsAndSizes) {
  std::vector<tagBOX_INFORMATION> records;
  // Boxes 1 to 3 get an empty name, which is what makes a record count as unused.
  for (int32_t id = 1; id <= 10; ++id) records.push_back(Info(id, id <= 3 ? "" : nullptr));
  catalogue_.FillRecords(records);
  uint32_t total = 0, unused = 0;
  ASSERT_EQ(catalogue_.GetTotalCnt(&total), rc::kOk);
  EXPECT_EQ(total, 10u);
  ASSERT_EQ(catalogue_.GetUnusedCnt(&unused), rc::kOk);
  EXPECT_EQ(unused, 3u);
  // The same two variables now receive sizes instead of counts. The unused size is the unused
  // boxes' share of the total, worked out from the counts and not added up box by box.
  ASSERT_EQ(catalogue_.GetTotalUnusedSize(&total, &unused), rc::kOk);
  EXPECT_EQ(total, 697u);
  EXPECT_EQ(unused, 209u);  // 3 * 697 / 10 rounds down
  EXPECT_EQ(catalogue_.GetTotalUnusedSize(&total, nullptr), rc::kBadArgument);
}

// --- Changes that touch box files --------------------------------------------------------------

class BoxFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dvr::Env::Default()->CreateDirectory(kFolder);
    for (int32_t id : {10, 20, 30}) {
      tagBOX_FILE_INDEXHDR header{};
      header.dwMagic = kBoxIndexMagic;
      header.dwVersion = kBoxVersion;
      header.guidSite = kSite;
      header.lBoxID = id;
      // A failed ASSERT in SetUp keeps the test body from running, so no test works on a folder
      // that is only partly filled.
      ASSERT_EQ(CBoxManagerBase::CreateBox(kFolder, &header), rc::kOk);
    }
    GUID site = kSite;
    ASSERT_EQ(catalogue_.GatheringInformation(&site, "", "", kFolder, nullptr, 2, nullptr, nullptr),
              rc::kOk);
  }
  bool Exists(const std::string& name) {
    dvr::FindData info;
    return dvr::Env::Default()->GetFileInfo(std::string(kFolder) + "\\" + name, &info);
  }

  dvrtest::TempHome home_;
  Catalogue catalogue_;
};

TEST_F(BoxFolderTest, RemoveItemDeletesTheBoxFilesAndShiftsTheLaterRecords) {
  POSITION pos = 1;
  ASSERT_EQ(catalogue_.RemoveItem(&pos, 0), rc::kOk);
  // The position is left alone, but the later records move down one place, so index 1 now names
  // box 30. A loop that removes records must not step on after a removal.
  EXPECT_EQ(pos, 1);
  EXPECT_FALSE(Exists("00000020.bix"));
  EXPECT_FALSE(Exists("00000020.box"));
  EXPECT_TRUE(Exists("00000010.bix"));
  EXPECT_TRUE(Exists("00000030.box"));
  tagBOX_INFORMATION out{};
  ASSERT_EQ(catalogue_.GetPositionItem(&pos, &out), rc::kOk);
  EXPECT_EQ(out.lBoxID, 30);

  // The record goes even when its files are gone already.
  ASSERT_EQ(catalogue_.RemoveItem(&pos, 0), rc::kOk);
  // One record is left, so index 1 is just past the end. The refused calls must leave box 10 in
  // the list and its file on disk, as checked last.
  pos = 1;
  EXPECT_EQ(catalogue_.RemoveItem(&pos, 0), rc::kNotFound);
  pos = -1;
  EXPECT_EQ(catalogue_.RemoveItem(&pos, 0), rc::kNotFound);
  EXPECT_EQ(catalogue_.RemoveItem(nullptr, 0), rc::kBadArgument);
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{10}));
  EXPECT_TRUE(Exists("00000010.bix"));
}

TEST_F(BoxFolderTest, SortItemOnAFolderCatalogueIsRefused) {
  // Renumbering 30 to 5 moves the record from the end to the front, so the order shows that the
  // change itself sorted the list.
  ASSERT_EQ(catalogue_.ChangeBoxID(30, 5), rc::kOk);  // changes re-sort in any mode
  EXPECT_EQ(catalogue_.Ids(), (std::vector<int32_t>{5, 10, 20}));
  EXPECT_EQ(catalogue_.SortItem(), rc::kNotReady);
}

TEST_F(BoxFolderTest, TheWritePositionSurvivesANewGathering) {
  POSITION pos = 1;
  ASSERT_EQ(catalogue_.SetCurrentWriteFilePos(&pos), rc::kOk);
  // A second catalogue shares nothing with the first but the folder and the settings, so finding
  // position 1 as an exact match means that box 20 was read back from the setting.
  Catalogue next;
  GUID site = kSite;
  ASSERT_EQ(next.GatheringInformation(&site, "", "", kFolder, nullptr, 2, nullptr, nullptr),
            rc::kOk);
  int approximate = -1;
  pos = -1;
  ASSERT_EQ(next.GetFirstWriteFilePos(&pos, &approximate), rc::kOk);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(approximate, 0);
}

// --- Threads -----------------------------------------------------------------------------------

TEST_F(NavigationTest, ChangesAndWalksOnSeveralThreadsGiveOnlyListedAnswers) {
  std::vector<int32_t> ids;
  for (int32_t id = 2; id <= 100; id += 2) ids.push_back(id);
  catalogue_.Fill(ids);
  // The answers a call may give while another thread changes the list. kBadArgument is left out on
  // purpose: every pointer passed below is valid, so that answer would be unexpected.
  const std::set<int32_t> listed = {rc::kOk,          rc::kNotReady,      rc::kMissingRecord,
                                    rc::kListRefused, rc::kNoBox,         rc::kNoNext,
                                    rc::kNoPrevious,  rc::kPositionRange, rc::kNoRecordThere,
                                    rc::kNotFound,    rc::kDuplicateBoxId};
  std::atomic<int> unlisted{0};
  std::atomic<bool> done{false};
  // Counts from every thread, hence the atomic counter; the set is only read. The verdict is given
  // once, after all threads have joined.
  auto check = [&](int32_t result) {
    if (listed.count(result) == 0) ++unlisted;
  };

  std::thread writer([&] {
    for (int32_t i = 0; i < 300; ++i) {
      // Runs through the odd ids 1 to 119 and starts over at i = 60, so later rounds meet both
      // duplicates and ids that were removed in the meantime.
      tagBOX_INFORMATION record = Info(1 + 2 * (i % 60));
      check(catalogue_.AddBox(&record));
      // The new ids start at 1000 and never repeat, so they cannot collide. From i = 50 on, the
      // even ids have all been renumbered or removed, and the call takes its kNotFound path.
      check(catalogue_.ChangeBoxID(2 + 2 * (i % 50), 1000 + i));
      POSITION pos = i % 7;
      check(catalogue_.RemoveItem(&pos, 0));
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // The thread number is captured by value because the loop goes on changing it. Everything else
    // is captured by reference and must live until the joins below.
    readers.emplace_back([&, t] {
      // Each reader makes at least 300 rounds and then continues until the writer has finished, so
      // that reading overlaps with the changes.
      for (int32_t round = 0; round < 300 || !done; ++round) {
        POSITION pos = 0;
        int32_t result = catalogue_.GetFirstItemPos(&pos);
        check(result);
        // The list can shift between two calls, so a walk may skip or repeat records, and a
        // position just reached may already be past the end. The step limit keeps a walk finite
        // whatever the writer does.
        for (int steps = 0; result == rc::kOk && steps < 200; ++steps) {
          tagBOX_INFORMATION out{};
          check(catalogue_.GetPositionItem(&pos, &out));
          result = catalogue_.GetNextItemPos(&pos);
          check(result);
        }
        tagBOX_INFORMATION out{};
        POSITION found = 0;
        check(catalogue_.Find(round % 120, &out, &found));
        // Ids 0 to 119 hit both even and odd boxes. The middle thread searches with a direction
        // and the other two without, so both ways of ending a search run at the same time.
        check(catalogue_.FindNeer(round % 120, &out, t % 2, &found));
        uint32_t count = 0;
        check(catalogue_.GetTotalCnt(&count));
        if (round > 5000) break;  // the writer is long done by then
      }
    });
  }
  // All threads must be joined before the locals they refer to go out of scope; destroying a
  // thread that is still joinable would also end the program.
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(unlisted.load(), 0);
}

}  // namespace
