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
  if (!m_pFrameFile || m_lCameraSelect == 0) return rc::kNotReady;
  if ((flags & kMoveToTarget) && target == nullptr) return rc::kBadArgument;
  if ((static_cast<uint32_t>(m_lCameraSelect) & m_indexHeader.dwCameraMask) == 0) {
    if (flags & kMoveForward) return rc::kEndOfBox;
    if (flags & kMoveBackward) return rc::kStartOfBox;
  }

  const int64_t count = m_indexHeader.lItemCount;
  int64_t current = m_lCurrentOffset;
  if (flags & kMoveFromFirst) {
    current = 0;
  } else if (flags & kMoveFromLast) {
    current = count - 1;
  }
  int64_t step = 0;
  if (flags & kMoveForward) {
    step = 1;
  } else if (flags & kMoveBackward) {
    step = -1;
  } else {
    SetCurrent(current);
    return rc::kBadArgument;
  }
  const bool forward = step > 0;
  if (!(flags & kMoveTestStart)) current += step;
  // Only records of the box are examined: a move that starts outside it (before record 0 going
  // forward, after the last record going backward) starts at the box's edge.
  current = forward ? std::max<int64_t>(current, 0) : std::min<int64_t>(current, count - 1);

  // A stop in force ends the move also when it has no record left to examine, so that it is
  // not taken for the end of the box.
  if (m_bSearchStop) {
    SetCurrent(current);
    return rc::kStopped;
  }
  int32_t result = forward ? rc::kEndOfBox : rc::kStartOfBox;
  while (forward ? current < count : current >= 0) {
    if (m_bSearchStop) {
      result = rc::kStopped;
      break;
    }
    tagBOX_INDEX record;
    bool inFile = ReadRecord(current, &record);

    int32_t verdict = kPassOver;
    if ((flags & kMoveSameMinute) && record.frameID.lTime / 60 * 60 != minute) {
      verdict = rc::kLeftMinute;
    } else if ((flags & kMoveOneCamera) && record.frameID.byCamera != camera) {
      verdict = kPassOver;
    } else if (flags & kMoveToTarget) {
      // Positive when the record lies beyond the target.
      int32_t order = CZUtil::FrameIDCompare(target, &record.frameID);
      if (order == 0) {
        verdict = kFound;
      } else {
        verdict = (order > 0) == forward ? rc::kNotFound : kPassOver;
      }
    } else {
      verdict = _IsMatchItem(&record) ? kFound : kPassOver;
    }
    if (verdict == kFound && (flags & kMoveKeyFrame) && record.byKeyFrame != 1) verdict = kPassOver;
    // A record wholly beyond the end of the index was never written, whatever count was kept:
    // it is never found, so that a count far beyond the file does not hand out blank frames.
    if (verdict == kFound && !inFile) verdict = kPassOver;

    if (verdict == kFound) {
      SetCurrent(current);
      if ((flags & kMoveLoadFrame) && !_LoadZFrame(frame, &record)) return rc::kShortRecord;
      return rc::kOk;
    }
    if (verdict != kPassOver) {
      result = verdict;
      break;
    }
    if (inFile) {
      current += step;
      continue;
    }
    // The record lies wholly beyond the end of the index, and so do all records after it in a
    // forward move or before it down to the end of the file in a backward move. They read as
    // the same all-zero record, which was just passed over: pass over them all at once.
    if (forward) {
      current = count;
    } else {
      current = std::min(current - 1, RecordsInFile() - 1);
    }
  }
  SetCurrent(current);
  return result;
}
