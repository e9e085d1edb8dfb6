#include "box/BoxManagerLocalWriteReader.h"

#include <algorithm>

#include "box/BoxIndexFile.h"
#include "format/ResultCodes.h"
#include "platform/File.h"
#include "util/ZUtil.h"

namespace {

// What examining one record during a move decides, besides a result code that ends the move.
constexpr int32_t kFound = rc::kOk;
constexpr int32_t kPassOver = -1;

constexpr uint8_t kHighestWrittenCamera = 15;

}  // namespace

CBoxManagerLocalWriteReader::CBoxManagerLocalWriteReader(dvr::Env* env) : CBoxManagerReader(env) {}

CBoxManagerLocalWriteReader::~CBoxManagerLocalWriteReader() {
  CBoxManagerLocalWriteReader::CloseBox();
}

int32_t CBoxManagerLocalWriteReader::LoadBox(const std::string& basePath, int32_t mode) {
  CloseBox();
  if (!(mode & kOpenRead)) return rc::kBadArgument;
  try {
    int32_t result = OpenBox(basePath, kZFileOpenRead);
    if (result != rc::kOk) {
      CloseBox();
      return result;
    }
    m_lCurrentOffset = 0;
    m_lOpenFlags = mode;
    _FindLastPosition();
    return rc::kOk;
  } catch (...) {
    CloseBox();
    throw;
  }
}

int32_t CBoxManagerLocalWriteReader::CloseBox() {
  m_lCurrentOffset = 0;
  return CBoxManagerReader::CloseBox();
}

int32_t CBoxManagerLocalWriteReader::GetIndex(int32_t record, tagBOX_INDEX* out) {
  if (!IsReadable()) return rc::kNotReady;
  if (out == nullptr) return rc::kBadArgument;
  return _LoadIndex(record, out);
}

int32_t CBoxManagerLocalWriteReader::GetIndexBlock(int32_t, tagBOX_INDEX*, int32_t) {
  return rc::kOk;
}

bool CBoxManagerLocalWriteReader::IsWritten(const tagBOX_INDEX& record) {
  return record.dwItemNo != 0 && record.frameID.byCamera <= kHighestWrittenCamera;
}

int32_t CBoxManagerLocalWriteReader::_FindLastPosition() {
  if (m_lOpenFlags & kOpenKeepCount) {
    m_pFrameFile->Seek(0, CFile::end);
    return rc::kOk;
  }
  int32_t count = m_indexHeader.lItemCount;
  if (count < 0) count = ScanAscendingRecords();
  if (count > 0) {
    // A count beyond the end of the index reads an all-zero record here: the box reads as
    // empty.
    tagBOX_INDEX last;
    _LoadIndex(count - 1, &last);
    if (!IsWritten(last)) count = 0;
  }
  m_indexHeader.lItemCount = count;
  return rc::kOk;
}

int32_t CBoxManagerLocalWriteReader::ScanAscendingRecords() {
  dvr::BoxIndexFile index(*m_pIndexFile);
  if (index.WholeRecordsInFile() == 0) return 0;
  tagBOX_FRAMEID previous{};
  const int32_t run = index.ScanRecords([&previous](int64_t k, const tagBOX_INDEX& record) {
    if (k > 0 && CZUtil::FrameIDCompare(&previous, &record.frameID) <= 0) return false;
    previous = record.frameID;
    return true;
  });
  // Record 0 begins the run, also when the index was cut short before it could be read.
  return std::max(run, 1);
}

int32_t CBoxManagerLocalWriteReader::MoveFrame(int32_t flags, int32_t camera,
                                               const tagBOX_FRAMEID* target, int32_t minute,
                                               int32_t*, CZFrame** frame) {
  const int32_t refused = RefuseMove(flags, target);
  if (refused != rc::kOk) return refused;
  const int64_t start = StartRecord(flags);
  const int64_t step = StepOf(flags);
  if (step == 0) {
    SetCurrent(start);
    return rc::kBadArgument;
  }
  const MoveRequest request{flags, camera, target, minute, step > 0};
  const int64_t first = FirstRecordExamined(request, start);
  // A stop in force ends the move also when it has no record left to examine, so that it is
  // not taken for the end of the box.
  if (m_bSearchStop) {
    SetCurrent(first);
    return rc::kStopped;
  }
  return Walk(request, first, frame);
}

int32_t CBoxManagerLocalWriteReader::RefuseMove(int32_t flags, const tagBOX_FRAMEID* target) const {
  if (!m_pFrameFile || m_lCameraSelect == 0) return rc::kNotReady;
  if ((flags & kMoveToTarget) && target == nullptr) return rc::kBadArgument;
  if ((static_cast<uint32_t>(m_lCameraSelect) & m_indexHeader.dwCameraMask) == 0) {
    if (flags & kMoveForward) return rc::kEndOfBox;
    if (flags & kMoveBackward) return rc::kStartOfBox;
  }
  return rc::kOk;
}

int64_t CBoxManagerLocalWriteReader::StartRecord(int32_t flags) const {
  if (flags & kMoveFromFirst) return 0;
  if (flags & kMoveFromLast) return int64_t{m_indexHeader.lItemCount} - 1;
  return m_lCurrentOffset;
}

int64_t CBoxManagerLocalWriteReader::StepOf(int32_t flags) {
  if (flags & kMoveForward) return 1;
  if (flags & kMoveBackward) return -1;
  return 0;
}

int64_t CBoxManagerLocalWriteReader::FirstRecordExamined(const MoveRequest& request,
                                                         int64_t start) const {
  const int64_t first = (request.flags & kMoveTestStart) ? start : start + request.Step();
  // Only records of the box are examined: a move that starts outside it (before record 0 going
  // forward, after the last record going backward) starts at the box's edge.
  return request.forward ? std::max<int64_t>(first, 0)
                         : std::min<int64_t>(first, int64_t{m_indexHeader.lItemCount} - 1);
}

int32_t CBoxManagerLocalWriteReader::Walk(const MoveRequest& request, int64_t current,
                                          CZFrame** frame) {
  const int64_t count = m_indexHeader.lItemCount;
  int32_t result = request.forward ? rc::kEndOfBox : rc::kStartOfBox;
  RecordRun run;
  while (request.forward ? current < count : current >= 0) {
    if (m_bSearchStop) {
      result = rc::kStopped;
      break;
    }
    tagBOX_INDEX record;
    const bool inFile = run.Read(this, current, request.forward, count, &record);
    const int32_t verdict = TestRecord(request, record, inFile);
    if (verdict == kFound) {
      SetCurrent(current);
      if ((request.flags & kMoveLoadFrame) && !_LoadZFrame(frame, &record)) return rc::kShortRecord;
      return rc::kOk;
    }
    if (verdict != kPassOver) {
      result = verdict;
      break;
    }
    current = NextRecord(request, current, inFile);
  }
  SetCurrent(current);
  return result;
}

int32_t CBoxManagerLocalWriteReader::TestRecord(const MoveRequest& request,
                                                const tagBOX_INDEX& record, bool inFile) {
  const int32_t flags = request.flags;
  if ((flags & kMoveSameMinute) && record.frameID.lTime / 60 * 60 != request.minute)
    return rc::kLeftMinute;
  if ((flags & kMoveOneCamera) && record.frameID.byCamera != request.camera) return kPassOver;
  const int32_t verdict = (flags & kMoveToTarget) ? TestAgainstTarget(request, record)
                                                  : (_IsMatchItem(&record) ? kFound : kPassOver);
  if (verdict != kFound) return verdict;
  if ((flags & kMoveKeyFrame) && record.byKeyFrame != 1) return kPassOver;
  // A record wholly beyond the end of the index was never written, whatever count was kept:
  // it is never found, so that a count far beyond the file does not hand out blank frames.
  return inFile ? kFound : kPassOver;
}

int32_t CBoxManagerLocalWriteReader::TestAgainstTarget(const MoveRequest& request,
                                                       const tagBOX_INDEX& record) {
  // Positive when the record lies beyond the target.
  const int32_t order = CZUtil::FrameIDCompare(request.target, &record.frameID);
  if (order == 0) return kFound;
  return (order > 0) == request.forward ? rc::kNotFound : kPassOver;
}

int64_t CBoxManagerLocalWriteReader::NextRecord(const MoveRequest& request, int64_t current,
                                                bool inFile) {
  if (inFile) return current + request.Step();
  // The record lies wholly beyond the end of the index, and so do all records after it in a
  // forward move or before it down to the end of the file in a backward move. They read as the
  // same all-zero record, which was just passed over: pass over them all at once.
  if (request.forward) return m_indexHeader.lItemCount;
  return std::min(current - 1, RecordsInFile() - 1);
}
