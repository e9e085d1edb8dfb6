/*
 * Checks how CZUtil turns identifiers into text and back, and how it orders frame identities.
 * GUIDs, box ids and four-digit base-32 codes are tested in both directions, with tables of edge
 * cases and then round trips. Malformed input mostly yields a defined value instead of an error,
 * so the tables fix that value. The frame comparisons return the difference of the second identity
 * from the first, so a positive result means that the second is later.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "format/ResultCodes.h"
#include "util/ZUtil.h"

namespace {

// Reaches the protected base-32 digit functions.
class ZUtilProbe : public CZUtil {
 public:
  using CZUtil::CONVERT;
  using CZUtil::DECONVERT;
};

// All 16 bytes differ, so a swapped or misplaced byte changes the result.
constexpr GUID kSample = {
    0x1A2B3C4D, 0x5E6F, 0x7081, {0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09}};
// 32 digits, four dashes and two braces make 38 characters.
constexpr char kSampleText[] = "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}";
// Also the result of StringToSUID for a text it rejects.
constexpr GUID kNil{};

// All characters of a literal, embedded zeros included.
template <size_t N>
std::string Chars(const char (&literal)[N]) {
  // The array length counts the closing zero of the literal, hence N - 1. A constructor without a
  // length would stop at the first embedded zero.
  return std::string(literal, N - 1);
}

// Turns the 16 bytes into a string for comparison. The members take 4 + 2 + 2 + 8 bytes, so no
// padding with undefined content takes part.
std::string GuidBytes(const GUID& g) {
  return std::string(reinterpret_cast<const char*>(&g), sizeof(g));
}

TEST(ZUtilSuidTest, TextFormIsUpperCaseInBraces) {
  EXPECT_EQ(CZUtil::SUIDToString(&kSample), kSampleText);
  EXPECT_EQ(CZUtil::SUIDToString(&kNil), "{00000000-0000-0000-0000-000000000000}");
  const GUID high = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  EXPECT_EQ(CZUtil::SUIDToString(&high), "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}");
  // Small values show the padding: each field is filled with zeros to its full width. The first
  // two bytes of Data4 form the fourth group and the other six the last.
  const GUID small = {0x1, 0x2, 0x3, {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7}};
  EXPECT_EQ(CZUtil::SUIDToString(&small), "{00000001-0002-0003-0001-020304050607}");
}

TEST(ZUtilSuidTest, RoundTrip) {
  // The last sample sets the top bit of several fields, where a sign extension on the way would
  // show.
  const std::vector<GUID> guids = {
      kSample,
      kNil,
      {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x80000000, 0x8000, 0x0001, {0x00, 0x80, 0x7F, 0x01, 0xFE, 0x10, 0xEF, 0x00}},
  };
  for (const GUID& g : guids) {
    std::string text = CZUtil::SUIDToString(&g);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.size(), 38u);
    EXPECT_EQ(GuidBytes(CZUtil::StringToSUID(text)), GuidBytes(g));
  }
}

TEST(ZUtilSuidTest, AcceptedSpellingsGiveTheSameGuid) {
  // Any number of opening braces at the front and closing braces at the end is dropped, balanced
  // or not, as are dashes wherever they stand. What remains must be 32 characters long.
  const std::vector<std::string> texts = {
      kSampleText,
      "1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809",
      "1A2B3C4D5E6F708192A3B4C5D6E7F809",
      "{1a2b3c4d-5e6f-7081-92a3-b4c5d6e7f809}",
      "{{1A2B3C4D5E6F708192A3B4C5D6E7F809}}",
      "{{{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809",
      "1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}}}",
      "1-A2B3C4D5E6F708192A3B4C5D6E7F80-9",
      "--1A2B3C4D5E6F708192A3B4C5D6E7F809--",
      "{-1A2B3C4D5E6F708192A3B4C5D6E7F809-}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(GuidBytes(CZUtil::StringToSUID(text)), GuidBytes(kSample));
  }
}

TEST(ZUtilSuidTest, RejectedTextsGiveNil) {
  // Each of these leaves a length other than 32 once the outer braces and the dashes are gone. The
  // result equals that of the nil text, so a caller can't tell the two apart.
  const std::vector<std::string> texts = {
      "",
      "{}",
      "{{{{",
      "}}}}",
      "----",
      // One digit missing (36 characters without braces).
      "1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F80",
      "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F80}",
      // A blank stays and makes 33 characters.
      "1A2B3C4D 5E6F708192A3B4C5D6E7F809",
      " {1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F809}",
      // One digit too many.
      "{1A2B3C4D-5E6F-7081-92A3-B4C5D6E7F8090}",
      // Braces inside are not removed.
      "1A2B3C4D5E6F708192A3B4C5D6E7F809}{",
      "}1A2B3C4D5E6F708192A3B4C5D6E7F809",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(GuidBytes(CZUtil::StringToSUID(text)), GuidBytes(kNil));
  }
}

TEST(ZUtilSuidTest, NonHexCharactersEnterAsMinusOne) {
  // 'G' counts as -1: Data1 = 0 * 16 - 1 then seven zeros, kept to 32 bits.
  GUID g = CZUtil::StringToSUID("G0000000000000000000000000000000");
  // The leading -1 is multiplied by 16 seven times, giving -0x10000000, which is 0xF0000000 in 32
  // bits.
  EXPECT_EQ(g.Data1, 0xF0000000u);
  // Data2 as 16 bits: "000Z" gives -1 -> 0xFFFF.
  g = CZUtil::StringToSUID("00000000000Z00000000000000000000");
  EXPECT_EQ(g.Data1, 0u);
  EXPECT_EQ(g.Data2, 0xFFFFu);
  EXPECT_EQ(g.Data3, 0u);
  // A Data4 pair "1x": 1 * 16 - 1 = 15.
  g = CZUtil::StringToSUID("00000000000000000000001x00000000");
  // Characters 22 and 23 of the text make byte 11 of the GUID. Eight bytes belong to Data1 to
  // Data3, so this is index 3 of Data4.
  EXPECT_EQ(g.Data4[3], 0x0F);
  // An accepted text with a non-hex character is deterministic, and not nil.
  GUID again = CZUtil::StringToSUID("00000000000000000000001x00000000");
  EXPECT_EQ(GuidBytes(g), GuidBytes(again));
}

TEST(ZUtilSuidTest, XCharToDigit) {
  const std::string hex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(CZUtil::XCharToDigit(hex[i]), i);
    EXPECT_EQ(CZUtil::XCharToDigit(static_cast<char>(std::toupper(hex[i]))), i);
  }
  // Includes the direct neighbours of the three valid ranges, such as '/' and ':' around the
  // decimal digits. \x80 and \xff are negative where char is signed.
  for (char c : Chars("gGzZ-{} /:@`\x7f\x80\xff")) EXPECT_EQ(CZUtil::XCharToDigit(c), -1);
  EXPECT_EQ(CZUtil::XCharToDigit('\0'), -1);
}

TEST(ZUtilSuidTest, MakeSuidGivesDistinctNonNilIdentities) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    GUID g;
    // If a call left the GUID alone, each round would give the same text, and the count of
    // distinct texts would give it away.
    std::memset(&g, 0xAB, sizeof(g));
    ASSERT_EQ(CZUtil::MakeSuid(&g), rc::kOk);
    EXPECT_NE(GuidBytes(g), GuidBytes(kNil));
    std::string text = CZUtil::SUIDToString(&g);
    EXPECT_EQ(GuidBytes(CZUtil::StringToSUID(text)), GuidBytes(g));
    seen.insert(text);
  }
  // The set keeps equal texts once, so 16 entries mean 16 different identities.
  EXPECT_EQ(seen.size(), 16u);
}

TEST(ZUtilBoxIdTest, TextForm) {
  // The number is padded with zeros to eight characters, and a minus sign counts as one of them:
  // -5 gets seven digits. Longer numbers are not cut.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "00000000"},           {7, "00000007"},
      {1234, "00001234"},        {99999999, "99999999"},
      {123456789, "123456789"},  {-5, "-0000005"},
      {-1234567, "-1234567"},    {-12345678, "-12345678"},
      {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const auto& [id, text] : cases) {
    tagIDENTIFY identify{id};
    EXPECT_EQ(CZUtil::BoxIDToString(&identify), text);
  }
}

TEST(ZUtilBoxIdTest, StringToBoxIdReadsLikeAtoi) {
  // Leading white space and one sign are taken, then digits up to the first other character, so
  // 00000123.bix gives 123. Without a digit the result is 0, the same as for a real id 0.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"00001234", 1234},
      {"00000000", 0},
      {"123456789", 123456789},
      {"-0000005", -5},
      {"+42", 42},
      {"  \t\n\v\f\r17", 17},
      {"00000123.bix", 123},
      {"12ab34", 12},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"+-1", 0},
      {" - 1", 0},
      {"x123", 0},
      {std::string("12\0"
                   "34",
                   5),
       12},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      // Outside the 32-bit range: clamped.
      {"2147483648", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999999", INT32_MAX},
      {"-99999999999999999999999999", INT32_MIN},
      {"000000000000000000000000000042", 42},
  };
  for (const auto& [text, id] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CZUtil::StringToBoxID(text), id);
  }
}

TEST(ZUtilBoxIdTest, RoundTrip) {
  // The two limits need 10 and 11 characters, more than the padded width of eight.
  for (int32_t id : {0, 1, 7, 1234, 99999999, 123456789, -5, -12345678, INT32_MAX, INT32_MIN}) {
    tagIDENTIFY identify{id};
    EXPECT_EQ(CZUtil::StringToBoxID(CZUtil::BoxIDToString(&identify)), id);
  }
}

TEST(ZUtilBase32Test, Encode) {
  // Digits run from 0 to V, the highest place first: 333333 = 10 * 32768 + 5 * 1024 + 16 * 32 +
  // 21, hence A5GL. Negative values succeed as well and give 0000, so they don't survive a round
  // trip.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "0000"},      {1, "0001"},        {31, "000V"},      {32, "0010"},      {1023, "00VV"},
      {1024, "0100"},   {32767, "0VVV"},    {32768, "1000"},   {1048575, "VVVV"}, {-1, "0000"},
      {-32768, "0000"}, {-1048575, "0000"}, {INT_MIN, "0000"}, {333333, "A5GL"},
  };
  for (const auto& [value, code] : cases) {
    SCOPED_TRACE(value);
    // Four digits, the closing zero and one guard byte. The guard must still be '#' after the
    // call.
    char buffer[6];
    std::memset(buffer, '#', sizeof(buffer));
    ASSERT_TRUE(CZUtil::Decimal10_to_Decimal32(value, buffer));
    EXPECT_EQ(std::string(buffer), code);
    EXPECT_EQ(buffer[5], '#');
  }
}

TEST(ZUtilBase32Test, TooLargeLeavesBufferUntouched) {
  // Four base-32 digits end at 32 to the power of 4, less one, which is 1048575. From 1048576 on
  // the call returns false.
  for (int value : {1048576, 2000000, INT_MAX}) {
    char buffer[5] = {'a', 'b', 'c', 'd', 'e'};
    EXPECT_FALSE(CZUtil::Decimal10_to_Decimal32(value, buffer));
    // Compared with an explicit length, because the untouched buffer has no closing zero.
    EXPECT_EQ(std::string(buffer, 5), "abcde");
  }
}

TEST(ZUtilBase32Test, Decode) {
  // An invalid digit, lower case included, counts as 0 and the call still returns true. In --1-
  // the 1 stands in the third place and gives 32.
  const std::vector<std::pair<std::string, int>> cases = {
      {"0000", 0},      {"0010", 32},    {"VVVV", 1048575}, {"vvvv", 0},
      {"A5GL", 333333}, {"1000", 32768}, {"WWWW", 0},       {"00V0", 992},
      {"000a", 0},      {"--1-", 32},    {"00010", 1},  // only the first four characters count
  };
  for (const auto& [code, value] : cases) {
    SCOPED_TRACE(code);
    // -7 isn't among the expected values, so an output left unwritten fails the check.
    int out = -7;
    EXPECT_TRUE(CZUtil::Decimal32_to_Decimal10(code.c_str(), &out));
    EXPECT_EQ(out, value);
  }
}

// A code shorter than four characters, in a buffer exactly as long as it: nothing beyond its
// terminating zero is read (the sanitizer build sees any byte that is), and the missing
// characters count as 0.
TEST(ZUtilBase32Test, AShortCodeIsNotReadBeyondItsEnd) {
  // A short code is filled up on the right, not on the left: V stands in the highest place and
  // gives 31 * 32768 = 1015808, where 000V would give 31.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0}, {"V", 31 * 32768}, {"01", 1024}, {"001", 32}, {"VVV", 1048544}};
  for (const auto& [code, value] : cases) {
    SCOPED_TRACE(code);
    // Allocated to the exact length of the code and its zero, so that reading one byte more leaves
    // the block.
    std::unique_ptr<char[]> exact(new char[code.size() + 1]);
    std::memcpy(exact.get(), code.c_str(), code.size() + 1);
    int out = -7;
    EXPECT_TRUE(CZUtil::Decimal32_to_Decimal10(exact.get(), &out));
    EXPECT_EQ(out, value);
  }
}

TEST(ZUtilBase32Test, RoundTripOverTheRange) {
  char buffer[5];
  // The step is odd, so the lowest digit goes through all its 32 values. 257 numbers are tried,
  // the last being 1047808.
  for (int value = 0; value <= 1048575; value += 4093) {
    ASSERT_TRUE(CZUtil::Decimal10_to_Decimal32(value, buffer));
    int back = -1;
    CZUtil::Decimal32_to_Decimal10(buffer, &back);
    EXPECT_EQ(back, value);
  }
}

TEST(ZUtilBase32Test, Digits) {
  const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(ZUtilProbe::CONVERT(i), digits[i]);
    EXPECT_EQ(ZUtilProbe::DECONVERT(digits[i]), i);
  }
  // Out of range gives the digit '0', which can't be told from a real zero. DECONVERT does the
  // same with an unknown character.
  for (int v : {32, 33, -1, INT_MIN, INT_MAX}) EXPECT_EQ(ZUtilProbe::CONVERT(v), '0');
  for (char c : Chars("WXYZawv/:@[\0\xff")) EXPECT_EQ(ZUtilProbe::DECONVERT(c), 0);
}

tagBOX_FRAMEID Id(int32_t time, uint8_t camera, uint8_t frameCount, uint16_t reserved = 0) {
  return tagBOX_FRAMEID{time, camera, frameCount, reserved};
}

// Two identities with the expected results of both comparisons, which differ in how they break a
// tie in time.
struct CompareCase {
  tagBOX_FRAMEID first;
  tagBOX_FRAMEID second;
  int32_t compare;            // FrameIDCompare
  int32_t compareFrameCount;  // FrameIDCompareFrameCount
};

TEST(ZUtilFrameIdTest, Compare) {
  // A tie in time is decided by frame count * 256 + camera as a signed 16-bit number. Count 127
  // with camera 255 is 32767, count 128 with camera 0 is -32768, and the difference is -65535.
  // FrameIDCompareFrameCount takes the plain counts and gives 1.
  const std::vector<CompareCase> cases = {
      {Id(1000, 3, 4), Id(1000, 3, 4), 0, 0},
      {Id(1000, 3, 4), Id(1001, 3, 4), 1, 1},
      {Id(1001, 3, 4), Id(1000, 3, 4), -1, -1},
      {Id(1000, 3, 4), Id(1000, 3, 5), 256, 1},
      {Id(1000, 3, 5), Id(1000, 3, 4), -256, -1},
      // The camera is the low half of the tie value; the frame count alone ignores it.
      {Id(1000, 3, 4), Id(1000, 4, 4), 1, 0},
      {Id(1000, 31, 0), Id(1000, 0, 1), 256 - 31, 1},
      // The time decides before camera and frame count.
      {Id(1000, 31, 255), Id(1001, 0, 0), 1, 1},
      // The reserved bytes do not take part.
      {Id(1000, 3, 4, 0), Id(1000, 3, 4, 0xFFFF), 0, 0},
      // The tie value is signed 16-bit: frame count 128 and above is negative.
      {Id(0, 0, 127), Id(0, 0, 128), -65536 + 256, 1},
      {Id(0, 0xFF, 0x7F), Id(0, 0x00, 0x80), -65535, 1},
      {Id(0, 0x00, 0x80), Id(0, 0xFF, 0x7F), 65535, -1},
      {Id(0, 0xFF, 0xFF), Id(0, 0, 0), 1, -255},
      // Negative times and 32-bit wrap-around of the difference.
      {Id(-10, 0, 0), Id(10, 0, 0), 20, 20},
      {Id(INT32_MIN, 0, 0), Id(INT32_MAX, 0, 0), -1, -1},
      {Id(INT32_MAX, 0, 0), Id(INT32_MIN, 0, 0), 1, 1},
      {Id(0, 0, 0), Id(INT32_MIN, 0, 0), INT32_MIN, INT32_MIN},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const CompareCase& c = cases[i];
    EXPECT_EQ(CZUtil::FrameIDCompare(&c.first, &c.second), c.compare);
    EXPECT_EQ(CZUtil::FrameIDCompareFrameCount(&c.first, &c.second), c.compareFrameCount);
  }
}

// The first word decides, and the second is looked at only when the first words agree in their low
// 24 bits.
TEST(ZUtilFrameIdTest, CompareTimeUsesTheLow24Bits) {
  struct Case {
    tagBOX_FRAMEID2 first;
    tagBOX_FRAMEID2 second;
    int32_t expected;
  };
  // Masked values reach at most 16777215, so a difference always fits 32 bits and can't wrap.
  // 0x01000000 is masked to 0, which puts it before 0x00FFFFFF.
  const std::vector<Case> cases = {
      {{5, 7}, {5, 7}, 0},
      {{5, 7}, {6, 0}, 1},
      {{6, 0}, {5, 7}, -1},
      {{5, 7}, {5, 9}, 2},
      {{5, 9}, {5, 7}, -2},
      // The top 8 bits of each word are not interpreted.
      {{0xFF000005, 0x01000007}, {0x00000005, 0xAB000007}, 0},
      {{0xFF000005, 7}, {0x00000006, 7}, 1},
      {{5, 0xFF000007}, {5, 0x00000008}, 1},
      // The masked values span 0 to 0xFFFFFF.
      {{0, 0}, {0xFFFFFFFF, 0}, 0xFFFFFF},
      {{0x00FFFFFF, 0}, {0x01000000, 0}, -0xFFFFFF},
      {{1, 0x00FFFFFF}, {1, 0}, -0xFFFFFF},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CZUtil::FrameIDCompareTime(&cases[i].first, &cases[i].second), cases[i].expected);
  }
}

}  // namespace
