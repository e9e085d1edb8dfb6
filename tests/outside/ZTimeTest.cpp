/*
 * Checks that time values order by seconds and then milliseconds, and that the comparison
 * operators agree with Compare. A table of pairs with expected signs drives the ordering test,
 * which compares each pair in both directions before trying the operators. Smaller tests cover
 * assignment, the default value and the version COSV reports.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "outside/OSV.h"
#include "outside/ZTime.h"

namespace {

struct Pair {
  CZTime a;
  CZTime b;
  int sign;  // expected sign of a.Compare(b)
};

// Reduces a result to -1, 0 or 1, because the tests fix only the sign Compare returns, not its
// size.
int Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(ZTimeTest, OperatorsFollowTheSignOfCompare) {
  const std::vector<Pair> pairs = {
      {CZTime(100, 0), CZTime(100, 0), 0},
      {CZTime(100, 0), CZTime(101, 0), -1},
      {CZTime(101, 0), CZTime(100, 0), 1},
      {CZTime(100, 5), CZTime(100, 6), -1},
      {CZTime(100, 6), CZTime(100, 5), 1},
      // The seconds decide before the milliseconds.
      {CZTime(99, 999), CZTime(100, 0), -1},
      {CZTime(100, 0), CZTime(99, 999), 1},
      // Extremes do not wrap around.
      {CZTime(INT32_MIN, 0), CZTime(INT32_MAX, 0), -1},
      {CZTime(INT32_MAX, 0), CZTime(INT32_MIN, 0), 1},
      {CZTime(0, INT32_MIN), CZTime(0, INT32_MAX), -1},
      {CZTime(-5, 0), CZTime(-5, 0), 0},
  };
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    const CZTime& a = pairs[i].a;
    const CZTime& b = pairs[i].b;
    // Compare cannot simply subtract in 32 bits: INT32_MIN - INT32_MAX would wrap to 1 and report
    // the earlier time as later.
    int s = Sign(a.Compare(b));
    ASSERT_EQ(s, pairs[i].sign);
    EXPECT_EQ(Sign(b.Compare(a)), -s);
    EXPECT_EQ(a == b, s == 0 ? 1 : 0);
    EXPECT_EQ(a != b, s != 0 ? 1 : 0);
    EXPECT_EQ(a < b, s < 0 ? 1 : 0);
    EXPECT_EQ(a <= b, s <= 0 ? 1 : 0);
    EXPECT_EQ(a > b, s > 0 ? 1 : 0);
    EXPECT_EQ(a >= b, s >= 0 ? 1 : 0);
  }
}

TEST(ZTimeTest, AssignmentCopiesBothMembers) {
  CZTime source(12345, 678);
  CZTime target(1, 2);
  // Assignment must return the target itself, not a copy, so the addresses are compared.
  CZTime& result = (target = source);
  EXPECT_EQ(&result, &target);
  EXPECT_EQ(target.GetTime(), 12345);
  EXPECT_EQ(target.GetMilli(), 678);
  EXPECT_EQ(target == source, 1);
}

TEST(ZTimeTest, DefaultIsZero) {
  CZTime t;
  EXPECT_EQ(t.GetTime(), 0);
  EXPECT_EQ(t.GetMilli(), 0);
  EXPECT_EQ(t.Compare(CZTime(0, 0)), 0);
}

TEST(OSVTest, NoCommandLineFormatterFamily) { EXPECT_EQ(COSV::GetVersion(), 2); }

}  // namespace
