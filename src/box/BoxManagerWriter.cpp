#include "box/BoxManagerWriter.h"

#include <algorithm>
#include <limits>

#include "box/BoxIndexFile.h"
#include "format/ResultCodes.h"
#include "outside/FileIO.h"

namespace {

// Payload offsets are 32-bit fields, so a payload may not end beyond this value.
constexpr uint64_t kMaxOffset = std::numeric_limits<uint32_t>::max();
// The platform's error text buffer holds 1024 characters, its terminator included.
constexpr size_t kMaxErrorText = 1023;

}  // namespace

CBoxManagerWriter::CBoxManagerWriter(dvr::Env* env) : CBoxManagerBase(env) {}

// Inside a destructor this resolves to this class's CloseBox, so kept frames go out while the
// files are still open.
CBoxManagerWriter::~CBoxManagerWriter() { CloseBox(); }

bool CBoxManagerWriter::FilesOpen() const {
  return m_lOpenFlags != 0 && m_pIndexFile && m_pFrameFile && m_pIndexFile->m_hFile != -1 &&
         m_pFrameFile->m_hFile != -1;
}

int32_t CBoxManagerWriter::LoadBox(const std::string& basePath, int32_t indexFileSize,
                                   int32_t dataFileSize, int32_t mode,
                                   const tagBOX_FILE_INDEXHDR* indexHeader,
                                   const tagBOX_FILE_FRAMEHDR* frameHeader) {
  CloseBox();
  const bool resume = (mode & kModeResume) != 0;
  if (!resume && (mode & kModeNew) == 0) return rc::kBadArgument;
  // A new box is emptied on open: refuse before touching it when a header is missing.
  if (!resume && (!indexHeader || !frameHeader)) return rc::kMissingRecord;

  try {
    // A new box's files are cut to their headers only once both headers are written (see
    // StartNewBox), never when they are opened.
    int32_t result =
        OpenBox(basePath, resume ? kZFileOpenReadWrite : kZFileOpenCreate & ~kZFileTruncate);
    if (result == rc::kOk) {
      m_lIndexFileSize = static_cast<uint32_t>(indexFileSize);
      m_lDataFileSize = static_cast<uint32_t>(dataFileSize);
      m_lOpenFlags = mode & ~kModeNotKept;
      if (resume) {
        result = _FindLastPosition();
      } else {
        StartNewBox(*indexHeader, *frameHeader);
      }
    }
    if (result != rc::kOk) CloseBox();
    return result;
  } catch (...) {
    CloseBox();
    throw;
  }
}

void CBoxManagerWriter::StartNewBox(const tagBOX_FILE_INDEXHDR& indexHeader,
                                    const tagBOX_FILE_FRAMEHDR& frameHeader) {
  // A box that is emptied for reuse keeps whole headers at every step, so that a recorder killed
  // on the way leaves a box that opens: first the index header that counts no record goes over
  // the old one and the index is cut to it, then the frame data file is cut to its old header,
  // which the new one then replaces.
  m_indexHeader = indexHeader;
  m_indexHeader.lItemCount = 0;  // no record is written yet
  m_pIndexFile->Write(&m_indexHeader, sizeof(m_indexHeader));
  m_pIndexFile->SetLength(kBoxIndexHeaderSize);
  m_pFrameFile->SetLength(kBoxFrameHeaderSize);
  m_frameHeader = frameHeader;
  m_pFrameFile->Seek(0, CFile::begin);
  m_pFrameFile->Write(&m_frameHeader, sizeof(m_frameHeader));
  m_dwWritePos = kBoxFrameHeaderSize;
  // The header is kept too, so that the first payloads go out from offset 0 on.
  ClearStage();
  m_stageStart = 0;
  const auto* header = reinterpret_cast<const uint8_t*>(&m_frameHeader);
  m_stagedPayload.assign(header, header + sizeof(m_frameHeader));
  m_stagedWrittenEnd = kBoxFrameHeaderSize;
}

int32_t CBoxManagerWriter::_FindLastPosition() {
  if (!FilesOpen()) return rc::kNotReady;
  int32_t count = m_indexHeader.lItemCount;
  const bool uncounted = count < 0;
  if (uncounted)
    count = static_cast<int32_t>(dvr::BoxIndexFile(*m_pIndexFile).CountedRecords(m_indexHeader));
  uint32_t writePos = kBoxFrameHeaderSize;
  if (count > 0) {
    tagBOX_INDEX last;
    _LoadIndex(count - 1, &last);
    // A record beyond the file reads as zeros and so fails the number test.
    if (last.dwItemNo != static_cast<uint32_t>(count) || !PayloadEnd(last, &writePos))
      return rc::kShortRecord;
    // A last payload that starts inside the one before it would let the next frames overwrite
    // recorded ones.
    if (count > 1) {
      tagBOX_INDEX previous;
      _LoadIndex(count - 2, &previous);
      if (uint64_t{previous.dwDataOffset} + previous.dwDataSize > last.dwDataOffset)
        return rc::kShortRecord;
    }
  }
  m_indexHeader.lItemCount = count;
  m_dwWritePos = writePos;
  SeekWritePositions();
  ClearStage();
  m_bHeaderUncounted = uncounted;
  return rc::kOk;
}

// Sets the append position from a count and last record supplied by the caller. Success is 1 here,
// not kOk, and a negative count is taken as 0. A refused call leaves the count and the write
// position as they were.
int32_t CBoxManagerWriter::_InitPosition(int32_t count, const tagBOX_INDEX* last) {
  if (!FilesOpen()) return rc::kNotReady;
  // The payload end is checked against the file as written.
  WriteStaged();
  uint32_t writePos = kBoxFrameHeaderSize;
  if (count > 0) {
    if (!last) return rc::kMissingRecord;
    if (!PayloadEnd(*last, &writePos)) return rc::kShortRecord;
  }
  m_indexHeader.lItemCount = std::max(count, 0);
  m_dwWritePos = writePos;
  SeekWritePositions();
  ClearStage();
  return 1;
}

bool CBoxManagerWriter::PayloadEnd(const tagBOX_INDEX& record, uint32_t* end) {
  // Added in 64 bits: offset 4294967000 plus 500 bytes gives 4294967500 and is refused, where a
  // 32-bit sum would wrap to 204 and pass. *end is untouched on refusal.
  const uint64_t payloadEnd = uint64_t{record.dwDataOffset} + record.dwDataSize;
  if (record.dwDataOffset < kBoxFrameHeaderSize || payloadEnd > kMaxOffset) return false;
  if (static_cast<int64_t>(payloadEnd) > m_pFrameFile->GetLength()) return false;
  *end = static_cast<uint32_t>(payloadEnd);
  return true;
}

void CBoxManagerWriter::SeekWritePositions() {
  m_pIndexFile->Seek(BoxRecordOffset(m_indexHeader.lItemCount), CFile::begin);
  m_pFrameFile->Seek(m_dwWritePos, CFile::begin);
}

// Checks only what the format can hold; the size limits given to LoadBox are not consulted, so
// callers ask IsIndexFull and IsDataFull first. The count must stay below the int32 maximum
// because AppendRecord adds 1 to it.
bool CBoxManagerWriter::CanAppend(uint64_t size) const {
  // A negative count (a header set through SetFileHeader) names no place for the next record.
  return m_dwWritePos + size <= kMaxOffset && m_indexHeader.lItemCount >= 0 &&
         m_indexHeader.lItemCount < std::numeric_limits<int32_t>::max();
}

// Runs after the payload is staged or written. With 4 records counted, the new one gets number 5
// and goes to slot 4. The count and write position move last, so if storing the record throws, the
// next frame reuses the same slot and offset.
void CBoxManagerWriter::AppendRecord(tagBOX_INDEX record, uint32_t payloadSize,
                                     tagBOX_INDEX* callerRecord) {
  const int32_t count = m_indexHeader.lItemCount + 1;
  record.dwDataOffset = m_dwWritePos;
  record.dwItemNo = static_cast<uint32_t>(count);
  if (m_bHeaderUncounted) {
    m_pIndexFile->Seek(BoxRecordOffset(count - 1), CFile::begin);
    m_pIndexFile->Write(&record, sizeof(record));
    // Keeps the stage's first slot in step, so that once staging resumes the first kept record
    // lands right after those written directly.
    m_firstStagedRecord = count;
  } else {
    m_stagedRecords.push_back(record);
  }
  // Only a record that is written or kept is counted.
  m_dwWritePos += payloadSize;
  m_indexHeader.lItemCount = count;
  *callerRecord = record;
  _HeaderFlagSettings(&record);
}

int32_t CBoxManagerWriter::Write(CZFrame* frame) {
  if (!frame) return rc::kBadArgument;
  if (!FilesOpen()) return rc::kNotReady;
  tagBOX_INDEX* index = frame->GetIndex();
  if (!index) return rc::kMissingRecord;
  const uint32_t size = frame->GetDataSize();
  if (!CanAppend(size)) return rc::kBadArgument;

  tagBOX_INDEX record = *index;
  record.dwDataSize = size;
  BeginPayload(size);
  // A payload of at least one alignment is sure to reach a boundary, which WriteLargePayload
  // relies on.
  if (!m_bHeaderUncounted && size >= kStageAlignment) {
    WriteLargePayload(frame->GetData(), size);
  } else {
    PutPayload(frame->GetData(), size);
  }
  AppendRecord(record, size, index);
  return rc::kOk;
}

// Joins three buffers into one payload: the 32-bit length of buffers 1 and 2 together, those two
// buffers, the 32-bit length of buffer 3, then buffer 3. Lengths 100, 50 and 20 give fields 150
// and 20 and a payload of 178 bytes.
int32_t CBoxManagerWriter::Write(tagBOX_INDEX* record, uint32_t length1, const void* buffer1,
                                 uint32_t length2, const void* buffer2, uint32_t length3,
                                 const void* buffer3) {
  if (!record) return rc::kMissingRecord;
  if ((length1 && !buffer1) || (length2 && !buffer2) || (length3 && !buffer3))
    return rc::kBadArgument;
  const uint64_t video = uint64_t{length1} + length2;
  const uint64_t size = video + length3 + 2 * sizeof(uint32_t);
  if (video > kMaxOffset || size > kMaxOffset) return rc::kBadArgument;
  if (!FilesOpen()) return rc::kNotReady;
  if (!CanAppend(size)) return rc::kBadArgument;

  const uint32_t videoLength = static_cast<uint32_t>(video);
  BeginPayload(size);
  // Taken after BeginPayload, which may write out and shorten the stage.
  const size_t keptBefore = m_stagedPayload.size();
  try {
    PutPayload(&videoLength, sizeof(videoLength));
    PutPayload(buffer1, length1);
    PutPayload(buffer2, length2);
    PutPayload(&length3, sizeof(length3));
    PutPayload(buffer3, length3);
  } catch (...) {
    m_stagedPayload.resize(keptBefore);  // no part of a payload is kept without its record
    throw;
  }
  AppendRecord(*record, static_cast<uint32_t>(size), record);
  return rc::kOk;
}

// Updates the header in memory only. Cameras share bits modulo 32, so camera 35 sets the bit of
// camera 3, while sensors from 16 up leave no mark.
int32_t CBoxManagerWriter::_HeaderFlagSettings(const tagBOX_INDEX* record) {
  if (!record) return rc::kMissingRecord;
  const uint32_t camera = 1u << (record->frameID.byCamera % 32);
  m_indexHeader.dwCameraMask |= camera;
  if (record->bySensor < 16) m_indexHeader.dwSensorMask |= 1u << record->bySensor;
  if (record->dwStatus & kStatusBit2) m_indexHeader.dwStatus2CameraMask |= camera;
  if (record->dwStatus & kStatusBit4) m_indexHeader.dwStatus4CameraMask |= camera;
  return rc::kOk;
}

uint32_t CBoxManagerWriter::RecordsLeft() const {
  const uint32_t capacity = BoxRecordCapacity(m_lIndexFileSize);
  // Signed 64-bit, so a count above the capacity gives a negative number and then 0 instead of
  // wrapping.
  const int64_t left = int64_t{capacity} - m_indexHeader.lItemCount;
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// The write position already includes payloads still in the stage. Comparing first keeps the
// unsigned subtraction from wrapping.
uint32_t CBoxManagerWriter::BytesLeft() const {
  return m_lDataFileSize > m_dwWritePos ? m_lDataFileSize - m_dwWritePos : 0;
}

int32_t CBoxManagerWriter::GetEnableWriteIndexCount(uint32_t* count) {
  if ((m_lOpenFlags & kModeNew) == 0) return rc::kNotReady;
  if (!count) return rc::kBadArgument;
  *count = RecordsLeft();
  return rc::kOk;
}

int32_t CBoxManagerWriter::GetEnableWriteDataSize(uint32_t* size) {
  if ((m_lOpenFlags & kModeNew) == 0) return rc::kNotReady;
  if (!size) return rc::kBadArgument;
  *size = BytesLeft();
  return rc::kOk;
}

int32_t CBoxManagerWriter::IsIndexFull() { return RecordsLeft() == 0 ? 1 : 0; }

// A payload that fits exactly is not refused: with 500 bytes left, 500 answers 0 and 501 answers
// 1.
int32_t CBoxManagerWriter::IsDataFull(uint32_t size) { return BytesLeft() < size ? 1 : 0; }

int32_t CBoxManagerWriter::MoveWriteIndexPosition() {
  if (!FilesOpen()) return rc::kNotReady;
  WriteStaged();
  m_pIndexFile->Seek(BoxRecordOffset(m_indexHeader.lItemCount), CFile::begin);
  return rc::kOk;
}

// Writes at the .bix file's current position and leaves the count alone. Call
// MoveWriteIndexPosition first: it empties the stage, so WriteStaged here has no records to write
// and does not move the position.
int32_t CBoxManagerWriter::WriteIndexBuf(const tagBOX_INDEX* records, int32_t n) {
  if (!FilesOpen()) return rc::kNotReady;
  if (n < 0 || (n > 0 && !records) || uint64_t{kBoxIndexRecordSize} * n > kMaxOffset)
    return rc::kBadArgument;
  WriteStaged();
  if (n > 0) m_pIndexFile->Write(records, kBoxIndexRecordSize * static_cast<uint32_t>(n));
  return rc::kOk;
}

int32_t CBoxManagerWriter::WriteIndexHeader() {
  if (!FilesOpen()) return rc::kNotReady;
  // Every record the header counts, and its payload, is in the files first.
  WriteStaged();
  const std::string path = m_pIndexFile->GetFilePath();
  // A second handle on the same path leaves the position of m_pIndexFile undisturbed.
  CFileIO file(env());
  CFileException error;
  if (!file.Open(path, CFile::modeReadWrite | CFile::typeBinary, &error)) {
    env()->ShowMessage(error.GetErrorMessage().substr(0, kMaxErrorText));
    return rc::kFileOpenFailed;
  }
  file.SeekToBegin();
  file.Write(&m_indexHeader, sizeof(m_indexHeader));
  file.Close();
  m_bHeaderUncounted = false;  // the count written is never negative: Write refuses one
  return rc::kOk;
}

int32_t CBoxManagerWriter::ReOpen() {
  // The flags must equal kModeNew exactly; any further kept flag refuses the call.
  if (m_lOpenFlags != kModeNew || !FilesOpen()) return rc::kNotReady;
  WriteStaged();
  const std::string indexPath = m_pIndexFile->GetFilePath();
  const std::string framePath = m_pFrameFile->GetFilePath();
  if (m_pIndexFile->Open(indexPath, kZFileOpenReadWrite, kZFilePermission) == -1 ||
      m_pFrameFile->Open(framePath, kZFileOpenReadWrite, kZFilePermission) == -1) {
    CloseBox();
    return rc::kBoxOpenFailed;
  }
  // Freshly opened files stand at offset 0, where the headers are.
  SeekWritePositions();
  return rc::kOk;
}

// Stretches both files to their planned sizes by writing a single zero as the last byte: for 1000
// bytes it seeks to 999. A file whose data already reaches the planned size is skipped, since the
// zero would overwrite recorded bytes.
int32_t CBoxManagerWriter::SeekEndPos() {
  if (!m_pIndexFile || !m_pFrameFile) return rc::kNotReady;
  if (FilesOpen()) WriteStaged();
  const uint8_t zero = 0;
  if (m_dwWritePos < m_lDataFileSize) {
    m_pFrameFile->Seek(int64_t{m_lDataFileSize} - 1, CFile::begin);
    m_pFrameFile->Write(&zero, 1);
  }
  if (BoxRecordOffset(m_indexHeader.lItemCount) < int64_t{m_lIndexFileSize}) {
    m_pIndexFile->Seek(int64_t{m_lIndexFileSize} - 1, CFile::begin);
    m_pIndexFile->Write(&zero, 1);
  }
  return rc::kOk;
}

int32_t CBoxManagerWriter::CloseBox() {
  // Has to come before the base class closes the files and before the write position is reset.
  WriteStagedQuietly();
  ClearStage();
  m_bHeaderUncounted = false;
  m_lIndexFileSize = 0;
  m_dwWritePos = 0;
  m_lDataFileSize = 0;
  return CBoxManagerBase::CloseBox();
}

int32_t CBoxManagerWriter::Flush() {
  if (FilesOpen()) WriteStaged();
  return CBoxManagerBase::Flush();
}

int32_t CBoxManagerWriter::SetFileHeader(const tagBOX_FILE_INDEXHDR* indexHeader,
                                         const tagBOX_FILE_FRAMEHDR* frameHeader, int32_t write) {
  // The kept bytes may hold the old frame header, and the count may change: nothing kept
  // outlives a header change.
  if (FilesOpen()) WriteStaged();
  const int32_t result = CBoxManagerBase::SetFileHeader(indexHeader, frameHeader, write);
  // Comes after the base call because the first staged slot is derived from the new count.
  ClearStage();
  // A negative count written to disk turns staging off. Write also refuses frames until
  // _InitPosition sets a usable count.
  if (result == rc::kOk && write) m_bHeaderUncounted = m_indexHeader.lItemCount < 0;
  return result;
}

// --- Frames kept in memory -----------------------------------------------------------------------

void CBoxManagerWriter::BeginPayload(uint64_t size) {
  // Without the stage, the seek also makes a new payload overwrite whatever a failed one left past
  // the write position.
  if (m_bHeaderUncounted) {
    m_pFrameFile->Seek(m_dwWritePos, CFile::begin);
  } else {
    MakeRoomInStage(size);
  }
}

void CBoxManagerWriter::PutPayload(const void* bytes, uint32_t n) {
  if (!m_bHeaderUncounted) return StagePayload(bytes, n);
  if (n > 0) m_pFrameFile->Write(bytes, n);
}

// Writes the stage and the payload up to the last boundary in one go and keeps the rest. If the
// alignment were 4096, with 1000 bytes staged from 8192 and a payload of 10000, the end is 19192
// and the boundary 16384: 7192 payload bytes go out now and 2808 stay staged.
void CBoxManagerWriter::WriteLargePayload(const uint8_t* bytes, uint32_t n) {
  if (m_stagedPayload.empty()) m_stageStart = m_stagedWrittenEnd = m_dwWritePos;
  const uint32_t boundary = (m_dwWritePos + n) / kStageAlignment * kStageAlignment;
  const uint32_t now = boundary - m_dwWritePos;  // at least 1: n is at least one alignment
  m_pFrameFile->Seek(m_stageStart, CFile::begin);
  m_pFrameFile->WriteGathered(m_stagedPayload.data(), static_cast<uint32_t>(m_stagedPayload.size()),
                              bytes, now);
  m_stagedPayload.assign(bytes + now, bytes + n);
  m_stageStart = m_stagedWrittenEnd = boundary;
}

void CBoxManagerWriter::MakeRoomInStage(uint64_t size) {
  // Emptying the record list at its limit keeps AppendRecord within the reserved space. The
  // payload limit needs only whole alignment units written, and the records stay in memory.
  if (m_stagedRecords.size() >= kStageRecordLimit) {
    WriteStaged();
  } else if (size < kStageAlignment && m_stagedPayload.size() + size > kStagePayloadLimit) {
    WriteStagedPayload(false);
  }
}

void CBoxManagerWriter::StagePayload(const void* bytes, uint32_t n) {
  if (n == 0) return;
  // The write position moves only in AppendRecord, so it is the right start for the first piece of
  // a payload; later pieces join a stage that is no longer empty.
  if (m_stagedPayload.empty()) m_stageStart = m_stagedWrittenEnd = m_dwWritePos;
  const auto* begin = static_cast<const uint8_t*>(bytes);
  m_stagedPayload.insert(m_stagedPayload.end(), begin, begin + n);
}

// Writes up to the last boundary, or everything when `all` is set, and in both cases keeps the
// bytes after that boundary. If the alignment were 4096, 9000 bytes staged from 8192 end at 17192:
// 8192 or 9000 bytes are written and 808 are kept, so that the next write starts at 16384.
void CBoxManagerWriter::WriteStagedPayload(bool all) {
  if (m_stagedPayload.empty()) return;
  const uint32_t stagedEnd = m_stageStart + static_cast<uint32_t>(m_stagedPayload.size());
  const uint32_t lastBoundary = stagedEnd / kStageAlignment * kStageAlignment;
  const uint32_t end = all ? stagedEnd : lastBoundary;
  // Bytes kept only to start the next write on a boundary are not written again alone.
  if (end <= m_stageStart || end <= m_stagedWrittenEnd) return;
  m_pFrameFile->Seek(m_stageStart, CFile::begin);
  m_pFrameFile->Write(m_stagedPayload.data(), end - m_stageStart);
  m_stagedWrittenEnd = end;
  // The stage can start past the last boundary, for example at 5000 with a boundary at 4096; the
  // maximum then keeps it whole.
  const uint32_t keepFrom = std::max(lastBoundary, m_stageStart);
  m_stagedPayload.erase(m_stagedPayload.begin(),
                        m_stagedPayload.begin() + (keepFrom - m_stageStart));
  m_stageStart = keepFrom;
}

// Payloads go first, so a record in the .bix file does not point to bytes still in memory. If the
// record write throws, the records stay staged and the next call writes them to the same slots.
void CBoxManagerWriter::WriteStaged() {
  WriteStagedPayload(true);
  if (m_stagedRecords.empty()) return;
  m_pIndexFile->Seek(BoxRecordOffset(m_firstStagedRecord), CFile::begin);
  m_pIndexFile->Write(m_stagedRecords.data(),
                      static_cast<uint32_t>(m_stagedRecords.size() * sizeof(tagBOX_INDEX)));
  m_firstStagedRecord += static_cast<int32_t>(m_stagedRecords.size());
  m_stagedRecords.clear();
}

// Drops kept frames without writing them, so callers write them out first. The write position and
// the count must already be final, as the new stage starts from both.
void CBoxManagerWriter::ClearStage() {
  m_stagedPayload.clear();
  m_stageStart = m_stagedWrittenEnd = m_dwWritePos;
  m_stagedRecords.clear();
  // A record is kept without allocating: the limit writes everything out before it is passed.
  m_stagedRecords.reserve(kStageRecordLimit);
  m_firstStagedRecord = std::max(m_indexHeader.lItemCount, 0);
}

// Used for closing, where a write error must not stop the files from being closed; frames added
// since the last header write can be lost then.
void CBoxManagerWriter::WriteStagedQuietly() {
  if (!FilesOpen()) return;
  try {
    WriteStaged();
  } catch (...) {
    // Nothing a header counted is lost: every header write wrote what it counts first.
  }
}

// Writes nothing; Flush is the call that sends kept frames to the files.
int32_t CBoxManagerWriter::WriteFile() { return rc::kOk; }

int32_t CBoxManagerWriter::InitMemDebug() { return rc::kOk; }
