// The catalogue list in memory touches no files, so these tests need no temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "outside/ZRVList.h"

namespace {

// Builds a record whose unset fields are zero. A null name gives the id padded to eight digits, so
// 10 becomes "00000010"; an empty string counts as a given name and leaves szName empty, which the
// used-count test relies on.
tagBOX_INFORMATION Info(int32_t id, const char* name = nullptr) {
  tagBOX_INFORMATION record{};
  std::snprintf(record.szPath, sizeof record.szPath, "C:\\ZRV\\X");
  if (name)
    std::snprintf(record.szName, sizeof record.szName, "%s", name);
  else
    std::snprintf(record.szName, sizeof record.szName, "%08d", id);
  record.lBoxID = id;
  return record;
}

// Walks the list by index through Get, so one comparison with an expected vector checks count,
// content and order together.
std::vector<int32_t> Ids(CZRVList& list) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < list.GetCount(); ++i) ids.push_back(list.Get(i)->lBoxID);
  return ids;
}

std::vector<std::string> Names(CZRVList& list) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.GetCount(); ++i) names.push_back(list.Get(i)->szName);
  return names;
}

// Creates the list with room for exactly the given ids, so it ends up full. The fatal assertions
// need a void function, and a failure returns only from here: the calling test carries on.
void Fill(CZRVList* list, const std::vector<int32_t>& ids) {
  ASSERT_TRUE(list->Create(static_cast<int32_t>(ids.size())));
  for (int32_t id : ids) {
    tagBOX_INFORMATION record = Info(id);
    ASSERT_TRUE(list->Add(&record));
  }
}

TEST(ZRVListTest, NewListIsEmptyAndFull) {
  CZRVList list;
  EXPECT_EQ(list.GetSize(), 0);
  EXPECT_EQ(list.GetCount(), 0);
  // With capacity 0 and count 0 the list is full and empty at once, so adding a record is refused
  // until Create or AddSize gives it room.
  EXPECT_TRUE(list.IsFull());
  tagBOX_INFORMATION record = Info(1);
  EXPECT_FALSE(list.Add(&record));
  EXPECT_EQ(list.GetFirstItem(), nullptr);
  EXPECT_EQ(list.GetLastItem(), nullptr);
}

TEST(ZRVListTest, CapacityFullAndAddSizeKeepsRecords) {
  CZRVList list;
  ASSERT_TRUE(list.Create(2));
  EXPECT_EQ(list.GetSize(), 2);
  EXPECT_FALSE(list.IsFull());
  tagBOX_INFORMATION a = Info(10);
  tagBOX_INFORMATION b = Info(20);
  tagBOX_INFORMATION c = Info(30);
  ASSERT_TRUE(list.Add(&a));
  ASSERT_TRUE(list.Add(&b));
  EXPECT_TRUE(list.IsFull());
  EXPECT_FALSE(list.Add(&c));
  EXPECT_EQ(list.GetCount(), 2);

  // The loader's pattern: grow when full, then add.
  ASSERT_TRUE(list.IsFull());
  ASSERT_TRUE(list.AddSize(500));
  ASSERT_TRUE(list.Add(&c));
  // AddSize takes an increment, not a new total: 2 + 500 = 502.
  EXPECT_EQ(list.GetSize(), 502);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_STREQ(list.Get(2)->szPath, "C:\\ZRV\\X");
  // The cast picks the record overload; a bare nullptr would be ambiguous between adding a record
  // and adding a list.
  EXPECT_FALSE(list.Add(static_cast<const tagBOX_INFORMATION*>(nullptr)));

  // Create empties the list.
  ASSERT_TRUE(list.Create(5));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetSize(), 5);
}

TEST(ZRVListTest, CapacityIsBounded) {
  CZRVList list;
  ASSERT_TRUE(list.Create(3));
  tagBOX_INFORMATION a = Info(1);
  ASSERT_TRUE(list.Add(&a));

  // Refusals leave the list as it was.
  for (int32_t n : {-1, CZRVList::kMaxCapacity + 1, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(n);
    // Create normally empties the list, so the limit has to be checked before anything is cleared
    // for the one record to survive.
    EXPECT_FALSE(list.Create(n));
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetSize(), 3);
  }
  // The capacity is 3, so kMaxCapacity - 2 more would end one past the limit. INT32_MAX would
  // overflow a 32-bit sum if it were added before being checked.
  for (int32_t n : {-1, CZRVList::kMaxCapacity - 2, INT32_MAX}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(list.AddSize(n));
    EXPECT_EQ(list.GetSize(), 3);
  }
  // 3 + (kMaxCapacity - 3) lands exactly on the limit, which is still allowed; one more is not.
  EXPECT_TRUE(list.AddSize(CZRVList::kMaxCapacity - 3));
  EXPECT_EQ(list.GetSize(), CZRVList::kMaxCapacity);
  EXPECT_FALSE(list.AddSize(1));
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{1}));

  // A capacity taken from a file costs nothing until records arrive.
  ASSERT_TRUE(list.Create(CZRVList::kMaxCapacity));
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(ZRVListTest, GetOutOfRangeIsNull) {
  CZRVList list;
  Fill(&list, {10, 20, 30});
  // Index 3 equals the count, the first position past the end. Set must refuse it too rather than
  // append.
  for (int32_t i : {-1, 3, 4, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.Get(i), nullptr);
    tagBOX_INFORMATION record = Info(99);
    EXPECT_FALSE(list.Set(i, &record));
    EXPECT_FALSE(list.Delete(i));
  }
  EXPECT_EQ(list.Get(0)->lBoxID, 10);
  EXPECT_EQ(list.Get(2)->lBoxID, 30);
  EXPECT_EQ(list.GetFirstItem()->lBoxID, 10);
  EXPECT_EQ(list.GetLastItem()->lBoxID, 30);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{10, 20, 30}));
}

TEST(ZRVListTest, SetReplacesACopy) {
  CZRVList list;
  Fill(&list, {10, 20, 30});
  tagBOX_INFORMATION record = Info(25, "renamed");
  ASSERT_TRUE(list.Set(1, &record));
  record.lBoxID = 0;  // the list holds its own copy
  EXPECT_EQ(list.Get(1)->lBoxID, 25);
  EXPECT_STREQ(list.Get(1)->szName, "renamed");
  EXPECT_FALSE(list.Set(0, nullptr));
  // Source and destination are the same slot here, so replacing a record must cope with being
  // handed its own storage.
  EXPECT_TRUE(list.Set(0, list.Get(0)));
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{10, 25, 30}));
}

TEST(ZRVListTest, DeleteKeepsOrder) {
  CZRVList list;
  Fill(&list, {10, 20, 30, 40});
  ASSERT_TRUE(list.Delete(1));
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{10, 30, 40}));
  // The records behind a deleted one move down, so index 2 now holds 40, the last record, and this
  // covers deletion at the end.
  ASSERT_TRUE(list.Delete(2));
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{10, 30}));
  ASSERT_TRUE(list.Delete(0));
  ASSERT_TRUE(list.Delete(0));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_FALSE(list.Delete(0));
  EXPECT_EQ(list.GetLastItem(), nullptr);
  // The capacity stays: the list takes four records again.
  EXPECT_EQ(list.GetSize(), 4);
  EXPECT_FALSE(list.IsFull());
}

TEST(ZRVListTest, SortListAscendingAndStable) {
  CZRVList list;
  ASSERT_TRUE(list.Create(10));
  struct Entry {
    int32_t id;
    const char* name;
  };
  // Ids 10 and 20 each occur twice under different names, so the names reveal the order among
  // equals: b stays before d, and c before f. Only six of the ten places are in use, and -5 needs
  // a signed comparison to come first.
  for (Entry e : {Entry{30, "a"}, Entry{10, "b"}, Entry{20, "c"}, Entry{10, "d"}, Entry{-5, "e"},
                  Entry{20, "f"}}) {
    tagBOX_INFORMATION record = Info(e.id, e.name);
    ASSERT_TRUE(list.Add(&record));
  }
  list.SortList();
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{-5, 10, 10, 20, 20, 30}));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"e", "b", "d", "c", "f", "a"}));
  EXPECT_EQ(list.GetFirstItem()->lBoxID, -5);
  EXPECT_EQ(list.GetLastItem()->lBoxID, 30);

  CZRVList empty;
  empty.SortList();
  EXPECT_EQ(empty.GetCount(), 0);
}

TEST(ZRVListTest, AddListAppendsAndGrows) {
  CZRVList target;
  Fill(&target, {1, 2});
  CZRVList other;
  Fill(&other, {7, 8, 9});

  // The target is full at two records. Adding a list makes room by itself, unlike adding a single
  // record, which is refused when full.
  ASSERT_TRUE(target.Add(&other));
  EXPECT_EQ(Ids(target), (std::vector<int32_t>{1, 2, 7, 8, 9}));
  // Only a lower bound is checked, so the list may reserve more than the five places it needs.
  EXPECT_GE(target.GetSize(), 5);
  EXPECT_EQ(Ids(other), (std::vector<int32_t>{7, 8, 9}));  // the source keeps its records
  // Get returns a pointer to the stored record, so this write changes the source; the target's 7
  // must stay, as its records are separate copies.
  other.Get(0)->lBoxID = 70;
  EXPECT_EQ(target.Get(2)->lBoxID, 7);

  // A roomy list keeps its capacity; an empty list appends nothing.
  CZRVList roomy;
  ASSERT_TRUE(roomy.Create(500));
  ASSERT_TRUE(roomy.Add(&other));
  EXPECT_EQ(roomy.GetSize(), 500);
  CZRVList empty;
  ASSERT_TRUE(roomy.Add(&empty));
  EXPECT_EQ(roomy.GetCount(), 3);

  // Appending a list to itself doubles it.
  ASSERT_TRUE(target.Add(&target));
  // Five records become exactly ten: the number to append is the count before the call, and the
  // originals must stay readable while the storage they come from grows.
  EXPECT_EQ(Ids(target), (std::vector<int32_t>{1, 2, 7, 8, 9, 1, 2, 7, 8, 9}));
  EXPECT_FALSE(target.Add(static_cast<const CZRVList*>(nullptr)));
}

TEST(ZRVListTest, UsedCountCountsNamedRecords) {
  CZRVList list;
  ASSERT_TRUE(list.Create(10));
  for (int32_t id = 1; id <= 10; ++id) {
    // Ids 1 to 3 get an empty name and 4 to 10 a generated one, so 7 of the 10 records count as
    // used.
    tagBOX_INFORMATION record = Info(id, id <= 3 ? "" : nullptr);
    ASSERT_TRUE(list.Add(&record));
  }
  EXPECT_EQ(list.GetCount(), 10);
  EXPECT_EQ(list.GetUsedCnt(), 7);
}

}  // namespace
