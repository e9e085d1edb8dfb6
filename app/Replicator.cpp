#include "app/Replicator.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/AppError.h"
#include "box/BoxManagerBase.h"
#include "box/BoxManagerCenterReader.h"
#include "format/ResultCodes.h"
#include "platform/Env.h"
#include "platform/Text.h"
#include "util/ZUtil.h"

namespace tool {

namespace {

using Reader = CBoxManagerReader;

// A copy holds at most 1024 sub-blocks of 1024 records.
constexpr int64_t kMostRecords = int64_t{kSubBlockCount} * kSubBlockRecords;
constexpr int32_t kRecordsPerSubBlock = static_cast<int32_t>(kSubBlockRecords);
// What a sub-block answer says when the site's box has grown beyond the copy's header; never a
// result of a run.
constexpr int32_t kBoxGrew = -1;

std::string BoxText(int32_t boxId) { return "box " + std::to_string(boxId); }

std::string SubBlockText(int32_t boxId, int32_t n) {
  return "sub-block " + std::to_string(n) + " of " + BoxText(boxId);
}

std::string ItemText(int32_t boxId, uint32_t itemNumber) {
  return "item " + std::to_string(itemNumber) + " of " + BoxText(boxId);
}

std::string Answered(int32_t result) {
  return std::to_string(result) + " (" + rc::Meaning(result) + ")";
}

int32_t SubBlocksOf(int32_t count) {
  return static_cast<int32_t>((int64_t{count} + kRecordsPerSubBlock - 1) / kRecordsPerSubBlock);
}

// A record with its payload fields cleared, as a copy stores it before its frame is fetched.
tagBOX_INDEX WithoutPayload(tagBOX_INDEX record) {
  record.dwDataOffset = 0;
  record.dwDataSize = 0;
  return record;
}

bool SameRecord(const tagBOX_INDEX& a, const tagBOX_INDEX& b) {
  const tagBOX_INDEX left = WithoutPayload(a);
  const tagBOX_INDEX right = WithoutPayload(b);
  return std::memcmp(&left, &right, sizeof(left)) == 0;
}

}  // namespace

Replicator::Replicator(dvr::Env* env, std::string centerFolder, SiteTransport* site,
                       int32_t listingRoom)
    : env_(env),
      folder_(std::move(centerFolder)),
      site_(site),
      listingRoom_(std::max(listingRoom, 1)),
      center_(env) {
  center_.Create(folder_);
  center_.SetCameraSelect(-1);
}

int32_t Replicator::Refuse(int32_t result, const std::string& message) {
  failure_ = message;
  return result;
}

void Replicator::ReportProgress(bool finished) {
  if (progress) progress({recordsDone_, recordsTotal_, finished});
}

std::string Replicator::CopyBasePath(int32_t boxId) const {
  const tagIDENTIFY id{boxId};
  return folder_ + "\\" + CZUtil::BoxIDToString(&id);
}

int32_t Replicator::Run(int32_t fromTime, int32_t toTime) {
  counts_ = ReplicaCounts{};
  failure_.clear();
  // A file error that passed through an earlier run may have left frames unstored.
  batch_.clear();
  batchBytes_ = 0;
  haveSite_ = false;
  std::vector<SiteBox> boxes;
  int32_t result = ListSpan(fromTime, toTime, &boxes);
  if (result != rc::kOk) return result;
  counts_.boxesListed = static_cast<int64_t>(boxes.size());
  if (!boxes.empty()) {
    result = CheckFolderSite(boxes.front().site);
    if (result != rc::kOk) return result;
  }

  recordsTotal_ = 0;
  for (const SiteBox& box : boxes) recordsTotal_ += static_cast<uint64_t>(box.itemCount);
  recordsDone_ = 0;
  reporting_ = true;
  ReportProgress(false);
  for (const SiteBox& box : boxes) {
    result = ReplicateBox(box);
    if (result != rc::kOk) break;
  }
  ReportProgress(true);
  reporting_ = false;
  // The last copy is closed; the controller stays ready for another run.
  center_.Create(folder_);
  center_.SetCameraSelect(-1);
  return result;
}

int32_t Replicator::ListSpan(int32_t fromTime, int32_t toTime, std::vector<SiteBox>* boxes) {
  std::vector<SiteBox> page(static_cast<size_t>(listingRoom_));
  int32_t after = -1;
  for (;;) {
    int32_t count = listingRoom_;
    const int32_t result = site_->ListBoxes(fromTime, toTime, after, page.data(), &count);
    if (result != rc::kOk)
      return Refuse(result, "listing the site's boxes answered " + Answered(result));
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

int32_t Replicator::CheckListing(const SiteBox* page, int32_t count, int32_t afterBoxId,
                                 int32_t fromTime, int32_t toTime) {
  if (count < 0 || count > listingRoom_)
    return Refuse(rc::kBadArgument, "the site listed " + std::to_string(count) +
                                        " boxes for a room of " + std::to_string(listingRoom_));
  int32_t previous = afterBoxId;
  for (int32_t i = 0; i < count; ++i) {
    const SiteBox& box = page[i];
    if (box.boxId <= previous)
      return Refuse(rc::kBadArgument, "the site listed " + BoxText(box.boxId) + " after " +
                                          BoxText(previous) + ": box ids must ascend");
    if (box.itemCount < 1 || box.itemCount > kMostRecords)
      return Refuse(rc::kBadArgument, "the site listed " + BoxText(box.boxId) + " with " +
                                          std::to_string(box.itemCount) +
                                          " records, outside 1 to " + std::to_string(kMostRecords));
    if (box.site != page[0].site || (haveSite_ && box.site != listedSite_))
      return Refuse(rc::kShortRecord,
                    "the site listed " + BoxText(box.boxId) + " recorded by another site");
    if (box.firstTime > box.lastTime || box.firstTime > toTime || box.lastTime < fromTime)
      return Refuse(rc::kBadArgument, "the site listed " + BoxText(box.boxId) +
                                          " with a time span outside the one asked");
    previous = box.boxId;
  }
  if (count > 0 && !haveSite_) {
    listedSite_ = page[0].site;
    haveSite_ = true;
  }
  return rc::kOk;
}

int32_t Replicator::CheckFolderSite(const GUID& site) {
  std::vector<dvr::FindData> entries;
  env_->FindFiles(folder_ + "\\*.bix", &entries);
  for (const dvr::FindData& entry : entries) {
    if (entry.attributes & dvr::kAttributeDirectory) continue;
    GUID copySite{};
    int32_t boxId = 0, count = 0;
    tagBOX_FRAMEID first, last;
    const int32_t read = CBoxManagerBase::LoadInfo(folder_ + "\\" + entry.name, &copySite, &boxId,
                                                   &count, &first, &last, env_);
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
  const uint64_t recordsBefore = recordsDone_;
  bool refresh = false;
  for (int refreshes = 0;; ++refreshes) {
    int32_t result = EnsureCopy(box, refresh);
    if (result != rc::kOk) return result;
    int32_t count = 0;
    result = LoadCopy(box.boxId, &count);
    if (result != rc::kOk) return result;
    const int32_t subBlocks = SubBlocksOf(count);
    recordsDone_ = recordsBefore;
    for (int32_t n = 0; n < subBlocks; ++n) {
      result = ReplicateSubBlock(box.boxId, count, n, refreshes < kMostRefreshes);
      if (result != rc::kOk) break;
      recordsDone_ += static_cast<uint64_t>(SubBlockRecordCount(count, n));
      if (reporting_) ReportProgress(false);
    }
    if (result != kBoxGrew) return result;
    refresh = true;  // the site's box grew since its header: continue from a fresh one
  }
}

int32_t Replicator::EnsureCopy(const SiteBox& box, bool refresh) {
  const tagIDENTIFY id{box.boxId};
  if (center_.IsBoxExist(&id) != rc::kOk) {
    tagBOX_FILE_INDEXHDR header{};
    const int32_t fetched = FetchHeader(box, &header);
    return fetched != rc::kOk ? fetched : MakeCopy(header);
  }
  GUID site{};
  int32_t boxId = 0, count = 0;
  tagBOX_FRAMEID first, last;
  const int32_t read = CBoxManagerBase::LoadInfo(CopyBasePath(box.boxId) + ".bix", &site, &boxId,
                                                 &count, &first, &last, env_);
  // A copy whose making was cut short (an empty index file, or a sound one of this site's box
  // without its frame file) is made again.
  const bool ours =
      (read == rc::kOk || read == rc::kNoRecords) && site == box.site && boxId == box.boxId;
  if ((ours || (read != rc::kOk && read != rc::kNoRecords)) && IsUnfinishedCopy(box.boxId, read)) {
    tagBOX_FILE_INDEXHDR header{};
    const int32_t fetched = FetchHeader(box, &header);
    return fetched != rc::kOk ? fetched : MakeCopy(header);
  }
  // A file that does not read as a copy is not this run's to replace.
  if (read != rc::kOk && read != rc::kNoRecords)
    return Refuse(read, "the copy of " + BoxText(box.boxId) + " in " + folder_ +
                            " cannot be read: " + Answered(read) + "; it is left as it is");
  if (site != box.site || boxId != box.boxId)
    return Refuse(rc::kShortRecord, "the copy of " + BoxText(box.boxId) + " in " + folder_ +
                                        " belongs to another site or box (" +
                                        CZUtil::SUIDToString(&site) + ", box " +
                                        std::to_string(boxId) + "): it is left as it is");
  if (!refresh && count >= box.itemCount) return rc::kOk;
  return GrowCopy(box, count);
}

int32_t Replicator::FetchHeader(const SiteBox& box, tagBOX_FILE_INDEXHDR* header) {
  const int32_t result = site_->GetBoxHeader(box.boxId, header);
  if (result != rc::kOk)
    return Refuse(result, "the site answered the header of " + BoxText(box.boxId) + " with " +
                              Answered(result));
  if (header->dwMagic != kBoxIndexMagic || header->dwVersion != kBoxVersion)
    return Refuse(rc::kShortRecord, "the site sent a header of " + BoxText(box.boxId) +
                                        " with a wrong magic or version");
  if (header->lBoxID != box.boxId)
    return Refuse(rc::kShortRecord, "the site answered the header of " + BoxText(box.boxId) +
                                        " with the header of " + BoxText(header->lBoxID));
  if (header->guidSite != box.site)
    return Refuse(rc::kShortRecord,
                  "the site sent a header of " + BoxText(box.boxId) + " recorded by another site");
  if (header->lItemCount < 1 || header->lItemCount > kMostRecords)
    return Refuse(rc::kBadArgument, "the site sent a header of " + BoxText(box.boxId) +
                                        " counting " + std::to_string(header->lItemCount) +
                                        " records, outside 1 to " + std::to_string(kMostRecords));
  ++counts_.boxes;
  return rc::kOk;
}

int32_t Replicator::MakeCopy(const tagBOX_FILE_INDEXHDR& header) {
  const int32_t added = center_.AddBox(&header);
  if (added != rc::kOk)
    return Refuse(added, "making the copy of " + BoxText(header.lBoxID) + " in " + folder_ +
                             " answered " + Answered(added));
  return rc::kOk;
}

bool Replicator::IsUnfinishedCopy(int32_t boxId, int32_t read) const {
  dvr::FindData entry;
  if (read != rc::kOk && read != rc::kNoRecords)
    return env_->GetFileInfo(CopyBasePath(boxId) + ".bix", &entry) &&
           !(entry.attributes & dvr::kAttributeDirectory) && entry.size == 0;
  return !env_->GetFileInfo(CopyBasePath(boxId) + ".box", &entry) ||
         (!(entry.attributes & dvr::kAttributeDirectory) && entry.size < kBoxFrameHeaderSize);
}

int32_t Replicator::GrowCopy(const SiteBox& box, int32_t copyCount) {
  tagBOX_FILE_INDEXHDR header{};
  int32_t result = FetchHeader(box, &header);
  if (result != rc::kOk) return result;
  if (header.lItemCount == copyCount) return rc::kOk;
  // A site's box with fewer records than its copy is not the box the copy was made of.
  if (header.lItemCount < copyCount) return MakeCopy(header);

  // The controller's reader must not keep the copy's old header while it changes.
  center_.Create(folder_);
  center_.SetCameraSelect(-1);
  CBoxManagerCenterReader copy(env_);
  result = copy.LoadBox(CopyBasePath(box.boxId), Reader::kOpenRead);
  tagBOX_FILE_INDEXHDR held{};
  if (result == rc::kOk) result = copy.GetFileHeader(&held, nullptr);
  if (result != rc::kOk)
    return Refuse(result, "the copy of " + BoxText(box.boxId) + " in " + folder_ +
                              " cannot be opened: " + Answered(result));
  int32_t last = -1;  // the highest sub-block the copy holds
  for (int32_t n = SubBlocksOf(copyCount) - 1; n >= 0 && last < 0; --n)
    if (held.abySubBlock[n] != 0) last = n;

  // The site's records of the copy's last sub-block must be the copy's: else the site's box is
  // another one now, and the copy is made anew rather than mixed with it.
  std::vector<tagBOX_INDEX> site;
  std::vector<tagBOX_INDEX> stored(kSubBlockRecords);
  int32_t heldRecords = 0;
  if (last >= 0) {
    const int32_t expected = SubBlockRecordCount(header.lItemCount, last);
    int32_t given = 0;
    result = FetchSiteSubBlock(box.boxId, last, expected, &site, &given);
    if (result != rc::kOk) return result;
    heldRecords = static_cast<int32_t>(stored.size());
    const bool readable = copy.GetIndexSubBlock(last, stored.data(), &heldRecords) == rc::kOk &&
                          heldRecords == SubBlockRecordCount(copyCount, last) &&
                          heldRecords <= expected;
    bool same = readable;
    for (int32_t i = 0; same && i < heldRecords; ++i) same = SameRecord(stored[i], site[i]);
    if (!same) {
      copy.CloseBox();
      return MakeCopy(header);
    }
  }

  // The fresh header with the copy's table; the sub-block held in part is marked missing until
  // it is stored whole, with the payloads already stored kept.
  tagBOX_FILE_INDEXHDR grown = header;
  std::memcpy(grown.abySubBlock, held.abySubBlock, sizeof(grown.abySubBlock));
  const bool extendsLast = last >= 0 && static_cast<int32_t>(site.size()) > heldRecords;
  if (extendsLast) grown.abySubBlock[last] = 0;
  copy.SetFileHeader(&grown, nullptr, 1);
  copy.Flush();
  if (!extendsLast) return rc::kOk;
  for (size_t i = 0; i < site.size(); ++i) {
    const tagBOX_INDEX& payload = stored[i];
    site[i] = WithoutPayload(site[i]);
    if (static_cast<int32_t>(i) < heldRecords) {
      site[i].dwDataOffset = payload.dwDataOffset;
      site[i].dwDataSize = payload.dwDataSize;
    }
  }
  result = copy.WriteIndex(last, site.data(), static_cast<int32_t>(site.size()));
  if (result != rc::kOk)
    return Refuse(result, "storing " + SubBlockText(box.boxId, last) + " into " + folder_ +
                              " answered " + Answered(result));
  ++counts_.subBlocks;
  return rc::kOk;
}

int32_t Replicator::LoadCopy(int32_t boxId, int32_t* count) {
  const tagIDENTIFY id{boxId};
  tagIDENTIFY out{-1};
  int32_t subBlock = -1;
  // Loading examines the copy's first record; whatever that move answers, the copy stays loaded.
  const int32_t moved = center_.MoveFrame(
      CReadController::kMoveLoadGivenBox | Reader::kMoveFromFirst | Reader::kMoveTestStart, 0,
      nullptr, 0, &id, 0, &out, &subBlock, nullptr);
  tagBOX_FILE_INDEXHDR header{};
  if (center_.GetCurrentBoxHeader(&header, nullptr) != rc::kOk || header.lBoxID != boxId)
    return Refuse(moved != rc::kOk ? moved : rc::kNoBoxOpen,
                  "the copy of " + BoxText(boxId) + " in " + folder_ +
                      " cannot be opened: " + Answered(moved));
  *count = header.lItemCount;
  return rc::kOk;
}

int32_t Replicator::ReplicateSubBlock(int32_t boxId, int32_t count, int32_t n, bool mayRefresh) {
  const tagIDENTIFY id{boxId};
  std::vector<tagBOX_INDEX> needed;
  const int32_t present = center_.IsSubIDExist(&id, n);
  int32_t result = rc::kOk;
  if (present == rc::kSubBlockMissing2)
    result = FetchSubBlock(boxId, count, n, mayRefresh, &needed);
  else if (present == rc::kOk)
    result = MissingPayloads(boxId, count, n, &needed);
  else
    result = Refuse(present, "reading " + SubBlockText(boxId, n) + " of the copy in " + folder_ +
                                 " answered " + Answered(present));
  for (size_t i = 0; result == rc::kOk && i < needed.size(); ++i) {
    if (StopAsked(stopRequested)) {
      result = StoreBatch(boxId);
      if (result != rc::kOk) return result;
      return Refuse(rc::kStopped,
                    "stopped on request; what was fetched is kept, and a new run "
                    "fetches the rest");
    }
    result = FetchFrame(boxId, needed[i]);
  }
  // What was fetched before a refusal is kept; the refusal stays the run's failure.
  const std::string refusal = failure_;
  const int32_t stored = StoreBatch(boxId);
  if (result != rc::kOk) {
    failure_ = refusal;
    return result;
  }
  return stored;
}

int32_t Replicator::FetchSiteSubBlock(int32_t boxId, int32_t n, int32_t expected,
                                      std::vector<tagBOX_INDEX>* records, int32_t* given) {
  records->assign(kSubBlockRecords, tagBOX_INDEX{});
  const int32_t room = static_cast<int32_t>(records->size());
  *given = room;
  const int32_t result = site_->GetIndexBlock(boxId, n, records->data(), given);
  if (result != rc::kOk)
    return Refuse(result,
                  "the site answered " + SubBlockText(boxId, n) + " with " + Answered(result));
  if (*given < 0 || *given > room)
    return Refuse(rc::kBadArgument, "the site gave " + std::to_string(*given) + " records of " +
                                        SubBlockText(boxId, n) + " for a room of " +
                                        std::to_string(room));
  // A box only grows: fewer records than its header counts is no answer of the box.
  if (*given < expected)
    return Refuse(rc::kBadArgument, "the site gave " + std::to_string(*given) + " records of " +
                                        SubBlockText(boxId, n) + ", which holds " +
                                        std::to_string(expected));
  records->resize(static_cast<size_t>(expected));
  const uint32_t firstItem = static_cast<uint32_t>(n) * kSubBlockRecords + 1;
  for (int32_t i = 0; i < expected; ++i) {
    const tagBOX_INDEX& record = (*records)[i];
    if (record.dwItemNo != firstItem + static_cast<uint32_t>(i))
      return Refuse(rc::kShortRecord, "the site gave record " + std::to_string(record.dwItemNo) +
                                          " in place of " +
                                          std::to_string(firstItem + static_cast<uint32_t>(i)) +
                                          " of " + SubBlockText(boxId, n));
    if (record.frameID.byCamera >= kCameraCount)
      return Refuse(rc::kBadArgument, "the site gave " + ItemText(boxId, record.dwItemNo) +
                                          " of camera " + std::to_string(record.frameID.byCamera) +
                                          ", outside 0 to 31");
  }
  return rc::kOk;
}

int32_t Replicator::FetchSubBlock(int32_t boxId, int32_t count, int32_t n, bool mayRefresh,
                                  std::vector<tagBOX_INDEX>* needed) {
  std::vector<tagBOX_INDEX> records;
  const int32_t expected = SubBlockRecordCount(count, n);
  int32_t given = 0;
  const int32_t result = FetchSiteSubBlock(boxId, n, expected, &records, &given);
  if (result != rc::kOk) return result;
  // The site's box grew since its header was fetched: a fresh header takes the new records in.
  // Without one, the copy keeps the records its header counts, and a later run continues it.
  if (given > expected && mayRefresh) return kBoxGrew;
  for (const tagBOX_INDEX& record : records)
    if (record.dwDataSize > 0) needed->push_back(WithoutPayload(record));
  const int32_t stored = center_.AddIndex(n, records.data(), expected);
  if (stored != rc::kOk)
    return Refuse(stored, "storing " + SubBlockText(boxId, n) + " into " + folder_ + " answered " +
                              Answered(stored));
  ++counts_.subBlocks;
  return rc::kOk;
}

int32_t Replicator::MissingPayloads(int32_t boxId, int32_t count, int32_t n,
                                    std::vector<tagBOX_INDEX>* needed) {
  CBoxManagerCenterReader reader(env_);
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
  for (int32_t i = 0; i < given; ++i)
    if (records[i].dwDataSize == 0 && records[i].dwItemNo != 0) needed->push_back(records[i]);
  return rc::kOk;
}

int32_t Replicator::FetchFrame(int32_t boxId, const tagBOX_INDEX& record) {
  const uint32_t item = record.dwItemNo;
  std::unique_ptr<CZFrame> frame;
  const int32_t result = site_->GetFrame(boxId, item, &frame);
  if (result != rc::kOk)
    return Refuse(result,
                  "the site answered " + ItemText(boxId, item) + " with " + Answered(result));
  const tagBOX_INDEX* got = frame ? frame->GetIndex() : nullptr;
  if (got == nullptr)
    return Refuse(rc::kMissingRecord, "the site gave no frame for " + ItemText(boxId, item));
  if (!SameRecord(*got, record))
    return Refuse(rc::kShortRecord,
                  "the site answered " + ItemText(boxId, item) + " with another frame's record");
  if (got->dwDataSize == 0 && frame->GetDataSize() == 0) return rc::kOk;  // the site has none
  if (got->dwDataSize == 0 || got->dwDataSize != frame->GetDataSize() ||
      got->dwDataSize > CZFrame::kMaxDataSize)
    return Refuse(rc::kBadArgument, "the site gave " + ItemText(boxId, item) +
                                        " with a payload of " +
                                        std::to_string(frame->GetDataSize()) +
                                        " bytes for a stated " + std::to_string(got->dwDataSize));
  batchBytes_ += got->dwDataSize;
  batch_.push_back(std::move(frame));
  if (batch_.size() >= kBatchFrames || batchBytes_ >= kBatchBytes) return StoreBatch(boxId);
  return rc::kOk;
}

int32_t Replicator::StoreBatch(int32_t boxId) {
  if (batch_.empty()) return rc::kOk;
  std::vector<CZFrame*> frames;
  frames.reserve(batch_.size());
  for (const std::unique_ptr<CZFrame>& frame : batch_) frames.push_back(frame.get());
  int32_t refused = -1;
  const int32_t stored =
      center_.WriteFrames(frames.data(), static_cast<int32_t>(frames.size()), &refused);
  if (stored != rc::kOk) {
    const uint32_t item = refused >= 0 ? frames[refused]->GetIndex()->dwItemNo : 0;
    batch_.clear();
    batchBytes_ = 0;
    return Refuse(stored, "storing " + (refused >= 0 ? ItemText(boxId, item) : BoxText(boxId)) +
                              " into " + folder_ + " answered " + Answered(stored));
  }
  counts_.frames += static_cast<int64_t>(batch_.size());
  counts_.bytes += static_cast<int64_t>(batchBytes_);
  batch_.clear();
  batchBytes_ = 0;
  return rc::kOk;
}

}  // namespace tool
