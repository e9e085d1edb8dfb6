/*
 * Serves site requests by direct calls on one remote search object, which the constructor connects
 * to the catalogue and the indexes. Header, index block and frame requests wrap the box id in a
 * tagIDENTIFY and hand back the search's result code unchanged. Listing walks the catalogue itself
 * and builds its entries from those same header and index block calls.
 */
#include "app/InProcessTransport.h"

#include <vector>

#include "box/BoxManagerBase.h"
#include "format/BoxInformation.h"
#include "format/ResultCodes.h"

namespace tool {

InProcessTransport::InProcessTransport(dvr::Env* env, CConstitutionData* catalogue,
                                       CTotalIndexManager* indexes)
    : env_(env), catalogue_(catalogue), site_(env) {
  site_.Create(catalogue, indexes);
}

int32_t InProcessTransport::ListBoxes(int32_t fromTime, int32_t toTime, int32_t afterBoxId,
                                      SiteBox* boxes, int32_t* count) {
  // *count carries the room in `boxes` in and the number of entries written out; a refused call
  // leaves it as it was.
  if (boxes == nullptr || count == nullptr || *count < 1) return rc::kBadArgument;
  const int32_t room = *count;
  int32_t given = 0;
  POSITION pos = 0;
  int32_t walked = catalogue_->GetFirstItemPos(&pos);
  if (walked == rc::kNoBox) {
    *count = 0;
    return rc::kOk;
  }
  // A full array ends the walk with kOk, so a caller goes on by passing its last box id as
  // afterBoxId: with room for 2 and matching boxes 3, 5 and 8, the first call gives 3 and 5, and
  // the next, after 5, gives 8.
  while (walked == rc::kOk && given < room) {
    tagBOX_INFORMATION record;
    if (catalogue_->GetPositionItem(&pos, &record) != rc::kOk) break;
    SiteBox box;
    // The id is tested first, so boxes listed earlier cost no header read. Both ends of the span
    // count: a box of times 100 to 200 is listed for 200 to 300.
    if (record.lBoxID > afterBoxId && Describe(record, &box) && box.firstTime <= toTime &&
        box.lastTime >= fromTime)
      boxes[given++] = box;
    walked = catalogue_->GetNextItemPos(&pos);
  }
  *count = given;
  return rc::kOk;
}

bool InProcessTransport::Describe(const tagBOX_INFORMATION& record, SiteBox* box) {
  tagBOX_FILE_INDEXHDR header;
  if (GetBoxHeader(record.lBoxID, &header) != rc::kOk || header.lItemCount <= 0) return false;
  box->boxId = record.lBoxID;
  box->site = header.guidSite;
  box->itemCount = header.lItemCount;
  // The header on disk may count fewer records than are present while the box is written; its
  // span is then read from the records the site's remote search gives.
  const std::string basePath = std::string(record.szPath) + "\\" + record.szName;
  if (CBoxManagerBase::GetTimeArea(basePath, &box->firstTime, &box->lastTime, env_) == rc::kOk)
    return true;
  return TimeSpanOfRecords(record.lBoxID, header.lItemCount, &box->firstTime, &box->lastTime);
}

bool InProcessTransport::TimeSpanOfRecords(int32_t boxId, int32_t count, int32_t* first,
                                           int32_t* last) {
  std::vector<tagBOX_INDEX> records(kSubBlockRecords);
  // In and out: the room in `records` before the call, the number of records given after it. It is
  // therefore set again before the second read, which also overwrites the buffer *first was taken
  // from.
  int32_t given = static_cast<int32_t>(records.size());
  if (GetIndexBlock(boxId, 0, records.data(), &given) != rc::kOk || given < 1) return false;
  *first = records[0].frameID.lTime;
  given = static_cast<int32_t>(records.size());
  // Sub-blocks count from 0: kSubBlockRecords records end in sub-block 0, one more record makes it
  // 1. Describe has already turned away counts below 1.
  const int32_t lastSubBlock = (count - 1) / static_cast<int32_t>(kSubBlockRecords);
  if (GetIndexBlock(boxId, lastSubBlock, records.data(), &given) != rc::kOk || given < 1)
    return false;
  *last = records[given - 1].frameID.lTime;
  return true;
}

int32_t InProcessTransport::GetBoxHeader(int32_t boxId, tagBOX_FILE_INDEXHDR* header) {
  const tagIDENTIFY box{boxId};
  return site_.GetBoxHeader(&box, header);
}

int32_t InProcessTransport::GetIndexBlock(int32_t boxId, int32_t subBlock, tagBOX_INDEX* records,
                                          int32_t* count) {
  const tagIDENTIFY box{boxId};
  return site_.GetIndexBlock(&box, subBlock, records, count);
}

int32_t InProcessTransport::GetFrame(int32_t boxId, uint32_t itemNumber,
                                     std::unique_ptr<CZFrame>* frame) {
  if (frame == nullptr) return rc::kBadArgument;
  const tagIDENTIFY box{boxId};
  // Stays null if the search sets no frame, and the caller's pointer then ends up empty. The reset
  // runs whatever the result is, so a frame the caller still held from before is freed on failure
  // too.
  CZFrame* raw = nullptr;
  const int32_t result = site_.GetFrame(&box, itemNumber, &raw);
  frame->reset(raw);
  return result;
}

int32_t InProcessTransport::GetIFrame(int32_t boxId, uint32_t itemNumber,
                                      std::unique_ptr<CZFrame>* frame) {
  if (frame == nullptr) return rc::kBadArgument;
  const tagIDENTIFY box{boxId};
  CZFrame* raw = nullptr;
  const int32_t result = site_.GetIFrame(&box, itemNumber, &raw);
  frame->reset(raw);
  return result;
}

}  // namespace tool
