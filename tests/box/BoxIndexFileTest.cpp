// Reading a box's files through both file classes: headers with their magic, records as far as
// they lie in the file, the chunked scan from record 0, and the records a box counts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "box/BoxIndexFile.h"
#include "format/ResultCodes.h"
#include "support/HostBytes.h"
#include "support/TempDir.h"

namespace {

using dvr::RecordExtent;
using dvrtest::Bytes;

// Opens a host file read-only with each file class.
template <typename File>
struct Opener;

// The concrete class is CFileIO, but the tests hold it through a CFile pointer, so reads go
// through the base interface and the file is destroyed through it too, which needs a virtual
// destructor in CFile.
template <>
struct Opener<CFile> {
  static std::unique_ptr<CFile> Open(const std::string& path) {
    auto file = std::make_unique<CFileIO>();
    if (!file->Open(path, CFile::modeRead | CFile::typeBinary)) return nullptr;
    return file;
  }
  static int64_t Position(CFile& file) { return file.GetPosition(); }
};

template <>
struct Opener<CZFile> {
  static std::unique_ptr<CZFile> Open(const std::string& path) {
    auto file = std::make_unique<CZFile>();
    // Success is 0 here, while CFileIO's Open answers true for it; each specialisation turns its
    // own convention into a null pointer on failure.
    if (file->Open(path, kZFileOpenRead) != 0) return nullptr;
    return file;
  }
  static int64_t Position(CZFile& file) { return file.Tell(); }
};

// Copies the object's bytes as they lie in memory, so T must be trivially copyable and laid out
// exactly as the file format has it.
template <typename T>
void Append(Bytes* bytes, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  bytes->insert(bytes->end(), p, p + sizeof(T));
}

// Fields not set stay zero, lItemCount among them, even when IndexFile puts records behind the
// header. The counts and scans expected below therefore follow from the file's length and its
// records, not from the header.
tagBOX_FILE_INDEXHDR IndexHeader() {
  tagBOX_FILE_INDEXHDR header{};
  header.dwMagic = kBoxIndexMagic;
  header.dwVersion = kBoxVersion;
  header.lBoxID = 42;
  return header;
}

tagBOX_FILE_FRAMEHDR FrameHeader() {
  tagBOX_FILE_FRAMEHDR header{};
  header.dwMagic = kBoxFrameMagic;
  header.dwVersion = kBoxVersion;
  header.lBoxID = 42;
  return header;
}

// Record k carries number k + 1, so record 0 has number 1 and a zeroed number is wrong for every
// record. The time differs per record as well, which shows when a read lands on the wrong one.
tagBOX_INDEX Numbered(int64_t k) {
  tagBOX_INDEX record{};
  record.dwItemNo = static_cast<uint32_t>(k + 1);
  record.frameID.lTime = static_cast<int32_t>(1000 + k);
  return record;
}

// An index file: the header, then `records` numbered records.
Bytes IndexFile(int64_t records) {
  Bytes bytes;
  Append(&bytes, IndexHeader());
  for (int64_t k = 0; k < records; ++k) Append(&bytes, Numbered(k));
  return bytes;
}

template <typename File>
class BoxIndexFileTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a host file and opens it.
  std::unique_ptr<File> OpenWith(const Bytes& bytes) {
    // All cases share one path, so the loops keep the opened file inside their body: it is closed
    // before the next case rewrites the bytes.
    const std::string path = home_.path() + "/file";
    dvrtest::WriteHost(path, bytes);
    return Opener<File>::Open(path);
  }

  dvrtest::TempHome home_;  // host paths only; no file of the library's own home is touched
};

using FileClasses = ::testing::Types<CFile, CZFile>;
TYPED_TEST_SUITE(BoxIndexFileTest, FileClasses);

TYPED_TEST(BoxIndexFileTest, HeadersAreReadWholeWithTheirMagic) {
  // Takes its bytes by value, so the full header stays intact for the other cases.
  auto cut = [](Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  Bytes index;
  Append(&index, IndexHeader());
  Bytes frame;
  Append(&frame, FrameHeader());
  Bytes indexWithFrameMagic = index;
  // Overwrites from byte 0, which relies on dwMagic being the first field. Version and box id stay
  // valid, so the magic alone decides the refusal.
  std::memcpy(indexWithFrameMagic.data(), &kBoxFrameMagic, sizeof(kBoxFrameMagic));
  Bytes frameWithIndexMagic = frame;
  std::memcpy(frameWithIndexMagic.data(), &kBoxIndexMagic, sizeof(kBoxIndexMagic));

  struct Case {
    const char* name;
    bool indexFile;
    Bytes bytes;
    int32_t result;
  };
  const Case cases[] = {
      {"index header", true, index, rc::kOk},
      {"index header and a record", true, IndexFile(1), rc::kOk},
      {"index header one byte short", true, cut(index, kBoxIndexHeaderSize - 1), rc::kShortRecord},
      {"empty index file", true, {}, rc::kShortRecord},
      {"index header with the frame magic", true, indexWithFrameMagic, rc::kShortRecord},
      {"frame header", false, frame, rc::kOk},
      {"frame header one byte short", false, cut(frame, kBoxFrameHeaderSize - 1), rc::kShortRecord},
      {"frame header with the index magic", false, frameWithIndexMagic, rc::kShortRecord},
  };
  for (const Case& c : cases) {
    auto file = this->OpenWith(c.bytes);
    ASSERT_NE(file, nullptr) << c.name;
    int32_t result;
    int32_t boxId = 0;
    if (c.indexFile) {
      tagBOX_FILE_INDEXHDR header{};
      result = dvr::BoxIndexFile(*file).ReadHeader(&header);
      boxId = header.lBoxID;
    } else {
      tagBOX_FILE_FRAMEHDR header{};
      result = dvr::ReadBoxFrameHeader(*file, &header);
      boxId = header.lBoxID;
    }
    EXPECT_EQ(result, c.result) << c.name;
    // The id is compared only after success; what a refused read leaves in the header is not
    // pinned down here.
    if (result == rc::kOk) {
      EXPECT_EQ(boxId, 42) << c.name;
    }
  }
}

// Three whole records and the first 25 bytes of a fourth.
TYPED_TEST(BoxIndexFileTest, RecordsReadAsFarAsTheyLieInTheFile) {
  constexpr size_t kCutBytes = 25;
  Bytes bytes = IndexFile(4);
  // A record takes 40 bytes, so 15 are dropped and 3 * 40 + 25 = 145 remain after the header.
  // RecordsInFile rounds that up to 4, WholeRecordsInFile down to 3.
  bytes.resize(bytes.size() - (kBoxIndexRecordSize - kCutBytes));
  auto file = this->OpenWith(bytes);
  ASSERT_NE(file, nullptr);
  dvr::BoxIndexFile index(*file);
  EXPECT_EQ(index.RecordsInFile(), 4);
  EXPECT_EQ(index.WholeRecordsInFile(), 3);

  // The expected partial record: the 25 bytes present in the file, then zeros for the part beyond
  // its end.
  tagBOX_INDEX cut{};
  const tagBOX_INDEX fourth = Numbered(3);
  std::memcpy(&cut, &fourth, kCutBytes);
  struct Case {
    int64_t k;
    RecordExtent extent;
    tagBOX_INDEX record;
  };
  const Case cases[] = {
      {-1, RecordExtent::kBeyondEnd, tagBOX_INDEX{}},
      {0, RecordExtent::kWhole, Numbered(0)},
      {2, RecordExtent::kWhole, Numbered(2)},
      {3, RecordExtent::kPartial, cut},
      {4, RecordExtent::kBeyondEnd, tagBOX_INDEX{}},
      // Its offset is 5 * 2^32 beyond record 1: cut to 32 bits it would read record 1.
      {(int64_t{1} << 29) + 1, RecordExtent::kBeyondEnd, tagBOX_INDEX{}},
  };
  for (const Case& c : cases) {
    tagBOX_INDEX record;
    // The filler exposes any byte ReadRecord leaves untouched: a partial record must have its tail
    // zeroed, and one beyond the end must come back all zero.
    std::memset(&record, 0xAB, sizeof(record));
    EXPECT_EQ(index.ReadRecord(c.k, &record), c.extent) << c.k;
    EXPECT_EQ(std::memcmp(&record, &c.record, sizeof(record)), 0) << c.k;
  }
}

// Touched counts round up and whole counts round down. A file shorter than the header must give 0
// for both, not a negative count.
TYPED_TEST(BoxIndexFileTest, RecordPlacesOfFileLengths) {
  struct Case {
    size_t length;
    int64_t touched;
    int64_t whole;
  };
  const Case cases[] = {
      {kBoxIndexHeaderSize - 1, 0, 0},
      {kBoxIndexHeaderSize, 0, 0},
      {kBoxIndexHeaderSize + 1, 1, 0},
      {kBoxIndexHeaderSize + kBoxIndexRecordSize, 1, 1},
      {kBoxIndexHeaderSize + kBoxIndexRecordSize + 1, 2, 1},
  };
  for (const Case& c : cases) {
    // Two records are enough for the longest case, one record and one byte, so the resize only
    // ever shortens.
    Bytes bytes = IndexFile(2);
    bytes.resize(c.length);
    auto file = this->OpenWith(bytes);
    ASSERT_NE(file, nullptr);
    dvr::BoxIndexFile index(*file);
    EXPECT_EQ(index.RecordsInFile(), c.touched) << c.length;
    EXPECT_EQ(index.WholeRecordsInFile(), c.whole) << c.length;
  }
}

// The scan reads 1024 records at a time: refusals on both sides of each chunk boundary, and a
// cut record after the last whole one.
TYPED_TEST(BoxIndexFileTest, ScanStopsAtTheFirstRefusedRecordOrTheLastWholeOne) {
  // Makes two full chunks and a third of 452 records, so the scan also has to end inside a chunk.
  constexpr int64_t kRecords = 2500;
  struct Case {
    int64_t unnumbered;  // the record that breaks the numbering, -1 for none
    int64_t cutBytes;    // bytes of one more record after the whole ones
    int32_t accepted;
  };
  const Case cases[] = {
      {0, 0, 0},       {1, 0, 1},       {1023, 0, 1023}, {1024, 0, 1024}, {1025, 0, 1025},
      {2048, 0, 2048}, {2499, 0, 2499}, {-1, 0, 2500},   {-1, 20, 2500},
  };
  for (const Case& c : cases) {
    Bytes bytes = IndexFile(kRecords + (c.cutBytes > 0 ? 1 : 0));
    // For the cut case a further numbered record is built and only its first 20 bytes are kept.
    // Its number, 2501, would pass the test, so only its missing tail keeps it out of the count.
    bytes.resize(static_cast<size_t>(BoxRecordOffset(kRecords) + c.cutBytes));
    if (c.unnumbered >= 0) dvrtest::Put(&bytes, BoxRecordOffset(c.unnumbered), 0, 4);
    auto file = this->OpenWith(bytes);
    ASSERT_NE(file, nullptr);
    // A position other than 0 tells a restored position from a mere rewind.
    file->Seek(77, CFile::begin);

    int64_t expected = 0;  // records are handed over in order, each once
    const int32_t accepted =
        dvr::BoxIndexFile(*file).ScanRecords([&expected](int64_t k, const tagBOX_INDEX& record) {
          EXPECT_EQ(k, expected);
          ++expected;
          // Returning false ends the scan, and the refused record is not counted: with record 1023
          // unnumbered, records 0 to 1022 are accepted, which makes 1023.
          return record.dwItemNo == static_cast<uint64_t>(k) + 1;
        });
    EXPECT_EQ(accepted, c.accepted) << c.unnumbered << " " << c.cutBytes;
    EXPECT_EQ(Opener<TypeParam>::Position(*file), 77) << "the file position is kept";
  }
}

// One byte short of a whole record: RecordsInFile would count this place, but the scan must hand
// over whole records only.
TYPED_TEST(BoxIndexFileTest, ScanOfAnIndexWithoutARecordPlaceTestsNothing) {
  Bytes bytes = IndexFile(1);
  bytes.resize(bytes.size() - 1);
  auto file = this->OpenWith(bytes);
  ASSERT_NE(file, nullptr);
  // Catches a callback run on the cut record even if the scan then leaves it out of its result.
  bool tested = false;
  EXPECT_EQ(dvr::BoxIndexFile(*file).ScanRecords([&tested](int64_t, const tagBOX_INDEX&) {
    tested = true;
    return true;
  }),
            0);
  EXPECT_FALSE(tested);
}

// The records a box counts: a header's count as far as whole records reach, else the records
// that hold their own number; and the numbered records that follow a count.
TYPED_TEST(BoxIndexFileTest, CountedRecordsFollowTheHeaderOrTheNumbering) {
  struct Case {
    const char* name;
    int64_t records;     // numbered records written
    int32_t itemCount;   // the header's lItemCount
    int64_t unnumbered;  // a record whose number is cleared, -1 for none
    int64_t cutBytes;    // bytes of one more record after the whole ones
    int64_t counted;
    int64_t numberedBeyond;  // numbered records from the counted ones on
  };
  const Case cases[] = {
      {"count below the records", 5, 3, -1, 0, 3, 2},
      {"count of every record", 5, 5, -1, 0, 5, 0},
      {"count beyond the file", 5, 10, -1, 0, 5, 0},
      {"count beyond a cut record", 5, 6, -1, 20, 5, 0},
      {"count of none", 5, 0, -1, 0, 0, 5},
      {"count of none in an empty index", 0, 0, -1, 0, 0, 0},
      {"numbered records after a count end at a gap", 8, 2, 6, 0, 2, 4},
      {"numbered records after a count end at the chunk's end", 2100, 1000, -1, 0, 1000, 1100},
      {"no count: the numbered run", 5, -1, -1, 0, 5, 0},
      {"no count: the run ends at a gap", 8, -1, 4, 0, 4, 0},
      {"no count: the run ends at a cut record", 5, -1, -1, 20, 5, 0},
      {"no count: the run beyond a chunk", 2100, -1, 1500, 0, 1500, 0},
      {"no count, first record unnumbered", 5, -1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = IndexFile(c.records + (c.cutBytes > 0 ? 1 : 0));
    bytes.resize(static_cast<size_t>(BoxRecordOffset(c.records) + c.cutBytes));
    dvrtest::Put(&bytes, 28, static_cast<uint32_t>(c.itemCount), 4);
    if (c.unnumbered >= 0) dvrtest::Put(&bytes, BoxRecordOffset(c.unnumbered), 0, 4);
    auto file = this->OpenWith(bytes);
    ASSERT_NE(file, nullptr);
    tagBOX_FILE_INDEXHDR header{};
    dvr::BoxIndexFile index(*file);
    ASSERT_EQ(index.ReadHeader(&header), rc::kOk);
    file->Seek(77, CFile::begin);
    EXPECT_EQ(index.CountedRecords(header), c.counted);
    EXPECT_EQ(Opener<TypeParam>::Position(*file), 77) << "the file position is kept";
    EXPECT_EQ(index.NumberedRecordsFrom(c.counted), c.numberedBeyond);
  }
}

TEST(BoxIndexFileRuleTest, ARecordHoldsItsNumber) {
  tagBOX_INDEX record{};
  record.dwItemNo = 4;
  EXPECT_TRUE(dvr::HoldsItsNumber(3, record));
  EXPECT_FALSE(dvr::HoldsItsNumber(4, record));
  record.dwItemNo = 0;
  EXPECT_FALSE(dvr::HoldsItsNumber(-1, record)) << "no record place holds number 0";
}

}  // namespace
