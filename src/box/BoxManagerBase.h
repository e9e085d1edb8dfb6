// The common base of every object that opens a box: it owns the two open files of one box and
// the in-memory copies of their headers, and offers the static operations that work on box
// files without keeping them open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "format/BoxFormat.h"
#include "outside/ZFile.h"
#include "platform/Env.h"

class CBoxManagerBase {
 public:
  // Files are opened through `env`, the operating system when null.
  explicit CBoxManagerBase(dvr::Env* env = nullptr);
  virtual ~CBoxManagerBase();
  CBoxManagerBase(const CBoxManagerBase&) = delete;
  CBoxManagerBase& operator=(const CBoxManagerBase&) = delete;

  // 0 when the index file object exists, else 1108.
  virtual int32_t IsOpen();
  // 1004 when not open; copies the headers to each destination that is not null.
  virtual int32_t GetFileHeader(tagBOX_FILE_INDEXHDR* indexHeader,
                                tagBOX_FILE_FRAMEHDR* frameHeader);
  // 1004 when not open; gives the box id of the index header.
  virtual int32_t GetBoxID(tagIDENTIFY* id);
  // 1004 when there is no file object; else the path the file was opened under, or empty text
  // when it is not open.
  virtual int32_t GetIndexPath(std::string* path);
  // Opens base path + ".box" and ".bix" with the open flags (0x8000 read-only, 0x8002
  // read-write, 0x8302 create). Without the create flag both headers are read and must carry
  // their magic: 1101 when a file cannot be opened (a symbolic link, folder or pipe in a file's
  // place does not open), 1103 when a header is short or foreign.
  // Does not set the open flags; after a failure the caller calls CloseBox.
  virtual int32_t OpenBox(const std::string& basePath, int32_t openFlags);
  // Closes both files (the .box file first); always 0.
  virtual int32_t CloseBox();
  // 1004 when not open; makes the .box file, then the .bix file durable.
  virtual int32_t Flush();
  // 1004 when not open; copies each source that is not null into the in-memory header and,
  // when `write` is nonzero, writes both headers to their files, keeping the file positions.
  virtual int32_t SetFileHeader(const tagBOX_FILE_INDEXHDR* indexHeader,
                                const tagBOX_FILE_FRAMEHDR* frameHeader, int32_t write);

  int32_t GetFramePath(std::string* path);
  // The live record count of the header; always 0.
  int32_t GetItemCount(uint32_t* count);

  // Creates a box in `folder` (a trailing "\" is dropped) from a complete index header, written
  // unchanged; the base name is the box id in eight digits. 1105 when a file cannot be
  // created; the .bix file is removed again when the .box file cannot be made. When a file
  // error passes, the files this call emptied are removed before it reaches the caller. 1005
  // for a null header.
  static int32_t CreateBox(const std::string& folder, const tagBOX_FILE_INDEXHDR* indexHeader,
                           dvr::Env* env = nullptr);
  // Creates a new empty box at `basePath` with both files extended to their planned sizes (up
  // to 4 GiB - 1 each; the extension is sparse where the file system allows). 1105 when a file
  // cannot be created, and when the index file there has a sound header that holds recorded
  // frames (a count above 0, or a count not recorded with record 0 written): both files are
  // then left as they are. A missing, short or foreign index file, or one counting 0 records,
  // is replaced. The data file is written before the index header, and when a file cannot be
  // created or a file error passes, the files this call emptied are removed before the result
  // or the error reaches the caller. The headers go to each output that is not null.
  static int32_t CreateBox(const std::string& basePath, GUID guidSite, int32_t boxId,
                           uint32_t indexFileSize, uint32_t dataFileSize,
                           tagBOX_FILE_INDEXHDR* indexHeader, tagBOX_FILE_FRAMEHDR* frameHeader,
                           dvr::Env* env = nullptr);
  // The headers of a new, empty box of the site with that id, as CreateBox writes them: the
  // magic numbers, the current version, the SUID and the box id, every other field zero. For a
  // recorder that reuses a box by opening it in the writer's new mode. Null outputs are skipped.
  static void MakeNewBoxHeaders(GUID guidSite, int32_t boxId, tagBOX_FILE_INDEXHDR* indexHeader,
                                tagBOX_FILE_FRAMEHDR* frameHeader);
  // The summary of the box whose index file is `indexPath`: 1106 when it cannot be opened,
  // 1103 when its header is short or foreign, 1201 when it holds no records (SUID, box id and
  // count are given even then).
  static int32_t LoadInfo(const std::string& indexPath, GUID* guidSite, int32_t* boxId,
                          int32_t* count, tagBOX_FRAMEID* first, tagBOX_FRAMEID* last,
                          dvr::Env* env = nullptr);
  // The first and last record times of a box filled by the writer: 1101 when the index file
  // cannot be opened, 2701 when it holds no records (count 0 or below), 1103 when the header is
  // short or foreign or a record cannot be reached or read whole.
  static int32_t GetTimeArea(const std::string& basePath, int32_t* firstTime, int32_t* lastTime,
                             dvr::Env* env = nullptr);
  // The same for a segmented box, from its first and last present sub-blocks; the outputs are
  // left as they were when no sub-block is present.
  static int32_t GetTimeAreaSegmentedBox(const std::string& basePath, int32_t* firstTime,
                                         int32_t* lastTime, dvr::Env* env = nullptr);

 protected:
  // Reads record k. A record beyond the end of the file, or at a negative k, reads as zero
  // bytes. Always 0.
  int32_t _LoadIndex(int32_t k, tagBOX_INDEX* record);
  // Reads record k like _LoadIndex and tells whether any of its bytes lay inside the .bix file
  // (false: the record is all zero because it lies wholly beyond the end, or no .bix file is
  // open).
  bool ReadRecord(int64_t k, tagBOX_INDEX* record);
  // The record places that hold at least one byte of the .bix file (0 when it is not open).
  int64_t RecordsInFile();

  // Consecutive records read with one read, for a walk that examines records one after another
  // within one call: a run holds what the file held when it was read, and lives no longer than
  // the walk.
  class RecordRun {
   public:
    // Records read at a time once a walk goes on past its first record.
    static constexpr int64_t kMaxRecords = 64;
    // Record k as ReadRecord reads it (the result tells whether any of its bytes lay inside the
    // .bix file). When the run does not hold it, the run is read anew from k on (forward) or up
    // to k (backward), never past record `end` - 1 going forward; a walk's first read takes k
    // alone, so that a walk of one record reads no more than one.
    bool Read(CBoxManagerBase* box, int64_t k, bool forward, int64_t end, tagBOX_INDEX* record);

   private:
    tagBOX_INDEX records_[kMaxRecords];
    int64_t first_ = 0;
    int64_t size_ = 0;
    int64_t inFile_ = 0;
    bool filled_ = false;
  };

  // The Env given at construction, else the default Env as it is now.
  dvr::Env* env() const { return m_pEnv ? m_pEnv : dvr::Env::Default(); }

  tagBOX_FILE_INDEXHDR m_indexHeader;
  tagBOX_FILE_FRAMEHDR m_frameHeader;
  std::unique_ptr<CZFile> m_pIndexFile;
  std::unique_ptr<CZFile> m_pFrameFile;
  int32_t m_lOpenFlags = 0;

 private:
  bool IndexFileOpen() const;

  dvr::Env* m_pEnv;
};
