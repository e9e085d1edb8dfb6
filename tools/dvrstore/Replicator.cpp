/*
 * Brings a center folder up to a site's recording in one pass: the boxes of a time span are listed
 * page by page, the folder is checked for copies of another site, and then each box is handled in
 * turn. For a box, a copy is first ensured on disk, then loaded into center_, then filled
 * sub-block by sub-block and frame by frame. The loaded copy is shared state: index blocks are
 * stored into it without naming a box, so loading must come first. Each step returns a result
 * code, and the first one that is not kOk ends the pass with its message in failure_.
 */
#include "Replicator.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Progress.h"
#include "ToolError.h"
#include "box/BoxManagerBase.h"
#include "box/BoxManagerCenterReader.h"
#include "format/ResultCodes.h"
#include "platform/Env.h"
#include "platform/Terminal.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace tool {

namespace {

using Reader = CBoxManagerReader;

// A copy holds at most 1024 sub-blocks of 1024 records.
constexpr int64_t kMostRecords = int64_t{kSubBlockCount} * kSubBlockRecords;
constexpr uint8_t kCameraLimit = 32;
constexpr int32_t kRecordsPerSubBlock = static_cast<int32_t>(kSubBlockRecords);

std::string BoxText(int32_t boxId) { return "box " + std::to_string(boxId); }

std::string SubBlockText(int32_t boxId, int32_t n) {
  return "sub-block " + std::to_string(n) + " of " + BoxText(boxId);
}

std::string ItemText(int32_t boxId, uint32_t itemNumber) {
  return "item " + std::to_string(itemNumber) + " of " + BoxText(boxId);
}

std::string Answered(int32_t result) {
  return std::to_string(result) + " (" + ResultText(result) + ")";
}

// Rounds up, so a partly filled last sub-block counts: 2500 records give (2500 + 1023) / 1024 = 3.
// The sum is made in 64 bits so that a count near the 32-bit limit cannot overflow.
int32_t SubBlocksOf(int32_t count) {
  return static_cast<int32_t>((int64_t{count} + kRecordsPerSubBlock - 1) / kRecordsPerSubBlock);
}

// A record with its payload fields cleared, as a copy stores it before its frame is fetched.
tagBOX_INDEX WithoutPayload(tagBOX_INDEX record) {
  record.dwDataOffset = 0;
  record.dwDataSize = 0;
  return record;
}

// Compares all bytes except the payload offset and size. Those two may differ between the site's
// record and the copy's for the same frame, since the copy holds them cleared until the payload is
// stored.
bool SameRecord(const tagBOX_INDEX& a, const tagBOX_INDEX& b) {
  const tagBOX_INDEX left = WithoutPayload(a);
  const tagBOX_INDEX right = WithoutPayload(b);
  return std::memcmp(&left, &right, sizeof(left)) == 0;
}

}  // namespace

// A room below 1 is raised to 1, because ListSpan reads page[count - 1] after a full page and a
// room of 0 would make that index -1.
Replicator::Replicator(std::string centerFolder, SiteTransport* site, int32_t listingRoom)
    : folder_(std::move(centerFolder)), site_(site), listingRoom_(std::max(listingRoom, 1)) {
  center_.Create(folder_);
  center_.SetCameraSelect(-1);
}

// Lets a failing step record its reason and return in one statement. The message stays until the
// next Run clears it.
int32_t Replicator::Refuse(int32_t result, const std::string& message) {
  failure_ = message;
  return result;
}

// Callers add the extension themselves where they need the index file; the box reader is given the
// path without one.
std::string Replicator::CopyBasePath(int32_t boxId) const {
  const tagIDENTIFY id{boxId};
  return folder_ + "\\" + CZUtil::BoxIDToString(&id);
}

// Counts, failure text and the remembered site are reset here, so the same object can run again
// and the accessors speak of the latest run only.
int32_t Replicator::Run(int32_t fromTime, int32_t toTime) {
  counts_ = ReplicaCounts{};
  failure_.clear();
  haveSite_ = false;
  std::vector<SiteBox> boxes;
  int32_t result = ListSpan(fromTime, toTime, &boxes);
  if (result != rc::kOk) return result;
  counts_.boxesListed = static_cast<int64_t>(boxes.size());
  // With nothing listed there is no site to compare with; the folder is not examined and the run
  // ends with kOk and boxesListed at 0.
  if (!boxes.empty()) {
    // The first box can stand for all of them, as CheckListing has already refused a listing that
    // mixes sites.
    result = CheckFolderSite(boxes.front().site);
    if (result != rc::kOk) return result;
  }

  uint64_t totalRecords = 0;
  for (const SiteBox& box : boxes) totalRecords += static_cast<uint64_t>(box.itemCount);
  Progress progress("replicate", totalRecords, "records");
  progress_ = &progress;
  recordsDone_ = 0;
  for (const SiteBox& box : boxes) {
    result = ReplicateBox(box);
    // Leaves the loop instead of returning, so that the cleanup below also runs after a failure.
    if (result != rc::kOk) break;
  }
  // The bar is a local of this method; the member must not keep pointing at it after the return.
  progress_ = nullptr;
  // The last copy is closed; the controller stays ready for another run.
  center_.Create(folder_);
  center_.SetCameraSelect(-1);
  return result;
}

// Pages through the listing with the last box id as cursor. With a room of 64 and 150 boxes the
// pages hold 64, 64 and 22, and the short page ends the loop; with 128 boxes a third, empty page
// ends it.
int32_t Replicator::ListSpan(int32_t fromTime, int32_t toTime, std::vector<SiteBox>* boxes) {
  std::vector<SiteBox> page(static_cast<size_t>(listingRoom_));
  int32_t after = -1;
  for (;;) {
    int32_t count = listingRoom_;
    const int32_t result = site_->ListBoxes(fromTime, toTime, after, page.data(), &count);
    if (result != rc::kOk)
      return Refuse(result, "listing the site's boxes answered " + Answered(result));
    // Must precede any use of count, which the site supplies: the insert range and page[count - 1]
    // below rely on it lying within the page.
    const int32_t checked = CheckListing(page.data(), count, after, fromTime, toTime);
    if (checked != rc::kOk) return checked;
    if (static_cast<int64_t>(boxes->size()) + count > kMostBoxes)
      return Refuse(rc::kBadArgument,
                    "the site listed more than " + std::to_string(kMostBoxes) + " boxes");
    boxes->insert(boxes->end(), page.begin(), page.begin() + count);
    if (count < listingRoom_) return rc::kOk;
    after = page[count - 1].boxId;
  }
}

// Checks one page as a whole before ListSpan takes over any box of it. An empty page passes.
int32_t Replicator::CheckListing(const SiteBox* page, int32_t count, int32_t afterBoxId,
                                 int32_t fromTime, int32_t toTime) {
  if (count < 0 || count > listingRoom_)
    return Refuse(rc::kBadArgument, "the site listed " + std::to_string(count) +
                                        " boxes for a room of " + std::to_string(listingRoom_));
  // Starting from the cursor makes the order hold across pages too, so no box can be listed twice
  // and the cursor always moves forward. As the first cursor is -1, negative ids are refused as
  // well.
  int32_t previous = afterBoxId;
  for (int32_t i = 0; i < count; ++i) {
    const SiteBox& box = page[i];
    if (box.boxId <= previous)
      return Refuse(rc::kBadArgument, "the site listed " + BoxText(box.boxId) + " after " +
                                          BoxText(previous) + ": box ids must ascend");
    // The upper bound is 1024 * 1024 = 1048576, the most a copy can hold. The lower bound also
    // keeps the sum of unsigned counts in Run meaningful.
    if (box.itemCount < 1 || box.itemCount > kMostRecords)
      return Refuse(rc::kBadArgument, "the site listed " + BoxText(box.boxId) + " with " +
                                          std::to_string(box.itemCount) +
                                          " records, outside 1 to " + std::to_string(kMostRecords));
    // The first comparison covers boxes within this page, the second covers pages after the first
    // one that held a box.
    if (box.site != page[0].site || (haveSite_ && box.site != listedSite_))
      return Refuse(rc::kShortRecord,
                    "the site listed " + BoxText(box.boxId) + " recorded by another site");
    // Touching the span is enough, as both ends are inclusive: for 100 to 200 asked, a box of 200
    // to 260 passes and one of 201 to 260 is refused.
    if (box.firstTime > box.lastTime || box.firstTime > toTime || box.lastTime < fromTime)
      return Refuse(rc::kBadArgument, "the site listed " + BoxText(box.boxId) +
                                          " with a time span outside the one asked");
    previous = box.boxId;
  }
  // The site is remembered only once the whole page has passed.
  if (count > 0 && !haveSite_) {
    listedSite_ = page[0].site;
    haveSite_ = true;
  }
  return rc::kOk;
}

// Looks at each index file in the folder, not just those of the listed boxes. A folder without
// such files passes, as a newly made one does.
int32_t Replicator::CheckFolderSite(const GUID& site) {
  std::vector<dvr::FindData> entries;
  dvr::Env::Default()->FindFiles(folder_ + "\\*.bix", &entries);
  for (const dvr::FindData& entry : entries) {
    if (entry.attributes & dvr::kAttributeDirectory) continue;
    GUID copySite{};
    int32_t boxId = 0, count = 0;
    tagBOX_FRAMEID first, last;
    // The site is compared when LoadInfo answers kNoRecords too, so a copy without records still
    // ties the folder to its site.
    const int32_t read = CBoxManagerBase::LoadInfo(folder_ + "\\" + entry.name, &copySite, &boxId,
                                                   &count, &first, &last);
    // Files that do not read as copies are refused only where a box of the site would go.
    if ((read == rc::kOk || read == rc::kNoRecords) && copySite != site)
      return Refuse(rc::kShortRecord, "the center folder " + folder_ + " holds " + entry.name +
                                          ", a copy of another site (" +
                                          CZUtil::SUIDToString(&copySite) +
                                          "): a center keeps one folder per site");
  }
  return rc::kOk;
}

int32_t Replicator::ReplicateBox(const SiteBox& box) {
  int32_t result = EnsureCopy(box);
  if (result != rc::kOk) return result;
  int32_t count = 0;
  // The count is taken from the loaded copy, not from the listing. The two can differ, for
  // instance when the box grew between the listing and the fetched header.
  result = LoadCopy(box.boxId, &count);
  if (result != rc::kOk) return result;
  const int32_t subBlocks = SubBlocksOf(count);
  for (int32_t n = 0; n < subBlocks; ++n) {
    result = ReplicateSubBlock(box.boxId, count, n);
    if (result != rc::kOk) return result;
    // Progress moves by whole sub-blocks, including those that needed nothing, so a resumed run
    // passes quickly over what it already has.
    recordsDone_ += static_cast<uint64_t>(SubBlockRecordCount(count, n));
    if (progress_ != nullptr) progress_->Update(recordsDone_);
  }
  return rc::kOk;
}

// Ends in one of three ways: the copy is made or remade from a header, an existing copy is kept,
// or a file that does not fit is refused untouched.
int32_t Replicator::EnsureCopy(const SiteBox& box) {
  const tagIDENTIFY id{box.boxId};
  if (center_.IsBoxExist(&id) != rc::kOk) return FetchCopy(box);
  GUID site{};
  int32_t boxId = 0, count = 0;
  tagBOX_FRAMEID first, last;
  const int32_t read = CBoxManagerBase::LoadInfo(CopyBasePath(box.boxId) + ".bix", &site, &boxId,
                                                 &count, &first, &last);
  // A file that does not read as a copy is not this run's to replace.
  if (read != rc::kOk && read != rc::kNoRecords)
    return Refuse(read, "the copy of " + BoxText(box.boxId) + " in " + folder_ +
                            " cannot be read: " + Answered(read) + "; it is left as it is");
  // The id inside the file is compared as well as the site, since the file was found by its name
  // alone.
  if (site != box.site || boxId != box.boxId)
    return Refuse(rc::kShortRecord, "the copy of " + BoxText(box.boxId) + " in " + folder_ +
                                        " belongs to another site or box (" +
                                        CZUtil::SUIDToString(&site) + ", box " +
                                        std::to_string(boxId) + "): it is left as it is");
  // A copy of 1500 records is remade when the site lists 1800, but kept when the site lists 1500
  // or fewer.
  if (count < box.itemCount) return FetchCopy(box);  // the site's box has grown since
  return rc::kOk;
}

// Creates the copy from its header only; the index records and payloads follow in
// ReplicateSubBlock. The checks all come before AddBox, so a header that does not fit leaves the
// folder as it was.
int32_t Replicator::FetchCopy(const SiteBox& box) {
  tagBOX_FILE_INDEXHDR header{};
  const int32_t result = site_->GetBoxHeader(box.boxId, &header);
  if (result != rc::kOk)
    return Refuse(result, "the site answered the header of " + BoxText(box.boxId) + " with " +
                              Answered(result));
  if (header.dwMagic != kBoxIndexMagic || header.dwVersion != kBoxVersion)
    return Refuse(rc::kShortRecord, "the site sent a header of " + BoxText(box.boxId) +
                                        " with a wrong magic or version");
  if (header.lBoxID != box.boxId)
    return Refuse(rc::kShortRecord, "the site answered the header of " + BoxText(box.boxId) +
                                        " with the header of " + BoxText(header.lBoxID));
  if (header.guidSite != box.site)
    return Refuse(rc::kShortRecord,
                  "the site sent a header of " + BoxText(box.boxId) + " recorded by another site");
  // Checked again although the listing was, because the header is a separate answer and its count
  // is the one the copy is made with.
  if (header.lItemCount < 1 || header.lItemCount > kMostRecords)
    return Refuse(rc::kBadArgument, "the site sent a header of " + BoxText(box.boxId) +
                                        " counting " + std::to_string(header.lItemCount) +
                                        " records, outside 1 to " + std::to_string(kMostRecords));
  const int32_t added = center_.AddBox(&header);
  if (added != rc::kOk)
    return Refuse(added, "making the copy of " + BoxText(box.boxId) + " in " + folder_ +
                             " answered " + Answered(added));
  ++counts_.boxes;
  return rc::kOk;
}

// Makes this box the current one of center_. AddIndex gets no box id, so calling it without this
// step would aim it at whichever box was loaded before.
int32_t Replicator::LoadCopy(int32_t boxId, int32_t* count) {
  const tagIDENTIFY id{boxId};
  tagIDENTIFY out{-1};
  int32_t subBlock = -1;
  // Loading examines the copy's first record; whatever that move answers, the copy stays loaded.
  const int32_t moved = center_.MoveFrame(
      CReadController::kMoveLoadGivenBox | Reader::kMoveFromFirst | Reader::kMoveTestStart, 0,
      nullptr, 0, &id, 0, &out, &subBlock, nullptr);
  tagBOX_FILE_INDEXHDR header{};
  // Success is judged by which box is now open, not by the answer of the move. If the move
  // answered kOk but another box is open, kNoBoxOpen is returned, so the caller never sees kOk for
  // a failed load.
  if (center_.GetCurrentBoxHeader(&header, nullptr) != rc::kOk || header.lBoxID != boxId)
    return Refuse(moved != rc::kOk ? moved : rc::kNoBoxOpen,
                  "the copy of " + BoxText(boxId) + " in " + folder_ +
                      " cannot be opened: " + Answered(moved));
  *count = header.lItemCount;
  return rc::kOk;
}

// Whether the sub-block is absent or present, both branches end in the same list of records whose
// frames are to be fetched. Any other answer about its presence is refused.
int32_t Replicator::ReplicateSubBlock(int32_t boxId, int32_t count, int32_t n) {
  const tagIDENTIFY id{boxId};
  std::vector<tagBOX_INDEX> needed;
  const int32_t present = center_.IsSubIDExist(&id, n);
  int32_t result = rc::kOk;
  if (present == rc::kSubBlockMissing2)
    result = FetchSubBlock(boxId, count, n, &needed);
  else if (present == rc::kOk)
    result = MissingPayloads(boxId, count, n, &needed);
  else
    result = Refuse(present, "reading " + SubBlockText(boxId, n) + " of the copy in " + folder_ +
                                 " answered " + Answered(present));
  // The result in the loop condition skips the frames when gathering the list has failed, and ends
  // the loop at the first frame that fails.
  for (size_t i = 0; result == rc::kOk && i < needed.size(); ++i) {
    // Asked before each frame, so a stop never cuts a frame short. The next run finds this
    // sub-block present, and MissingPayloads picks out the frames still lacking.
    if (dvr::StopRequested())
      return Refuse(rc::kStopped,
                    "stopped on request; what was fetched is kept, and a new run "
                    "fetches the rest");
    result = FetchFrame(boxId, needed[i]);
  }
  return result;
}

int32_t Replicator::FetchSubBlock(int32_t boxId, int32_t count, int32_t n,
                                  std::vector<tagBOX_INDEX>* needed) {
  std::vector<tagBOX_INDEX> records(kSubBlockRecords);
  const int32_t room = static_cast<int32_t>(records.size());
  // Carries the room to the site and brings back the number of records given.
  int32_t given = room;
  const int32_t result = site_->GetIndexBlock(boxId, n, records.data(), &given);
  if (result != rc::kOk)
    return Refuse(result,
                  "the site answered " + SubBlockText(boxId, n) + " with " + Answered(result));
  const int32_t expected = SubBlockRecordCount(count, n);
  // Has to come before the loop below, which indexes the buffer by this number.
  if (given < 0 || given > room)
    return Refuse(rc::kBadArgument, "the site gave " + std::to_string(given) + " records of " +
                                        SubBlockText(boxId, n) + " for a room of " +
                                        std::to_string(room));
  if (given != expected)
    return Refuse(rc::kBadArgument, "the site gave " + std::to_string(given) + " records of " +
                                        SubBlockText(boxId, n) + ", which holds " +
                                        std::to_string(expected));
  // Item numbers run through the whole box and start at 1, so sub-block 0 starts at item 1 and
  // sub-block 2 at 2 * 1024 + 1 = 2049.
  const uint32_t firstItem = static_cast<uint32_t>(n) * kSubBlockRecords + 1;
  for (int32_t i = 0; i < given; ++i) {
    const tagBOX_INDEX& record = records[i];
    if (record.dwItemNo != firstItem + static_cast<uint32_t>(i))
      return Refuse(rc::kShortRecord, "the site gave record " + std::to_string(record.dwItemNo) +
                                          " in place of " +
                                          std::to_string(firstItem + static_cast<uint32_t>(i)) +
                                          " of " + SubBlockText(boxId, n));
    if (record.frameID.byCamera >= kCameraLimit)
      return Refuse(rc::kBadArgument, "the site gave " + ItemText(boxId, record.dwItemNo) +
                                          " of camera " + std::to_string(record.frameID.byCamera) +
                                          ", outside 0 to 31");
    // Records without a payload at the site are not asked for. The size is cleared in the list
    // because FetchFrame compares records without their payload fields.
    if (record.dwDataSize > 0) needed->push_back(WithoutPayload(record));
  }
  // Stored only after the whole block has passed, so one wrong record keeps all of it out of the
  // copy.
  const int32_t stored = center_.AddIndex(n, records.data(), given);
  if (stored != rc::kOk)
    return Refuse(stored, "storing " + SubBlockText(boxId, n) + " into " + folder_ + " answered " +
                              Answered(stored));
  ++counts_.subBlocks;
  return rc::kOk;
}

// Reads the records through a reader of its own on the copy's files, so the box loaded in center_
// is not moved.
int32_t Replicator::MissingPayloads(int32_t boxId, int32_t count, int32_t n,
                                    std::vector<tagBOX_INDEX>* needed) {
  CBoxManagerCenterReader reader;
  int32_t result = reader.LoadBox(CopyBasePath(boxId), Reader::kOpenRead);
  std::vector<tagBOX_INDEX> records(kSubBlockRecords);
  int32_t given = static_cast<int32_t>(records.size());
  if (result == rc::kOk) result = reader.GetIndexSubBlock(n, records.data(), &given);
  if (result != rc::kOk)
    return Refuse(result, "reading " + SubBlockText(boxId, n) + " of the copy in " + folder_ +
                              " answered " + Answered(result));
  if (given != SubBlockRecordCount(count, n))
    return Refuse(rc::kShortRecord,
                  "the copy of " + SubBlockText(boxId, n) + " in " + folder_ + " is short");
  // A size of 0 marks a payload not stored yet. The copy cannot tell this from a frame that has no
  // payload at the site, so such frames are asked for again on each run. Item number 0 names no
  // frame and is skipped.
  for (int32_t i = 0; i < given; ++i)
    if (records[i].dwDataSize == 0 && records[i].dwItemNo != 0) needed->push_back(records[i]);
  return rc::kOk;
}

// Fetches a single frame and stores it only after its record and its size have been checked.
int32_t Replicator::FetchFrame(int32_t boxId, const tagBOX_INDEX& record) {
  const uint32_t item = record.dwItemNo;
  std::unique_ptr<CZFrame> frame;
  const int32_t result = site_->GetFrame(boxId, item, &frame);
  if (result != rc::kOk)
    return Refuse(result,
                  "the site answered " + ItemText(boxId, item) + " with " + Answered(result));
  // Points into the frame, which therefore has to live until the last use of the record.
  const tagBOX_INDEX* got = frame ? frame->GetIndex() : nullptr;
  if (got == nullptr)
    return Refuse(rc::kMissingRecord, "the site gave no frame for " + ItemText(boxId, item));
  if (!SameRecord(*got, record))
    return Refuse(rc::kShortRecord,
                  "the site answered " + ItemText(boxId, item) + " with another frame's record");
  // Reached for frames that MissingPayloads listed but the site holds without data. Nothing is
  // stored or counted, and the run goes on.
  if (got->dwDataSize == 0 && frame->GetDataSize() == 0) return rc::kOk;  // the site has none
  // Both sizes being 0 was handled above, so a single 0 is a mismatch here. A stated 5000 bytes
  // with 4096 delivered is refused too.
  if (got->dwDataSize == 0 || got->dwDataSize != frame->GetDataSize() ||
      got->dwDataSize > CZFrame::kMaxDataSize)
    return Refuse(rc::kBadArgument, "the site gave " + ItemText(boxId, item) +
                                        " with a payload of " +
                                        std::to_string(frame->GetDataSize()) +
                                        " bytes for a stated " + std::to_string(got->dwDataSize));
  // Kept aside before the call, because WriteFrame gets the frame as modifiable and the record
  // belongs to that frame.
  const uint32_t size = got->dwDataSize;
  const int32_t stored = center_.WriteFrame(frame.get());
  if (stored != rc::kOk)
    return Refuse(stored, "storing " + ItemText(boxId, item) + " into " + folder_ + " answered " +
                              Answered(stored));
  // Counted after the store succeeded, so the totals cover only frames the copy really took in.
  ++counts_.frames;
  counts_.bytes += size;
  return rc::kOk;
}

}  // namespace tool
