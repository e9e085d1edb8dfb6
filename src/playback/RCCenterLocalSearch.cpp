/*
 * Plays back a center's folder of copies, one open at a time, as one run of frames. Create makes
 * the reader and the ascending list of box ids that everything else works on. A move may first
 * place itself by time through the list, then steps the reader record by record, goes on to the
 * neighbouring copy at either end, and hands out only frames that pass the key frame test. The
 * last key frame of each camera is kept between moves, and a new time search forgets it. The zone
 * and month queries leave the open copy alone.
 */
#include "playback/RCCenterLocalSearch.h"

#include <cstring>
#include <limits>

#include "box/BoxManagerCenterReader.h"
#include "format/ResultCodes.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace {

using R = CBoxManagerReader;

constexpr int64_t kSecondsPerDay = 86400;
// 32 days, one for each bit of the day flags, so the shift in GetMonthInDay stays below 32.
constexpr int64_t kMonthSpan = 32 * kSecondsPerDay;
constexpr int32_t kNoTime = std::numeric_limits<int32_t>::min();

// All zero bytes mean that no key frame is remembered, the state that _ClearIFrame leaves.
bool IsNone(const tagBOX_FRAMEID& id) {
  static const tagBOX_FRAMEID kNone{};
  return std::memcmp(&id, &kNone, sizeof id) == 0;
}

}  // namespace

CRCCenterLocalSearch::CRCCenterLocalSearch(dvr::Env* env) : CReadController(env) { _ClearIFrame(); }

CRCCenterLocalSearch::~CRCCenterLocalSearch() { CRCCenterLocalSearch::Destroy(); }

// Answers kOk even when the folder lists no copy; MoveFrame then answers kNotReady, because the
// list has no first box id.
int32_t CRCCenterLocalSearch::Create(const std::string& folder) {
  Destroy();
  m_lSearchMode = kSearchModeCenter;
  m_strFolder = folder;
  m_pReader = std::make_unique<CBoxManagerCenterReader>(env());
  m_pBoxList = std::make_unique<CCenterBoxList>(env());
  m_pBoxList->LoadFolder(folder);
  _ClearIFrame();
  return rc::kOk;
}

int32_t CRCCenterLocalSearch::Destroy() {
  m_pBoxList.reset();
  m_lLoadedBoxID = -1;
  return CReadController::Destroy();
}

void CRCCenterLocalSearch::_ClearIFrame() {
  std::memset(m_aLastKeyFrame, 0, sizeof m_aLastKeyFrame);
}

int32_t CRCCenterLocalSearch::_LoadBox(const tagIDENTIFY* box) {
  if (box == nullptr) return rc::kBadArgument;
  return _LoadBox(dvr::StrFormat("%s\\%s", m_strFolder.c_str(), CZUtil::BoxIDToString(box).c_str()),
                  -1, m_pReader.get());
}

int32_t CRCCenterLocalSearch::LoadListed(int32_t boxId) {
  // Noted before the load, so the id names the copy last tried even when it cannot be loaded.
  m_lLoadedBoxID = boxId;
  const tagIDENTIFY box{boxId};
  return _LoadBox(&box);
}

int32_t CRCCenterLocalSearch::_SearchFirstFrame(int32_t flags, int32_t gmtTime) {
  if (!m_pBoxList || !m_pReader) return rc::kNotReady;
  const int forward = (flags & R::kMoveBackward) ? 0 : 1;
  int32_t boxId = 0;
  int32_t result = m_pBoxList->SearchBox(gmtTime, forward, &boxId);
  if (result != rc::kOk) return result;
  result = LoadListed(boxId);
  if (result != rc::kOk) return result;
  return m_pReader->SearchFrame(gmtTime, forward);
}

// Passes over copies that fail to load. With ids 3, 5 and 9 and copy 5 loaded, a forward change
// tries 9; if that fails, nothing lies above 9, the reader is closed and kNoHigherBox comes back.
// A stop request is looked at only after a failed load.
int32_t CRCCenterLocalSearch::ChangeBox(bool forward) {
  // The list is ascending and each try moves strictly away from the last one: the walk ends
  // after at most every listed copy.
  int32_t boxId = m_lLoadedBoxID;
  for (;;) {
    boxId = m_pBoxList->GetNeighbourBoxID(boxId, forward);
    if (boxId < 0) {
      m_pReader->CloseBox();
      return forward ? rc::kNoHigherBox : rc::kNoLowerBox;
    }
    if (LoadListed(boxId) == rc::kOk) return rc::kOk;
    if (m_bSearchStop) return rc::kStopped;
  }
}

bool CRCCenterLocalSearch::Deliverable(const tagBOX_INDEX& record) {
  if (record.dwDataSize == 0) return false;  // the payload was never fetched
  const uint8_t camera = record.frameID.byCamera;
  // The camera number comes from the record, so it is checked before it indexes the array.
  if (camera >= kCameraCount) return false;
  tagBOX_FRAMEID& last = m_aLastKeyFrame[camera];
  if (record.byKeyFrame == 1) {
    last = record.frameID;
    return true;
  }
  // A dependent frame needs the key frame it refers to; either half of the reference matching
  // the key frame last delivered is taken for that.
  if (IsNone(last)) return false;
  // After a key frame with time 100 and count 2, a reference of 100 and 3 passes, while 101 and 3
  // does not.
  return last.lTime == record.refFrameID.lTime ||
         last.byFrameCount == record.refFrameID.byFrameCount;
}

// Steps until a frame passes Deliverable or the reader or the list ends the move. Rejected frames
// are deleted here; the one stored in *frame belongs to the caller.
int32_t CRCCenterLocalSearch::MoveFrame(int32_t flags, int32_t gmtTime, int32_t camera,
                                        const tagBOX_FRAMEID* target, CZFrame** frame) {
  if (!m_pReader || !m_pBoxList) return rc::kNotReady;
  int32_t first = 0;
  int32_t last = 0;
  if (m_pBoxList->GetFirstBoxID(&first) != rc::kOk || m_pBoxList->GetLastBoxID(&last) != rc::kOk)
    return rc::kNotReady;
  if (frame == nullptr) return rc::kBadArgument;
  *frame = nullptr;
  int32_t f = flags | R::kMoveSkipMissing | R::kMoveLoadFrame;
  const bool forward = (f & R::kMoveForward) != 0;
  // Without a direction the reader examines the same record again and again.
  if (!forward && !(f & R::kMoveBackward)) return rc::kBadArgument;
  if (f & kMoveSearchFirst) {
    const int32_t result = _SearchFirstFrame(f, gmtTime);
    if (result != rc::kOk) return result;
    // After a jump the remembered key frames no longer precede what follows, so each camera waits
    // for its next key frame. A change of copy within a move keeps them.
    _ClearIFrame();
  }
  if (m_pReader->IsOpen() != rc::kOk) return rc::kNoBoxOpen;
  f &= ~kMoveSearchFirst;
  for (;;) {
    CZFrame* found = nullptr;
    int32_t result = m_pReader->MoveFrame(f, camera, target, 0, nullptr, &found);
    // These flags place the first step only; the later ones go on from the reader's current
    // record.
    f &= ~(R::kMoveTestStart | R::kMoveFromFirst | R::kMoveFromLast);
    if ((forward && result == rc::kEndOfBox) || (!forward && result == rc::kStartOfBox)) {
      delete found;
      result = ChangeBox(forward);
      if (result != rc::kOk) return result;
      // The new copy is entered at its near end, and that end record is itself examined rather
      // than stepped over.
      f |= R::kMoveTestStart | (forward ? R::kMoveFromFirst : R::kMoveFromLast);
      continue;
    }
    if (result != rc::kOk) {
      delete found;
      return result;
    }
    if (found != nullptr && found->GetIndex() != nullptr && Deliverable(*found->GetIndex())) {
      *frame = found;
      return rc::kOk;
    }
    delete found;
  }
}

int32_t CRCCenterLocalSearch::GetTimeZone(int32_t time1, int32_t time2, int32_t* boxId1,
                                          int32_t* boxId2) {
  if (!m_pBoxList) return rc::kNotReady;
  return m_pBoxList->GetBoxRange(time1, time2, boxId1, boxId2);
}

// Marks only the days of each copy's two end times: a copy running from day 3 to day 6 sets bits 3
// and 6, not 4 and 5.
int32_t CRCCenterLocalSearch::GetMonthInDay(int32_t monthStart, int32_t* dayFlags) {
  if (dayFlags == nullptr) return rc::kBadArgument;
  *dayFlags = 0;
  if (!m_pBoxList) return rc::kNotReady;
  uint32_t flags = 0;
  for (int32_t i = 0; i < m_pBoxList->GetCount(); ++i) {
    const std::string basePath = m_pBoxList->BasePath(m_pBoxList->GetBoxIDAt(i));
    // The times are left as they are when no sub-block is present: such a copy marks no day.
    int32_t start = kNoTime;
    int32_t end = kNoTime;
    if (CBoxManagerBase::GetTimeAreaSegmentedBox(basePath, &start, &end, env()) != rc::kOk)
      continue;
    if (start == kNoTime && end == kNoTime) continue;
    for (int64_t t : {int64_t{start}, int64_t{end}}) {
      // Taken in 64 bits so that the difference cannot overflow. A time 90000 seconds after
      // monthStart gives 90000 / 86400 = 1, so bit 1 is set; a time before monthStart is left out.
      const int64_t offset = t - monthStart;
      if (offset >= 0 && offset < kMonthSpan) flags |= uint32_t{1} << (offset / kSecondsPerDay);
    }
  }
  *dayFlags = static_cast<int32_t>(flags);
  return rc::kOk;
}
