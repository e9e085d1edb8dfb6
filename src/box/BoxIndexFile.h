// Reads a box's files through a file the caller has opened: the index file's header and its
// 40-byte records (BoxIndexFile), the records the box counts, and the frame data file's header
// (ReadBoxFrameHeader).
//
// File is the platform's CFile (a CFileIO too) or the base library's CZFile. The file stays the
// caller's, and file errors (CFileException) reach the caller.
#pragma once

#include <cstdint>
#include <functional>

#include "format/BoxFormat.h"
#include "outside/FileIO.h"
#include "outside/ZFile.h"

namespace dvr {

// How much of an index record lies in its file.
enum class RecordExtent { kBeyondEnd, kPartial, kWhole };

// Record k holds its own item number, k + 1, as every record a writer put down does.
bool HoldsItsNumber(int64_t k, const tagBOX_INDEX& record);

template <typename File>
class BoxIndexFile {
 public:
  // Decides, for record k, whether a scan goes on.
  using RecordTest = std::function<bool(int64_t k, const tagBOX_INDEX& record)>;

  explicit BoxIndexFile(File& file) : file_(file) {}

  // Reads the header at the file's position (its start, for a file just opened): 0, or 1103
  // when fewer than 1080 bytes arrive or it does not carry the index magic; *header then holds
  // what arrived.
  int32_t ReadHeader(tagBOX_FILE_INDEXHDR* header);

  // Reads record k and says how much of it lies in the file. What lies beyond the end of the
  // file reads as zero bytes, and so does the whole record at a negative k (the file is not
  // touched then). The file then stands after the bytes read.
  RecordExtent ReadRecord(int64_t k, tagBOX_INDEX* record);

  // Reads records k to k + n - 1 with one read. What lies beyond the end of the file reads as
  // zero bytes, and so do all n records at a negative k (the file is not touched then). Returns
  // how many of them, from the first on, hold at least one byte of the file. The file then stands
  // after the bytes read.
  int64_t ReadRecords(int64_t k, int64_t n, tagBOX_INDEX* records);

  // Record places that hold at least one byte of the file, a cut last record included.
  int64_t RecordsInFile();
  // Record places that lie whole in the file.
  int64_t WholeRecordsInFile();

  // Reads the whole records from record 0 on, a chunk at a time, while `test` accepts them:
  // the number accepted before the first refused one, the end of the whole records (at most
  // the int32_t range) or a read that comes up short. The file position is kept.
  int32_t ScanRecords(const RecordTest& test);

  // The records a box counts, the one rule for how far a box's records reach: the header's
  // lItemCount, bounded by the whole records in the file; or, for a header that does not count
  // its records (a negative lItemCount), the records from record 0 on that hold their own item
  // number (at most the int32_t range). The file position is kept.
  int64_t CountedRecords(const tagBOX_FILE_INDEXHDR& header);

  // The records from record `from` on that hold their own item number, up to the first that does
  // not or the end of the whole records: what a writer puts down beyond the count its header
  // holds. The file then stands after the bytes read.
  int64_t NumberedRecordsFrom(int64_t from);

 private:
  // The length of the file beyond its header; 0 for a file no longer than a header.
  int64_t BytesAfterHeader();

  File& file_;
};

// A CFileIO is read as the CFile it is.
BoxIndexFile(CFileIO&)->BoxIndexFile<CFile>;

// Reads the frame data file's header at the file's position (its start, for a file just
// opened): 0, or 1103 when fewer than 32 bytes arrive or it does not carry the frame magic;
// *header then holds what arrived.
int32_t ReadBoxFrameHeader(CFile& file, tagBOX_FILE_FRAMEHDR* header);
int32_t ReadBoxFrameHeader(CZFile& file, tagBOX_FILE_FRAMEHDR* header);

}  // namespace dvr
