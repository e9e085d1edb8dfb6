/*
 * Answers a center's requests on the site's own boxes: SearchFrame turns a time into a box,
 * sub-block and item number, and the other calls deliver the header, records or frame so named.
 * Each request finds its box in the catalogue and loads it through OpenNamedBox, so after Create
 * the requests need no set order. They share m_pReader, and the item requests also set m_posBox,
 * the catalogue position from which GetIFrame crosses into neighbouring boxes. GetIFrame makes a
 * stand-alone key frame by decoding from an earlier key frame up to the wanted one and encoding
 * the resulting picture.
 */
#include "playback/RCSiteRemoteSearch.h"

#include <memory>
#include <thread>

#include "box/BoxManagerLocalWriteReader.h"
#include "catalogue/ConstitutionData.h"
#include "eventindex/TotalIndexManager.h"
#include "format/ResultCodes.h"
#include "format/TimeIndex.h"
#include "outside/IFrameMaker.h"
#include "util/ZUtil.h"

namespace {

using Reader = CBoxManagerReader;

// The quality of a rebuilt key frame: one that looks like the source.
constexpr int kKeyFrameQuality = 90;

// These start flags are meant for one reader move, so the loops below clear them after each move
// and set them again only after a box change.
constexpr int32_t kContinueFlags =
    Reader::kMoveTestStart | Reader::kMoveFromFirst | Reader::kMoveFromLast;
// Back over one camera's key frames, each loaded.
constexpr int32_t kBackToKeyFrame =
    Reader::kMoveLoadFrame | Reader::kMoveOneCamera | Reader::kMoveBackward | Reader::kMoveKeyFrame;
// Forward over every frame of one camera, each loaded.
constexpr int32_t kForwardOnCamera =
    Reader::kMoveLoadFrame | Reader::kMoveOneCamera | Reader::kMoveForward;

// Bit 0x1 of dwStatus marks a frame that depends on others.
constexpr uint32_t kStatusDependent = 0x1;

using FramePtr = std::unique_ptr<CZFrame>;

// Feeds a frame's video bytes to the maker.
void Decode(CIFrameMaker& maker, const CZFrame& frame) {
  // A frame without video is passed over. Nothing is reported from here; a chain that yields no
  // picture shows up when GetIFrame asks the maker for the result.
  uint32_t length = 0;
  const uint8_t* video = frame.GetVideoData(&length);
  if (video != nullptr) maker.DecompressFrame(video, length);
}

}  // namespace

CRCSiteRemoteSearch::CRCSiteRemoteSearch(dvr::Env* env) : CReadController(env) {}

CRCSiteRemoteSearch::~CRCSiteRemoteSearch() { Destroy(); }

int32_t CRCSiteRemoteSearch::Create(CConstitutionData* catalogue, CTotalIndexManager* totalIndex) {
  Destroy();
  m_lSearchMode = kSearchModeSiteRemote;
  m_pConstitutionData = catalogue;
  m_pTotalIndex = totalIndex;
  m_pReader = std::make_unique<CBoxManagerLocalWriteReader>(env());
  // -1 sets all 32 bits of the select, so GetIFrame's moves can reach whichever camera the target
  // frame has.
  m_lCameraSelect = -1;
  return rc::kOk;
}

// With keepPosition the box also becomes the controller's place in the catalogue, which
// _GetNextBox needs. Without it m_posBox stays as it was and may name another box than the loaded
// one, so a caller that goes on to change boxes must pass true.
int32_t CRCSiteRemoteSearch::OpenNamedBox(const tagIDENTIFY* box, bool keepPosition) {
  if (m_pConstitutionData == nullptr) return rc::kMissingRecord;
  tagBOX_INFORMATION record;
  int32_t result =
      m_pConstitutionData->Find(box->lBoxID, &record, keepPosition ? &m_posBox : nullptr);
  if (result != rc::kOk) {
    // An old position must not survive a failed lookup, or a later box change would start from a
    // box nobody asked for.
    if (keepPosition) m_posBox = kNoPosition;
    return result;
  }
  return _LoadBox(BoxBasePath(record), -1, m_pReader.get());
}

// Needs the box loaded, as the limit comes from its header. The test for a count of 0 or less
// stands before the cast, where -1 would become 4294967295 and let nearly any item through. A
// number that passes fits an int32_t once 1 is taken off.
int32_t CRCSiteRemoteSearch::CheckItemNumber(uint32_t itemNumber) {
  tagBOX_FILE_INDEXHDR header;
  if (m_pReader->GetFileHeader(&header, nullptr) != rc::kOk) return rc::kNotReady;
  // A count that is not recorded (negative) holds no item a center can name.
  if (itemNumber == 0 || header.lItemCount <= 0 ||
      itemNumber > static_cast<uint32_t>(header.lItemCount))
    return rc::kBeyondCount;
  return rc::kOk;
}

// Item 2500 is record 2499 and so lies in sub-block 2. Item 0 wraps to 4294967295 and gives
// 4194303, far above the last sub-block, 1023.
int32_t CRCSiteRemoteSearch::SearchFrame(int32_t gmtTime, int forward, int32_t kind,
                                         int32_t* frameTime, tagIDENTIFY* box, int32_t* subBlock,
                                         uint32_t* itemNumber, tagBOX_FRAMEID* frameId) {
  if (m_lSearchMode != kSearchModeSiteRemote) return rc::kNotReady;
  if (!frameTime || !box || !subBlock || !itemNumber || !frameId) return rc::kBadArgument;
  if (m_pTotalIndex == nullptr) return rc::kMissingRecord;
  tagTimeIndex entry;
  int32_t result = m_pTotalIndex->Search(gmtTime, &entry, forward, kind);
  if (result != rc::kOk) return result;
  const tagIDENTIFY found{entry.lBoxID};
  // The box is loaded although only the entry is returned: a time whose box is not catalogued or
  // does not open gives an error, and the outputs stay untouched.
  result = OpenNamedBox(&found, false);
  if (result != rc::kOk) return result;
  *frameTime = entry.frameID.lTime;
  *box = found;
  *frameId = entry.frameID;
  *itemNumber = entry.dwItemNo;
  // An entry without a record (item 0) lies in no sub-block a center could fetch: it wraps to the
  // top, as the unsigned arithmetic of the item number gives.
  *subBlock = static_cast<int32_t>((entry.dwItemNo - 1) / kSubBlockRecords);
  return rc::kOk;
}

// This header is what a center hands to AddBox to start its copy; the records from GetIndexBlock
// then fill it through AddIndex.
int32_t CRCSiteRemoteSearch::GetBoxHeader(const tagIDENTIFY* box, tagBOX_FILE_INDEXHDR* header) {
  if (m_lSearchMode != kSearchModeSiteRemote) return rc::kNotReady;
  if (box == nullptr || header == nullptr) return rc::kBadArgument;
  int32_t result = OpenNamedBox(box, false);
  if (result != rc::kOk) return result;
  return m_pReader->GetFileHeader(header, nullptr);
}

int32_t CRCSiteRemoteSearch::GetIndexBlock(const tagIDENTIFY* box, int32_t subBlock,
                                           tagBOX_INDEX* records, int32_t* count) {
  if (m_lSearchMode != kSearchModeSiteRemote) return rc::kNotReady;
  if (box == nullptr || records == nullptr || count == nullptr) return rc::kBadArgument;
  int32_t result = OpenNamedBox(box, false);
  if (result != rc::kOk) return result;
  return m_pReader->GetIndexSubBlock(subBlock, records, count);
}

// The common start of GetFrame and GetIFrame. *frame is null from here on unless they succeed, and
// the item number is checked only after the load because the count belongs to the named box.
int32_t CRCSiteRemoteSearch::OpenItem(const tagIDENTIFY* box, uint32_t itemNumber,
                                      CZFrame** frame) {
  if (m_lSearchMode != kSearchModeSiteRemote) return rc::kNotReady;
  if (box == nullptr || frame == nullptr) return rc::kBadArgument;
  *frame = nullptr;
  int32_t result = OpenNamedBox(box, true);
  if (result != rc::kOk) return result;
  return CheckItemNumber(itemNumber);
}

int32_t CRCSiteRemoteSearch::GetFrame(const tagIDENTIFY* box, uint32_t itemNumber,
                                      CZFrame** frame) {
  int32_t result = OpenItem(box, itemNumber, frame);
  if (result != rc::kOk) return result;
  // Item numbers count from 1 and record offsets from 0; OpenItem has already refused item 0.
  return m_pReader->GetFrameOffset(static_cast<int32_t>(itemNumber - 1), frame);
}

// Starts at the reader's current record and crosses into earlier boxes as often as needed. It ends
// with a key frame, with the reader's code, or with _GetNextBox's code when no earlier box can be
// loaded.
int32_t CRCSiteRemoteSearch::FindPreviousKeyFrame(int32_t camera, CZFrame** keyFrame) {
  int32_t flags = kBackToKeyFrame;
  for (;;) {
    // The first step is taken before the first test: even a key frame is rebuilt from the key
    // frame before it.
    int32_t result = m_pReader->MoveFrame(flags, camera, nullptr, 0, nullptr, keyFrame);
    flags &= ~kContinueFlags;
    if (result != rc::kStartOfBox) return result;
    result = _GetNextBox(0);
    if (result != rc::kOk) return result;
    // The last record of the box just loaded has not been looked at yet, so it is tested itself.
    flags |= Reader::kMoveTestStart | Reader::kMoveFromLast;
    // Gives other threads a turn between boxes, as a camera with few key frames can make this walk
    // long.
    std::this_thread::yield();
  }
}

int32_t CRCSiteRemoteSearch::GetIFrame(const tagIDENTIFY* box, uint32_t itemNumber,
                                       CZFrame** frame) {
  int32_t result = OpenItem(box, itemNumber, frame);
  if (result != rc::kOk) return result;
  const int32_t targetRecord = static_cast<int32_t>(itemNumber - 1);

  tagBOX_INDEX target;
  {
    // Only the record is wanted. The frame is owned before the result is tested, so it is freed on
    // every path, and the record is copied out because it is needed until the end.
    CZFrame* read = nullptr;
    result = m_pReader->GetFrameOffset(targetRecord, &read);
    FramePtr owned(read);
    if (result != rc::kOk) return result;
    if (!owned || owned->GetIndex() == nullptr) return rc::kShortRecord;
    target = *owned->GetIndex();
  }
  // FindPreviousKeyFrame searches back from the current record, so the target must be made current
  // first.
  result = m_pReader->SetCurrentOffset(targetRecord);
  if (result != rc::kOk) return result;

  CZFrame* found = nullptr;
  result = FindPreviousKeyFrame(target.frameID.byCamera, &found);
  FramePtr keyFrame(found);
  if (result != rc::kOk) return result;
  if (!keyFrame || keyFrame->GetIndex() == nullptr) return rc::kShortRecord;

  CIFrameMaker maker;
  // The maker has no codec for an unknown image format (or one this machine lacks).
  if (!maker.Create(keyFrame->GetIndex()->byImageFormat, kKeyFrameQuality)) return rc::kNotReady;
  Decode(maker, *keyFrame);
  keyFrame.reset();

  // No start flag is set: the reader stands on the key frame, which is already decoded, and the
  // first move must go to the record after it.
  int32_t flags = kForwardOnCamera;
  for (;;) {
    CZFrame* next = nullptr;
    result = m_pReader->MoveFrame(flags, target.frameID.byCamera, nullptr, 0, nullptr, &next);
    FramePtr current(next);
    // If kMoveFromFirst stayed set after a box change, each later move would begin at the first
    // record of that box again.
    flags &= ~kContinueFlags;
    // The chain may cross boxes: a target early in one box can depend on a key frame near the end
    // of the box before.
    if (result == rc::kEndOfBox) {
      result = _GetNextBox(1);
      if (result != rc::kOk) return result;
      flags |= Reader::kMoveTestStart | Reader::kMoveFromFirst;
      continue;
    }
    if (result != rc::kOk) return result;
    if (!current || current->GetIndex() == nullptr) return rc::kShortRecord;
    const int32_t order = CZUtil::FrameIDCompare(&current->GetIndex()->frameID, &target.frameID);
    if (order < 0) return rc::kNotFound;  // the camera's frames passed the target
    // The target is decoded as well before the loop ends, since the picture to encode is its own.
    Decode(maker, *current);
    if (order == 0) break;
  }

  uint8_t* data = nullptr;
  uint32_t length = 0;
  // A chain that gave no picture (damaged video) has nothing to encode.
  if (!maker.GetCompressedIFrame(&data, &length)) return rc::kShortRecord;
  // Held by a unique_ptr until everything has succeeded, so a failed step frees it and leaves
  // *frame null.
  auto rebuilt = std::make_unique<CZFrame>();
  if (!rebuilt->Create(length, 0) || !rebuilt->SetIndex(&target) ||
      !rebuilt->SetVideoData(0, data, length))
    return rc::kShortRecord;
  // The record keeps the target's identity and item number, which WriteFrame at the center
  // compares with the stored record. Only what the rebuilding changed is replaced: the frame now
  // stands alone, so it is marked as a key frame and loses the dependent bit, and its size is that
  // of the new data.
  tagBOX_INDEX* record = rebuilt->GetIndex();
  record->byKeyFrame = 1;
  record->dwStatus &= ~kStatusDependent;
  record->dwDataSize = rebuilt->GetDataSize();
  *frame = rebuilt.release();
  return rc::kOk;
}
