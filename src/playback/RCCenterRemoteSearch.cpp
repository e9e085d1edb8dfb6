/*
 * Plays a site's boxes from local copies and fills those copies with what is fetched. A copy
 * begins in AddBox as a header without sub-blocks, gains records through AddIndex and payloads
 * through WriteFrame or WriteFrames, in that order, since a frame is accepted only over a record
 * already stored. MoveFrame loads and positions a copy, lets the reader search it, and has
 * StepToNeighbour load the adjacent box id when the copy is used up. Create must come first: it
 * sets the folder, the search mode and the one reader that playback and the frame writes share.
 * Calls that name a box of their own mostly open a temporary reader, so the playing position stays
 * where it is.
 */
#include "playback/RCCenterRemoteSearch.h"

#include <cstring>
#include <limits>

#include "box/BoxManagerCenterReader.h"
#include "format/ResultCodes.h"
#include "util/ZUtil.h"

namespace {

using Reader = CBoxManagerReader;

// A copy holds at most 1024 sub-blocks of 1024 records.
constexpr int64_t kMostRecords = int64_t{kSubBlockCount} * kSubBlockRecords;
// The extension of a copy's index file.
constexpr char kCopyIndexExtension[] = ".bix";

// Flags that only this controller acts on, and the reader's skip flag, which the controller never
// passes on: a missing sub-block is always reported.
constexpr int32_t kControllerOnly = CReadController::kMoveSearchFirst |
                                    CReadController::kMoveLoadGivenBox | Reader::kMoveSkipMissing;

// The controller's reader, which also reads the stored record that a fetched frame belongs to.
class CopyReader : public CBoxManagerCenterReader {
 public:
  using CBoxManagerCenterReader::CBoxManagerCenterReader;
  // Record itemNo - 1 as the copy holds it; false when it lies beyond the .bix file.
  bool StoredRecord(uint32_t itemNo, tagBOX_INDEX* record) {
    // Widening before the subtraction turns item 0 into -1 instead of a huge record number;
    // CheckFetchedFrame rules out 0 before it calls this.
    return ReadRecord(int64_t{itemNo} - 1, record);
  }
};

// A copy whose header names another box is foreign to its place: box changes step from the
// header's id, so taking it would play copies twice or forever.
int32_t RefuseForeignCopy(int32_t loaded, int32_t boxId, CBoxManagerReader* reader) {
  // A failed load passes through with its own code and without a close here, so a caller that
  // needs the reader closed does that itself, as StepToNeighbour does.
  if (loaded != rc::kOk) return loaded;
  tagIDENTIFY id{0};
  if (reader->GetBoxID(&id) == rc::kOk && id.lBoxID == boxId) return rc::kOk;
  // If the file named for box 7 held a header for box 5, a forward walk from 6 would load it, step
  // to 6 and come back to 7 without end.
  reader->CloseBox();
  return rc::kShortRecord;
}

}  // namespace

CRCCenterRemoteSearch::CRCCenterRemoteSearch(dvr::Env* env) : CReadController(env) {}

CRCCenterRemoteSearch::~CRCCenterRemoteSearch() = default;

int32_t CRCCenterRemoteSearch::Create(std::string folder) {
  Destroy();
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  // AddBox, IsBoxExist and IsSubIDExist test this mode, not the reader, to tell whether Create has
  // run.
  m_lSearchMode = kSearchModeCenter;
  m_strFolder = std::move(folder);
  // The reader has to be a CopyReader, because CheckFetchedFrame casts m_pReader to that type
  // without a test.
  m_pReader = std::make_unique<CopyReader>(env());
  return rc::kOk;
}

// Box 7 gives the folder followed by \00000007. Callers refuse negative ids before they build a
// path.
std::string CRCCenterRemoteSearch::CopyBasePath(int32_t boxId) const {
  const tagIDENTIFY id{boxId};
  return m_strFolder + "\\" + CZUtil::BoxIDToString(&id);
}

// The id comes from the open copy's header. *boxId is left alone on failure, and a missing reader
// counts as no open copy, so callers need no check of their own.
bool CRCCenterRemoteSearch::LoadedBoxId(int32_t* boxId) {
  tagIDENTIFY id{0};
  if (!m_pReader || m_pReader->IsOpen() != rc::kOk || m_pReader->GetBoxID(&id) != rc::kOk)
    return false;
  *boxId = id.lBoxID;
  return true;
}

// box must not be null here: MoveFrame checks it first and StepToNeighbour passes a local.
int32_t CRCCenterRemoteSearch::_LoadBox(const tagIDENTIFY* box) {
  if (!m_pReader) return rc::kNotReady;
  if (box->lBoxID < 0) return rc::kBadArgument;
  const int32_t loaded = _LoadBox(CopyBasePath(box->lBoxID), -1, m_pReader.get());
  return RefuseForeignCopy(loaded, box->lBoxID, m_pReader.get());
}

// Loads straight into the given reader, so m_pReader and its current record are not touched. The
// same foreign-copy check applies as for the playing copy.
int32_t CRCCenterRemoteSearch::LoadOwnReader(int32_t boxId, int32_t mode,
                                             CBoxManagerReader* reader) {
  if (boxId < 0) return rc::kBadArgument;
  return RefuseForeignCopy(reader->LoadBox(CopyBasePath(boxId), mode), boxId, reader);
}

int32_t CRCCenterRemoteSearch::MoveFrame(int32_t flags, int32_t camera,
                                         const tagBOX_FRAMEID* target, uint32_t itemNumber,
                                         const tagIDENTIFY* box, int32_t, tagIDENTIFY* boxOut,
                                         int32_t* subBlockOut, CZFrame** frame) {
  if (!m_pReader) return rc::kNotReady;
  // Cleared before the argument checks, so that a caller who deletes the frame after a refused
  // move does not delete an old one.
  if (frame != nullptr) *frame = nullptr;
  if ((flags & Reader::kMoveOneCamera) && (camera < 0 || camera >= kCameraCount))
    return rc::kBadArgument;
  if ((flags & Reader::kMoveToTarget) && target == nullptr) return rc::kBadArgument;
  if (flags & (kMoveSearchFirst | kMoveLoadGivenBox)) {
    if (box == nullptr) return rc::kBadArgument;
    const int32_t loaded = _LoadBox(box);
    if (loaded != rc::kOk) return loaded;
  }
  if (flags & kMoveSearchFirst) {
    // Item number count + 1 places the reader at the end of the copy, so that a forward move
    // goes on to the next box's first record; any higher number lies beyond the copy.
    tagBOX_FILE_INDEXHDR header;
    m_pReader->GetFileHeader(&header, nullptr);
    // The 64-bit comparison keeps count + 1 from overflowing and an item number above the int32_t
    // range from turning negative. Once it has passed, the cast below cannot lose anything.
    if (itemNumber == 0 || int64_t{itemNumber} > int64_t{header.lItemCount} + 1)
      return rc::kBeyondCount;
    // Item numbers count from 1 and offsets from 0: item 1 is record 0, and in a copy of 5000
    // records item 5001 becomes offset 5000, the end, while 5002 was refused above.
    const int32_t placed = m_pReader->SetCurrentOffset(static_cast<int32_t>(itemNumber - 1));
    if (placed != rc::kOk) return placed;
  }
  // Tested only after the optional load, so a call that names its box works even when no copy was
  // open before.
  if (m_pReader->IsOpen() != rc::kOk) return rc::kNoBoxOpen;

  int32_t f = flags & ~kControllerOnly;
  // Each further round follows a step to the adjacent box id, and a loaded copy is known to carry
  // that id in its header. The walk therefore goes one way only and ends at a find, a missing
  // sub-block, a missing copy or the last possible id.
  for (;;) {
    const int32_t moved = m_pReader->MoveFrame(f, camera, target, 0, subBlockOut, frame);
    // An end of copy leads on only when the flags name that direction; otherwise the reader's code
    // goes back to the caller as it is.
    const bool forwardEnd = (f & Reader::kMoveForward) && moved == rc::kEndOfBox;
    const bool backwardEnd = !forwardEnd && (f & Reader::kMoveBackward) && moved == rc::kStartOfBox;
    if (forwardEnd || backwardEnd) {
      const int32_t stepped = StepToNeighbour(forwardEnd, boxOut);
      if (stepped != rc::kOk) return stepped;
      // The record the next copy starts on must itself be examined, or the first record forward
      // (the last backward) would be passed over. The bits stay set for later copies too.
      f |= Reader::kMoveTestStart | (forwardEnd ? Reader::kMoveFromFirst : Reader::kMoveFromLast);
      continue;
    }
    int32_t id = 0;
    // The copy is named for a missing sub-block as well, since the caller needs both numbers to
    // fetch it. Other results of the reader leave *boxOut unchanged.
    if ((moved == rc::kOk || moved == rc::kSubBlockMissing) && boxOut != nullptr &&
        LoadedBoxId(&id))
      boxOut->lBoxID = id;
    return moved;
  }
}

int32_t CRCCenterRemoteSearch::StepToNeighbour(bool forward, tagIDENTIFY* boxOut) {
  int32_t id = 0;
  // The id is read before _LoadBox replaces the open copy, as it is the only record of where the
  // walk stands.
  if (!LoadedBoxId(&id)) return rc::kNoBoxOpen;
  // Keeps id + 1 from overflowing; the test below likewise keeps box 0 from stepping to -1.
  if (forward && id == std::numeric_limits<int32_t>::max()) return rc::kEndOfBox;
  if (!forward && id <= 0) return rc::kNoLowerBox;
  const tagIDENTIFY neighbour{forward ? id + 1 : id - 1};
  // Whatever the reason a neighbour fails to load, the caller gets the same answer: from box 7
  // forward, a missing, short or foreign copy of box 8 gives 2805 with *boxOut set to 8.
  if (_LoadBox(&neighbour) == rc::kOk) return rc::kOk;
  // A copy that opens only partly is not left half open.
  m_pReader->CloseBox();
  if (boxOut != nullptr) *boxOut = neighbour;
  return rc::kNoCopyYet;
}

int32_t CRCCenterRemoteSearch::AddBox(const tagBOX_FILE_INDEXHDR* header) {
  if (m_lSearchMode != kSearchModeCenter) return rc::kNotReady;
  if (header == nullptr) return rc::kMissingRecord;
  if (header->dwMagic != kBoxIndexMagic) return rc::kShortRecord;
  // The id is checked before it names a file. The count limit keeps every record inside the
  // sub-block table: the last one allowed, 1048575, falls in sub-block 1023.
  if (header->lBoxID < 0 || header->lItemCount < 0 || header->lItemCount > kMostRecords)
    return rc::kBadArgument;
  // A new copy holds no sub-block, whatever the site's table says.
  tagBOX_FILE_INDEXHDR copy = *header;
  std::memset(copy.abySubBlock, 0, sizeof(copy.abySubBlock));
  int32_t loaded = 0;
  // The files of this copy are about to be replaced, so the reader must let go of them first. Any
  // other loaded copy plays on undisturbed.
  if (LoadedBoxId(&loaded) && loaded == header->lBoxID) m_pReader->CloseBox();
  return CBoxManagerBase::CreateBox(m_strFolder, &copy, env());
}

// Offsets sent by a site refer to the site's own frame file and would point at unrelated bytes in
// the copy's.
void CRCCenterRemoteSearch::_ClearDataOffset(tagBOX_INDEX* records, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    records[i].dwDataOffset = 0;
    records[i].dwDataSize = 0;
  }
}

int32_t CRCCenterRemoteSearch::CheckRecords(int32_t subBlock, const tagBOX_INDEX* records,
                                            int32_t count) {
  if (subBlock < 0 || subBlock >= static_cast<int32_t>(kSubBlockCount)) return rc::kBadArgument;
  if (count < 0 || count > static_cast<int32_t>(kSubBlockRecords)) return rc::kBadArgument;
  if (count > 0 && records == nullptr) return rc::kBadArgument;
  // All cameras are checked before anything is stored, so one bad record at the end refuses the
  // whole sub-block.
  for (int32_t i = 0; i < count; ++i)
    if (records[i].frameID.byCamera >= kCameraCount) return rc::kBadArgument;
  return rc::kOk;
}

int32_t CRCCenterRemoteSearch::StoreRecords(CBoxManagerReader* reader, int32_t subBlock,
                                            tagBOX_INDEX* records, int32_t count) {
  const int32_t checked = CheckRecords(subBlock, records, count);
  if (checked != rc::kOk) return checked;
  tagBOX_FILE_INDEXHDR header;
  // The limit comes from the copy's own header: with 2500 records, sub-block 2 takes at most 452
  // and sub-block 3 is refused even for a count of 0. The reader must already have a copy open.
  reader->GetFileHeader(&header, nullptr);
  // Refused before the caller's records change: the reader would refuse them too.
  if (count > SubBlockRecordCount(header.lItemCount, subBlock) ||
      SubBlockRecordCount(header.lItemCount, subBlock) == 0)
    return rc::kBadArgument;
  _ClearDataOffset(records, count);
  return reader->WriteIndex(subBlock, records, count);
}

int32_t CRCCenterRemoteSearch::AddIndex(int32_t subBlock, tagBOX_INDEX* records, int32_t count) {
  if (!m_pReader) return rc::kNotReady;
  if (m_pReader->IsOpen() != rc::kOk) return rc::kNoBoxOpen;
  return StoreRecords(m_pReader.get(), subBlock, records, count);
}

int32_t CRCCenterRemoteSearch::AddIndex(const tagIDENTIFY* box, int32_t subBlock,
                                        tagBOX_INDEX* records, int32_t count) {
  // The controller's reader is not used for the write; its presence only shows that Create has
  // run.
  if (!m_pReader) return rc::kNotReady;
  if (box == nullptr) return rc::kBadArgument;
  CBoxManagerCenterReader reader(env());
  const int32_t loaded = LoadOwnReader(box->lBoxID, Reader::kOpenRead, &reader);
  if (loaded != rc::kOk) return loaded;
  return StoreRecords(&reader, subBlock, records, count);
}

int32_t CRCCenterRemoteSearch::WriteFrame(CZFrame* frame) {
  const int32_t checked = CheckFetchedFrame(frame);
  if (checked != rc::kOk) return checked;
  // The check has also established that m_pReader exists and has a copy open.
  return m_pReader->SetData(frame);
}

int32_t CRCCenterRemoteSearch::WriteFrames(CZFrame* const* frames, int32_t count,
                                           int32_t* refused) {
  if (refused != nullptr) *refused = -1;
  if (!m_pReader || m_pReader->IsOpen() != rc::kOk) return rc::kNotReady;
  if (count < 0 || (count > 0 && frames == nullptr)) return rc::kBadArgument;
  // A separate pass over all frames comes before the batch, because a refusal found while storing
  // would leave the earlier frames in the copy.
  for (int32_t i = 0; i < count; ++i) {
    const int32_t checked = CheckFetchedFrame(frames[i]);
    if (checked != rc::kOk) {
      if (refused != nullptr) *refused = i;
      return checked;
    }
  }
  return m_pReader->SetDataBatch(frames, count, refused);
}

int32_t CRCCenterRemoteSearch::CheckFetchedFrame(CZFrame* frame) {
  if (!m_pReader || m_pReader->IsOpen() != rc::kOk) return rc::kNotReady;
  if (frame == nullptr) return rc::kBadArgument;
  const tagBOX_INDEX* record = frame->GetIndex();
  if (record == nullptr) return rc::kMissingRecord;
  tagBOX_FILE_INDEXHDR header;
  m_pReader->GetFileHeader(&header, nullptr);
  const uint32_t itemNo = record->dwItemNo;
  // Excluding 0 here makes the itemNo - 1 below valid, and the second limit holds even if a header
  // on disk claims more records than a copy can have.
  if (itemNo == 0 || int64_t{itemNo} > header.lItemCount || int64_t{itemNo} > kMostRecords)
    return rc::kNotFound;
  // Item 1024 is record 1023 in sub-block 0, and item 1025 is record 1024, the first of sub-block
  // 1.
  const int32_t subBlock = static_cast<int32_t>((itemNo - 1) >> kSubBlockShift);
  // Comes before the stored record is read, since there is nothing to compare with until the
  // sub-block has been stored.
  if (m_pReader->IsSubBlockValid(subBlock) != rc::kOk) return rc::kSubBlockMissing;
  // A frame is stored only over the record it belongs to: one that names another frame would
  // put a record out of its place.
  tagBOX_INDEX stored{};
  if (!static_cast<CopyReader*>(m_pReader.get())->StoredRecord(itemNo, &stored) ||
      CZUtil::FrameIDCompare(&stored.frameID, &record->frameID) != 0)
    return rc::kNotFound;
  // A record claiming more bytes than the frame holds would make the store read past the end of
  // the payload.
  if (record->dwDataSize > frame->GetDataSize()) return rc::kBadArgument;
  return rc::kOk;
}

int32_t CRCCenterRemoteSearch::IsBoxExist(const tagIDENTIFY* box) {
  if (m_lSearchMode != kSearchModeCenter) return rc::kNotReady;
  if (box == nullptr || box->lBoxID < 0) return rc::kBoxOpenFailed;
  return CZUtil::IsFile(env() ? env() : dvr::Env::Default(),
                        CopyBasePath(box->lBoxID) + kCopyIndexExtension)
             ? rc::kOk
             : rc::kBoxOpenFailed;
}

int32_t CRCCenterRemoteSearch::IsSubIDExist(const tagIDENTIFY* box, int32_t subBlock) {
  if (m_lSearchMode != kSearchModeCenter) return rc::kNotReady;
  if (box == nullptr) return rc::kBadArgument;
  // A fresh reader takes the sub-block table from disk, so it also sees sub-blocks stored through
  // the AddIndex that names a box, which the playing reader does not see until it loads again.
  CBoxManagerCenterReader reader(env());
  const int32_t loaded = LoadOwnReader(box->lBoxID, _GetBoxOpenFlag(), &reader);
  if (loaded != rc::kOk) return loaded;
  return reader.IsSubBlockValid(subBlock);
}

int32_t CRCCenterRemoteSearch::GetItemCount(const tagIDENTIFY* box, uint32_t* count) {
  if (!m_pReader) return rc::kNotReady;
  if (box == nullptr || count == nullptr) return rc::kBadArgument;
  tagBOX_FILE_INDEXHDR header;
  int32_t loaded = 0;
  // The loaded copy answers from the header already in memory, without opening its files again.
  // *count is written only on success.
  if (LoadedBoxId(&loaded) && loaded == box->lBoxID) {
    m_pReader->GetFileHeader(&header, nullptr);
  } else {
    CBoxManagerCenterReader reader(env());
    const int32_t opened = LoadOwnReader(box->lBoxID, _GetBoxOpenFlag(), &reader);
    if (opened != rc::kOk) return opened;
    reader.GetFileHeader(&header, nullptr);
  }
  *count = static_cast<uint32_t>(header.lItemCount);
  return rc::kOk;
}
