/*
 * Turns record numbers into byte offsets in a file the caller has opened, and judges how far its
 * records reach. Two measures of length are kept apart: places that hold any byte, and places that
 * lie whole; counting and scanning rest on the second. CountedRecords trusts a non-negative header
 * count up to that bound, and otherwise has ScanRecords test item numbers from record 0. Reads
 * move the shared file position, which ScanRecords alone puts back, so a header must be read
 * before the position moves.
 */
#include "box/BoxIndexFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "format/ResultCodes.h"

namespace dvr {

namespace {

// Records read at a time by a scan.
constexpr int64_t kScanChunkRecords = kSubBlockRecords;

// The two file classes name this call differently; the overloads let ScanRecords serve both.
int64_t PositionOf(CFile& file) { return file.GetPosition(); }
int64_t PositionOf(CZFile& file) { return file.Tell(); }

// Reads a header at the file's position: 0, or 1103 when it is short or its magic is not
// `magic`.
template <typename File, typename Header>
int32_t ReadHeaderWithMagic(File& file, Header* header, uint32_t magic) {
  // The length is tested first, so the magic is looked at only once a whole header has arrived.
  if (file.Read(header, sizeof(Header)) != sizeof(Header) || header->dwMagic != magic)
    return rc::kShortRecord;
  return rc::kOk;
}

}  // namespace

bool HoldsItsNumber(int64_t k, const tagBOX_INDEX& record) {
  // Without the sign test, k = -1 would wrap to 0 and match the zero item number of an unwritten
  // record.
  return k >= 0 && record.dwItemNo == static_cast<uint64_t>(k) + 1;
}

template <typename File>
int32_t BoxIndexFile<File>::ReadHeader(tagBOX_FILE_INDEXHDR* header) {
  return ReadHeaderWithMagic(file_, header, kBoxIndexMagic);
}

template <typename File>
RecordExtent BoxIndexFile<File>::ReadRecord(int64_t k, tagBOX_INDEX* record) {
  // Clearing first is what makes the tail of a cut record read as zeros.
  std::memset(record, 0, sizeof(*record));
  if (k < 0) return RecordExtent::kBeyondEnd;
  const int64_t offset = BoxRecordOffset(k);
  if (file_.Seek(offset, CFile::begin) != offset) return RecordExtent::kBeyondEnd;
  const uint32_t got = file_.Read(record, sizeof(*record));
  if (got == sizeof(*record)) return RecordExtent::kWhole;
  return got > 0 ? RecordExtent::kPartial : RecordExtent::kBeyondEnd;
}

template <typename File>
int64_t BoxIndexFile<File>::ReadRecords(int64_t k, int64_t n, tagBOX_INDEX* records) {
  if (n <= 0) return 0;
  std::memset(records, 0, static_cast<size_t>(n) * sizeof(tagBOX_INDEX));
  if (k < 0) return 0;
  const int64_t offset = BoxRecordOffset(k);
  if (file_.Seek(offset, CFile::begin) != offset) return 0;
  const uint32_t got = file_.Read(records, static_cast<uint32_t>(n) * kBoxIndexRecordSize);
  // Rounds up, so a cut record counts: 100 bytes give (100 + 39) / 40 = 3.
  return (int64_t{got} + kBoxIndexRecordSize - 1) / kBoxIndexRecordSize;
}

template <typename File>
int64_t BoxIndexFile<File>::RecordsInFile() {
  return (BytesAfterHeader() + kBoxIndexRecordSize - 1) / kBoxIndexRecordSize;
}

template <typename File>
int64_t BoxIndexFile<File>::WholeRecordsInFile() {
  return BytesAfterHeader() / kBoxIndexRecordSize;
}

template <typename File>
int64_t BoxIndexFile<File>::BytesAfterHeader() {
  const int64_t length = file_.GetLength();
  return length > kBoxIndexHeaderSize ? length - kBoxIndexHeaderSize : 0;
}

template <typename File>
int32_t BoxIndexFile<File>::ScanRecords(const RecordTest& test) {
  // The bound keeps the count within the int32_t result.
  const int64_t places =
      std::min<int64_t>(WholeRecordsInFile(), std::numeric_limits<int32_t>::max());
  if (places == 0) return 0;

  const int64_t position = PositionOf(file_);
  std::vector<tagBOX_INDEX> chunk(static_cast<size_t>(std::min(places, kScanChunkRecords)));
  int64_t accepted = 0;
  bool ended = false;
  while (!ended && accepted < places) {
    const int64_t want = std::min(places - accepted, static_cast<int64_t>(chunk.size()));
    // Seeking each round places the chunk correctly even if `test` moved the file.
    file_.Seek(BoxRecordOffset(accepted), CFile::begin);
    const int64_t got =
        file_.Read(chunk.data(), static_cast<uint32_t>(want) * kBoxIndexRecordSize) /
        kBoxIndexRecordSize;
    // The index may have been cut short since its length was taken: the scan ends there.
    ended = got < want;
    for (int64_t i = 0; i < got; ++i, ++accepted) {
      // Breaking skips the increment, so the refused record is not counted.
      if (!test(accepted, chunk[i])) {
        ended = true;
        break;
      }
    }
  }
  file_.Seek(position, CFile::begin);
  return static_cast<int32_t>(accepted);
}

template <typename File>
int64_t BoxIndexFile<File>::CountedRecords(const tagBOX_FILE_INDEXHDR& header) {
  // A count of 500 over 300 whole records gives 300.
  if (header.lItemCount >= 0) return std::min<int64_t>(header.lItemCount, WholeRecordsInFile());
  return ScanRecords(HoldsItsNumber);
}

template <typename File>
int64_t BoxIndexFile<File>::NumberedRecordsFrom(int64_t from) {
  const int64_t places = WholeRecordsInFile();
  std::vector<tagBOX_INDEX> chunk;
  int64_t numbered = 0;
  // A negative `from` starts at record 0; one at or past the end gives 0.
  for (int64_t k = std::max<int64_t>(from, 0); k < places;) {
    const int64_t want = std::min(places - k, kScanChunkRecords);
    chunk.resize(static_cast<size_t>(want));
    const int64_t got = ReadRecords(k, want, chunk.data());
    for (int64_t i = 0; i < got; ++i, ++numbered)
      if (!HoldsItsNumber(k + i, chunk[static_cast<size_t>(i)])) return numbered;
    if (got < want) break;
    k += want;
  }
  return numbered;
}

int32_t ReadBoxFrameHeader(CFile& file, tagBOX_FILE_FRAMEHDR* header) {
  return ReadHeaderWithMagic(file, header, kBoxFrameMagic);
}

int32_t ReadBoxFrameHeader(CZFile& file, tagBOX_FILE_FRAMEHDR* header) {
  return ReadHeaderWithMagic(file, header, kBoxFrameMagic);
}

// The member bodies are visible only here, so another file type needs its own instantiation line.
template class BoxIndexFile<CFile>;
template class BoxIndexFile<CZFile>;

}  // namespace dvr
