// Handing a folder's list over to the catalogue's list: the records arrive as Add(list) would
// append them, and the folder's list is left empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "outside/ZRVList.h"

namespace {

std::vector<int32_t> Ids(const CZRVList& list) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < list.GetCount(); ++i) ids.push_back(list.Get(i)->lBoxID);
  return ids;
}

void Fill(CZRVList* list, int32_t capacity, const std::vector<int32_t>& ids) {
  ASSERT_TRUE(list->Create(capacity));
  list->Reserve(static_cast<int32_t>(ids.size()));
  for (int32_t id : ids) {
    tagBOX_INFORMATION record{};
    std::snprintf(record.szName, sizeof record.szName, "%08d", id);
    record.lBoxID = id;
    ASSERT_TRUE(list->Add(&record));
  }
}

TEST(ZRVListAppendTest, AppendGivesWhatAddGivesAndEmptiesTheSource) {
  struct Case {
    const char* what;
    int32_t targetCapacity;
    std::vector<int32_t> target, source;
    std::vector<int32_t> ids;  // afterwards
    int32_t capacity;          // afterwards
  } cases[] = {
      {"into an empty roomy list", 500, {}, {7, 8, 9}, {7, 8, 9}, 500},
      {"into an empty list without room", 0, {}, {7, 8, 9}, {7, 8, 9}, 3},
      {"after records", 2, {1, 2}, {7, 8, 9}, {1, 2, 7, 8, 9}, 5},
      {"an empty list", 4, {1}, {}, {1}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CZRVList added, appended, source, copy;
    Fill(&added, c.targetCapacity, c.target);
    Fill(&appended, c.targetCapacity, c.target);
    Fill(&source, 10, c.source);
    Fill(&copy, 10, c.source);
    ASSERT_TRUE(added.Add(&copy));
    ASSERT_TRUE(appended.Append(&source));
    EXPECT_EQ(Ids(appended), c.ids);
    EXPECT_EQ(Ids(appended), Ids(added));
    EXPECT_EQ(appended.GetSize(), c.capacity);
    EXPECT_EQ(appended.GetSize(), added.GetSize());
    EXPECT_EQ(source.GetCount(), 0);
    EXPECT_EQ(source.GetSize(), 10);  // the capacity stays
  }

  // A list appended to itself doubles, as Add does; a null list is refused.
  CZRVList list;
  Fill(&list, 2, {1, 2});
  ASSERT_TRUE(list.Append(&list));
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{1, 2, 1, 2}));
  EXPECT_FALSE(list.Append(nullptr));
  EXPECT_EQ(list.GetCount(), 4);
}

}  // namespace
