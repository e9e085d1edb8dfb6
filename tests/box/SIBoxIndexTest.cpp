/*
 * Checks that the index and frame identity classes work directly on the bytes of their record
 * structs, without a layout of their own. FromStruct views a record in place, assignment copies
 * its 60 bytes, and the getters read flags and resolution from fixed offsets. The image data size
 * is derived from those two fields, which a table of cases covers. Patterned records and guard
 * bytes make a shifted, skipped or surplus byte show up in the comparisons.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "format/SIBoxFrameID.h"
#include "format/SIBoxIndex.h"

namespace {

// Byte i is seed + 7 * i modulo 256: seed 1 gives 1, 8, 15 and so on. As 7 is odd, no value
// repeats within 60 bytes, so a copy shifted by some bytes cannot compare equal.
tagBOX_INDEX2 PatternRecord(uint8_t seed) {
  tagBOX_INDEX2 record;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(record); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return record;
}

struct ImgSizeCase {
  uint32_t flags;
  uint8_t resolution;
  int32_t expected;
};

// Found by googletest through the argument's namespace when it names a failing case. The code is
// widened to int because a uint8_t would print as a character, and std::dec undoes std::hex, which
// otherwise stays set on the stream.
void PrintTo(const ImgSizeCase& c, std::ostream* os) {
  *os << "flags " << std::hex << c.flags << std::dec << " code " << int{c.resolution};
}

class ImgDataSizeTest : public ::testing::TestWithParam<ImgSizeCase> {};

// The size needs both inputs: bit 0x1000 in the flags and a code from 1 to 10. With flags 0x1000
// code 5 gives 4800, with flags 0x0FFF code 7 gives 0.
TEST_P(ImgDataSizeTest, FollowsResolutionTableWhenFlagSet) {
  const ImgSizeCase& c = GetParam();
  CSIBoxIndex index;
  index.SetFlags(c.flags);
  index.SetResolution(c.resolution);
  EXPECT_EQ(index.GetImgDataSize(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImgDataSizeTest,
    ::testing::Values(
        ImgSizeCase{0x1000, 0, 0}, ImgSizeCase{0x1000, 1, 300}, ImgSizeCase{0x1000, 2, 432},
        ImgSizeCase{0x1000, 3, 1200}, ImgSizeCase{0x1000, 4, 1728}, ImgSizeCase{0x1000, 5, 4800},
        ImgSizeCase{0x1000, 6, 5400}, ImgSizeCase{0x1000, 7, 6912}, ImgSizeCase{0x1000, 8, 2400},
        ImgSizeCase{0x1000, 9, 2700}, ImgSizeCase{0x1000, 10, 3456},
        // Other flag bits do not matter.
        ImgSizeCase{0xFFFFFFFF, 5, 4800},
        // Bit 0x1000 clear: 0 whatever the code.
        ImgSizeCase{0, 1, 0}, ImgSizeCase{0x0FFF, 7, 0}, ImgSizeCase{0xFFFFEFFF, 10, 0},
        // Codes without a table entry.
        ImgSizeCase{0x1000, 11, 0}, ImgSizeCase{0x1000, 255, 0}));

TEST(SIBoxIndexTest, ReadsFieldsAtTheirRecordOffsets) {
  tagBOX_INDEX2 record{};
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&record);
  const uint32_t flags = 0x00001001;
  // Written as raw bytes rather than through the struct's fields, so a field that moved would be
  // noticed: flags at 36, resolution at 54. 0x1001 has bit 0x1000 set, so code 3 gives 1200.
  std::memcpy(bytes + 36, &flags, 4);
  bytes[54] = 3;
  const CSIBoxIndex* index = CSIBoxIndex::FromStruct(&record);
  EXPECT_EQ(index->GetFlags(), flags);
  EXPECT_EQ(index->GetResolution(), 3);
  EXPECT_EQ(index->GetImgDataSize(), 1200);
}

TEST(SIBoxIndexTest, FromStructIsTheSameAddress) {
  tagBOX_INDEX2 record = PatternRecord(1);
  CSIBoxIndex* index = CSIBoxIndex::FromStruct(&record);
  EXPECT_EQ(static_cast<void*>(index), static_cast<void*>(&record));
  index->SetResolution(9);
  EXPECT_EQ(record.byResolution, 9);
  const tagBOX_INDEX2* constRecord = &record;
  EXPECT_EQ(static_cast<const void*>(CSIBoxIndex::FromStruct(constRecord)),
            static_cast<const void*>(&record));
}

TEST(SIBoxIndexTest, AssignmentCopiesAllSixtyBytes) {
  tagBOX_INDEX2 source = PatternRecord(3);

  CSIBoxIndex fromRecord;
  fromRecord = source;
  EXPECT_EQ(std::memcmp(&fromRecord, &source, 60), 0);

  // Seeds 200 and 3 differ in every byte, so a byte the assignment skipped would keep its old
  // value and fail the comparison.
  tagBOX_INDEX2 otherBytes = PatternRecord(200);
  CSIBoxIndex fromIndex(otherBytes);
  fromIndex = *CSIBoxIndex::FromStruct(&source);
  EXPECT_EQ(std::memcmp(&fromIndex, &source, 60), 0);

  // Assigning into a record inside a larger buffer touches exactly its 60 bytes.
  uint8_t buffer[64];
  std::memset(buffer, 0xEE, sizeof(buffer));
  // The record covers bytes 2 to 61 of the 64, which leaves two guard bytes of 0xEE on either
  // side.
  CSIBoxIndex* inPlace = CSIBoxIndex::FromStruct(reinterpret_cast<tagBOX_INDEX2*>(buffer + 2));
  *inPlace = source;
  EXPECT_EQ(std::memcmp(buffer + 2, &source, 60), 0);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(buffer[1], 0xEE);
  EXPECT_EQ(buffer[62], 0xEE);
  EXPECT_EQ(buffer[63], 0xEE);
}

TEST(SIBoxIndexTest, DefaultIsAllZero) {
  CSIBoxIndex index;
  uint8_t zero[60] = {};
  EXPECT_EQ(std::memcmp(&index, zero, 60), 0);
  EXPECT_EQ(index.GetImgDataSize(), 0);
}

TEST(SIBoxFrameIDTest, SizeIsTheRecordSize) {
  EXPECT_EQ(CSIBoxFrameID::GetSize(), 8);
  tagBOX_FRAMEID id{};
  EXPECT_EQ(static_cast<void*>(CSIBoxFrameID::FromStruct(&id)), static_cast<void*>(&id));
}

}  // namespace
