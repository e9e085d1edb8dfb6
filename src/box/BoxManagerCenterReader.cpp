/*
 * Opens a box whose records lie in sub-blocks that may be missing, and walks its index record by
 * record to find a frame. LoadBox opens the files and resets the position; MoveFrame needs that,
 * and a camera selection, first. MoveFrame takes its starting record from FirstRecord, lets
 * SkipMissing leap over missing sub-blocks, and has TestRecord judge each record it reads. The
 * walk shares the current position and the in-memory index header, whose count bounds it.
 */
#include "box/BoxManagerCenterReader.h"

#include <algorithm>

#include "box/BoxIndexFile.h"
#include "format/ResultCodes.h"
#include "util/ZUtil.h"

namespace {

// TestRecord's verdicts share one int32_t with the result codes: any value other than these two
// ends the walk and is returned as it stands, so kPassOver must differ from every code TestRecord
// returns.
constexpr int32_t kFound = rc::kOk;
constexpr int32_t kPassOver = -1;

constexpr int64_t kSubBlockLast = int64_t{kSubBlockRecords} - 1;

// Division rounds -1 to 0, so a negative record would pass for one in sub-block 0; MoveFrame rules
// those out first.
int64_t SubBlockOf(int64_t record) { return record / kSubBlockRecords; }
int64_t SubBlockBegin(int32_t n) { return int64_t{kSubBlockRecords} * n; }

}  // namespace

CBoxManagerCenterReader::CBoxManagerCenterReader(dvr::Env* env) : CBoxManagerReader(env) {}

CBoxManagerCenterReader::~CBoxManagerCenterReader() { CBoxManagerCenterReader::CloseBox(); }

int32_t CBoxManagerCenterReader::LoadBox(const std::string& basePath, int32_t mode) {
  CloseBox();
  // Set after CloseBox, which zeroes the flags, and before OpenBox, which does not set them.
  m_lOpenFlags = mode;
  try {
    int32_t result = OpenBox(basePath, kZFileOpenReadWrite);
    // A count the sub-block table cannot hold comes from a damaged or foreign header.
    if (result == rc::kOk && m_indexHeader.lItemCount > kMaxSegmentedRecords)
      result = rc::kShortRecord;
    // A failed OpenBox leaves its file objects in place, and IsOpen would go on reporting an open
    // box without this close.
    if (result != rc::kOk) {
      CloseBox();
      return result;
    }
    m_lCurrentOffset = 0;
    return rc::kOk;
  } catch (...) {
    CloseBox();
    throw;
  }
}

int32_t CBoxManagerCenterReader::CloseBox() {
  m_lCurrentOffset = 0;
  CBoxManagerReader::CloseBox();
  m_lOpenFlags = 0;
  return rc::kOk;
}

// The result may lie outside the box, and MoveFrame checks it. With 5000 records, kMoveFromLast
// and kMoveBackward give 4998, or 4999 with kMoveTestStart; an empty box gives -1 from
// kMoveFromLast with kMoveTestStart.
int64_t CBoxManagerCenterReader::FirstRecord(int32_t flags) const {
  int64_t current = m_lCurrentOffset;
  if (flags & kMoveFromFirst) {
    current = 0;
  } else if (flags & kMoveFromLast) {
    current = int64_t{m_indexHeader.lItemCount} - 1;
  }
  if (!(flags & kMoveTestStart)) {
    if (flags & kMoveForward) {
      ++current;
    } else if (flags & kMoveBackward) {
      --current;
    }
  }
  return current;
}

int32_t CBoxManagerCenterReader::MoveFrame(int32_t flags, int32_t camera,
                                           const tagBOX_FRAMEID* target, int32_t minute,
                                           int32_t* subBlock, CZFrame** frame) {
  if (!m_pFrameFile || m_lCameraSelect == 0) return rc::kNotReady;
  if ((flags & kMoveToTarget) && target == nullptr) return rc::kBadArgument;
  const bool forward = (flags & kMoveForward) != 0;
  // No selected camera has a bit in the box's mask, so a directed walk ends at once, without
  // reading records or moving the position.
  if ((static_cast<uint32_t>(m_lCameraSelect) & m_indexHeader.dwCameraMask) == 0) {
    if (forward) return rc::kEndOfBox;
    if (flags & kMoveBackward) return rc::kStartOfBox;
  }
  const int64_t count = m_indexHeader.lItemCount;
  int64_t current = FirstRecord(flags);
  if (current < 0) {
    SetCurrent(current);
    return (flags & kMoveBackward) ? rc::kStartOfBox : rc::kLimitReached;
  }
  if (current >= count) {
    SetCurrent(current);
    return forward ? rc::kEndOfBox : rc::kLimitReached;
  }
  // Each pass examines one record, or leaps to a present sub-block beyond the one it stands
  // in: at most count passes, and the count is below 1024 * 1024 + 1.
  for (;;) {
    // Stored before anything can end the pass, so a stop, a missing sub-block or a short record
    // leaves the position where the walk halted.
    SetCurrent(current);
    if (m_bSearchStop) return rc::kStopped;
    int32_t n = static_cast<int32_t>(SubBlockOf(current));
    if (!_IsValidSubID(n)) {
      // Tells the caller which sub-block is absent, before any record of it is read.
      if (!(flags & kMoveSkipMissing)) {
        if (subBlock != nullptr) *subBlock = n;
        return rc::kSubBlockMissing;
      }
      const int32_t skipped = SkipMissing(flags, n, &current);
      if (skipped != rc::kOk) return skipped;
      SetCurrent(current);
      n = static_cast<int32_t>(SubBlockOf(current));
    }
    tagBOX_INDEX record;
    if (!ReadWholeRecord(current, &record)) return rc::kShortRecord;
    const int32_t verdict = TestRecord(flags, camera, target, minute, record);
    if (verdict == kFound) {
      // The position already stands on the matching record when loading its frame fails; *subBlock
      // is then not set.
      if ((flags & kMoveLoadFrame) && !_LoadZFrame(frame, &record)) return rc::kShortRecord;
      if (subBlock != nullptr) *subBlock = n;
      return rc::kOk;
    }
    if (verdict != kPassOver) return verdict;
    if (forward) {
      if (++current >= count) {
        SetCurrent(current);
        return rc::kEndOfBox;
      }
    } else if (--current < 0) {
      SetCurrent(current);
      return rc::kStartOfBox;
    }
  }
}

int32_t CBoxManagerCenterReader::SkipMissing(int32_t flags, int32_t n, int64_t* current) {
  const int64_t count = m_indexHeader.lItemCount;
  if (flags & kMoveBackward) {
    const int32_t previous = _GetPrevSubItem(n);
    if (previous < 0) return rc::kStartOfBox;
    *current = std::min(SubBlockBegin(previous) + kSubBlockLast, count - 1);
    return rc::kOk;
  }
  const int32_t next = _GetNextSubItem(n);
  // The next present sub-block may begin at or past the record count; the position then moves to
  // its beginning, though the walk ends.
  if (next < 0 || SubBlockBegin(next) >= count) {
    SetCurrent(next < 0 ? *current : SubBlockBegin(next));
    return rc::kEndOfBox;
  }
  *current = SubBlockBegin(next);
  return rc::kOk;
}

int32_t CBoxManagerCenterReader::TestRecord(int32_t flags, int32_t camera,
                                            const tagBOX_FRAMEID* target, int32_t minute,
                                            const tagBOX_INDEX& record) {
  // Tested before the camera, so a record of any camera outside the minute ends the walk. `minute`
  // is a time rounded down to 60: lTime 125 gives 120.
  if ((flags & kMoveSameMinute) && record.frameID.lTime / 60 * 60 != minute) return rc::kLeftMinute;
  if ((flags & kMoveOneCamera) && record.frameID.byCamera != camera) return kPassOver;
  if (flags & kMoveToTarget) {
    // Positive when the record lies beyond the target.
    const int32_t order = CZUtil::FrameIDCompare(target, &record.frameID);
    // Going forward, a record beyond the target proves it absent; going backward, one before it
    // does. A record on the near side is passed over, and an equal one still faces the key frame
    // test.
    if (order != 0) return (order > 0) == ((flags & kMoveForward) != 0) ? rc::kNotFound : kPassOver;
  } else if (!_IsMatchItem(&record)) {
    return kPassOver;
  }
  if ((flags & kMoveKeyFrame) && record.byKeyFrame != 1) return kPassOver;
  return kFound;
}

// Unlike the base's ReadRecord, refuses a record cut off by the end of the file, whose missing
// bytes would read as zeros.
bool CBoxManagerCenterReader::ReadWholeRecord(int64_t k, tagBOX_INDEX* record) {
  return dvr::BoxIndexFile(*m_pIndexFile).ReadRecord(k, record) == dvr::RecordExtent::kWhole;
}
