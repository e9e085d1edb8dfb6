// The byte range a Range header asks of a body: one range of bytes taken, kept within the body,
// and anything the server does not take answered with the whole body.
#include <gtest/gtest.h>

#include <string>

#include "app/ByteRange.h"

namespace {

using tool::AskedRange;
using tool::ByteRange;
using Kind = tool::ByteRange::Kind;

TEST(ByteRangeTest, TheRangeARangeHeaderAsksOfABody) {
  struct Case {
    std::string header;
    uint64_t size;
    Kind kind;
    uint64_t first;
    uint64_t length;
  };
  const Case cases[] = {
      {"", 1000, Kind::kWhole, 0, 0},
      {"bytes=0-", 1000, Kind::kPart, 0, 1000},
      {"bytes=0-0", 1000, Kind::kPart, 0, 1},
      {"bytes=10-19", 1000, Kind::kPart, 10, 10},
      {"BYTES=10-19", 1000, Kind::kPart, 10, 10},
      {"  bytes= 10 - 19 ", 1000, Kind::kPart, 10, 10},
      {"bytes = 10-19", 1000, Kind::kWhole, 0, 0},
      {"bytes=999-", 1000, Kind::kPart, 999, 1},
      {"bytes=990-5000", 1000, Kind::kPart, 990, 10},
      {"bytes=-1", 1000, Kind::kPart, 999, 1},
      {"bytes=-1000", 1000, Kind::kPart, 0, 1000},
      {"bytes=-5000", 1000, Kind::kPart, 0, 1000},
      {"bytes=1000-", 1000, Kind::kUnsatisfiable, 0, 0},
      {"bytes=1000-1001", 1000, Kind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::kUnsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::kUnsatisfiable, 0, 0},
      {"bytes=20-10", 1000, Kind::kWhole, 0, 0},
      {"bytes=0-1,5-6", 1000, Kind::kWhole, 0, 0},
      {"bytes=-", 1000, Kind::kWhole, 0, 0},
      {"bytes=", 1000, Kind::kWhole, 0, 0},
      {"bytes=a-b", 1000, Kind::kWhole, 0, 0},
      {"bytes=+1-2", 1000, Kind::kWhole, 0, 0},
      {"bytes=1-2-3", 1000, Kind::kWhole, 0, 0},
      {"bytes=18446744073709551615-", 1000, Kind::kUnsatisfiable, 0, 0},
      {"bytes=18446744073709551616-", 1000, Kind::kWhole, 0, 0},
      {"bytes=0-18446744073709551615", 1000, Kind::kPart, 0, 1000},
      {"bytes=-18446744073709551615", 1000, Kind::kPart, 0, 1000},
      {"items=0-5", 1000, Kind::kWhole, 0, 0},
      {"bytes 0-5", 1000, Kind::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.header + "' of " + std::to_string(c.size));
    const ByteRange range = AskedRange(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind);
    if (c.kind != Kind::kPart) continue;
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.length, c.length);
  }
}

TEST(ByteRangeTest, TheContentRangeOfAPartAndOfAnUnsatisfiableRange) {
  EXPECT_EQ(AskedRange("bytes=10-19", 1000).ContentRange(1000), "bytes 10-19/1000");
  EXPECT_EQ(AskedRange("bytes=-1", 1000).ContentRange(1000), "bytes 999-999/1000");
  EXPECT_EQ(AskedRange("bytes=2000-", 1000).ContentRange(1000), "bytes */1000");
}

}  // namespace
