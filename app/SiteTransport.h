// What a center asks a site for while it copies the site's boxes, as one small interface: which
// boxes the site holds for a time span, a box's index header, a sub-block of index records, a
// frame, and a key frame rebuilt for a frame that cannot be decoded alone. Every answer is one of
// the library's result codes, 0 for success.
//
// The in-process transport calls the site's remote search directly; a network transport
// implements the same calls over a connection. Whatever the implementation, the answers come
// from another machine: the caller bounds every number in them before it sizes or drives
// anything, and refuses an answer that does not fit the question.
#pragma once

#include <cstdint>
#include <memory>

#include "format/BoxFormat.h"
#include "outside/ZFrame.h"
#include "platform/Types.h"

namespace tool {

// One box of the site as a listing gives it.
struct SiteBox {
  int32_t boxId = 0;
  GUID site{};            // the site that recorded it (the header's guidSite)
  int32_t itemCount = 0;  // its record count, above 0
  int32_t firstTime = 0;  // GMT seconds of its first and last records
  int32_t lastTime = 0;
};

class SiteTransport {
 public:
  virtual ~SiteTransport() = default;

  // The site's boxes that hold records and whose records reach into fromTime to toTime (both
  // inclusive), with box ids above `afterBoxId`, ascending by box id. `*count` is the room of
  // `boxes` on entry and the boxes given on return; fewer than the room means the listing has no
  // more. 0; 1003 for a null argument or a room below 1.
  virtual int32_t ListBoxes(int32_t fromTime, int32_t toTime, int32_t afterBoxId, SiteBox* boxes,
                            int32_t* count) = 0;

  // The index header of box `boxId` as the site reads it now. 0; 2401 or 2501 when the site has
  // no such box, 1101 or 1103 when it cannot be opened.
  virtual int32_t GetBoxHeader(int32_t boxId, tagBOX_FILE_INDEXHDR* header) = 0;

  // The records of sub-block `subBlock` of box `boxId`: `*count` is the room of `records` on
  // entry and the records given on return. 0; 1001 when the room is too small, 1003 for a
  // sub-block outside the box; the codes of GetBoxHeader.
  virtual int32_t GetIndexBlock(int32_t boxId, int32_t subBlock, tagBOX_INDEX* records,
                                int32_t* count) = 0;

  // The frame (record and payload) of item number `itemNumber` (1-based) of box `boxId`. 0 with
  // *frame set; 2709 for an item number outside the box; the codes of GetBoxHeader.
  virtual int32_t GetFrame(int32_t boxId, uint32_t itemNumber, std::unique_ptr<CZFrame>* frame) = 0;

  // The same frame rebuilt as a self-contained key frame (its record with byKeyFrame 1). 0 with
  // *frame set; 2405 when its camera has no key frame before it; the codes of GetFrame.
  virtual int32_t GetIFrame(int32_t boxId, uint32_t itemNumber,
                            std::unique_ptr<CZFrame>* frame) = 0;
};

}  // namespace tool
