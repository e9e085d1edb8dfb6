// Findings list a bounded number per file, in the order added, and count the rest per file.
#include <gtest/gtest.h>

#include <string>

#include "box/Findings.h"

namespace {

// Adds findings for three files in mixed order and checks what is listed and what is merely
// counted. File "a" gets limit + 5 findings and one more after "b", so 6 stay unlisted; "c" gets
// limit + 2, so 2 do.
TEST(FindingsTest, EachFileListsABoundedNumberAndCountsTheRest) {
  dvr::Findings found;
  EXPECT_TRUE(found.empty());
  const int limit = dvr::Findings::kListedPerFile;
  for (int k = 0; k < limit + 5; ++k) found.Add("a", k, "of a " + std::to_string(k));
  found.Add("b", -1, "of b");
  found.Add("a", 99, "of a, not listed");
  for (int k = 0; k < limit + 2; ++k) found.Add("c", k, "of c");

  // The list holds limit of "a", 1 of "b" and limit of "c"; the total adds the 8 unlisted ones.
  ASSERT_EQ(found.listed().size(), static_cast<size_t>(2 * limit + 1));
  EXPECT_EQ(found.listed()[0].file, "a");
  EXPECT_EQ(found.listed()[0].what, "of a 0");
  EXPECT_EQ(found.listed()[limit - 1].at, limit - 1);
  EXPECT_EQ(found.listed()[limit].file, "b") << "a finding beyond a file's limit is not listed";
  EXPECT_EQ(found.listed()[limit].at, -1);
  EXPECT_EQ(found.listed()[limit + 1].file, "c");
  const auto unlisted = found.unlisted();
  ASSERT_EQ(unlisted.size(), 2u);
  EXPECT_EQ(unlisted[0].file, "a");
  EXPECT_EQ(unlisted[0].count, 6);
  EXPECT_EQ(unlisted[1].file, "c");
  EXPECT_EQ(unlisted[1].count, 2);
  EXPECT_EQ(found.CountOf("a"), limit + 6);
  EXPECT_EQ(found.CountOf("b"), 1);
  EXPECT_EQ(found.CountOf("d"), 0);
  EXPECT_EQ(found.total(), 2 * limit + 9);
}

}  // namespace
