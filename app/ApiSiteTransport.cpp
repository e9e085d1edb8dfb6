/*
 * Turns each call into a wire request, sends it through Exchange, and lets the matching sitewire
 * decoder produce the result code and the outputs. Numbers outside the wire's ranges are settled
 * here, some without asking and some after a header request made by BoxFaultOr. The request count
 * and `fault_` change without a lock, so calls on one object must not overlap.
 */
#include "app/ApiSiteTransport.h"

#include <algorithm>
#include <utility>

#include "app/SiteWire.h"
#include "format/ResultCodes.h"

namespace tool {

ApiSiteTransport::ApiSiteTransport(SiteExchange exchange) : exchange_(std::move(exchange)) {}

ApiAnswer ApiSiteTransport::Exchange(const ApiRequest& request) {
  ++requests_;
  return exchange_(request);
}

int32_t ApiSiteTransport::ListBoxes(int32_t fromTime, int32_t toTime, int32_t afterBoxId,
                                    SiteBox* boxes, int32_t* count) {
  if (boxes == nullptr || count == nullptr || *count < 1) return rc::kBadArgument;
  const int32_t room = *count;
  if (toTime < 0) {
    *count = 0;
    return rc::kOk;
  }
  const int32_t from = std::max(fromTime, 0);
  int32_t after = std::max(afterBoxId, sitewire::kLeastAfterBoxId);
  int32_t given = 0;
  // A room above the wire's is filled by listings that go on after the last box listed, until
  // one is short of its room.
  while (given < room) {
    // If the wire's room were 1000, a room of 2500 would be asked as 1000, 1000 and 500.
    const int32_t pageRoom = std::min(room - given, sitewire::kMostListingRoom);
    int32_t pageCount = 0;
    const int32_t result =
        sitewire::DecodeListing(Exchange(sitewire::ListRequest(from, toTime, after, pageRoom)),
                                pageRoom, boxes + given, &pageCount, &fault_);
    // A later listing that fails leaves *count as the caller set it, though `boxes` may already
    // hold entries of earlier listings.
    if (result != rc::kOk) return result;
    given += pageCount;
    if (pageCount < pageRoom) break;
    // Reached only after a full listing of at least one box, so given - 1 is a valid index.
    after = boxes[given - 1].boxId;
  }
  *count = given;
  return rc::kOk;
}

int32_t ApiSiteTransport::GetBoxHeader(int32_t boxId, tagBOX_FILE_INDEXHDR* header) {
  if (header == nullptr) return rc::kBadArgument;
  if (boxId < 0) return rc::kNotFound;
  return sitewire::DecodeHeader(Exchange(sitewire::HeaderRequest(boxId)), header, &fault_);
}

int32_t ApiSiteTransport::GetIndexBlock(int32_t boxId, int32_t subBlock, tagBOX_INDEX* records,
                                        int32_t* count) {
  if (records == nullptr || count == nullptr) return rc::kBadArgument;
  if (boxId < 0) return rc::kNotFound;
  if (subBlock < 0 || subBlock > sitewire::kLastSubBlock)
    return BoxFaultOr(boxId, rc::kBadArgument);
  // A negative room is too small for any sub-block; one of 0 tells whether the sub-block is
  // there (the site answers its codes for the box and the sub-block first).
  const int32_t room = std::clamp(*count, 0, sitewire::kMostBlockRoom);
  int32_t given = 0;
  const int32_t result = sitewire::DecodeBlock(
      Exchange(sitewire::BlockRequest(boxId, subBlock, room)), room, records, &given, &fault_);
  if (result != rc::kOk) return result;
  // The negative room is refused only now, so that a fault of the box or the sub-block, returned
  // above, comes before it.
  if (*count < 0) return rc::kLimitReached;
  *count = given;
  return rc::kOk;
}

int32_t ApiSiteTransport::BoxFaultOr(int32_t boxId, int32_t otherwise) {
  tagBOX_FILE_INDEXHDR header;
  const int32_t result =
      sitewire::DecodeHeader(Exchange(sitewire::HeaderRequest(boxId)), &header, &fault_);
  // The header itself is dropped; only its code matters, and `otherwise` applies when the box can
  // be read.
  return result != rc::kOk ? result : otherwise;
}

int32_t ApiSiteTransport::AskFrame(int32_t boxId, uint32_t itemNumber,
                                   std::unique_ptr<CZFrame>* frame,
                                   ApiRequest (*makeRequest)(int32_t, uint32_t)) {
  if (frame == nullptr) return rc::kBadArgument;
  // Cleared before the other checks, so that a failed call does not leave the caller with an
  // earlier frame.
  frame->reset();
  if (boxId < 0) return rc::kNotFound;
  if (itemNumber < 1 || itemNumber > sitewire::kMostItemNumber)
    return BoxFaultOr(boxId, rc::kBeyondCount);
  return sitewire::DecodeFrame(Exchange(makeRequest(boxId, itemNumber)), frame, &fault_);
}

int32_t ApiSiteTransport::GetFrame(int32_t boxId, uint32_t itemNumber,
                                   std::unique_ptr<CZFrame>* frame) {
  return AskFrame(boxId, itemNumber, frame, sitewire::FrameRequest);
}

int32_t ApiSiteTransport::GetIFrame(int32_t boxId, uint32_t itemNumber,
                                    std::unique_ptr<CZFrame>* frame) {
  return AskFrame(boxId, itemNumber, frame, sitewire::KeyFrameRequest);
}

}  // namespace tool
